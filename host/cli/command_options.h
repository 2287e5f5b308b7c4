// Options that several subcommands share, and the checks of numeric options.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace quorvel::host {

inline constexpr int exitFailure = 1;
inline constexpr int exitUsage = 2;

// Adds the required PLUGIN positional: a path to the plug-in library.
void addPluginOption(CLI::App& command, std::string& plugin);
// Adds the PLUGIN positional of a command that takes several: plug-in files and folders.
void addPluginsOption(CLI::App& command, std::vector<std::string>& plugins);
// Adds -j,--jobs N: how many plug-ins are handled at a time (0, the default: one per core).
void addJobsOption(CLI::App& command, int& jobs);
// Adds --precision (32 or 64) and --block (1..1048576 frames).
void addPrecisionAndBlock(CLI::App& command, int& precision, int& blockSize);
// Adds --set NAME=VALUE (repeatable): a parameter, by title or index, set to 0..1 before
// processing.
void addSetOption(CLI::App& command, std::vector<std::string>& sets);
// Adds --settings FILE: a settings file (from the settings command) applied before any --set.
void addSettingsOption(CLI::App& command, std::string& file);
// Adds --timeout SECONDS: how long one plug-in call may take before it counts as hung.
void addTimeoutOption(CLI::App& command, double& seconds);
// A check that the option is a finite number within low..high (NaN and infinity are refused).
CLI::Validator finiteRange(double low, double high);

}  // namespace quorvel::host
