#include "host/validate/validation.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "host/loader/plugin_library.h"
#include "host/supervision/interruption.h"
#include "host/supervision/isolation.h"
#include "host/supervision/supervised_run.h"
#include "host/validate/checks/check_list.h"
#include "host/validate/checks/check_support.h"
#include "host/validate/memcheck.h"

namespace quorvel::host {

namespace {

// A verdict crosses from the isolated child as its status letter followed by the detail: a
// noted pass as 'N', an untested warning as 'U'.
std::string encode(const CheckVerdict& verdict) {
    const char letters[] = {'P', 'W', 'F', 'S'};
    char letter = letters[static_cast<int>(verdict.status)];
    if (verdict.status == CheckStatus::pass && verdict.noted) {
        letter = 'N';
    } else if (verdict.status == CheckStatus::warn && verdict.untested) {
        letter = 'U';
    }
    return letter + verdict.detail;
}

CheckVerdict decode(const std::string& text) {
    const std::string letters = "PWFSNU";
    const std::size_t letter = text.empty() ? std::string::npos : letters.find(text.front());
    if (letter == std::string::npos) {
        return {CheckStatus::fail, "the check ended without a verdict"};
    }
    CheckVerdict verdict{letter == 4   ? CheckStatus::pass
                         : letter == 5 ? CheckStatus::warn
                                       : static_cast<CheckStatus>(letter),
                         text.substr(1)};
    verdict.noted = letter == 4;
    verdict.untested = letter == 5;
    return verdict;
}

constexpr const char* loadName = "load";
constexpr const char* loadDescription = "the library loads and exports VSTPluginMain or main";

bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The first `count` lines of `text`.
std::string firstLines(const std::string& text, int count) {
    std::size_t end = 0;
    for (int line = 0; line < count && end != std::string::npos; ++line) {
        end = text.find('\n', end == 0 && line == 0 ? 0 : end + 1);
    }
    return end == std::string::npos ? text : text.substr(0, end);
}

// A result that ran no check of its own: the load, or a check skipped.
CheckResult plainResult(const std::string& name, CheckStatus status, const std::string& detail) {
    CheckResult result;
    result.name = name;
    result.status = status;
    result.detail = detail;
    return result;
}

// The unit of a check proper: its name, seed, the rounds sharing its time and the settings when
// there are any (they may hold any byte, so they come last), apart by zero bytes; the load
// check's is its name.
std::string checkUnit(const std::string& name, std::uint32_t seed, int parts, const std::string& settings) {
    std::string unit = name + '\0' + std::to_string(seed) + '\0' + std::to_string(parts);
    return settings.empty() ? unit : unit + '\0' + settings;
}

// The process every check runs in, where the C library is glibc (and no sanitizer brings a heap
// of its own): the tool's program started afresh, not a fork of the tool, whose heap the checks
// before have warmed, and with glibc's per-thread caches of freed blocks off, so that a block
// the plug-in frees goes straight to the bins whose links and sizes the allocator checks as it
// uses them (it aborts on a broken one), and freed memory filled with 0xFF bytes (NaN as a
// sample). A plug-in that writes to a block after freeing it, or past one into the next, is then
// found whatever the tool did before; a block from a warm cache would hide it.
FreshProcess arrangedHeap() {
    FreshProcess fresh;
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    fresh.wanted = true;
    std::string tunables = "glibc.malloc.tcache_count=0:glibc.malloc.perturb=255";
    if (const char* given = std::getenv("GLIBC_TUNABLES"); given != nullptr && *given != '\0') {
        tunables = std::string(given) + ":" + tunables;
    }
    fresh.environment = {"GLIBC_TUNABLES=" + tunables};
#endif
    return fresh;
}

// Under --memcheck: valgrind's first error that is the plug-in's fails the check, before the
// check's own failure when it has one. A check that valgrind wrote no report on was not run
// under it: the tool's failure.
void judgeMemcheck(const memcheck::Run& run, const std::string& path, IsolatedOutcome& outcome, CheckVerdict& verdict) {
    if (outcome.toolFailed || outcome.interruptedBy != 0) {
        return;
    }
    if (!run.started()) {
        const std::string said = firstLines(outcome.pluginOutput, 1);
        outcome.toolFailed = true;
        outcome.failure = "valgrind wrote no report" + (said.empty() ? "" : ": " + said);
        return;
    }
    const std::string error = run.finding(path);
    if (!error.empty()) {
        verdict.detail = "memcheck: " + error + (verdict.status == CheckStatus::fail ? "; " + verdict.detail : "");
        verdict.status = CheckStatus::fail;
    }
}

// The time budget of a check's seeds past the first two: all its rounds together take at most
// twice what one round of its whole work takes, or that and `seedAllowanceSeconds` more when
// longer, so that a default run takes at most about twice as long as one seed per check, and
// a quick check runs all its seeds. One round of a check's whole work is its first round, and
// for a check whose rounds share its time, the rest of that time besides.
constexpr int fewestSeeds = 2;
constexpr double seedAllowanceSeconds = 0.25;

// The run's seed of round `round`: seed, seed + 1, ..., never 0 (which --seed refuses), so that
// `--seed` with it replays the round as the first of a run.
std::uint32_t roundSeed(std::uint32_t seed, int round) {
    return static_cast<std::uint32_t>(
        (static_cast<std::uint64_t>(seed) + 0xFFFFFFFEU + static_cast<std::uint64_t>(round)) % 0xFFFFFFFFU + 1U);
}

// How a check runs: its rounds at most, how many share its time, whether the time budget
// applies, and whether it draws from the seed (then a failure names the seed that replays it).
struct RoundPlan {
    int rounds = 1;
    int parts = 1;
    double sharedSeconds = 0.0;  // of the check's time, shared among `parts` rounds
    bool budgeted = false;
    bool seeded = false;
};

RoundPlan planRounds(const CheckDefinition* check, const ValidationOptions& options) {
    RoundPlan plan;
    if (check == nullptr) {
        return plan;  // the load check
    }
    plan.seeded = check->seeds > 0;
    plan.sharedSeconds = check->sharedSeconds;
    if (options.repeat > 0) {
        plan.rounds = options.repeat;
        plan.parts = check->sharedSeconds > 0.0 ? std::min(options.repeat, std::max(1, check->seeds)) : 1;
        return plan;
    }
    plan.rounds = std::max(1, check->seeds);
    plan.parts = check->sharedSeconds > 0.0 ? plan.rounds : 1;
    plan.budgeted = plan.rounds > fewestSeeds;
    return plan;
}

// Where a verdict of round `round` came from, for its detail: the seed and how to replay it.
std::string roundNote(const std::string& name, const RoundPlan& plan, int round, std::uint32_t seed) {
    const std::string of =
        plan.rounds > 1 ? "round " + std::to_string(round + 1) + " of " + std::to_string(plan.rounds) : "";
    if (!plan.seeded) {
        return of.empty() ? "" : " (" + of + ")";
    }
    const std::string seedText = std::to_string(seed);
    return " (" + (of.empty() ? "" : of + ", ") + "seed " + seedText + ": replay with --seed " + seedText + " --only " +
           name + ")";
}

// Runs one check supervised in the rounds of its plan (the load check once), and answers its
// result: the first failure; else the first warning of a round that tested; else a pass (the
// first noted one, or the first); else the first untested warning.
CheckResult runCheck(const std::string& name, const CheckDefinition* check, const std::string& path,
                     const ValidationOptions& options) {
    const SupervisedWork work = [&path, &options](const std::string& unit) {
        return runValidationUnit(path, options.profile, unit, options.applySettings);
    };
    const RoundPlan plan = planRounds(check, options);
    CheckResult result;
    result.name = name;
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double budget = 0.0;
    std::optional<CheckVerdict> warning, untested, passed;
    std::uint32_t passedSeed = 0;  // the round's seed of a noted pass after the first round
    for (int round = 0; round < plan.rounds; ++round) {
        if (plan.budgeted && round >= fewestSeeds && elapsed() * (round + 1) / round > budget) {
            break;  // the next round, as long as the mean so far, would overrun the budget
        }
        const std::uint32_t seed = roundSeed(options.seed, round);
        // Only a plug-in call that does not return is timed: the tool's own work between the
        // calls (scanning guarded buffers, comparing runs, waiting on the editor's window)
        // never counts against the plug-in.
        IsolationLimits limits;
        limits.callSeconds = options.timeoutSeconds;
        const std::string unit =
            check == nullptr ? name : checkUnit(name, checkSeed(seed, name), plan.parts, options.settings);
        const auto underMemcheck =
            options.memcheck.empty() ? nullptr : std::make_unique<memcheck::Run>(options.memcheck);
        IsolatedOutcome outcome =
            runIsolated(work, unit, std::string("validate ") + name, limits, PluginOutput::captured,
                        underMemcheck ? underMemcheck->process() : arrangedHeap());
        if (round == 0) {
            const double whole = elapsed() + plan.sharedSeconds * (1.0 - 1.0 / plan.parts);
            budget = std::max(2 * whole, whole + seedAllowanceSeconds);
        }
        result.rounds = round + 1;
        CheckVerdict verdict =
            outcome.completed ? decode(outcome.answer) : CheckVerdict{CheckStatus::fail, outcome.failure};
        if (underMemcheck) {
            judgeMemcheck(*underMemcheck, path, outcome, verdict);
        }
        result.status = verdict.status;
        result.detail = verdict.detail;
        result.faulted = !outcome.completed;
        result.outputLines += outcome.pluginOutputLines;
        if (result.output.empty()) {
            result.output = firstLines(outcome.pluginOutput, 3);
        }
        if (outcome.toolFailed) {
            // The tool's own failure, which says nothing about the plug-in: not judged.
            result.status = CheckStatus::skip;
            result.detail = outcome.failure;
            result.hostError = outcome.failure;
            return result;
        }
        result.interrupted = outcome.interruptedBy != 0;
        if (result.interrupted) {
            // The user's doing, not the plug-in's: the check is not judged.
            result.status = CheckStatus::skip;
            result.detail = outcome.failure;
            return result;
        }
        if (verdict.status == CheckStatus::fail) {
            result.detail += roundNote(name, plan, round, seed);
            result.seconds = elapsed();
            return result;
        }
        if (verdict.status == CheckStatus::skip) {
            result.seconds = elapsed();
            return result;  // the plug-in lacks what the check needs, at any seed
        }
        const std::string note = plan.rounds > 1 ? roundNote(name, plan, round, seed) : "";
        if (verdict.status == CheckStatus::warn) {
            auto& first = verdict.untested ? untested : warning;
            if (!first) {
                first = CheckVerdict{CheckStatus::warn, verdict.detail + note};
            }
        } else if (!passed || (verdict.noted && !passed->noted)) {
            passed = verdict;
            passedSeed = verdict.noted && round > 0 ? seed : 0;
        }
    }
    result.seconds = elapsed();
    if (warning || !passed) {
        result.status = CheckStatus::warn;
        result.detail = (warning ? warning : untested)->detail;
        return result;
    }
    result.status = CheckStatus::pass;
    result.detail = passed->detail;
    if (plan.seeded && plan.rounds > 1) {
        result.detail +=
            (result.detail.empty() ? "(" : " (") + std::to_string(result.rounds) +
            (result.rounds < plan.rounds ? " of " + std::to_string(plan.rounds) + " seeds: the time budget was spent"
                                         : " seeds") +
            (passedSeed != 0 ? "; this note at seed " + std::to_string(passedSeed) : "") + ")";
    }
    return result;
}

// The load check, in the supervised process: the library loads, exports an entry point and
// unloads, its initialisers and finalisers run under supervision.
CheckVerdict loadAndUnload(const std::string& path) {
    SupervisedLibrary library(path);
    if (!library.library().loaded()) {
        return {CheckStatus::fail, library.library().error()};
    }
    if (library.library().entry() == nullptr) {
        return {CheckStatus::fail, library.library().error()};
    }
    return {};
}

// A check proper, in the supervised process: the library is loaded there and stays loaded
// until the process ends, so that a fault in its finalisers is the load check's alone.
CheckVerdict runLoaded(const CheckDefinition& check, const std::string& path, ValidationProfile profile,
                       std::uint32_t seed, double share, const std::string& settings,
                       const SettingsApplier& applySettings) {
    SupervisedLibrary library(path);
    library.keepLoaded();
    CheckContext context;
    context.entry = library.entry();
    noteCheckProgress("");  // from here on, the check names its own places
    context.profile = profile;
    context.seed = seed;
    context.share = share;
    if (!settings.empty() && applySettings) {
        context.applySettings = [&settings, &applySettings](PluginInstance& instance) {
            applySettings(settings, instance);
        };
    }
    try {
        return check.function(context);
    } catch (const UnservedChannels& unserved) {
        return {CheckStatus::skip, std::string("no channel buffers: ") + unserved.what()};
    }
}

}  // namespace

std::string runValidationUnit(const std::string& path, ValidationProfile profile, const std::string& unit,
                              const SettingsApplier& applySettings) {
    if (unit == loadName) {
        return encode(loadAndUnload(path));
    }
    const std::size_t split = unit.find('\0');
    const std::string name = unit.substr(0, split);
    for (const CheckDefinition& check : validationChecks()) {
        if (check.name == name && split != std::string::npos) {
            char* end = nullptr;
            const auto seed = static_cast<std::uint32_t>(std::strtoul(unit.c_str() + split + 1, &end, 10));
            const long parts = *end == '\0' && end != unit.c_str() + unit.size() ? std::strtol(end + 1, &end, 10) : 1;
            const std::size_t settingsAt = static_cast<std::size_t>(end - unit.c_str()) + 1;
            const std::string settings = settingsAt < unit.size() ? unit.substr(settingsAt) : std::string();
            return encode(runLoaded(check, path, profile, seed, 1.0 / static_cast<double>(std::max(1L, parts)),
                                    settings, applySettings));
        }
    }
    return encode({CheckStatus::fail, "the tool asked for no known check ('" + name + "')"});
}

std::vector<CheckInfo> validationCheckList() {
    std::vector<CheckInfo> list = {{loadName, loadDescription}};
    for (const CheckDefinition& check : validationChecks()) {
        list.push_back({check.name, check.description});
    }
    return list;
}

std::vector<std::string> unknownCheckNames(const std::vector<std::string>& names) {
    std::vector<std::string> unknown;
    for (const std::string& name : names) {
        const std::vector<CheckInfo> list = validationCheckList();
        if (std::none_of(list.begin(), list.end(), [&](const CheckInfo& check) { return check.name == name; })) {
            unknown.push_back(name);
        }
    }
    return unknown;
}

std::vector<CheckResult> validatePlugin(const std::string& path, const ValidationOptions& options) {
    std::vector<CheckResult> results;
    const auto report = [&](CheckResult result) {
        results.push_back(std::move(result));
        if (options.onResult) {
            options.onResult(results.back());
        }
    };

    // The library is loaded in the supervised processes only: whatever its initialisers or
    // finalisers do, the tool itself never runs them (where checks run isolated).
    CheckResult load = runCheck(loadName, nullptr, path, options);
    if (!load.hostError.empty()) {
        results.push_back(std::move(load));
        return results;
    }
    std::string unusable;
    if (load.status == CheckStatus::fail) {
        unusable = "the library did not load";
    }
    bool interrupted = load.interrupted;
    report(std::move(load));

    for (const CheckDefinition& check : validationChecks()) {
        const std::string name = check.name;
        if (interrupted) {
            break;
        }
        if ((!options.only.empty() && !listed(options.only, name)) || listed(options.skip, name)) {
            continue;
        }
        if (!unusable.empty()) {
            report(plainResult(name, CheckStatus::skip, unusable));
            continue;
        }
        if (const int signal = pendingInterruption(); signal != 0) {
            CheckResult result =
                plainResult(name, CheckStatus::skip, std::string("interrupted by ") + interruptionName(signal));
            result.interrupted = true;
            report(std::move(result));
            break;
        }
        CheckResult result = runCheck(name, &check, path, options);
        if (!result.hostError.empty()) {
            results.push_back(std::move(result));
            break;
        }
        // A record the check judged unusable leaves nothing to test; a fault of the plug-in
        // during the check (a crash, exit or hang) is the record check's finding, and every
        // other check still runs and reports its own.
        if (name == "record" && result.status == CheckStatus::fail && !result.faulted) {
            unusable = "no usable record";
        }
        interrupted = result.interrupted;
        report(std::move(result));
    }
    return results;
}

bool validationPassed(const std::vector<CheckResult>& results, bool strict) {
    for (const CheckResult& result : results) {
        if (result.interrupted || !result.hostError.empty() || result.status == CheckStatus::fail ||
            (strict && result.status == CheckStatus::warn)) {
            return false;
        }
    }
    return true;
}

const char* statusText(CheckStatus status) {
    switch (status) {
    case CheckStatus::pass:
        return "pass";
    case CheckStatus::warn:
        return "warn";
    case CheckStatus::fail:
        return "FAIL";
    case CheckStatus::skip:
        return "skip";
    }
    return "?";
}

}  // namespace quorvel::host
