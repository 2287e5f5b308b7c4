// The registry of the validation suite's checks. Each check drives fresh effects made through
// the entry point, closes them again, and answers its verdict; none of them trusts the
// plug-in's answers, buffers or output. The checks are grouped by theme, one file each in
// this folder: record_checks.cpp (entry point, record, requests, identity texts),
// param_checks.cpp, process_checks.cpp, state_checks.cpp and editor_checks.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "host/loader/plugin_instance.h"
#include "host/loader/plugin_library.h"
#include "host/validate/check_status.h"

namespace quorvel::host {

// What a check is given: the entry point, the profile, and its own seed for random choices.
struct CheckContext {
    PluginEntry entry = nullptr;
    ValidationProfile profile = ValidationProfile::host;
    std::uint32_t seed = 1;
    // The part of its usual time a check bounded in time spends in this round: 1 over the
    // rounds it shares that time with (CheckDefinition::sharesTime), else 1.
    double share = 1.0;
    // The user's settings (validate --settings) for a freshly opened effect, empty for none;
    // the processing checks apply them through prepareProcessing().
    std::function<void(PluginInstance&)> applySettings;
};

using CheckFunction = CheckVerdict (*)(const CheckContext& context);

struct CheckDefinition {
    const char* name = nullptr;
    const char* description = nullptr;
    CheckFunction function = nullptr;  // never null in the registry
    // How many seeds the check runs by default: 0 for a check that draws no value from its
    // seed (one round), else the most rounds it runs, each with a seed of its own, within the
    // suite's time budget (see validation.h).
    int seeds = 0;
    // A check bounded in time rather than in work: its rounds share this many seconds of its
    // usual time, each round its part.
    double sharedSeconds = 0.0;
};

// Every check that needs an entry point, in the order they run.
const std::vector<CheckDefinition>& validationChecks();

// The checks of each theme, in order; validationChecks() joins them.
std::vector<CheckDefinition> recordChecks();
std::vector<CheckDefinition> paramChecks();
std::vector<CheckDefinition> processChecks();
std::vector<CheckDefinition> stateChecks();
std::vector<CheckDefinition> editorChecks();

}  // namespace quorvel::host
