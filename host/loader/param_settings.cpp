/*
 * Turns --set NAME=VALUE and --ramp NAME=FROM:TO texts into parameter settings and applies them
 * while processing. Each ParamSetting holds a parameter index and breakpoints of (frame, value)
 * sorted by frame. A name resolves as an exact title, then a case-folded title, then "#N" or bare
 * digits as an index. parseParamSettings rejects two texts that name the same parameter. During
 * processing, applyParamSettings sets each value at a position, interpolating between breakpoints,
 * and nextBreakpoint gives the next frame where a ramp segment ends, so a caller can split its
 * blocks there.
 */
#include "host/loader/param_settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "host/loader/plugin_info.h"
#include "host/loader/usage_error.h"

namespace quorvel::host {

namespace {

std::string lower(std::string text) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A text from the command line, a file or the plug-in, quoted as messages show it: control
// characters escaped, so that none reaches the terminal or cuts the message short, and a huge
// one cut.
std::string quoted(const std::string& text) {
    return "'" + printableField(text) + "'";
}

bool allDigits(const std::string& text) {
    // An empty text is not all digits.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Whether the digits of a number the parser found out of range (an optional sign, a mantissa,
// an optional exponent) make it smaller than 1 in magnitude: its first significant digit's
// place plus the exponent is negative.
bool belowOne(const char* first, const char* last) {
    if (first != last && (*first == '-' || *first == '+')) {
        ++first;
    }
    const char* exponent = std::find_if(first, last, [](char c) { return c == 'e' || c == 'E'; });
    const char* point = std::find(first, exponent, '.');
    const char* significant = std::find_if(first, exponent, [](char c) { return c >= '1' && c <= '9'; });
    // The power of ten of the first significant digit: digits before the point count down from the
    // point, and digits after it count as negative places.
    long long order = significant < point ? point - significant - 1 : point - significant;
    long long power = 0;
    const bool down = exponent != last && exponent + 1 != last && exponent[1] == '-';
    for (const char* c = exponent == last ? last : exponent + 1; c != last; ++c) {
        if (*c >= '0' && *c <= '9') {
            // The cap keeps power * 10 from overflowing long long on a long exponent.
            power = std::min(power * 10 + (*c - '0'), 1'000'000'000LL);  // far past any double's range
        }
    }
    order += down ? -power : power;
    return order < 0;
}

// A value of a --set or --ramp in 0..1; `setting` is the text it came in, for messages.
float parseValue(const std::string& text, const std::string& setting) {
    const double value = parseNumber(text);
    // A "nan" text parses to NaN too, so it gets this same message.
    if (std::isnan(value)) {
        throw UsageError(quoted(text) + " in " + quoted(setting) + " is not a number");
    }
    // An out-of-range number arrives here as 0 or an infinity. Infinity fails this test and 0
    // passes.
    if (!(value >= 0.0 && value <= 1.0)) {
        throw UsageError("the value " + printableField(text) + " in " + quoted(setting) + " is out of range (0..1)");
    }
    return static_cast<float>(value);
}

// " in 'SETTING'", or nothing for no setting.
std::string inSetting(const std::string& setting) {
    return setting.empty() ? std::string() : " in " + quoted(setting);
}

// The parameters titled `name`: exactly, else ignoring case.
std::vector<std::int32_t> paramsTitled(const std::string& name, PluginInstance& instance) {
    // Case-folded matches count only when no title matches exactly. Several matches of either kind
    // are returned for the caller to report as ambiguous.
    std::vector<std::int32_t> exact, folded;
    for (std::int32_t i = 0; i < instance.paramCount(); ++i) {
        const std::string title = instance.paramTitle(i).text;
        if (title == name) {
            exact.push_back(i);
        } else if (lower(title) == lower(name)) {
            folded.push_back(i);
        }
    }
    return exact.empty() ? folded : exact;
}

}  // namespace

double parseNumber(const std::string& text) {
    // std::from_chars takes no leading '+', so one is skipped here.
    const char* first = text.data() + (text.rfind('+', 0) == 0 ? 1 : 0);
    const char* last = text.data() + text.size();
    double value = 0.0;
    const auto [end, error] = std::from_chars(first, last, value);
    // An empty text, a lone "+" or any trailing character yields NaN.
    if (text.empty() || end != last || (error != std::errc() && error != std::errc::result_out_of_range)) {
        return std::nan("");
    }
    if (error == std::errc::result_out_of_range) {
        // Example: "-1e400" gives -infinity and "1e-400" gives 0, keeping the sign of the text.
        const double magnitude = belowOne(first, last) ? 0.0 : HUGE_VAL;
        return *first == '-' ? -magnitude : magnitude;
    }
    return value;
}

bool ParamSetting::moves() const {
    return std::any_of(points.begin(), points.end(),
                       [this](const Breakpoint& point) { return point.value != points.front().value; });
}

float ParamSetting::valueAt(std::int64_t position) const {
    // The first breakpoint whose frame lies after `position`. Points must be sorted by frame, and
    // there must be at least one.
    const auto after =
        std::upper_bound(points.begin(), points.end(), position,
                         [](std::int64_t frame, const Breakpoint& point) { return frame < point.frame; });
    if (after == points.begin()) {
        return points.front().value;
    }
    const Breakpoint& from = *(after - 1);
    // Past the last breakpoint the value holds at its last value. A flat segment returns its value
    // as it is, with no float arithmetic.
    if (after == points.end() || after->value == from.value) {
        return from.value;
    }
    // Example: breakpoints (0, 0.2) and (99, 0.8) at position 33 give t = 1/3, so the value is
    // 0.4.
    const double t = static_cast<double>(position - from.frame) / static_cast<double>(after->frame - from.frame);
    return static_cast<float>(from.value + (static_cast<double>(after->value) - from.value) * t);
}

ParamSetting fixedSetting(std::int32_t index, float value) {
    // A single breakpoint at frame 0 holds one value at every position.
    return {index, {{0, value}}};
}

ParamSetting rampSetting(std::int32_t index, float from, float to, std::int64_t frames) {
    ParamSetting setting = fixedSetting(index, from);
    // The end point sits at frames - 1, so the last frame gets exactly `to`. With zero or one
    // frame only `from` is kept.
    if (frames > 1) {
        setting.points.push_back({frames - 1, to});
    }
    return setting;
}

std::int32_t resolveParamName(const std::string& name, const std::string& setting, PluginInstance& instance) {
    const std::int32_t count = instance.paramCount();
    // A marked "#N" skips the title lookup, so it always means an index. A bare number is tried as
    // a title first, so a parameter titled "3" wins over index 3.
    const bool marked = name.size() > 1 && name[0] == '#' && allDigits(name.substr(1));
    const std::vector<std::int32_t> found = marked ? std::vector<std::int32_t>{} : paramsTitled(name, instance);
    if (found.size() > 1) {
        std::string candidates;
        for (const std::int32_t index : found) {
            candidates += (candidates.empty() ? "" : ", ") + ("#" + std::to_string(index)) + " " +
                          quoted(instance.paramTitle(index).text);
        }
        throw UsageError("the title " + quoted(name) + inSetting(setting) + " is ambiguous: it names " + candidates +
                         "; give #N for one of them");
    }
    if (found.size() == 1) {
        return found.front();
    }
    if (marked || allDigits(name)) {
        const std::string number = marked ? name.substr(1) : name;
        // Leading zeros do not make an index another thing.
        const std::string digits = number.substr(std::min(number.find_first_not_of('0'), number.size() - 1));
        // More than six digits counts as out of range without being converted, so strtol never
        // sees a huge number.
        const long index = digits.size() > 6 ? count : std::strtol(digits.c_str(), nullptr, 10);
        if (index >= count) {
            throw UsageError("parameter index " + printableField(number) + inSetting(setting) +
                             " is out of range (the plug-in has " + std::to_string(count) + " parameters)");
        }
        return static_cast<std::int32_t>(index);
    }
    throw UsageError("the plug-in has no parameter titled " + quoted(name) + "; the info command lists them");
}

ParamSetting parseParamSetting(const std::string& text, bool ramp, PluginInstance& instance, std::int64_t rampFrames) {
    const std::size_t equals = text.find('=');
    // The name ends at the first '=' and must not be empty.
    if (equals == std::string::npos || equals == 0) {
        throw UsageError(quoted(text) + " is not " + (ramp ? "NAME=FROM:TO" : "NAME=VALUE"));
    }
    const std::string value = text.substr(equals + 1);
    const std::int32_t index = resolveParamName(text.substr(0, equals), text, instance);
    if (!ramp) {
        return fixedSetting(index, parseValue(value, text));
    }
    // A ramp splits at its first colon. A second colon leaves text that parseValue rejects.
    const std::size_t colon = value.find(':');
    if (colon == std::string::npos) {
        throw UsageError(quoted(text) + " is not NAME=FROM:TO");
    }
    return rampSetting(index, parseValue(value.substr(0, colon), text), parseValue(value.substr(colon + 1), text),
                       rampFrames);
}

std::vector<ParamSetting> parseParamSettings(const std::vector<std::string>& sets,
                                             const std::vector<std::string>& ramps, PluginInstance& instance,
                                             std::int64_t rampFrames) {
    std::vector<ParamSetting> settings;
    std::vector<std::string> texts;
    // Sets are read before ramps. `texts` runs in step with `settings`, so a duplicate index can
    // quote both of the texts that named it.
    for (const auto* list : {&sets, &ramps}) {
        for (const std::string& text : *list) {
            const ParamSetting setting = parseParamSetting(text, list == &ramps, instance, rampFrames);
            for (std::size_t k = 0; k < settings.size(); ++k) {
                if (settings[k].index == setting.index) {
                    throw UsageError(quoted(texts[k]) + " and " + quoted(text) +
                                     " name the same parameter; give it once");
                }
            }
            settings.push_back(setting);
            texts.push_back(text);
        }
    }
    return settings;
}

void applyParamSettings(const std::vector<ParamSetting>& settings, PluginInstance& instance, std::int64_t position) {
    // Every setting is set at each call, the constant ones included.
    for (const ParamSetting& setting : settings) {
        instance.setParam(setting.index, setting.valueAt(position));
    }
}

std::int64_t nextBreakpoint(const std::vector<ParamSetting>& settings, std::int64_t position) {
    // The greatest int64 stays as the answer when no setting has a breakpoint after `position`.
    std::int64_t next = std::numeric_limits<std::int64_t>::max();
    for (const ParamSetting& setting : settings) {
        // The search is strict: with breakpoints at 0 and 99, position 0 gives 99, and position 99
        // gives the greatest int64.
        const auto after =
            std::upper_bound(setting.points.begin(), setting.points.end(), position,
                             [](std::int64_t frame, const Breakpoint& point) { return frame < point.frame; });
        if (after != setting.points.end()) {
            next = std::min(next, after->frame);
        }
    }
    return next;
}

}  // namespace quorvel::host
