// Paths and the tool's texts. Every text of the tool (arguments, messages, the paths it is
// given) is UTF-8 on every system: on Windows the tool takes its arguments from the wide
// command line and runs with UTF-8 as its code page (host/cli/main.cpp). A path is made from a
// text, and a text from a path, as UTF-8 here, never through the C library's locale, which
// would map a character it lacks to a look-alike ("ａ.wav" to "a.wav").
#pragma once

#include <filesystem>
#include <string>

namespace quorvel::host {

// Any thread. The path `text` names.
inline std::filesystem::path pathOf(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Any thread. The text of `path`, for messages and for the system's narrow calls.
inline std::string textOf(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

}  // namespace quorvel::host
