/*
 * Converts plug-in settings between the Settings struct and a JSON settings file, and moves them
 * into and out of a loaded plug-in instance. parseSettings checks a document key by key through
 * Reader, while PathFollower tracks the key path during parsing so that errors the parser cannot
 * place still name their key; settingsText writes the document back by hand in a fixed key order.
 * The same text is the unit passed through the supervised run, by way of settingsUnit and
 * settingsFromUnit. applySettings loads a chunk when both the file and the plug-in have one,
 * otherwise it selects the saved program and sets each parameter, matching by title when an index
 * has moved; currentSettings reads all of this back.
 */
#include "host/cli/settings_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "framework/request_codes.h"
#include "host/loader/path_text.h"
#include "host/loader/plugin_info.h"
#include "host/loader/usage_error.h"

namespace quorvel::host {

namespace {

// The standard base64 alphabet: a character's position here is its six-bit value, which is how
// base64Decode maps it back with strchr.
constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The chunk a settings file holds: the whole state (the bank), as a project saves it.
constexpr std::int32_t bankChunk = 0;

using nlohmann::json;

// A text as a JSON string; bytes that are not UTF-8 become replacement characters.
std::string quoted(const std::string& text) {
    // Escapes quotes, backslashes and control bytes for embedding in the text that settingsText
    // builds.
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The shortest text that reads back as the same float; null for NaN and infinity, which JSON
// cannot hold (and which a file then refuses to load).
std::string number(float value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    std::array<char, 32> text{};
    // to_chars without a format gives the shortest round-trip form, e.g. 0.1f becomes "0.1"; 32
    // bytes hold any float this way.
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    return std::string(text.data(), result.ptr);
}

// The line and column of byte `offset` (counted from 1, as the JSON parser counts) in `text`.
std::string placeOf(const std::string& text, std::size_t offset) {
    std::size_t line = 1, column = 1;
    for (std::size_t k = 0; k + 1 < offset && k < text.size(); ++k) {
        if (text[k] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Reads a checked document: each lookup names its key path in the error it throws.
class Reader {
public:
    // `source_` starts every error, e.g. a quoted file name or "the plug-in's settings".
    explicit Reader(std::string source) : source_(std::move(source)) {}

    [[noreturn]] void fail(const std::string& path, const std::string& problem) const {
        throw UsageError(source_ + ": " + path + " " + problem);
    }
    // Returns the value at `key` of `object` or fails naming the full path
    // ("parameters[0].title"); a top-level key has an empty `path`. A float type accepts any
    // number, an integer type only a whole one.
    const json& member(const json& object, const std::string& path, const char* key, json::value_t type) const {
        const std::string at = path.empty() ? key : path + "." + key;
        if (!object.contains(key)) {
            fail(at, "is missing");
        }
        const json& value = object.at(key);
        const bool integer = type == json::value_t::number_integer;
        const bool fits = integer                               ? value.is_number_integer()
                          : type == json::value_t::number_float ? value.is_number()
                                                                : value.type() == type;
        if (!fits) {
            fail(at, std::string("is not ") + (integer                               ? "a whole number"
                                               : type == json::value_t::number_float ? "a number"
                                               : type == json::value_t::string       ? "a text"
                                               : type == json::value_t::array        ? "a list"
                                                                                     : "an object"));
        }
        return value;
    }
    std::int32_t whole(const json& object, const std::string& path, const char* key) const {
        const json& value = member(object, path, key, json::value_t::number_integer);
        // Read as 64 bits first so that, e.g., 3000000000 is reported as out of range instead of
        // being cut down to 32 bits.
        const auto wide = value.get<std::int64_t>();
        if (wide < INT32_MIN || wide > INT32_MAX) {
            fail(path + "." + key, "is out of range");
        }
        return static_cast<std::int32_t>(wide);
    }

private:
    std::string source_;
};

// Follows the parser through a document, so that the key path of the value it is reading
// ("parameters[2].value") is known where its own error does not say (a number out of range).
class PathFollower {
public:
    // Keeps one Level per open object or list. Example: while reading the value of the third
    // parameter, the levels are the root object at key "parameters", the list with 2 items done,
    // and that item at key "value", so path() gives "parameters[2].value". Always answers true, so
    // the parser keeps every value.
    bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
            levels_.push_back({event == json::parse_event_t::array_start, {}, 0});
            break;
        case json::parse_event_t::key:
            levels_.back().key = printableField(parsed.get<std::string>());
            break;
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            // A finished object or list is then counted as one item of the list holding it, just
            // as a plain value is.
            levels_.pop_back();
            [[fallthrough]];
        case json::parse_event_t::value:
            // Items are counted once they are complete, so while an item is being read the count
            // equals its index.
            if (!levels_.empty() && levels_.back().list) {
                ++levels_.back().items;
            }
            break;
        }
        return true;
    }
    // The path of the value being read; "the document" at the top.
    std::string path() const {
        std::string path;
        for (const Level& level : levels_) {
            path += level.list ? "[" + std::to_string(level.items) + "]" : (path.empty() ? "" : ".") + level.key;
        }
        return path.empty() ? "the document" : path;
    }

private:
    // Read through levels_ (cppcheck does not follow that).
    struct Level {
        // cppcheck-suppress unusedStructMember
        bool list;
        // cppcheck-suppress unusedStructMember
        std::string key;  // an object's: the key last read
        // cppcheck-suppress unusedStructMember
        std::size_t items;  // a list's: the items read so far
    };
    // The open objects and lists, outermost first.
    std::vector<Level> levels_;
};

// Turns a document into Settings or throws UsageError naming `source`, a key path and the problem;
// nothing is read from a document that fails any check.
Settings parseSettings(const std::string& text, const std::string& source) {
    json document;
    PathFollower follower;
    try {
        document = json::parse(text, [&follower](int depth, json::parse_event_t event, json& parsed) {
            return follower(depth, event, parsed);
        });
    } catch (const json::parse_error& error) {
        throw UsageError(source + ": not valid JSON at " + placeOf(text, error.byte));
    } catch (const json::out_of_range&) {
        // The parser throws out_of_range for a number that does not fit, such as 1e999; the
        // follower then still holds where it was.
        throw UsageError(source + ": " + follower.path() + " is a number out of range");
    }
    const Reader read(source);
    if (!document.is_object()) {
        read.fail("the document", "is not an object");
    }
    Settings settings;
    const json& plugin = read.member(document, "", "plugin", json::value_t::object);
    const json& id = read.member(plugin, "plugin", "uniqueId", json::value_t::object);
    // Only "value" is read; the "text" form that settingsText writes beside it is ignored.
    settings.uniqueId = read.whole(id, "plugin.uniqueId", "value");
    settings.name = read.member(plugin, "plugin", "name", json::value_t::string).get<std::string>();
    settings.vendor = read.member(plugin, "plugin", "vendor", json::value_t::string).get<std::string>();
    settings.version = read.whole(plugin, "plugin", "version");
    // "program" is optional, but when present both its index and name are required.
    if (document.contains("program")) {
        const json& program = read.member(document, "", "program", json::value_t::object);
        settings.program = read.whole(program, "program", "index");
        settings.programName = read.member(program, "program", "name", json::value_t::string).get<std::string>();
    }
    const json& params = read.member(document, "", "parameters", json::value_t::array);
    for (std::size_t k = 0; k < params.size(); ++k) {
        const std::string at = "parameters[" + std::to_string(k) + "]";
        if (!params[k].is_object()) {
            read.fail(at, "is not an object");
        }
        SettingsParam param;
        param.index = read.whole(params[k], at, "index");
        param.title = read.member(params[k], at, "title", json::value_t::string).get<std::string>();
        const double value = read.member(params[k], at, "value", json::value_t::number_float).get<double>();
        // The negated test refuses every value not inside 0..1. The null that number() writes for
        // NaN or infinity already fails the type check above.
        if (!(value >= 0.0 && value <= 1.0)) {
            read.fail(at + ".value", "is " + params[k].at("value").dump() + ", outside 0..1");
        }
        param.value = static_cast<float>(value);
        // The text is optional and only kept; applySettings sets parameters from the value alone.
        if (params[k].contains("text")) {
            param.text = read.member(params[k], at, "text", json::value_t::string).get<std::string>();
        }
        settings.params.push_back(std::move(param));
    }
    if (document.contains("chunk")) {
        settings.chunk = base64Decode(read.member(document, "", "chunk", json::value_t::string).get<std::string>());
        if (!settings.chunk) {
            read.fail("chunk", "is not base64");
        }
    }
    return settings;
}

// The parameter that `param` names: its own index when the title there matches, else the one
// index holding its title (answered in `moved`); a UsageError when the plug-in has no such title.
std::int32_t paramFor(const SettingsParam& param, std::size_t position, const std::string& file,
                      PluginInstance& instance, bool& moved) {
    // Example: saved index 3 with title "Gain" while the plug-in now has "Gain" at 5 and something
    // else at 3: answers 5 and sets `moved`. With duplicate titles the lowest index wins.
    moved = false;
    if (param.index >= 0 && param.index < instance.paramCount() &&
        instance.paramTitle(param.index).text == param.title) {
        return param.index;
    }
    for (std::int32_t i = 0; i < instance.paramCount(); ++i) {
        if (instance.paramTitle(i).text == param.title) {
            moved = true;
            return i;
        }
    }
    throw UsageError("'" + printableText(file) + "': parameters[" + std::to_string(position) + "].title '" +
                     printableField(param.title) + "' is not a parameter of this plug-in; the info command lists them");
}

}  // namespace

// Each 3 bytes become 4 characters; a last group of 1 or 2 bytes ends in "==" or "=". Example: 4
// bytes give 8 characters, as reserved: (4 + 2) / 3 * 4.
std::string base64Encode(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t k = 0; k < bytes.size(); k += 3) {
        const std::size_t left = bytes.size() - k;
        const std::uint32_t group = (std::uint32_t{bytes[k]} << 16) |
                                    (left > 1 ? std::uint32_t{bytes[k + 1]} << 8 : 0) |
                                    (left > 2 ? std::uint32_t{bytes[k + 2]} : 0);
        text += base64Alphabet[(group >> 18) & 63];
        text += base64Alphabet[(group >> 12) & 63];
        text += left > 1 ? base64Alphabet[(group >> 6) & 63] : '=';
        text += left > 2 ? base64Alphabet[group & 63] : '=';
    }
    return text;
}

// Answers nullopt for a length not a multiple of 4 or any character outside the alphabet or
// misplaced padding; an empty text gives an empty vector.
std::optional<std::vector<std::uint8_t>> base64Decode(const std::string& text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t k = 0; k < text.size(); k += 4) {
        std::uint32_t group = 0;
        int padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[k + j];
            // '\0' is checked first because strchr would find the terminator and take it as a
            // character of the alphabet.
            const char* found = c == '\0' ? nullptr : std::strchr(base64Alphabet, c);
            // Padding only at the end, at most two, and nothing but padding after it.
            if (c == '=' && k + 4 == text.size() && j >= 2) {
                ++padding;
            } else if (found == nullptr || padding > 0) {
                return std::nullopt;
            }
            // Padding adds zero bits, so each group always holds 24 bits.
            group = (group << 6) | (c == '=' ? 0 : static_cast<std::uint32_t>(found - base64Alphabet));
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        // One '=' leaves two bytes from the group, two '=' leave one.
        if (padding < 2) {
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        }
        if (padding < 1) {
            bytes.push_back(static_cast<std::uint8_t>(group));
        }
    }
    return bytes;
}

// Written by hand so the file keeps a fixed key order and one line per parameter. "program" and
// "chunk" appear only when set; an empty list is written as "[]".
std::string settingsText(const Settings& settings) {
    const std::string id = fourCharText(settings.uniqueId);
    bool printable = true;
    // The four-character form is written only when all four bytes are printable ASCII, else null;
    // "value" is always written.
    for (int shift = 0; shift < 32; shift += 8) {
        const auto byte = static_cast<std::uint32_t>(settings.uniqueId) >> shift & 0xFFU;
        printable = printable && byte >= 0x20 && byte < 0x7F;
    }
    std::string out = "{\n  \"plugin\": {\n    \"uniqueId\": {\"text\": " + (printable ? quoted(id) : "null") +
                      ", \"value\": " + std::to_string(settings.uniqueId) +
                      "},\n    \"name\": " + quoted(settings.name) + ",\n    \"vendor\": " + quoted(settings.vendor) +
                      ",\n    \"version\": " + std::to_string(settings.version) + "\n  },\n";
    if (settings.program) {
        out += "  \"program\": {\"index\": " + std::to_string(*settings.program) +
               ", \"name\": " + quoted(settings.programName) + "},\n";
    }
    out += "  \"parameters\": [";
    for (std::size_t k = 0; k < settings.params.size(); ++k) {
        const SettingsParam& param = settings.params[k];
        out += std::string(k == 0 ? "\n" : ",\n") + "    {\"index\": " + std::to_string(param.index) +
               ", \"title\": " + quoted(param.title) + ", \"value\": " + number(param.value) +
               ", \"text\": " + quoted(param.text) + "}";
    }
    out += settings.params.empty() ? "]" : "\n  ]";
    if (settings.chunk) {
        out += ",\n  \"chunk\": \"" + base64Encode(*settings.chunk) + "\"";
    }
    return out + "\n}\n";
}

// Returns the whole file or throws UsageError; `what` names the file in messages.
std::string readRegularFile(const std::string& path, const std::string& what, std::size_t maxBytes) {
    // Only a regular file of the expected size is read: a device, a pipe or a folder would
    // have the tool wait or read without end.
    std::error_code error;
    const std::filesystem::path named = pathOf(path);
    const std::filesystem::file_status status = std::filesystem::status(named, error);
    if (!std::filesystem::is_regular_file(status)) {
        throw UsageError("the " + what + " '" + printableText(path) + "' " +
                         (status.type() == std::filesystem::file_type::not_found ? std::string("does not exist")
                          : error ? "cannot be read (" + error.message() + ")"
                                  : "is not a regular file; name the " + what + " itself"));
    }
    // If the size cannot be read, the read below is bounded by `maxBytes` instead.
    const std::uintmax_t size = std::filesystem::file_size(named, error);
    if (!error && size > maxBytes) {
        throw UsageError("the " + what + " '" + printableText(path) + "' holds " + std::to_string(size) +
                         " bytes, more than any " + what + " (" + std::to_string(maxBytes) + ")");
    }
    std::ifstream file(named, std::ios::binary);
    std::string text;
    // One byte more than it holds: a file that grew past the bound meanwhile is seen to.
    text.resize(static_cast<std::size_t>(error ? maxBytes : size) + 1);
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Reading one byte more than expected normally ends at end of file with fail set, so only bad,
    // or fail without eof, is an error.
    if (file.bad() || (!file.eof() && file.fail())) {
        throw UsageError("cannot read the " + what + " '" + printableText(path) + "'");
    }
    text.resize(static_cast<std::size_t>(file.gcount()));
    // Catches a file that grew past `maxBytes` after its size was read.
    if (text.size() > maxBytes) {
        throw UsageError("the " + what + " '" + printableText(path) + "' holds more than any " + what + " (" +
                         std::to_string(maxBytes) + " bytes)");
    }
    return text;
}

Settings readSettingsFile(const std::string& path) {
    return parseSettings(readRegularFile(path, "settings file", maxSettingsFileBytes), "'" + printableText(path) + "'");
}

// The unit is the file's own text, so whoever parses it again applies every check a file gets.
std::string settingsUnit(const Settings& settings) {
    return settingsText(settings);
}

Settings settingsFromUnit(const std::string& unit) {
    return parseSettings(unit, "the plug-in's settings");
}

// A different uniqueId is refused; a different version only adds a note. With a chunk that the
// plug-in takes, only the chunk is loaded: the file's program and parameters are not applied.
std::vector<std::string> applySettings(const Settings& settings, const std::string& file, PluginInstance& instance) {
    const std::int32_t uniqueId = instance.record().uniqueId;
    const std::string named = "'" + printableText(file) + "'";
    if (settings.uniqueId != uniqueId) {
        throw UsageError(named + " holds the settings of another plug-in ('" + fourCharText(settings.uniqueId) + "', " +
                         std::to_string(settings.uniqueId) + "), not of this one ('" + fourCharText(uniqueId) + "', " +
                         std::to_string(uniqueId) + ")");
    }
    std::vector<std::string> notes;
    if (settings.version != instance.record().version) {
        notes.push_back(named + " was saved from version " + std::to_string(settings.version) + ", this is " +
                        std::to_string(instance.record().version));
    }
    const bool takesChunks = (instance.record().flags & flagChunkPrograms) != 0;
    if (settings.chunk && takesChunks) {
        // Copied because dispatch takes a pointer it may write through, while `settings` is const.
        std::vector<std::uint8_t> chunk = *settings.chunk;
        instance.dispatch(reqLoadChunk, bankChunk, static_cast<std::intptr_t>(chunk.size()), chunk.data());
        return notes;
    }
    if (settings.chunk) {
        notes.push_back(named + " holds a chunk, which this plug-in does not take: its parameters are set instead");
    }
    if (settings.program) {
        // Checked here so that a bad index is a usage error instead of being passed to the
        // plug-in.
        if (*settings.program < 0 || *settings.program >= instance.programCount()) {
            throw UsageError(named + ": program.index " + std::to_string(*settings.program) +
                             " is out of range (the plug-in has " + std::to_string(instance.programCount()) +
                             " programs)");
        }
        instance.dispatch(reqSelectProgram, 0, *settings.program);
    }
    // Where each parameter was named first: a second entry for it is refused, not taken over the first.
    std::vector<std::size_t> namedAt(static_cast<std::size_t>(std::max(0, instance.paramCount())), SIZE_MAX);
    for (std::size_t k = 0; k < settings.params.size(); ++k) {
        const SettingsParam& param = settings.params[k];
        bool moved = false;
        const std::int32_t index = paramFor(param, k, file, instance, moved);
        std::size_t& first = namedAt.at(static_cast<std::size_t>(index));
        if (first != SIZE_MAX) {
            throw UsageError(named + ": parameters[" + std::to_string(k) + "] names the parameter '" +
                             printableField(param.title) + "' that parameters[" + std::to_string(first) +
                             "] named already; name each parameter once");
        }
        first = k;
        if (moved) {
            notes.push_back(named + ": the parameter '" + printableField(param.title) + "' saved at index " +
                            std::to_string(param.index) + " is at index " + std::to_string(index) + " now");
        }
        // Parameters are set in the file's order, after the program was selected, so they apply on
        // top of the program.
        instance.setParam(index, param.value);
    }
    return notes;
}

Settings currentSettings(PluginInstance& instance) {
    Settings settings;
    settings.uniqueId = instance.record().uniqueId;
    settings.version = instance.record().version;
    settings.name = instance.effectName().text;
    settings.vendor = instance.vendorText().text;
    if (instance.programCount() > 0) {
        // Read back only when the plug-in has programs, so "program" is left out of the file
        // otherwise.
        settings.program = static_cast<std::int32_t>(instance.dispatch(reqCurrentProgram));
        settings.programName = instance.programName().text;
    }
    for (std::int32_t i = 0; i < instance.paramCount(); ++i) {
        settings.params.push_back({i, instance.paramTitle(i).text, instance.param(i), instance.paramValueText(i).text});
    }
    if ((instance.record().flags & flagChunkPrograms) != 0) {
        void* data = nullptr;
        // The plug-in answers the size and writes a pointer to its bytes into `data`; they are
        // copied at once.
        const std::intptr_t size = instance.dispatch(reqSaveChunk, bankChunk, 0, static_cast<void*>(&data));
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        settings.chunk =
            size > 0 && bytes != nullptr ? std::vector<std::uint8_t>(bytes, bytes + size) : std::vector<std::uint8_t>();
    }
    return settings;
}

}  // namespace quorvel::host
