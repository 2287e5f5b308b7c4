// Automation files: breakpoints that move a plug-in's parameters over a render, as CSV:
//
//   time,parameter,value
//   0,Gain,0.25
//   1.5,Gain,1
//
// time in seconds (>= 0), parameter by title or index as --set takes it, value in 0..1; blank
// lines and lines starting with '#' are skipped. A parameter's breakpoints come in
// non-decreasing time order; two at one time make a jump.
//
// Like a settings file it is handled on both sides of the supervision: the tool's process reads
// and checks it (readAutomationFile(), refuseNamedTwice()) before anything is written; the
// plug-in's process, which alone can resolve titles, turns it into the plug-in's settings
// (appendAutomation()).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/loader/param_settings.h"
#include "host/loader/plugin_instance.h"

namespace quorvel::host {

// One parameter's breakpoints, under the name the file gives it.
struct AutomationLane {
    std::string name;
    struct Point {
        double seconds = 0.0;
        float value = 0.0F;
        int line = 0;
    };
    std::vector<Point> points;  // non-decreasing in time, at least one
};

// The parameters a file automates for one plug-in (a chain will hold one such list per plug-in).
struct Automation {
    std::string file;  // as named in messages
    std::string text;  // as read, handed to a supervised worker that reads no file itself
    std::vector<AutomationLane> lanes;
};

// The largest automation file read.
inline constexpr std::size_t maxAutomationFileBytes = std::size_t{64} * 1024 * 1024;

// Main thread. Parses and checks `text`, named `file` in messages: every error a UsageError
// "FILE:LINE: what is wrong".
Automation parseAutomation(const std::string& text, const std::string& file);

// Main thread, the tool's process. Reads (a regular file only) and parses the file at `path`.
Automation readAutomationFile(const std::string& path);

// Main thread, the tool's process. Refuses a lane whose name a `--set` or `--ramp` gives as well.
void refuseNamedTwice(const Automation& automation, const std::vector<std::string>& sets,
                      const std::vector<std::string>& ramps);

// Main thread, the plug-in's process. Resolves every lane's name against `instance` and appends
// its course to `settings`, times made frames at `sampleRate` (rounded to the nearest). A
// parameter `settings` holds already, or named by two lanes, is a UsageError.
void appendAutomation(std::vector<ParamSetting>& settings, const Automation& automation, double sampleRate,
                      PluginInstance& instance);

}  // namespace quorvel::host
