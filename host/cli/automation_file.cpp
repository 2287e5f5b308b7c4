/*
 * Parses automation CSV text line by line into lanes of breakpoints, one lane per distinct
 * parameter name in the order names first appear, and refuses any bad line with a UsageError that
 * starts "FILE:LINE:". readAutomationFile reads a size-bounded regular file and hands its text to
 * the parser. refuseNamedTwice compares the lane names with the --set and --ramp texts.
 * appendAutomation runs where the plug-in instance can resolve names, and turns each lane into a
 * ParamSetting at frame positions, after the settings already given.
 */
#include "host/cli/automation_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "host/cli/settings_file.h"
#include "host/loader/plugin_info.h"
#include "host/loader/usage_error.h"

namespace quorvel::host {

namespace {

// The only header accepted. It is compared exactly after trimming, and must be the first line that
// is neither blank nor a comment.
constexpr char header[] = "time,parameter,value";

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    // Trims spaces and tabs only: "  a b \t" gives "a b", and all-blank text gives an empty
    // string.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

Automation parseAutomation(const std::string& text, const std::string& file) {
    Automation automation{file, text, {}};
    // Maps a name to its index in automation.lanes, so later lines for the same name join that
    // lane and lanes keep first-seen order.
    std::unordered_map<std::string, std::size_t> lanes;  // by name: a file may name many
    bool headed = false;
    int line = 0;
    for (std::size_t start = 0; start < text.size();) {
        // On a last line without a newline, find gives npos, which min clamps to the text size;
        // start then passes the end and the loop stops. Every line is counted, blank and comment
        // lines too, so messages give the line an editor shows.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string content = text.substr(start, end - start);
        start = end + 1;
        ++line;
        // A byte-order mark is removed only at the very start of the text.
        if (line == 1 && content.rfind("\xef\xbb\xbf", 0) == 0) {
            content.erase(0, 3);  // the byte-order mark spreadsheets write
        }
        // Drops the carriage return of CRLF line endings before trimming.
        if (!content.empty() && content.back() == '\r') {
            content.pop_back();
        }
        content = trimmed(content);
        if (content.empty() || content[0] == '#') {
            continue;
        }
        const std::string at = printableText(file) + ":" + std::to_string(line) + ": ";
        if (!headed) {
            if (content != header) {
                throw UsageError(at + "the header is '" + printableField(content) + "', not " + header);
            }
            headed = true;
            continue;
        }
        // Time up to the first comma, value after the last; a title may hold commas.
        const std::size_t first = content.find(',');
        const std::size_t last = content.rfind(',');
        // Equal positions mean at most one comma (both are npos when there is none), so there are
        // fewer than three fields. "1.5,Out, L,0.5" gives time "1.5", name "Out, L" and value
        // "0.5".
        if (first == last) {
            throw UsageError(at + "'" + printableField(content) + "' is not time,parameter,value");
        }
        const std::string time = trimmed(content.substr(0, first));
        const std::string name = trimmed(content.substr(first + 1, last - first - 1));
        const std::string valueText = trimmed(content.substr(last + 1));
        const double seconds = parseNumber(time);
        // isfinite refuses NaN and infinity alike; the message adds "finite" only when the time is
        // infinite.
        if (!std::isfinite(seconds) || seconds < 0.0) {
            throw UsageError(at + "time '" + printableField(time) + "' is not a " +
                             (std::isinf(seconds) ? "finite " : "") + "number of seconds >= 0");
        }
        if (name.empty()) {
            throw UsageError(at + "no parameter is named");
        }
        const double value = parseNumber(valueText);
        if (std::isnan(value)) {
            throw UsageError(at + "value '" + printableField(valueText) + "' is not a number");
        }
        // The range is closed: 0 and 1 are both accepted.
        if (!(value >= 0.0 && value <= 1.0)) {
            throw UsageError(at + "value " + printableField(valueText) + " is outside 0..1");
        }
        // try_emplace stores the index the new lane will get; added is false for a name already
        // seen.
        const auto [named, added] = lanes.try_emplace(name, automation.lanes.size());
        if (added) {
            automation.lanes.push_back({name, {}});
        }
        AutomationLane& lane = automation.lanes[named->second];
        // Only a lane's later points are compared with its last one. An equal time passes and
        // makes a jump. The earlier point's stored line is named in the message.
        if (!added && seconds < lane.points.back().seconds) {
            std::string said = at;
            said += "time " + printableField(time);
            said += " of '" + printableField(name) + "' goes back: line ";
            said += std::to_string(lane.points.back().line) + " is later";
            throw UsageError(said);
        }
        lane.points.push_back({seconds, static_cast<float>(value), line});
    }
    if (!headed) {
        throw UsageError(printableText(file) + ":" + std::to_string(std::max(line, 1)) + ": no header line " + header);
    }
    return automation;
}

Automation readAutomationFile(const std::string& path) {
    return parseAutomation(readRegularFile(path, "automation file", maxAutomationFileBytes), path);
}

void refuseNamedTwice(const Automation& automation, const std::vector<std::string>& sets,
                      const std::vector<std::string>& ramps) {
    for (const AutomationLane& lane : automation.lanes) {
        for (const auto* list : {&sets, &ramps}) {
            for (const std::string& text : *list) {
                // A lane name is compared exactly with the text before the first '=', or with the
                // whole text when there is none. A title and an index for one parameter are only
                // caught after resolution, in appendAutomation.
                if (text.substr(0, text.find('=')) == lane.name) {
                    throw UsageError(printableText(automation.file) + ":" + std::to_string(lane.points[0].line) +
                                     ": '" + printableField(lane.name) + "' is also given by " +
                                     (list == &sets ? "--set " : "--ramp ") + printableField(text));
                }
            }
        }
    }
}

void appendAutomation(std::vector<ParamSetting>& settings, const Automation& automation, double sampleRate,
                      PluginInstance& instance) {
    // Marks where the given settings end, so a clash can be told apart: with --set or --ramp, or
    // with a lane appended earlier in this call.
    const std::size_t given = settings.size();
    for (const AutomationLane& lane : automation.lanes) {
        const std::string at = printableText(automation.file) + ":" + std::to_string(lane.points[0].line) + ": ";
        ParamSetting setting;
        try {
            setting.index = resolveParamName(lane.name, {}, instance);
        } catch (const UsageError& error) {
            // A resolution error is rethrown prefixed with the file and the line of the lane's
            // first point.
            throw UsageError(at + error.what());
        }
        // The scan includes lanes appended in this call, so two lanes that resolve to one index (a
        // title and "#N") are refused.
        for (std::size_t k = 0; k < settings.size(); ++k) {
            if (settings[k].index == setting.index) {
                throw UsageError(at + "'" + printableField(lane.name) + "' names parameter #" +
                                 std::to_string(setting.index) + ", which " +
                                 (k < given ? "--set or --ramp gives as well" : "an earlier line names otherwise"));
            }
        }
        // Far beyond any render's length, yet safe to subtract and divide.
        constexpr double lastFrame = 0x1p62;
        for (const AutomationLane::Point& point : lane.points) {
            // At 48000 Hz, 1.5 s gives frame 72000. The clamp to 2^62 keeps huge times inside
            // int64 when converted.
            const double frame = std::round(point.seconds * sampleRate);
            setting.points.push_back({static_cast<std::int64_t>(std::min(frame, lastFrame)), point.value});
        }
        settings.push_back(std::move(setting));
    }
}

}  // namespace quorvel::host
