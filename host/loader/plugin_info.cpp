/*
 * Builds describePlugin's report from the effect record's fields and from the plug-in's answers to
 * text and number requests. Every text answer passes through one TextJudge, whose faults and long
 * texts become problem lines at the end. Program names come from the indexed name request when it
 * leaves an intact, terminated buffer; otherwise the program is selected and its name asked for,
 * and the program that was current is selected again afterwards. The remaining functions turn
 * codes, flag bits and categories into words, and escape control characters and malformed UTF-8 so
 * any text is fit for a terminal.
 */
#include "host/loader/plugin_info.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "framework/request_codes.h"
#include "host/loader/guarded_buffer.h"
#include "host/loader/text_judge.h"

namespace quorvel::host {

namespace {

// Keeps only the low 32 bits of the pointer-sized dispatch answer.
std::int32_t narrow(std::intptr_t answer) {
    return static_cast<std::int32_t>(answer);
}

}  // namespace

PluginInfo describePlugin(PluginInstance& instance) {
    PluginInfo info;
    TextJudge judge;
    // Every text goes through the same judge, which records its faults and long texts under `what`
    // for the problem lines built after the loops.
    const auto take = [&judge](const TextAnswer& answer, const std::string& what) { return judge.take(answer, what); };
    const EffectRecord& record = instance.record();
    info.uniqueId = record.uniqueId;
    info.version = record.version;
    info.inputs = record.inputCount;
    info.outputs = record.outputCount;
    info.flags = record.flags;
    info.latency = record.latency;

    info.effectName = take(instance.effectName(), "effect name");
    info.vendor = take(instance.vendorText(), "vendor text");
    info.product = take(instance.productText(), "product text");
    info.vendorVersion = narrow(instance.dispatch(reqVendorVersion));
    info.interfaceVersion = narrow(instance.dispatch(reqInterfaceVersion));
    info.category = narrow(instance.dispatch(reqCategory));

    // Read before the loop because the fallback below changes the current program, and this value
    // is what restores it.
    const std::intptr_t current = instance.dispatch(reqCurrentProgram);
    bool selected = false;
    for (std::int32_t p = 0; p < instance.programCount(); ++p) {
        // A fresh guarded buffer for each program, sized as a program-name text request would be
        // under the current text buffers.
        GuardedBuffer buffer(instance.textCapacityFor(textCapacity::programName));
        const std::string what = "program " + std::to_string(p) + " name";
        // Only a nonzero answer that left the buffer intact and zero-terminated is taken; anything
        // else falls back to selecting the program, so a plug-in that ignores this request still
        // yields names.
        if (instance.dispatch(reqProgramNameAt, p, -1, buffer.data()) != 0 && buffer.intact() && buffer.text()) {
            info.programs.push_back(*buffer.text());
            continue;
        }
        // Makes program p current and asks for the current program's name; `selected` records that
        // the current program was changed.
        instance.dispatch(reqSelectProgram, 0, p);
        selected = true;
        info.programs.push_back(take(instance.programName(), what));
    }
    if (selected) {
        // Restores the program that was current before the loop, and only if the fallback changed
        // it.
        instance.dispatch(reqSelectProgram, 0, current);
    }

    for (std::int32_t i = 0; i < instance.paramCount(); ++i) {
        const std::string what = "parameter " + std::to_string(i) + " ";
        ParamInfo param;
        param.index = i;
        param.title = take(instance.paramTitle(i), what + "title");
        param.value = instance.param(i);
        param.valueText = take(instance.paramValueText(i), what + "value text");
        param.unit = take(instance.paramUnit(i), what + "unit");
        param.automatable = instance.dispatch(reqParamAutomatable, i) != 0;
        info.params.push_back(std::move(param));
    }
    // Each fault becomes one line in the form "what: problem", with `what` being the label passed
    // to take(), such as "parameter 3 unit".
    for (const TextJudge::Fault& fault : judge.faults()) {
        info.problems.push_back(fault.what + ": " + fault.problem);
    }
    // Long texts that still fit the buffers make one line, naming the longest, instead of one
    // per text.
    if (const TextJudge::LongText* longest = judge.longest(); longest != nullptr) {
        // A count of 1 gives "1 text is … fits", and any other count gives the plural. The byte
        // figure quoted is the buffer a parameter title gets under the current text buffers.
        const std::size_t count = judge.longTexts().size();
        info.problems.push_back(std::to_string(count) + (count == 1 ? " text is" : " texts are") +
                                " longer than the interface's nominal size but " + (count == 1 ? "fits" : "fit") +
                                " this host's " + std::to_string(instance.textCapacityFor(textCapacity::paramTitle)) +
                                "-byte buffers (longest: " + longest->what + ", " + std::to_string(longest->length) +
                                " bytes with its zero where " + std::to_string(longest->nominal) + " are nominal)");
    }
    return info;
}

std::string fourCharText(std::int32_t code) {
    std::string text;
    // Reads the bytes from most to least significant, so 0x54766E72 gives "Tvnr"; bytes outside
    // 0x20..0x7E become '.'.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<unsigned char>((static_cast<std::uint32_t>(code) >> shift) & 0xFFU);
        text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
    }
    return text;
}

