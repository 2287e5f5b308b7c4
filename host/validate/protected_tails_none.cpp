// Where pages cannot be protected (Windows builds): plain buffers, nothing caught.
#include <cstring>

#include "host/validate/protected_tails.h"

namespace quorvel::host {

// Empty in this build: the header names it as a friend, and nothing here handles faults.
struct ProtectedTailsTrap {};

bool ProtectedTails::available() {
    return false;
}

// Guard bytes follow the usable bytes in one plain allocation, with no rounding to pages: bytes
// 100 and guardBytes 16 give a 116-byte block whose guard starts at offset 100.
ProtectedTails::ProtectedTails(int channels, std::size_t bytes, std::size_t guardBytes, const void* fill,
                               std::size_t fillSize)
    : mappingBytes_(bytes + guardBytes),
      guardBytes_(guardBytes),
      bytes_(bytes),
      channels_(static_cast<std::size_t>(channels)) {
    for (Channel& channel : channels_) {
        channel.mapping = new char[mappingBytes_];
        channel.guard = channel.mapping + bytes;
        // Only whole copies of the fill are written: with guardBytes 10 and fillSize 4, offsets 0
        // and 4 are filled and the last 2 bytes stay unset.
        for (std::size_t at = 0; at + fillSize <= guardBytes; at += fillSize) {
            std::memcpy(channel.guard + at, fill, fillSize);
        }
    }
}

ProtectedTails::~ProtectedTails() {
    for (Channel& channel : channels_) {
        delete[] channel.mapping;
    }
}

void* ProtectedTails::data(int c) {
    return channels_[static_cast<std::size_t>(c)].mapping;
}

void ProtectedTails::watch(const std::function<void()>& call) {
    // Nothing is armed, so each channel's firstTouch stays -1.
    call();
}

std::int64_t ProtectedTails::firstTouch(int c) const {
    return channels_[static_cast<std::size_t>(c)].firstTouch;
}

}  // namespace quorvel::host
