// quorvel-host settings: the plug-in's settings (after a settings file and --set) saved to a
// settings file (see settings_file.h).
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/cli/atomic_output.h"
#include "host/cli/command_options.h"
#include "host/cli/commands.h"
#include "host/cli/settings_file.h"
#include "host/loader/host_error.h"
#include "host/loader/param_settings.h"
#include "host/loader/plugin_info.h"
#include "host/loader/usage_error.h"
#include "host/supervision/supervised_run.h"

namespace quorvel::host {

namespace {

// The supervised part: the unit is the loaded settings file (empty for none); it applies it,
// then every --set, and answers the notes and the settings read back.
std::string settingsSupervised(const SettingsOptions& options, const std::string& unit) {
    // Loading, applying and reading back all happen inside this work, which runSettings hands to
    // runSupervised with the command's timeout.
    SupervisedPlugin plugin(options.plugin);
    PluginInstance& instance = plugin.instance();
    std::vector<std::string> notes;
    if (!unit.empty()) {
        // The unit was parsed and re-serialized in runSettings and is parsed again here;
        // options.settings is only the name used in notes and errors.
        notes = applySettings(settingsFromUnit(unit), options.settings, instance);
    }
    // The --set values are applied after the file, so a --set wins over the file's value for the
    // same parameter; only the first value of each is used.
    for (const ParamSetting& set : parseParamSettings(options.sets, {}, instance)) {
        instance.setParam(set.index, set.valueAt(0));
    }
    // Read back while the instance is still open: currentSettings queries it for every field.
    const Settings now = currentSettings(instance);
    instance.close();
    // The replace handler keeps dump from throwing when a note or a plug-in text is not UTF-8.
    return nlohmann::json({{"notes", notes}, {"settings", settingsUnit(now)}})
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// The order matters: the output path is checked and the settings file is read before the plug-in
// is loaded, and the output is committed only after the whole text is written.
int runSettings(const SettingsOptions& options) {
    std::vector<std::pair<std::string, std::string>> inputs{{"the plug-in", options.plugin}};
    if (!options.settings.empty()) {
        inputs.emplace_back("the settings", options.settings);
    }
    checkOutputPath(options.output, "the output", inputs);
    const std::string unit =
        options.settings.empty() ? std::string() : settingsUnit(readSettingsFile(options.settings));
    OutputSet outputs;
    // The output is registered before the run, so every failure below can report what becomes of
    // it.
    const std::size_t output = outputs.add(options.output, "the output");
    const SupervisedWork work = [&options](const std::string& given) { return settingsSupervised(options, given); };
    const nlohmann::json reply = nlohmann::json::parse(runSupervised(work, unit, "settings", options.timeoutSeconds));
    for (const auto& note : reply["notes"]) {
        std::fprintf(stderr, "quorvel-host settings: note: %s\n", printableText(note.get<std::string>()).c_str());
    }
    // A reading the file could not hold (a value outside 0..1) is the plug-in's failure, not a usage error.
    std::string text;
    try {
        // Parsing the reply again runs the file's own checks, e.g. a parameter the plug-in reports
        // at 1.5 is refused rather than saved.
        text = settingsText(settingsFromUnit(reply["settings"].get<std::string>()));
    } catch (const UsageError& error) {
        throw HostError(std::string(error.what()) + "; '" + printableText(options.output) + "' " +
                        outputs.fateUncommitted(output));
    }
    // errno is cleared so that a failure which sets no errno is reported as "a write failed" and
    // not with an unrelated reason.
    errno = 0;
    std::FILE* file = std::fopen(outputs.temporaryPath(output).c_str(), "wb");
    bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    int reason = errno;
    // A failing fclose counts only when the write itself succeeded, so the first failure's reason
    // is the one reported.
    if (file != nullptr && std::fclose(file) != 0 && written) {
        written = false;
        reason = errno;
    }
    if (!written) {
        throw HostError("cannot write '" + printableText(options.output) +
                        "': " + (reason != 0 ? std::strerror(reason) : "a write failed") + "; it " +
                        outputs.fateUncommitted(output));
    }
    // Committing only after the temporary file is fully written and closed keeps a failed run from
    // replacing the output.
    outputs.commit();
    return 0;
}

Subcommand addSettingsCommand(CLI::App& app) {
    // Shared so that both lambdas below keep the options alive after this returns and see what
    // CLI11 parsed into them.
    auto options = std::make_shared<SettingsOptions>();
    CLI::App* command = app.add_subcommand("settings", "Save the plug-in's settings to a settings file (JSON)");
    addPluginOption(*command, options->plugin);
    command->add_option("-o,--output", options->output, "The settings file to write (JSON)")->required();
    addSettingsOption(*command, options->settings);
    addSetOption(*command, options->sets);
    addTimeoutOption(*command, options->timeoutSeconds);
    return {command, [options]() { return runSettings(*options); },
            supervisedWork([options](const std::string& unit) { return settingsSupervised(*options, unit); })};
}

}  // namespace quorvel::host