std::vector<std::string> flagNames(std::int32_t flags) {
    static const std::pair<std::int32_t, const char*> names[] = {
        {flagHasEditor, "hasEditor"},
        {flagHasClip, "hasClip"},
        {flagHasVu, "hasVu"},
        {flagCanMono, "canMono"},
        {flagCanFloatReplacing, "canFloatReplacing"},
        {flagChunkPrograms, "chunkPrograms"},
        {flagInstrument, "instrument"},
        {flagNoSoundInStop, "noSoundInStop"},
        {flagAsync, "async"},
        {flagExternalBuffer, "externalBuffer"},
        {flagCanDoubleReplacing, "canDoubleReplacing"},
    };
    std::vector<std::string> result;
    auto rest = static_cast<std::uint32_t>(flags);
    // Named bits are listed in table order and cleared from `rest`, so that only unnamed bits are
    // left for the hex loop.
    for (const auto& [bit, name] : names) {
        if ((rest & static_cast<std::uint32_t>(bit)) != 0) {
            result.emplace_back(name);
            rest &= ~static_cast<std::uint32_t>(bit);
        }
    }
    // Walks all 32 bits from the lowest until the shift pushes the bit out and it becomes 0; an
    // unnamed 0x4000 comes out as "0x4000", after every name.
    for (std::uint32_t bit = 1; bit != 0; bit <<= 1) {
        if ((rest & bit) != 0) {
            char text[16];
            std::snprintf(text, sizeof text, "0x%X", bit);
            result.emplace_back(text);
        }
    }
    return result;
}

std::string categoryName(std::int32_t category) {
    switch (category) {
    case 0:
        return "unspecified";
    case 2:
        return "instrument";
    // Any number other than 0 and 2 gets an empty name.
    default:
        return {};
    }
}

namespace {

// The length of the well-formed UTF-8 sequence starting at `at`; 0 where the bytes there are
// not one (a stray continuation byte, a cut-off sequence, an overlong or surrogate form).
std::size_t sequenceLength(const std::string& text, std::size_t at) {
    const auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned lead = byte(at);
    std::size_t length = 0;
    unsigned lowest = 0x80, highest = 0xBF;  // the second byte's range, narrower after some leads
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0, a second byte below A0 would be overlong; after ED, one above 9F would encode
        // a surrogate (U+D800..U+DFFF).
        lowest = lead == 0xE0 ? 0xA0 : 0x80;
        highest = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After F0, a second byte below 90 would be overlong; after F4, one above 8F would pass
        // U+10FFFF.
        lowest = lead == 0xF0 ? 0x90 : 0x80;
        highest = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length is checked against the text before any later byte is read, so a sequence cut off
    // by the end of the text is 0.
    if (at + length > text.size() || byte(at + 1) < lowest || byte(at + 1) > highest) {
        return 0;
    }
    // The third and fourth bytes must be continuation bytes (10xxxxxx); the second byte's range
    // check already implies this for it.
    for (std::size_t k = 2; k < length; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

void appendEscape(std::string& out, unsigned char byte) {
    char escape[8];
    // Two lowercase hex digits per byte, so 0x9B becomes "\x9b".
    std::snprintf(escape, sizeof escape, "\\x%02x", byte);
    out += escape;
}

}  // namespace

std::string printableText(const std::string& text, bool keepLines) {
    std::string printable;
    printable.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        const std::size_t length = sequenceLength(text, at);
        // A kept newline or tab skips every escape branch and reaches the final branch as a
        // one-byte sequence copied as is. '\r' is escaped even with keepLines, so "a\r\n" becomes
        // "a\\r" followed by a real line end.
        const bool kept = keepLines && (c == '\n' || c == '\t');
        if (c == '\n' && !kept) {
            printable += "\\n";
        } else if (c == '\t' && !kept) {
            printable += "\\t";
        } else if (c == '\r') {
            printable += "\\r";
        } else if (((byte < 0x20 || byte == 0x7F) && !kept) || length == 0) {
            // A C0 control, or a byte that is not UTF-8: a terminal in an 8-bit mode takes 0x9b
            // for CSI, so every such byte is shown as its value.
            appendEscape(printable, byte);
        } else if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
            // A C1 control character (U+0080..U+009F): CSI, OSC and the like as one character.
            appendEscape(printable, byte);
            appendEscape(printable, static_cast<unsigned char>(text[at + 1]));
            at += 2;
            continue;
        } else {
            printable.append(text, at, length);
            at += length;
            continue;
        }
        // An escaped single byte advances by one, so each byte of a malformed sequence is judged
        // on its own: a cut-off E2 82 yields "\xe2\x82".
        ++at;
    }
    return printable;
}

std::string printableField(const std::string& text, std::size_t limit) {
    std::size_t end = 0;
    // Counts characters as sequences, a malformed byte counting as one. The cut is made before
    // escaping, so the result can be longer than `limit`, since a control byte counts once but
    // shows as four.
    for (std::size_t characters = 0; end < text.size() && characters < limit; ++characters) {
        end += std::max<std::size_t>(1, sequenceLength(text, end));
    }
    // A text of exactly `limit` characters is returned whole with no mark, and limit 0 on a
    // non-empty text gives just "…".
    if (end >= text.size()) {
        return printableText(text);
    }
    return printableText(text.substr(0, end)) + "\xe2\x80\xa6";  // …
}

}  // namespace quorvel::host
