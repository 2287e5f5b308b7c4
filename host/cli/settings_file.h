// Settings files: a plug-in's identity, current program, parameters and (for a plug-in that
// keeps its state in chunks) its chunk, as readable JSON with a stable key order, so that the
// same settings always make the same bytes.
//
// A command that loads one does it in two steps, one on each side of the supervision:
//   1. the tool's own process: readSettingsFile() parses and checks the file, and
//      settingsUnit() hands the result to the supervised work;
//   2. the plug-in's process: settingsFromUnit() takes it back and applySettings() applies it,
//      answering the notes the tool prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/loader/plugin_instance.h"

namespace quorvel::host {

struct SettingsParam {
    std::int32_t index = 0;
    std::string title;
    float value = 0.0F;  // 0..1
    std::string text;    // the value as the plug-in shows it; informative, never applied
};

struct Settings {
    std::int32_t uniqueId = 0;
    std::string name;
    std::string vendor;
    std::int32_t version = 0;
    std::optional<std::int32_t> program;  // absent for a plug-in without programs
    std::string programName;
    std::vector<SettingsParam> params;
    std::optional<std::vector<std::uint8_t>> chunk;  // present for a plug-in with the chunk flag
};

// Base64 (standard alphabet, padded). Decoding answers nothing for text that is not base64.
std::string base64Encode(const std::vector<std::uint8_t>& bytes);
std::optional<std::vector<std::uint8_t>> base64Decode(const std::string& text);

// The file's text: two-space indented JSON in a fixed key order, values in the shortest form
// that reads back as the same float.
std::string settingsText(const Settings& settings);

// Main thread, the tool's process. Reads and checks the settings file at `path`. Throws
// UsageError naming the file and the place: the line and column of a JSON syntax error, the
// key path ("parameters[2].value") of a missing, mistyped or out-of-range entry.
Settings readSettingsFile(const std::string& path);

// The largest settings file read: a whole bank's chunk in base64 fits many times over.
inline constexpr std::size_t maxSettingsFileBytes = std::size_t{64} * 1024 * 1024;

// Main thread, the tool's process. The text of `path`, which must be a regular file of at most
// `maxBytes` (a device or a pipe would be read without end); else throws UsageError naming it as
// "the WHAT 'PATH'".
std::string readRegularFile(const std::string& path, const std::string& what, std::size_t maxBytes);

// The settings as the unit of supervised work or its answer, and back (the tool's program on
// both sides); a reading out of range (a parameter that reads back 1.5) throws UsageError.
std::string settingsUnit(const Settings& settings);
Settings settingsFromUnit(const std::string& unit);

// Main thread, the plug-in's process. Applies `settings` (read from `file`, named in messages):
// the chunk when there is one and the plug-in keeps its state in chunks, else the program and
// then every parameter by index. A parameter whose title is at another index is set there, with
// a note; a title the plug-in does not have at all is a UsageError, as is another plug-in's file
// (another unique id) or a program out of range. Answers the notes: another version, a moved
// parameter, a chunk the plug-in does not take.
std::vector<std::string> applySettings(const Settings& settings, const std::string& file, PluginInstance& instance);

// Main thread, the plug-in's process. The plug-in's settings as it answers them now.
Settings currentSettings(PluginInstance& instance);

}  // namespace quorvel::host
