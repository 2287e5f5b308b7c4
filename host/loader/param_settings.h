// Parameter values given on the command line: fixed (`NAME=VALUE`) or ramped linearly over
// the rendered audio (`NAME=FROM:TO`), with NAME a parameter's title or index; and the one
// course every such value follows, breakpoints joined by straight lines, which automation
// files give as well.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/loader/plugin_instance.h"

namespace quorvel::host {

// A parameter's value at one frame of the processed audio.
struct Breakpoint {
    std::int64_t frame = 0;
    float value = 0.0F;
};

struct ParamSetting {
    std::int32_t index = 0;
    // In non-decreasing frame order, at least one. Before the first the value is the first's,
    // after the last the last's, between two it moves along the line joining them; two at the
    // same frame make a jump there (the later one holds from that frame).
    std::vector<Breakpoint> points;

    // Whether the value ever changes.
    bool moves() const;
    // The value at frame `position`.
    float valueAt(std::int64_t position) const;
};

// Any thread. A decimal number in the C locale's form ("0.5", "+5e-1"), whatever the process's
// locale (a plug-in may have set one whose decimal mark is a comma): NaN for a text that is no
// number, infinity of its sign for one too large for a double, and zero of its sign for one too
// small (1e-400), as a double rounds it.
double parseNumber(const std::string& text);

// A fixed value, and a ramp from `from` at the first to `to` at the last of `frames` frames
// (a fixed `from` when there are fewer than two).
ParamSetting fixedSetting(std::int32_t index, float value);
ParamSetting rampSetting(std::int32_t index, float from, float to, std::int64_t frames);

// Main thread. The index of the parameter NAME names: a title, matched exactly first and then
// ignoring case, even when made of digits; `#N`, or a number no title matches, is an index
// (leading zeros ignored). A title that names several parameters is refused with the
// candidates. `setting` is the text NAME came in, quoted in messages (none when empty).
// Throws UsageError saying what is wrong.
std::int32_t resolveParamName(const std::string& name, const std::string& setting, PluginInstance& instance);

// Main thread. Resolves `NAME=VALUE` (ramp false) or `NAME=FROM:TO` (ramp true, over
// `rampFrames` frames) as resolveParamName() does. Values are numbers in 0..1 in the C locale's
// form, whatever the process's locale. Throws UsageError saying what is wrong.
ParamSetting parseParamSetting(const std::string& text, bool ramp, PluginInstance& instance,
                               std::int64_t rampFrames = 0);

// Main thread. Resolves every `--set` (NAME=VALUE) and `--ramp` (NAME=FROM:TO, over
// `rampFrames` frames) as parseParamSetting() does; a parameter named twice is a UsageError.
std::vector<ParamSetting> parseParamSettings(const std::vector<std::string>& sets,
                                             const std::vector<std::string>& ramps, PluginInstance& instance,
                                             std::int64_t rampFrames = 0);

// Audio thread. Writes every setting's value at frame `position`.
void applyParamSettings(const std::vector<ParamSetting>& settings, PluginInstance& instance, std::int64_t position);

// The first frame after `position` at which a setting has a breakpoint, where processing is
// split so that the breakpoint lands on a step's first frame; INT64_MAX for none.
std::int64_t nextBreakpoint(const std::vector<ParamSetting>& settings, std::int64_t position);

}  // namespace quorvel::host
