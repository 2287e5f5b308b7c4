// quorvel-host bench: frames per second and real-time factor of the plug-in's processing.
#include <cstdio>
#include <memory>

#include "host/cli/command_options.h"
#include "host/cli/commands.h"
#include "host/cli/settings_file.h"
#include "host/loader/plugin_info.h"
#include "host/render/throughput.h"
#include "host/supervision/supervised_run.h"

namespace quorvel::host {

namespace {

// Ends the notes in the supervised work's answer; notes have their control characters escaped.
constexpr char notesEnd = '\x1d';

// The supervised part: measures the plug-in and answers the report.
// The unit is the loaded settings file (empty for none); its notes come first in the answer,
// one a line, ended by notesEnd.
std::string benchSupervised(const BenchOptions& options, const std::string& unit) {
    // The supervised work loads the plug-in itself, and gets the settings file only as the unit
    // text.
    SupervisedPlugin plugin(options.plugin);
    PluginInstance& instance = plugin.instance();
    std::string notes;
    // The settings file is applied before the --set values are parsed. Its notes are made
    // printable so none holds a newline or notesEnd, which would break the answer's layout.
    if (!unit.empty()) {
        for (const std::string& note : applySettings(settingsFromUnit(unit), options.settings, instance)) {
            notes += printableText(note) + "\n";
        }
    }
    const std::vector<ParamSetting> params = parseParamSettings(options.sets, {}, instance);
    // Any value other than 64 means float32; the option itself admits only 32 or 64.
    const Precision precision = options.precision == 64 ? Precision::float64 : Precision::float32;
    // Prepares with the same rate, block size and precision that the measurement then uses.
    prepareForProcessing(instance, options.sampleRate, options.blockSize, precision);
    const Throughput result =
        measureThroughput(instance, precision, options.blockSize, options.sampleRate, params, options.seconds);
    // The effect name is read before close().
    const std::string effect = printableText(instance.effectName().text);
    instance.close();

    // snprintf cuts the report at 1023 characters when the effect name is very long.
    char text[1024];
    std::snprintf(text, sizeof text,
                  "%s: %d-bit samples, blocks of %d frames at %.0f Hz\n"
                  "frames/s          %.0f\n"
                  "real-time factor  %.1f\n"
                  "(%lld frames in %.3f s)\n",
                  effect.c_str(), options.precision, options.blockSize, static_cast<double>(options.sampleRate),
                  result.framesPerSecond, result.realTimeFactor, static_cast<long long>(result.frames), result.seconds);
    // The answer is laid out as "note1\nnote2\n", then notesEnd, then the report; with no notes it
    // starts with notesEnd.
    return notes + notesEnd + text;
}

}  // namespace

int runBench(const BenchOptions& options) {
    const SupervisedWork work = [&options](const std::string& unit) { return benchSupervised(options, unit); };
    // The settings file is read and checked in the tool's process before the supervised run
    // starts, and passed on as unit text.
    const std::string unit =
        options.settings.empty() ? std::string() : settingsUnit(readSettingsFile(options.settings));
    const std::string reply = runSupervised(work, unit, "bench", options.timeoutSeconds);
    const std::size_t split = reply.find(notesEnd);
    // Each note ends in '\n', so every line is found before split. With no notes, split is 0 and
    // nothing is printed.
    for (std::size_t start = 0; start < split;) {
        const std::size_t end = reply.find('\n', start);
        std::fprintf(stderr, "quorvel-host bench: note: %s\n", reply.substr(start, end - start).c_str());
        start = end + 1;
    }
    // What follows the separator is the report, printed to standard output as it came.
    std::fputs(reply.c_str() + split + 1, stdout);
    return 0;
}

Subcommand addBenchCommand(CLI::App& app) {
    // The options live in a shared_ptr so that CLI11 fills them at parse time and both the run
    // action and the supervised work, which outlive this function, read the same values.
    auto options = std::make_shared<BenchOptions>();
    CLI::App* command = app.add_subcommand("bench", "Measure frames per second and the real-time factor");
    addPluginOption(*command, options->plugin);
    addPrecisionAndBlock(*command, options->precision, options->blockSize);
    addSettingsOption(*command, options->settings);
    addSetOption(*command, options->sets);
    command->add_option("--rate", options->sampleRate, "Sample rate told to the plug-in, in Hz")
        ->check(finiteRange(1.0, 1.0e7))
        ->capture_default_str();
    command->add_option("--seconds", options->seconds, "Least time to measure for, in seconds")
        ->check(finiteRange(0.0, 3600.0))
        ->capture_default_str();
    addTimeoutOption(*command, options->timeoutSeconds);
    // The command, its run action and its supervised work are bundled; both actions call with the
    // one shared options object.
    return {command, [options]() { return runBench(*options); },
            supervisedWork([options](const std::string& unit) { return benchSupervised(*options, unit); })};
}

}  // namespace quorvel::host
