// The conformance and robustness suite that `quorvel-host validate` runs against any plug-in
// library of this binary interface, through the record only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/loader/plugin_instance.h"
#include "host/validate/check_status.h"

namespace quorvel::host {

struct CheckResult {
    std::string name;
    CheckStatus status = CheckStatus::pass;
    std::string detail;           // why it failed, warned or was skipped; a note when it passed
    double seconds = 0.0;         // how long the check took, all its rounds
    int rounds = 0;               // rounds run, each with its own seed
    std::size_t outputLines = 0;  // lines the plug-in printed during the check
    std::string output;           // the first few of them
    bool interrupted = false;     // a signal ended the check (then skipped, not judged), and with it the run
    bool faulted = false;         // the plug-in crashed, exited, hung or threw during the check
    // The tool could not run the check (it could not start its supervised process, or ran
    // short of memory or threads): the tool's own failure, saying why. The check is skipped, not judged, and the run
    // ends with it.
    std::string hostError;
};

// Main thread, a check's process. Brings a freshly opened effect to the settings the user gave
// (`settings` as ValidationOptions holds them), before its sample rate is set, as a host restores
// a saved song. The caller's own format: the validation passes the bytes through untouched.
using SettingsApplier = std::function<void(const std::string& settings, PluginInstance& instance)>;

struct ValidationOptions {
    ValidationProfile profile = ValidationProfile::host;
    // Warnings count as failures.
    bool strict = false;
    // A call into the plug-in that does not return within this many seconds is a hang: the
    // check is ended and fails (where checks run isolated). The tool's own work between calls
    // is not counted, so a check may take much longer with every call in time.
    double timeoutSeconds = 60.0;
    // The seed of every random choice: the same seed drives the same values.
    std::uint32_t seed = 1;
    // 0: each check that draws values from the seed runs its own number of rounds, with seeds
    // seed, seed + 1, ... (the first two always, more while all take at most twice one round of
    // the check's whole work, or that and 0.25 s more), the others once. N: every check runs
    // exactly N rounds, without the time budget. The first failure ends a check and names the
    // seed that replays it; a warning does not end it.
    int repeat = 0;
    // Checks to run (empty: all) and checks to leave out, by name; "load" always runs.
    std::vector<std::string> only;
    std::vector<std::string> skip;
    // The valgrind program to run every check under, with its memcheck tool (validate
    // --memcheck; see memcheck.h); empty for none. A memory error of the plug-in's fails the check.
    std::string memcheck;
    // Settings the processing checks apply to every effect they process with (validate
    // --settings), through `applySettings`; empty for the plug-in's defaults. The other checks
    // start from the defaults, as they judge them.
    std::string settings;
    SettingsApplier applySettings;
    // Told every result as soon as it is known; may be empty.
    std::function<void(const CheckResult&)> onResult;
};

// The checks in the order they run, with a line saying what each one checks.
struct CheckInfo {
    std::string name;
    std::string description;
};
std::vector<CheckInfo> validationCheckList();

// The names among `names` that are no check of validationCheckList().
std::vector<std::string> unknownCheckNames(const std::vector<std::string>& names);

// Main thread. Runs the load check and the chosen checks on the library at `path`, each in
// isolation where the platform allows (see supervision/isolation.h), the library loaded only there,
// with the plug-in's own output collected, and answers the results in order. Checks that need
// an effect are skipped once the library or its record proves unusable; a signal (SIGINT,
// SIGTERM, SIGHUP) ends the run with a result marked `interrupted`, and the tool's failure to
// start a supervised process ends it with a last result holding `hostError`, which is not told
// to `onResult`.
std::vector<CheckResult> validatePlugin(const std::string& path, const ValidationOptions& options);

// Supervised side. Runs one unit of validate's work on the library at `path`, as
// validatePlugin() hands them to the supervision ("load", or a check's name, seed and
// settings), and answers the verdict encoded for the supervisor. validate's worker process
// serves this, with the applier of its ValidationOptions.
std::string runValidationUnit(const std::string& path, ValidationProfile profile, const std::string& unit,
                              const SettingsApplier& applySettings = {});

// Whether `results` pass: no failure, no interruption, no error of the tool, and no warning
// when `strict`.
bool validationPassed(const std::vector<CheckResult>& results, bool strict);

}  // namespace quorvel::host
