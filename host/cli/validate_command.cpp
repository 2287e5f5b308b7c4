// quorvel-host validate: the conformance and robustness suite, as a table or as JSON.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

#include "host/cli/atomic_output.h"
#include "host/cli/command_options.h"
#include "host/cli/commands.h"
#include "host/cli/junit_report.h"
#include "host/cli/plugin_batch.h"
#include "host/cli/settings_file.h"
#include "host/loader/host_error.h"
#include "host/loader/plugin_info.h"
#include "host/loader/usage_error.h"
#include "host/supervision/isolation.h"
#include "host/supervision/supervised_run.h"
#include "host/validate/memcheck.h"
#include "host/validate/validation.h"

namespace quorvel::host {

namespace {

struct ValidateOptions {
    std::vector<std::string> plugins;  // files and folders
    bool hostile = false;
    bool strict = false;
    bool json = false;
    bool list = false;
    bool memcheck = false;
    std::vector<std::string> only;
    std::vector<std::string> skip;
    double timeoutSeconds = defaultCallTimeoutSeconds;
    std::uint32_t seed = 0;
    int repeat = 0;        // 0: each check's own seeds, within the time budget
    int jobs = 0;          // plug-ins validated at a time; 0: one per core
    std::string junit;     // the JUnit report's path, empty for none
    std::string settings;  // the settings file the processing checks apply, empty for none
};

// The one plug-in of a run that names a single file (the worker's too).
const std::string& onlyPlugin(const ValidateOptions& options) {
    static const std::string none;
    return options.plugins.empty() ? none : options.plugins.front();
}

// The unit that tries the settings file once before the checks (a check's unit starts with its
// name, never with a zero byte), followed by the settings.
const std::string settingsTrial("\0settings", 9);

ValidationProfile profileOf(const ValidateOptions& options) {
    return options.hostile ? ValidationProfile::hostile : ValidationProfile::host;
}

// Check side: the settings of a check's unit applied to a freshly opened effect. Their notes
// were printed when they were tried.
void applyCheckSettings(const std::string& settings, PluginInstance& instance) {
    static_cast<void>(applySettings(settingsFromUnit(settings), "", instance));
}

// The settings' trial: applied once to a freshly opened effect; answers the notes, one a line.
std::string settingsNotes(const ValidateOptions& options, const std::string& settings) {
    SupervisedPlugin plugin(onlyPlugin(options));
    std::string notes;
    for (const std::string& note : applySettings(settingsFromUnit(settings), options.settings, plugin.instance())) {
        notes += printableText(note) + "\n";
    }
    return notes;
}

// Worker side: a check's unit, or the settings' trial, answered as runSupervised() expects.
std::string validateWork(const ValidateOptions& options, const std::string& unit) {
    if (unit.rfind(settingsTrial, 0) == 0) {
        return supervisedWork([&options](const std::string& trial) {
            return settingsNotes(options, trial.substr(settingsTrial.size()));
        })(unit);
    }
    return runValidationUnit(onlyPlugin(options), profileOf(options), unit, applyCheckSettings);
}

// Main thread. Reads the settings file and applies it once to the plug-in, supervised, before
// any check: another plug-in's file, or a parameter it lacks, is a usage error before the run,
// and the notes (another version, a moved parameter) are printed once. Answers the settings as
// the checks' units carry them.
std::string trySettings(const ValidateOptions& options) {
    std::string settings = settingsUnit(readSettingsFile(options.settings));
    const std::string notes = runSupervised(
        [&options](const std::string& trial) { return settingsNotes(options, trial.substr(settingsTrial.size())); },
        settingsTrial + settings, "validate", options.timeoutSeconds);
    for (std::size_t start = 0; start < notes.size();) {
        const std::size_t end = notes.find('\n', start);
        std::fprintf(stderr, "quorvel-host validate: note: %s\n", notes.substr(start, end - start).c_str());
        start = end == std::string::npos ? notes.size() : end + 1;
    }
    return settings;
}

// Main thread, before any work. The JUnit report's temporary file, when --junit asks for one,
// checked not to replace any of the plug-ins.
std::optional<std::size_t> addJUnitOutput(OutputSet& outputs, const ValidateOptions& options,
                                          const std::vector<std::string>& plugins) {
    if (options.junit.empty()) {
        return std::nullopt;
    }
    std::vector<std::pair<std::string, std::string>> protectedFiles;
    protectedFiles.reserve(plugins.size());
    for (const std::string& plugin : plugins) {
        protectedFiles.emplace_back("the plug-in '" + plugin + "'", plugin);
    }
    checkOutputPath(options.junit, "the JUnit report", protectedFiles);
    return outputs.add(options.junit, "the JUnit report");
}

// Main thread. Writes the JUnit report of `reports` and puts it, with every other output, in place.
void commitJUnit(OutputSet& outputs, std::optional<std::size_t> junit, const std::vector<PluginReport>& reports,
                 bool strict) {
    if (!junit) {
        return;
    }
    const std::string& path = outputs.temporaryPath(*junit);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << junitReport(reports, strict);
    file.close();
    if (!file) {
        throw HostError("cannot write the JUnit report '" + path + "'");
    }
    outputs.commit();
}

// A seed for a run that was given none: it differs from run to run and is printed, so that
// the run can be repeated with --seed.
std::uint32_t freshSeed() {
    const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
    const auto seed = static_cast<std::uint32_t>(ticks ^ (ticks >> 32));
    return seed == 0 ? 1 : seed;
}

void printList() {
    for (const CheckInfo& check : validationCheckList()) {
        std::printf("%-18s %s\n", check.name.c_str(), check.description.c_str());
    }
}

// The plug-in's output during a check, as lines under its row of the table.
void printOutput(const CheckResult& result) {
    if (result.outputLines == 0) {
        return;
    }
    std::printf("%-18s %-6s %-7s the plug-in printed %zu line%s:\n", "", "", "", result.outputLines,
                result.outputLines == 1 ? "" : "s");
    std::size_t start = 0;
    while (start < result.output.size()) {
        const std::size_t end = result.output.find('\n', start);
        const std::string line = result.output.substr(start, end == std::string::npos ? end : end - start);
        std::printf("%-18s %-6s %-7s | %s\n", "", "", "", printableText(line).c_str());
        start = end == std::string::npos ? result.output.size() : end + 1;
    }
}

// The tool could not run a check (the last result says why): one line on the error stream, no
// verdict on the plug-in, whose code never ran in that check; the report says so, the checks
// that did run included (printed with --json).
nlohmann::json reportHostError(const ValidateOptions& options, std::uint32_t seed, const char* profile,
                               const std::vector<CheckResult>& results) {
    const std::string& error = results.back().hostError;
    std::fprintf(stderr, "quorvel-host validate: %s\n", printableText(error).c_str());
    nlohmann::json checks = nlohmann::json::array();
    for (std::size_t k = 0; k + 1 < results.size(); ++k) {
        const CheckResult& result = results[k];
        checks.push_back({{"name", result.name}, {"status", statusText(result.status)}, {"detail", result.detail}});
    }
    nlohmann::json report = {{"plugin", onlyPlugin(options)},
                             {"profile", profile},
                             {"strict", options.strict},
                             {"seed", seed},
                             {"passed", false},
                             {"verdict", nullptr},
                             {"hostError", error},
                             {"checks", checks}};
    if (options.json) {
        std::cout << report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }
    return report;
}

// The words that validate one plug-in of several in a process of its own, with these options.
std::vector<std::string> singleRunArguments(const ValidateOptions& options, std::uint32_t seed,
                                            const std::string& plugin) {
    std::vector<std::string> words = {"validate", "--json", "--seed", std::to_string(seed)};
    for (const auto& [flag, set] :
         {std::pair{"--hostile", options.hostile}, {"--strict", options.strict}, {"--memcheck", options.memcheck}}) {
        if (set) {
            words.emplace_back(flag);
        }
    }
    for (const auto& [option, names] : {std::pair{"--only", &options.only}, {"--skip", &options.skip}}) {
        std::string list;
        for (const std::string& name : *names) {
            list += (list.empty() ? "" : ",") + name;
        }
        if (!list.empty()) {
            words.insert(words.end(), {option, list});
        }
    }
    char timeout[32];
    std::snprintf(timeout, sizeof timeout, "%.17g", options.timeoutSeconds);
    words.insert(words.end(), {"--timeout", timeout});
    if (options.repeat > 0) {
        words.insert(words.end(), {"--repeat", std::to_string(options.repeat)});
    }
    words.insert(words.end(), {"--", plugin});
    return words;
}

// Several plug-ins (or a folder): each validated by the tool's own program in a process of its
// own, several at a time; one line per plug-in in their order, then a summary (or one JSON
// document holding every report). Answers the exit status.
int validateSeveral(const ValidateOptions& options, std::uint32_t seed, const char* profile) {
    const std::vector<std::string> plugins = pluginFiles(options.plugins);
    OutputSet outputs;
    const std::optional<std::size_t> junit = addJUnitOutput(outputs, options, plugins);
    const int jobs = options.jobs > 0 ? options.jobs : defaultJobs();
    if (!options.json) {
        std::printf("Validating %zu plug-ins (%s profile%s%s, seed %u, %d at a time)\n", plugins.size(), profile,
                    options.strict ? ", strict" : "", options.memcheck ? ", under valgrind's memcheck" : "", seed,
                    jobs);
        std::fflush(stdout);
    }
    std::vector<PluginReport> reports;
    nlohmann::json all = nlohmann::json::array();
    int valid = 0;
    int invalid = 0;
    int unvalidated = 0;
    runEachPlugin(
        plugins, jobs, [&](const std::string& plugin) { return singleRunArguments(options, seed, plugin); },
        [&](const PluginRun& run) {
            PluginReport report{run.path, nlohmann::json::parse(run.report, nullptr, false), ""};
            if (!report.report.is_object() || !report.report.contains("checks")) {
                report.report = nullptr;
                report.problem = failureReason(run, "validate");
            }
            const nlohmann::json verdict = report.report.is_object() ? report.report["verdict"] : nlohmann::json();
            if (verdict == "VALID" || verdict == "INVALID") {
                int counts[4] = {};
                std::string failed;
                int failures = 0;
                for (const nlohmann::json& check : report.report["checks"]) {
                    const std::string status = check.value("status", "");
                    ++counts[status == "pass" ? 0 : status == "FAIL" ? 1 : status == "warn" ? 2 : 3];
                    // The first few failed checks are named; the report has them all.
                    if ((status == "FAIL" || (options.strict && status == "warn")) && ++failures <= 3) {
                        failed += (failed.empty() ? "; failed: " : ", ") + check.value("name", "");
                    }
                }
                if (failures > 3) {
                    failed += " and " + std::to_string(failures - 3) + " more";
                }
                ++(verdict == "VALID" ? valid : invalid);
                if (!options.json) {
                    std::printf("%s: %s (%d passed, %d failed, %d warned, %d skipped%s)\n",
                                printableText(run.path).c_str(), verdict.get<std::string>().c_str(), counts[0],
                                counts[1], counts[2], counts[3], printableText(failed).c_str());
                }
            } else {
                if (report.report.is_object()) {
                    const std::string hostError = report.report.value("hostError", "");
                    report.problem = !hostError.empty() ? hostError : "interrupted";
                }
                ++unvalidated;
                if (!options.json) {
                    std::printf("%s: could not be validated: %s\n", printableText(run.path).c_str(),
                                printableText(report.problem).c_str());
                }
            }
            std::fflush(stdout);
            all.push_back(report.report.is_object()
                              ? report.report
                              : nlohmann::json{{"plugin", run.path}, {"verdict", nullptr}, {"error", report.problem}});
            reports.push_back(std::move(report));
        });
    const std::string summary = std::to_string(plugins.size()) + " plug-ins: " + std::to_string(valid) + " valid, " +
                                std::to_string(invalid) + " invalid, " + std::to_string(unvalidated) +
                                " could not be validated";
    if (options.json) {
        const nlohmann::json document = {
            {"plugins", all},
            {"summary",
             {{"plugins", plugins.size()}, {"valid", valid}, {"invalid", invalid}, {"notValidated", unvalidated}}},
            {"seed", seed},
            {"passed", invalid + unvalidated == 0}};
        std::cout << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    } else {
        std::printf("%s\n", summary.c_str());
    }
    commitJUnit(outputs, junit, reports, options.strict);
    return invalid + unvalidated == 0 ? 0 : 1;
}

int runValidate(const ValidateOptions& options) {
    if (options.list) {
        printList();
        return 0;
    }
    // Usage errors go to main, which tells every one in the same format.
    if (options.plugins.empty()) {
        throw UsageError("PLUGIN is required");
    }
    for (const auto* names : {&options.only, &options.skip}) {
        const std::vector<std::string> unknown = unknownCheckNames(*names);
        if (!unknown.empty()) {
            throw UsageError("no check is named '" + unknown.front() + "'; --list names them");
        }
    }
    if (!options.settings.empty() && namesSeveralPlugins(options.plugins)) {
        throw UsageError("--settings applies to one plug-in, and several are given");
    }
    ValidationOptions validation;
    validation.profile = profileOf(options);
    validation.strict = options.strict;
    validation.timeoutSeconds = options.timeoutSeconds;
    validation.seed = options.seed != 0 ? options.seed : freshSeed();
    validation.repeat = options.repeat;
    validation.only = options.only;
    validation.skip = options.skip;
    if (options.memcheck) {
        // Not a wrong command line but a missing tool: the run fails as a check the tool could not run does.
        const std::string missing = memcheck::unavailable(validation.memcheck);
        if (!missing.empty()) {
            std::fprintf(stderr, "quorvel-host validate: --memcheck: %s\n", missing.c_str());
            return 1;
        }
    }
    const char* profile = options.hostile ? "hostile" : "host";
    if (namesSeveralPlugins(options.plugins)) {
        return validateSeveral(options, validation.seed, profile);
    }
    const std::string& plugin = onlyPlugin(options);
    OutputSet outputs;
    const std::optional<std::size_t> junit = addJUnitOutput(outputs, options, {plugin});
    if (!options.settings.empty()) {
        validation.settings = trySettings(options);
        validation.applySettings = applyCheckSettings;
    }
    if (!options.json) {
        std::printf("Validating %s (%s profile%s%s, seed %u%s)\n", printableText(plugin).c_str(), profile,
                    options.strict ? ", strict" : "", options.memcheck ? ", under valgrind's memcheck" : "",
                    validation.seed,
                    options.settings.empty()
                        ? ""
                        : (", processing with the settings '" + printableText(options.settings) + "'").c_str());
        std::printf("%-18s %-6s %-7s %s\n", "check", "result", "time", "detail");
        std::fflush(stdout);
        // Rows appear as checks finish: a crash that ends the host still leaves the earlier rows.
        validation.onResult = [](const CheckResult& result) {
            // Details quote the plug-in's own texts: escaped, so that no control code can
            // rewrite what the terminal shows of the table or the verdict.
            std::printf("%-18s %-6s %5.1f s %s\n", result.name.c_str(), statusText(result.status), result.seconds,
                        printableText(result.detail).c_str());
            printOutput(result);
            std::fflush(stdout);
        };
    }
    const std::vector<CheckResult> results = validatePlugin(plugin, validation);
    if (!results.empty() && !results.back().hostError.empty()) {
        const nlohmann::json report = reportHostError(options, validation.seed, profile, results);
        commitJUnit(outputs, junit, {{plugin, report, ""}}, options.strict);
        return 1;
    }
    const bool passed = validationPassed(results, options.strict);
    // An interrupted run has no verdict on the plug-in; it still fails, as an unfinished gate must.
    std::string interruption;
    for (const CheckResult& result : results) {
        if (result.interrupted) {
            interruption = result.detail;
        }
    }
    const char* verdict = !interruption.empty() ? "INTERRUPTED" : passed ? "VALID" : "INVALID";

    int counts[4] = {};
    double seconds = 0.0;
    for (const CheckResult& result : results) {
        ++counts[static_cast<int>(result.status)];
        seconds += result.seconds;
    }
    nlohmann::json checks = nlohmann::json::array();
    for (const CheckResult& result : results) {
        checks.push_back({{"name", result.name},
                          {"status", statusText(result.status)},
                          {"detail", result.detail},
                          {"seconds", result.seconds},
                          {"rounds", result.rounds},
                          {"pluginOutputLines", result.outputLines},
                          {"pluginOutput", result.output}});
    }
    const nlohmann::json report = {
        {"plugin", plugin},
        {"profile", profile},
        {"strict", options.strict},
        {"memcheck", options.memcheck},
        {"settings", options.settings.empty() ? nlohmann::json() : nlohmann::json(options.settings)},
        {"seed", validation.seed},
        {"passed", passed},
        {"verdict", verdict},
        {"interrupted", interruption.empty() ? nlohmann::json() : nlohmann::json(interruption)},
        {"crashIsolation", isolationSurvivesCrashes()},
        {"seconds", seconds},
        {"checks", checks}};
    if (options.json) {
        // Texts from a plug-in need not be UTF-8: bad bytes become replacement characters.
        std::cout << report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    } else {
        std::printf("%zu checks in %.1f s: %d passed, %d failed, %d warned, %d skipped: %s%s\n", results.size(),
                    seconds, counts[static_cast<int>(CheckStatus::pass)], counts[static_cast<int>(CheckStatus::fail)],
                    counts[static_cast<int>(CheckStatus::warn)], counts[static_cast<int>(CheckStatus::skip)], verdict,
                    interruption.empty() ? "" : (" (" + interruption + ")").c_str());
    }
    // An interrupted run has no report to keep.
    if (interruption.empty()) {
        commitJUnit(outputs, junit, {{plugin, report, ""}}, options.strict);
    }
    return passed ? 0 : 1;
}

}  // namespace

Subcommand addValidateCommand(CLI::App& app) {
    auto options = std::make_shared<ValidateOptions>();
    CLI::App* command = app.add_subcommand("validate", "Run the conformance and robustness checks");
    command->add_option("PLUGIN", options->plugins,
                        "The plug-in libraries (.so, .dll) and folders of them (scanned at any depth, links to "
                        "folders not followed); several are validated in processes of their own");
    command->add_flag("--hostile", options->hostile,
                      "Add adversarial sweeps (every request code, zeroed arguments, nominal text buffers)");
    command->add_flag("--strict", options->strict, "Count warnings as failures");
    command->add_flag("--json", options->json, "Print JSON instead of a table");
    command->add_flag("--list", options->list, "List the checks and exit");
    command->add_flag("--memcheck", options->memcheck,
                      "Run every check under valgrind's memcheck (slow): a memory error of the plug-in fails it");
    // Each of these takes one word (NAME or NAME,NAME,...), so that PLUGIN may follow it.
    command->add_option("--only", options->only, "Run only these checks: NAME,...")
        ->delimiter(',')
        ->allow_extra_args(false);
    command->add_option("--skip", options->skip, "Leave out these checks: NAME,...")
        ->delimiter(',')
        ->allow_extra_args(false);
    command->add_option("--junit", options->junit, "Also write the results as a JUnit XML report to FILE");
    command->add_option("--settings", options->settings,
                        "A settings file (written by the settings command) that the processing checks apply to "
                        "every effect they process with; the other checks start from the plug-in's defaults");
    addJobsOption(*command, options->jobs);
    addTimeoutOption(*command, options->timeoutSeconds);
    command->add_option("--seed", options->seed, "Seed of every random choice (default: a new one, printed)")
        ->check(CLI::Range(1U, 0xFFFFFFFFU));
    command
        ->add_option("--repeat", options->repeat,
                     "Run every check exactly N times, with seeds SEED, SEED+1, ... (default: each check that "
                     "draws from the seed runs its own number of seeds within a time budget, the others once)")
        ->check(CLI::Range(1, 1000));
    return {command, [options] { return runValidate(*options); },
            [options](const std::string& unit) { return validateWork(*options, unit); }};
}

}  // namespace quorvel::host
