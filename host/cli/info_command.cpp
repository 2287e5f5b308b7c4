// quorvel-host info: what the plug-in says about itself, as a report or as JSON.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <memory>

#include "host/cli/command_options.h"
#include "host/cli/commands.h"
#include "host/cli/plugin_batch.h"
#include "host/loader/hex_text.h"
#include "host/loader/plugin_info.h"
#include "host/supervision/supervised_run.h"

namespace quorvel::host {

namespace {

// printf into a string, one line of the report at a time.
template <typename... Values>
void append(std::string& text, const char* format, Values... values) {
    // A formatted line longer than 1023 bytes is cut short by snprintf rather than overflowing the
    // buffer, so only that one report line loses its end.
    char line[1024];
    std::snprintf(line, sizeof line, format, values...);
    text += line;
}

// Builds one JSON object per plug-in, with parameters in the order of info.params. The unique id
// is given three ways (four-character text, hex, number), the flags as value, hex and names, and a
// category that categoryName cannot name gets a null name.
std::string jsonReport(const std::string& path, const PluginInfo& info) {
    const std::string category = categoryName(info.category);
    nlohmann::json params = nlohmann::json::array();
    for (const ParamInfo& param : info.params) {
        params.push_back({{"index", param.index},
                          {"title", param.title},
                          {"value", param.value},
                          {"valueText", param.valueText},
                          {"unit", param.unit},
                          {"automatable", param.automatable}});
    }
    const nlohmann::json report = {
        {"plugin", path},
        {"effectName", info.effectName},
        {"vendor", info.vendor},
        {"product", info.product},
        {"vendorVersion", info.vendorVersion},
        {"uniqueId",
         {{"text", fourCharText(info.uniqueId)}, {"hex", hexText(info.uniqueId)}, {"value", info.uniqueId}}},
        {"interfaceVersion", info.interfaceVersion},
        {"version", info.version},
        {"category",
         {{"value", info.category}, {"name", category.empty() ? nlohmann::json() : nlohmann::json(category)}}},
        {"inputs", info.inputs},
        {"outputs", info.outputs},
        {"flags", {{"value", info.flags}, {"hex", hexText(info.flags)}, {"names", flagNames(info.flags)}}},
        {"latency", info.latency},
        {"programs", info.programs},
        {"parameters", params},
        {"problems", info.problems},
    };
    // Texts from a plug-in need not be UTF-8: bad bytes become replacement characters.
    return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The report as a table; texts from the plug-in with control characters escaped.
std::string textReport(const std::string& path, const PluginInfo& info) {
    std::string out;
    // Each flag name is prefixed with a space, so the flags line reads as the hex value followed
    // by the names, separated by single spaces.
    std::string flags;
    for (const std::string& name : flagNames(info.flags)) {
        flags += " " + name;
    }
    append(out, "Plug-in           %s\n", printableText(path).c_str());
    append(out, "Effect name       %s\n", printableText(info.effectName).c_str());
    append(out, "Vendor            %s\n", printableText(info.vendor).c_str());
    append(out, "Product           %s\n", printableText(info.product).c_str());
    append(out, "Vendor version    %d\n", info.vendorVersion);
    append(out, "Unique id         '%s' (%s)\n", fourCharText(info.uniqueId).c_str(), hexText(info.uniqueId).c_str());
    append(out, "Interface         %d\n", info.interfaceVersion);
    append(out, "Record version    %d\n", info.version);
    // A category without a name shows as its number alone.
    const std::string category = categoryName(info.category);
    if (category.empty()) {
        append(out, "Category          %d\n", info.category);
    } else {
        append(out, "Category          %s (%d)\n", category.c_str(), info.category);
    }
    append(out, "Channels          %d in, %d out\n", info.inputs, info.outputs);
    append(out, "Flags             %s%s\n", hexText(info.flags).c_str(), flags.c_str());
    append(out, "Latency           %d samples\n", info.latency);
    append(out, "Programs          %zu\n", info.programs.size());
    // Programs are numbered by their position from 0, left-aligned in a five-wide column.
    for (std::size_t p = 0; p < info.programs.size(); ++p) {
        append(out, "  %-5zu %s\n", p, printableText(info.programs[p]).c_str());
    }
    append(out, "Parameters        %zu\n", info.params.size());
    if (!info.params.empty()) {
        // The header uses the same column widths as the rows below it, so short texts line up; a
        // longer title or text pushes the later columns to the right.
        append(out, "  %-5s %-9s %-10s %-10s %-8s %s\n", "index", "title", "value", "text", "unit", "automatable");
        for (const ParamInfo& param : info.params) {
            append(out, "  %-5d %-9s %-10.6f %-10s %-8s %s\n", param.index, printableText(param.title).c_str(),
                   static_cast<double>(param.value), printableText(param.valueText).c_str(),
                   printableText(param.unit).c_str(), param.automatable ? "yes" : "no");
        }
    }
    return out;
}

// Separates the warnings from the report in the supervised work's answer; the warnings have
// their control characters escaped, so it cannot occur in them.
constexpr char reportStart = '\x1d';

// The one plug-in of a run that names a single file (the worker's too).
const std::string& onlyPlugin(const InfoOptions& options) {
    // A static empty string lets the function return a reference even when no plug-in is named; a
    // temporary would be destroyed on return.
    static const std::string none;
    return options.plugins.empty() ? none : options.plugins.front();
}

// The supervised part: loads the plug-in and answers its warnings, reportStart and the report.
std::string describeSupervised(const InfoOptions& options, const std::string& /*unit*/) {
    const std::string& path = onlyPlugin(options);
    // The plug-in is loaded inside the supervised work. The instance is closed once describePlugin
    // has copied what it needs into `info`, and both reports are built from that copy.
    SupervisedPlugin plugin(path);
    PluginInstance& instance = plugin.instance();
    const PluginInfo info = describePlugin(instance);
    instance.close();
    std::string warnings;
    // Each problem becomes exactly one line, because runInfo splits the warnings on newlines.
    for (const std::string& problem : info.problems) {
        warnings += printableText(problem) + "\n";
    }
    // For example, problems "a" and "b" give "a\nb\n", then the separator, then the report. With
    // no problems, the answer begins with the separator.
    return warnings + reportStart + (options.json ? jsonReport(path, info) : textReport(path, info));
}

// Several plug-ins (or a folder): each described by the tool's own program in a process of its
// own, several at a time; one line per plug-in in their order (what each printed on its error
// stream before it), then a summary, or one JSON document holding every report. Answers the
// exit status.
int describeSeveral(const InfoOptions& options) {
    // The summary counts this derived list, not the arguments as given, so a folder counts as the
    // plug-ins found in it.
    const std::vector<std::string> plugins = pluginFiles(options.plugins);
    char timeout[32];
    // %.17g lets each child parse back the exact same double: 60 is passed as "60", and 0.1 as
    // "0.10000000000000001".
    std::snprintf(timeout, sizeof timeout, "%.17g", options.timeoutSeconds);
    nlohmann::json all = nlohmann::json::array();
    int described = 0;
    runEachPlugin(
        plugins, options.jobs > 0 ? options.jobs : defaultJobs(),
        [&timeout](const std::string& plugin) {
            // Each child prints JSON whatever this run prints. The "--" makes CLI11 take a path
            // starting with '-' as the plug-in positional rather than as an option.
            return std::vector<std::string>{"info", "--json", "--timeout", timeout, "--", plugin};
        },
        [&](const PluginRun& run) {
            // Parsing with exceptions off turns output that is not JSON into a discarded value.
            // That value is not an object, so the run falls to the failure branch instead of
            // throwing.
            const nlohmann::json report = nlohmann::json::parse(run.report, nullptr, false);
            // A plug-in counts as described only with a zero exit status and an object that has an
            // effectName. Its error stream is replayed only in that case; for the others,
            // failureReason supplies the reason.
            if (report.is_object() && report.contains("effectName") && run.status == 0) {
                ++described;
                std::fputs(run.errors.c_str(), stderr);
                all.push_back(report);
                if (!options.json) {
                    const auto text = [&report](const char* name) {
                        return printableText(report.value(name, std::string()));
                    };
                    std::printf("%s: %s by %s, %d in, %d out, %zu parameters, %zu programs\n",
                                printableText(run.path).c_str(), text("effectName").c_str(), text("vendor").c_str(),
                                report.value("inputs", 0), report.value("outputs", 0), report["parameters"].size(),
                                report["programs"].size());
                }
            } else {
                const std::string reason = failureReason(run, "info");
                all.push_back({{"plugin", run.path}, {"error", reason}});
                if (!options.json) {
                    std::printf("%s: could not be read: %s\n", printableText(run.path).c_str(),
                                printableText(reason).c_str());
                }
            }
            // Flushing after each plug-in lets every line appear as soon as that plug-in's result
            // is handled, even when stdout is a pipe.
            std::fflush(stdout);
        });
    // For example, 5 plug-in files with 4 described gives 1 not read, and the command exits with
    // 1.
    const int unread = static_cast<int>(plugins.size()) - described;
    if (options.json) {
        const nlohmann::json document = {
            {"plugins", all},
            {"summary", {{"plugins", plugins.size()}, {"described", described}, {"notRead", unread}}}};
        std::cout << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    } else {
        std::printf("%zu plug-ins: %d described, %d could not be read\n", plugins.size(), described, unread);
    }
    return unread == 0 ? 0 : 1;
}

}  // namespace

int runInfo(const InfoOptions& options) {
    // Only a single named plug-in goes through runSupervised here. Several plug-ins, or a folder,
    // are handed to child processes instead.
    if (namesSeveralPlugins(options.plugins)) {
        return describeSeveral(options);
    }
    const SupervisedWork work = [&options](const std::string& unit) { return describeSupervised(options, unit); };
    const std::string reply = runSupervised(work, {}, "info", options.timeoutSeconds);
    // The text after the separator is the report, written unchanged to stdout. The lines before
    // the separator are the warnings, which go to stderr.
    const std::size_t split = reply.find(reportStart);
    std::fputs(reply.c_str() + split + 1, stdout);
    // Tracing "a\nb\n" before a separator at position 4: start 0 gives "a", start 2 gives "b", and
    // start 4 ends the loop.
    for (std::size_t start = 0; start < split;) {
        const std::size_t end = reply.find('\n', start);
        std::fprintf(stderr, "quorvel-host info: warning: %s\n", reply.substr(start, end - start).c_str());
        start = end + 1;
    }
    // Warnings are reported but leave the exit status at 0.
    return 0;
}

Subcommand addInfoCommand(CLI::App& app) {
    // The options live in a shared_ptr because CLI11 binds option values to its fields by
    // reference, and both the run closure and the worker closure use them after this function
    // returns. Shared ownership keeps the struct alive as long as either closure does.
    auto options = std::make_shared<InfoOptions>();
    CLI::App* command =
        app.add_subcommand("info", "Show the plug-in's identity, channels, flags, programs and parameters");
    addPluginsOption(*command, options->plugins);
    command->add_flag("--json", options->json, "Print JSON instead of a report");
    addJobsOption(*command, options->jobs);
    addTimeoutOption(*command, options->timeoutSeconds);
    // The worker's work reads the same options object, so a worker that parses the same command
    // line describes the same plug-in with the same flags.
    return {command, [options]() { return runInfo(*options); },
            supervisedWork([options](const std::string& unit) { return describeSupervised(*options, unit); })};
}

}  // namespace quorvel::host
