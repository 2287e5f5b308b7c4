/*
 * Registers the command-line options that several subcommands share on CLI11 commands. Each option
 * is bound to a variable the caller owns and checked by a validator. finiteRange builds the
 * validator for floating-point options: it accepts only text that is wholly a finite number within
 * closed bounds.
 */
#include "host/cli/command_options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quorvel::host {

void addPluginOption(CLI::App& command, std::string& plugin) {
    command
        .add_option("PLUGIN", plugin, "The plug-in library file (.so, .dll); a name without a folder is a file here")
        ->required();
}

void addPluginsOption(CLI::App& command, std::vector<std::string>& plugins) {
    command
        .add_option("PLUGIN", plugins,
                    "The plug-in library files (.so, .dll) and folders of them (scanned at any depth, links to "
                    "folders not followed); a name without a folder is a file here")
        ->required();
}

void addJobsOption(CLI::App& command, int& jobs) {
    // Accepts 1..1024; when the option is absent, the variable keeps the value the caller gave it.
    command
        .add_option("-j,--jobs", jobs, "With several plug-ins, how many are handled at a time (default: one per core)")
        ->check(CLI::Range(1, 1024));
}

void addPrecisionAndBlock(CLI::App& command, int& precision, int& blockSize) {
    command.add_option("--precision", precision, "Sample precision in bits: 32 or 64")
        ->check(CLI::IsMember({32, 64}))
        ->capture_default_str();
    command.add_option("--block", blockSize, "Frames per processing block")
        ->check(CLI::Range(1, 1 << 20))
        ->capture_default_str();
}

void addSetOption(CLI::App& command, std::vector<std::string>& sets) {
    command.add_option("--set", sets,
                       "Set a parameter: NAME=VALUE (0..1). NAME is a title; #N is index N, and so is a "
                       "number that no title matches");
}

void addSettingsOption(CLI::App& command, std::string& file) {
    command.add_option("--settings", file,
                       "A settings file (written by the settings command) applied before any --set");
}

void addTimeoutOption(CLI::App& command, double& seconds) {
    command.add_option("--timeout", seconds, "Seconds one plug-in call may take before it counts as hung")
        ->check(finiteRange(0.001, 86400.0))
        ->capture_default_str();
}

namespace {

std::string shortNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

CLI::Validator finiteRange(double low, double high) {
    const std::string range = shortNumber(low) + ".." + shortNumber(high);
    return CLI::Validator(
        [low, high, range](const std::string& text) -> std::string {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            // strtod must consume the whole text, so "" and "12abc" are refused, and so are
            // trailing spaces.
            if (text.empty() || end != text.c_str() + text.size()) {
                return "'" + text + "' is not a number";
            }
            // strtod reads "inf" and "nan", so they need this separate check.
            if (!std::isfinite(value)) {
                return "'" + text + "' is not a finite number";
            }
            // Both bounds are inclusive: --timeout accepts 0.001 and refuses 0.
            if (value < low || value > high) {
                return "'" + text + "' is out of range " + range;
            }
            return {};
        },
        "NUMBER in " + range);
}

}  // namespace quorvel::host
