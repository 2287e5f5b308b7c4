// validate's results as a JUnit XML report, the format continuous-integration servers show:
// one test suite per plug-in, named by its path, and one test case per check.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace quorvel::host {

// What validate found for one plug-in: its JSON report as `validate --json` prints it (whose
// "verdict" is null when the tool could not finish the checks, "hostError" saying why), or no
// report (null) and why there is none.
struct PluginReport {
    std::string path;
    nlohmann::json report;
    std::string problem;
};

// The whole report. A failed check is a <failure> whose message is its detail line, a skipped
// one <skipped/>, a warning a pass noting it in <system-out> (a <failure> with `strict`); a
// plug-in without a complete report has an <error> saying why. Every text from a plug-in is
// escaped, and characters that XML 1.0 does not allow are dropped.
std::string junitReport(const std::vector<PluginReport>& plugins, bool strict);

// `text` as XML character data or an attribute value: &<>"' escaped, bytes that are no UTF-8
// as U+FFFD, and characters XML 1.0 does not allow (controls but tab and line ends, U+FFFE,
// U+FFFF) dropped.
std::string xmlText(const std::string& text);

}  // namespace quorvel::host
