// Several plug-ins in one command (info, validate): the plug-in files that the PLUGIN arguments
// name, folders scanned, and each plug-in handed to the tool's own program started again, in a
// process of its own, several at a time. What one plug-in does to its process (and to the
// processes that process supervises) never reaches the others or this one.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::host {

// Whether the PLUGIN arguments ask for more than one plug-in: several of them, or a folder. One
// plain file (or a path that names nothing) is today's single plug-in.
bool namesSeveralPlugins(const std::vector<std::string>& arguments);

// The plug-in files the arguments name, in their order: a file as given; for a folder, its
// plug-in libraries (.so; .dll on Windows) at any depth, sorted by path. Symbolic links are
// never descended into when they lead to folders; a link to a file is taken only when the file it
// leads to is inside the folder, so that nothing outside the folder is ever loaded. Throws
// UsageError when the arguments name no plug-in at all.
std::vector<std::string> pluginFiles(const std::vector<std::string>& arguments);

// The default for -j: the number of cores, at least 1.
int defaultJobs();

// How the tool's run on one plug-in ended.
struct PluginRun {
    std::string path;
    std::string report;  // its standard output
    std::string errors;  // its error stream (the first 256 KiB)
    int status = -1;     // its exit status, -1 when a signal ended it
    std::string ending;  // how it ended when not by exit status 0 or 1: "was ended by a signal (Killed)",
                         // "ended with exit status 3"
};

// Main thread. Runs the tool's program once per plug-in with the words `arguments(path)` after
// the program's name, up to `jobs` at a time, and calls `finished` with each run in the order
// of `plugins`, as soon as it and every run before it have ended. A terminal's error stream
// shows how many have ended meanwhile. Throws HostError when the tool is interrupted (after
// ending its runs, which then remove their own temporary files) or cannot start a process.
void runEachPlugin(const std::vector<std::string>& plugins, int jobs,
                   const std::function<std::vector<std::string>(const std::string& path)>& arguments,
                   const std::function<void(const PluginRun& run)>& finished);

// The last line a run wrote to its error stream, without the tool's "quorvel-host COMMAND: "
// prefix, or how the run ended when it wrote none: why a run produced no report.
std::string failureReason(const PluginRun& run, const std::string& command);

}  // namespace quorvel::host
