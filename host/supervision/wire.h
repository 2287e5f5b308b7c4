// Typed messages between the tool and a plug-in's process: the fields of a request or a report
// written in a fixed order and read back in that order, each behind a one-byte tag of its type,
// so that a reader out of step with its writer fails at the first field instead of misreading
// the rest. Both sides are the tool's own program; a message never outlives one run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::host {

// Any thread. Appends fields to a message.
class WireWriter {
public:
    WireWriter& put(std::int64_t value);
    WireWriter& put(double value);
    WireWriter& put(bool value);
    WireWriter& put(const std::string& value);  // any bytes, zero bytes included
    WireWriter& put(const std::vector<std::string>& values);

    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// Any thread. Reads the fields of `message` in the order they were put; each read throws
// HostError naming `what` ("the render's report") when the next field is missing or of
// another type, and end() when fields are left over.
class WireReader {
public:
    WireReader(std::string message, std::string what);

    std::int64_t integer();
    double real();
    bool flag();
    std::string text();
    std::vector<std::string> texts();
    void end() const;

private:
    const char* take(char tag, std::size_t bytes);
    [[noreturn]] void malformed() const;

    std::string message_;
    std::string what_;
    std::size_t at_ = 0;
};

}  // namespace quorvel::host
