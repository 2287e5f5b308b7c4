/*
 * Writes and reads binary messages. Each WireWriter::put appends a one-byte type tag and then the
 * value's raw bytes in the machine's own layout, with texts and lists led by a 64-bit count.
 * WireReader moves a cursor over the same bytes, and take() checks each tag and length before any
 * copy. A wrong tag, too few bytes or a bad flag byte throws HostError with the offset, and end()
 * fails on leftover bytes.
 */
#include "host/supervision/wire.h"

#include <cstring>
#include <utility>

#include "host/loader/host_error.h"

namespace quorvel::host {

namespace {

// The tags of the field types; a text's and a list's length follow theirs as an integer.
constexpr char integerTag = 'i';
constexpr char realTag = 'd';
constexpr char flagTag = 'b';
constexpr char textTag = 's';
constexpr char listTag = 'l';

// memcpy copies the bytes with no alignment rule: the int64 42 becomes 'i' and 8 bytes, 9 in all.
template <typename Value>
void append(std::string& bytes, char tag, Value value) {
    char raw[sizeof value];
    std::memcpy(raw, &value, sizeof value);
    bytes += tag;
    bytes.append(raw, sizeof raw);
}

}  // namespace

WireWriter& WireWriter::put(std::int64_t value) {
    append(bytes_, integerTag, value);
    return *this;
}

WireWriter& WireWriter::put(double value) {
    append(bytes_, realTag, value);
    return *this;
}

WireWriter& WireWriter::put(bool value) {
    bytes_ += flagTag;
    bytes_ += value ? '\1' : '\0';
    return *this;
}

WireWriter& WireWriter::put(const std::string& value) {
    // The text "ab" becomes 's', an 8-byte length of 2 and the 2 bytes, 11 in all; an empty text
    // takes 9.
    append(bytes_, textTag, static_cast<std::uint64_t>(value.size()));
    bytes_ += value;
    return *this;
}

WireWriter& WireWriter::put(const std::vector<std::string>& values) {
    append(bytes_, listTag, static_cast<std::uint64_t>(values.size()));
    for (const std::string& value : values) {
        put(value);
    }
    return *this;
}

WireReader::WireReader(std::string message, std::string what) : message_(std::move(message)), what_(std::move(what)) {}

const char* WireReader::take(char tag, std::size_t bytes) {
    // at_ < size is tested first, so the subtraction cannot wrap: in a 9-byte message at 0, an
    // 8-byte field leaves 9-0-1 = 8, enough.
    if (at_ >= message_.size() || message_[at_] != tag || message_.size() - at_ - 1 < bytes) {
        malformed();
    }
    const char* field = message_.data() + at_ + 1;
    at_ += 1 + bytes;
    return field;
}

void WireReader::malformed() const {
    throw HostError(what_ + " is malformed at byte " + std::to_string(at_));
}

std::int64_t WireReader::integer() {
    std::int64_t value = 0;
    std::memcpy(&value, take(integerTag, sizeof value), sizeof value);
    return value;
}

double WireReader::real() {
    double value = 0;
    std::memcpy(&value, take(realTag, sizeof value), sizeof value);
    return value;
}

bool WireReader::flag() {
    const char value = *take(flagTag, 1);
    if (value != '\0' && value != '\1') {
        malformed();
    }
    return value == '\1';
}

std::string WireReader::text() {
    std::uint64_t size = 0;
    std::memcpy(&size, take(textTag, sizeof size), sizeof size);
    // Compared with the bytes left after the length field, so a too-large length throws here
    // instead of substr() quietly cutting it short.
    if (size > message_.size() - at_) {
        malformed();
    }
    std::string value = message_.substr(at_, static_cast<std::size_t>(size));
    at_ += static_cast<std::size_t>(size);
    return value;
}

std::vector<std::string> WireReader::texts() {
    std::uint64_t count = 0;
    std::memcpy(&count, take(listTag, sizeof count), sizeof count);
    std::vector<std::string> values;
    for (std::uint64_t k = 0; k < count; ++k) {
        values.push_back(text());  // a count beyond the message ends at its first missing text
    }
    return values;
}

void WireReader::end() const {
    if (at_ != message_.size()) {
        malformed();
    }
}

}  // namespace quorvel::host
