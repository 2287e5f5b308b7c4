/*
 * Turns validate's per-plug-in JSON reports into one JUnit XML document. junitReport walks each
 * report's checks, making each check a test case and summing tests, failures, skipped checks and
 * time per suite and in total. A plug-in without a judged verdict gets an extra "validate" test
 * case holding an error. Every attribute and text goes through xmlText, which uses decode to step
 * through one UTF-8 sequence at a time, so escaping and dropping act on whole characters.
 */
#include "host/cli/junit_report.h"

#include <cstdio>

namespace quorvel::host {

namespace {

// The code point of the UTF-8 sequence at `text[at]` and its length; -1 for bytes that are no
// well-formed sequence (overlong, a surrogate, beyond U+10FFFF, cut short).
std::pair<long, std::size_t> decode(const std::string& text, std::size_t at) {
    const auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return {lead, 1};
    }
    // The lead byte gives the length: 0xC0–0xDF means 2, 0xE0–0xEF means 3, 0xF0 and above means
    // 4. A stray continuation byte (0x80–0xBF) gives 0 and is rejected.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    // A lead above 0xF4 could only encode values past U+10FFFF. Every rejection consumes one byte,
    // so the next byte is tried afresh as a lead.
    if (length == 0 || lead > 0xF4 || at + length > text.size()) {
        return {-1, 1};
    }
    // 0x7F >> length keeps the lead byte's payload bits: 0x1F for length 2, 0x0F for 3, 0x07 for
    // 4.
    long code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) {
            return {-1, 1};
        }
        // Tracing C3 A9: the lead gives 0x03, and (0x03 << 6) | 0x29 = 0xE9.
        code = (code << 6) | (byte(at + k) & 0x3F);
    }
    // The smallest code point each length may carry; anything smaller is overlong. For example, C0
    // 80 decodes to 0, which is below 0x80, so it is refused.
    const long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return {-1, 1};
    }
    return {code, length};
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// The leading space lets attributes be appended directly after a tag name.
std::string attribute(const char* name, const std::string& value) {
    return std::string(" ") + name + "=\"" + xmlText(value) + "\"";
}

// Any value that is missing, null or not a string reads as empty text.
std::string textOf(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

std::string xmlText(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto [code, length] = decode(text, at);
        // For a multi-byte sequence the lead byte is 0xC0 or above, so the escapes below only ever
        // match single-byte characters.
        const char c = text[at];
        if (code < 0) {
            // Each bad byte becomes one U+FFFD, because decode answers a length of 1 for it.
            out += "\xEF\xBF\xBD";
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '"') {
            out += "&quot;";
        } else if (c == '\'') {
            out += "&apos;";
        } else if (c == '\t' || c == '\n' || c == '\r' ||
                   (code >= 0x20 && code != 0x7F && code != 0xFFFE && code != 0xFFFF)) {
            // Anything that reaches no branch is dropped: other C0 controls, DEL, U+FFFE and
            // U+FFFF. The position still advances past it.
            out.append(text, at, length);
        }
        at += length;
    }
    return out;
}

std::string junitReport(const std::vector<PluginReport>& plugins, bool strict) {
    std::string suites;
    int allTests = 0;
    int allFailures = 0;
    int allErrors = 0;
    int allSkipped = 0;
    double allSeconds = 0.0;
    for (const PluginReport& plugin : plugins) {
        const nlohmann::json& report = plugin.report;
        const bool hasReport = report.is_object();
        std::string cases;
        int tests = 0;
        int failures = 0;
        int skipped = 0;
        double seconds = 0.0;
        if (hasReport && report.contains("checks")) {
            for (const nlohmann::json& check : report["checks"]) {
                // Missing or non-string fields count as empty, and a missing time counts as 0.
                const std::string status = textOf(check.value("status", nlohmann::json()));
                const std::string detail = textOf(check.value("detail", nlohmann::json()));
                const double time = check.value("seconds", 0.0);
                seconds += time;
                ++tests;
                cases += "    <testcase" + attribute("name", textOf(check.value("name", nlohmann::json()))) +
                         attribute("classname", plugin.path) + attribute("time", number(time));
                std::string inner;
                // Statuses are compared exactly as spelled. `strict` turns "warn" into a failure,
                // and any other status, such as a pass, adds no child element.
                if (status == "FAIL" || (strict && status == "warn")) {
                    ++failures;
                    inner += "      <failure" + attribute("message", detail) + "/>\n";
                } else if (status == "skip") {
                    ++skipped;
                    inner += "      <skipped" + attribute("message", detail) + "/>\n";
                } else if (status == "warn") {
                    inner += "      <system-out>warning: " + xmlText(detail) + "</system-out>\n";
                }
                const std::string output = textOf(check.value("pluginOutput", nlohmann::json()));
                if (!output.empty()) {
                    inner += "      <system-err>" + xmlText(output) + "</system-err>\n";
                }
                // A check with no child elements is written as a self-closing test case.
                cases += inner.empty() ? "/>\n" : ">\n" + inner + "    </testcase>\n";
            }
        }
        // No verdict: the tool could not finish (or start) the checks; that is an error of the
        // suite, not a failure of a check.
        const bool judged =
            hasReport && report.value("verdict", nlohmann::json()).is_string() && report["verdict"] != "INTERRUPTED";
        // With no report, the reason is the caller's problem text. With an unjudged report, it is
        // hostError, or else interrupted, or else "no report" when both are empty.
        std::string why = plugin.problem;
        if (hasReport && !judged) {
            why = textOf(report.value("hostError", nlohmann::json()));
            why = why.empty() ? textOf(report.value("interrupted", nlohmann::json())) : why;
        }
        // A suite holds at most one error, and its extra test case is counted in tests, so errors
        // never exceed tests.
        const int errors = judged ? 0 : 1;
        if (!judged) {
            ++tests;
            cases += "    <testcase name=\"validate\"" + attribute("classname", plugin.path) + ">\n      <error" +
                     attribute("message", why.empty() ? "no report" : why) + "/>\n    </testcase>\n";
        }
        std::string properties;
        if (hasReport) {
            // A non-string property value is written as JSON; for example, a seed of 42 becomes
            // "42". Absent fields are left out.
            for (const char* name : {"verdict", "profile", "seed"}) {
                const nlohmann::json& value = report.value(name, nlohmann::json());
                if (!value.is_null()) {
                    properties += "      <property" + attribute("name", name) +
                                  attribute("value", value.is_string() ? value.get<std::string>() : value.dump()) +
                                  "/>\n";
                }
            }
        }
        suites += "  <testsuite" + attribute("name", plugin.path) + attribute("tests", std::to_string(tests)) +
                  attribute("failures", std::to_string(failures)) + attribute("errors", std::to_string(errors)) +
                  attribute("skipped", std::to_string(skipped)) + attribute("time", number(seconds)) + ">\n";
        if (!properties.empty()) {
            suites += "    <properties>\n";
            suites += properties;
            suites += "    </properties>\n";
        }
        suites += cases;
        suites += "  </testsuite>\n";
        allTests += tests;
        allFailures += failures;
        allErrors += errors;
        allSkipped += skipped;
        allSeconds += seconds;
    }
    // The root element carries the sums over all suites, with time formatted to three decimals
    // like each suite's.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" + attribute("name", "quorvel-host validate") +
           attribute("tests", std::to_string(allTests)) + attribute("failures", std::to_string(allFailures)) +
           attribute("errors", std::to_string(allErrors)) + attribute("skipped", std::to_string(allSkipped)) +
           attribute("time", number(allSeconds)) + ">\n" + suites + "</testsuites>\n";
}

}  // namespace quorvel::host
