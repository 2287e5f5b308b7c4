// Input buffers that end where the process may not read: the frames of a call fill a buffer up
// to a page boundary, and the pages after it are protected, so that a plug-in reading past
// the frames it was given is caught at the read, even when what it read changes nothing it
// outputs. Where the system offers no protected pages, available() is false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace quorvel::host {

class ProtectedTails {
public:
    // Whether this build can protect pages and catch a read of them.
    static bool available();

    // `channels` buffers of `bytes` usable bytes, each followed by at least `guardBytes`
    // protected bytes that hold the `fillSize` bytes at `fill` over and over.
    ProtectedTails(int channels, std::size_t bytes, std::size_t guardBytes, const void* fill, std::size_t fillSize);
    ~ProtectedTails();
    ProtectedTails(const ProtectedTails&) = delete;
    ProtectedTails& operator=(const ProtectedTails&) = delete;

    // Channel `c`'s usable bytes, which end where its protected bytes begin.
    void* data(int c);

    // Runs `call` with the protection armed. A touch of a protected page opens the page (the
    // access goes on, and reads the fill) and is noted against its channel; a fault anywhere
    // else is left to whatever handled such faults before, which ends the process by default.
    // The pages are protected again afterwards.
    void watch(const std::function<void()>& call);

    // The protected byte of channel `c` touched first since construction, as its distance
    // from the end of the usable bytes; -1 when none was.
    std::int64_t firstTouch(int c) const;

private:
    struct Channel {
        char* mapping = nullptr;  // the whole mapping: usable bytes rounded up to pages, then the guard
        char* guard = nullptr;    // the first protected byte
        std::int64_t firstTouch = -1;
    };
    std::size_t mappingBytes_ = 0;
    std::size_t guardBytes_ = 0;
    std::size_t bytes_ = 0;
    std::vector<Channel> channels_;
    std::vector<unsigned char> opened_;  // per guard page of every channel: 0 protected, 1 readable, 2 writable

    friend struct ProtectedTailsTrap;
};

}  // namespace quorvel::host
