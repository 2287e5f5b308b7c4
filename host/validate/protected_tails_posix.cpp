// Protected pages through mmap and mprotect; a touch is caught by a handler of SIGSEGV (and
// SIGBUS, which some systems raise for a protected page) installed only while a call runs.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <new>

#include "host/validate/protected_tails.h"

namespace quorvel::host {

namespace {

std::size_t pageSize() {
    static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t roundUp(std::size_t bytes) {
    return (bytes + pageSize() - 1) / pageSize() * pageSize();
}

// The tails being watched, and the handlers that were there before: one watch at a time.
ProtectedTails* watched = nullptr;
struct sigaction previousSegv {};
struct sigaction previousBus {};

}  // namespace

// What the fault handler may touch: no allocation, no lock, only the watched tails' own arrays
// and mprotect (a bare system call).
struct ProtectedTailsTrap {
    // Whether `address` lies in a guard of `tails`; if so the touch is noted and its page opened
    // one step further (a read opens it for reading; a write faults again and opens it for writing).
    static bool take(ProtectedTails& tails, std::uintptr_t address) {
        const std::size_t pages = tails.guardBytes_ / pageSize();
        for (std::size_t c = 0; c < tails.channels_.size(); ++c) {
            ProtectedTails::Channel& channel = tails.channels_[c];
            const auto guard = reinterpret_cast<std::uintptr_t>(channel.guard);
            if (address < guard || address >= guard + tails.guardBytes_) {
                continue;
            }
            if (channel.firstTouch < 0) {
                channel.firstTouch = static_cast<std::int64_t>(address - guard);
            }
            const std::size_t page = (address - guard) / pageSize();
            unsigned char& opened = tails.opened_[c * pages + page];
            if (opened >= 2) {
                return false;  // open for reading and writing already: not a fault of this guard
            }
            ++opened;
            return mprotect(channel.guard + page * pageSize(), pageSize(),
                            opened == 1 ? PROT_READ : PROT_READ | PROT_WRITE) == 0;
        }
        return false;
    }

    static void onFault(int signal, siginfo_t* info, void* /*context*/) {
        if (watched != nullptr && take(*watched, reinterpret_cast<std::uintptr_t>(info->si_addr))) {
            return;  // the access is made again, into the opened page
        }
        // The plug-in's own fault: the handler before takes it when the access is made again.
        sigaction(signal, signal == SIGBUS ? &previousBus : &previousSegv, nullptr);
    }
};

bool ProtectedTails::available() {
    return true;
}

ProtectedTails::ProtectedTails(int channels, std::size_t bytes, std::size_t guardBytes, const void* fill,
                               std::size_t fillSize)
    : mappingBytes_(roundUp(bytes) + roundUp(guardBytes)),
      guardBytes_(roundUp(guardBytes)),
      bytes_(bytes),
      channels_(static_cast<std::size_t>(channels)),
      opened_(static_cast<std::size_t>(channels) * (roundUp(guardBytes) / pageSize())) {
    for (Channel& channel : channels_) {
        void* mapping = mmap(nullptr, mappingBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) {
            throw std::bad_alloc();
        }
        channel.mapping = static_cast<char*>(mapping);
        channel.guard = channel.mapping + roundUp(bytes);
        for (std::size_t at = 0; at + fillSize <= guardBytes_; at += fillSize) {
            std::memcpy(channel.guard + at, fill, fillSize);
        }
        mprotect(channel.guard, guardBytes_, PROT_NONE);
    }
}

ProtectedTails::~ProtectedTails() {
    for (Channel& channel : channels_) {
        if (channel.mapping != nullptr) {
            munmap(channel.mapping, mappingBytes_);
        }
    }
}

void* ProtectedTails::data(int c) {
    return channels_[static_cast<std::size_t>(c)].guard - bytes_;
}

void ProtectedTails::watch(const std::function<void()>& call) {
    struct sigaction action {};
    action.sa_sigaction = ProtectedTailsTrap::onFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    watched = this;
    sigaction(SIGSEGV, &action, &previousSegv);
    sigaction(SIGBUS, &action, &previousBus);
    struct Restore {
        ProtectedTails& tails;
        ~Restore() {
            sigaction(SIGSEGV, &previousSegv, nullptr);
            sigaction(SIGBUS, &previousBus, nullptr);
            watched = nullptr;
            for (Channel& channel : tails.channels_) {
                mprotect(channel.guard, tails.guardBytes_, PROT_NONE);
            }
            std::fill(tails.opened_.begin(), tails.opened_.end(), 0);
        }
    } restore{*this};
    call();
}

std::int64_t ProtectedTails::firstTouch(int c) const {
    return channels_[static_cast<std::size_t>(c)].firstTouch;
}

}  // namespace quorvel::host
