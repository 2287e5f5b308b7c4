/*
 * Implements the ring: the constructor maps one anonymous shared region holding the control block,
 * both sides' frame counts and the slots, with process-shared semaphores inside it. The child
 * calls childStarted() and then childReady() before any audio. After that, RingSource takes input
 * slots the parent filled and RingSink fills output slots the parent drains; each advances its own
 * counter with a release store and posts the other side. Every wait rechecks counters and the
 * cancel flag between bounded semaphore waits.
 */
#include "host/render/shared_ring.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "host/loader/host_error.h"

namespace quorvel::host {

namespace {

// Rounds up to a multiple of unit: roundUp(100, 64) is 128.
constexpr std::size_t roundUp(std::size_t bytes, std::size_t unit) {
    return (bytes + unit - 1) / unit * unit;
}

// The control block, then the frame counts of both sides, then the slots, each part aligned for
// any sample.
constexpr std::size_t countsOffset = roundUp(sizeof(RingControl), 64);
// The counts take 2 × 8 × 8 = 128 bytes after the control block; the two sides' eight 128 KiB
// slots then take 2 MiB.
constexpr std::size_t slotsOffset =
    roundUp(countsOffset + std::size_t{2} * SharedRing::slotCount * sizeof(std::int64_t), 64);
// Keeps every slot aligned for samples of either precision.
static_assert(SharedRing::slotBytes % sizeof(double) == 0);

}  // namespace

SharedRing::SharedRing(std::size_t sampleBytes) : sampleBytes_(sampleBytes) {
    mappedBytes_ = slotsOffset + std::size_t{2} * slotCount * slotBytes;
    // Anonymous shared memory is zero-filled and inherited by the fork, so the stage, cancel flag
    // and counters start at zero in both processes.
    mapping_ = mmap(nullptr, mappedBytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        throw HostError(std::string("cannot share memory with the plug-in's process: ") + std::strerror(errno));
    }
    control_ = new (mapping_) RingControl;
    // A second argument of 1 shares the semaphores between processes, so the forked child's posts
    // reach the parent.
    if (sem_init(&control_->parentWakes, 1, 0) != 0 || sem_init(&control_->childWakes, 1, 0) != 0) {
        const int error = errno;
        munmap(mapping_, mappedBytes_);
        throw HostError(std::string("cannot share a semaphore with the plug-in's process: ") + std::strerror(error));
    }
    char* base = static_cast<char*>(mapping_);
    inputFrames_ = reinterpret_cast<std::int64_t*>(base + countsOffset);
    outputFrames_ = inputFrames_ + slotCount;
    slots_ = base + slotsOffset;
}

SharedRing::~SharedRing() {
    sem_destroy(&control_->parentWakes);
    sem_destroy(&control_->childWakes);
    control_->~RingControl();
    // The semaphores and the control block are ended before the memory under them is unmapped.
    munmap(mapping_, mappedBytes_);
}

char* SharedRing::inputSlot(std::uint64_t count) {
    // Slots are reused round-robin: hand-over 10 uses slot 2, and output slots come after the
    // slotCount input slots.
    return slots_ + (count % slotCount) * slotBytes;
}

char* SharedRing::outputSlot(std::uint64_t count) {
    return slots_ + (slotCount + count % slotCount) * slotBytes;
}

std::int64_t SharedRing::slotFrames(int channels) const {
    // Stereo float gives 131072 / 8 = 16384 frames a slot; integer division drops any part frame.
    return static_cast<std::int64_t>(slotBytes / (sampleBytes_ * static_cast<std::size_t>(channels)));
}

void SharedRing::cancel() {
    // The flag is stored before the posts, so a side woken by them sees it instead of waiting out
    // a slice.
    control_->cancelled.store(1, std::memory_order_release);
    wakeChild();
    wakeParent();
}

void SharedRing::throwIfCancelled() const {
    if (control_->cancelled.load(std::memory_order_acquire) != 0) {
        throw HostError("the tool stopped the render");
    }
}

// The semaphores live in memory the plug-in's process can write. A plug-in that scribbles on
// one can lose a wake or make the waits fail, but not hold either side: each wait lasts a
// slice at the most, after which the caller looks at the counters again.
void SharedRing::waitOn(sem_t& semaphore) {
    // An absolute deadline 50 ms ahead, with nanoseconds carried into seconds, so a wait retried
    // after EINTR still ends on time.
    constexpr long sliceNanoseconds = 50'000'000;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += sliceNanoseconds;
    if (deadline.tv_nsec >= 1'000'000'000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1'000'000'000;
    }
    while (sem_clockwait(&semaphore, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno != ETIMEDOUT) {
            // A semaphore made invalid: the slice is waited out all the same, not spun.
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {}
        }
        return;
    }
}

const RingFacts& SharedRing::childStarted() {
    // The acquire load of stage 2 pairs with the parent's release, so the facts returned are
    // complete.
    control_->stage.store(1, std::memory_order_release);
    wakeParent();
    childWait([this] { return control_->stage.load(std::memory_order_acquire) >= 2; });
    return control_->facts;
}

void SharedRing::childReady(const RingShape& shape) {
    // Checked before stage 3 is published, so the parent never gets a shape whose slot cannot hold
    // one frame.
    if (slotFrames(shape.outputs) < 1) {
        throw HostError("the plug-in has more outputs than the tool can take (" + std::to_string(shape.outputs) + ")");
    }
    control_->shape = shape;
    control_->stage.store(3, std::memory_order_release);
    wakeParent();
}

std::int64_t RingSource::read(float* interleaved, std::int64_t count) {
    return gather(reinterpret_cast<char*>(interleaved), sizeof(float), count);
}

std::int64_t RingSource::read(double* interleaved, std::int64_t count) {
    return gather(reinterpret_cast<char*>(interleaved), sizeof(double), count);
}

std::int64_t RingSource::gather(char* into, std::size_t sampleBytes, std::int64_t count) {
    // The ring carries one sample size, fixed at construction; another would misread the slot
    // bytes.
    if (sampleBytes != ring_.sampleBytes()) {
        throw HostError("the render asked for samples of another precision than the ring carries");
    }
    RingControl& control = ring_.control();
    const std::size_t frameBytes = sampleBytes * static_cast<std::size_t>(facts_.channels);
    std::int64_t got = 0;
    while (got < count && !ended_) {
        const std::uint64_t taken = control.inputTaken.load(std::memory_order_relaxed);
        if (!holding_) {
            // The acquire load of inputFilled makes the parent's samples and frame count visible.
            ring_.childWait([&] { return control.inputFilled.load(std::memory_order_acquire) > taken; });
            holding_ = true;
            offset_ = 0;
        }
        const std::int64_t held = ring_.inputFrames(taken);
        // A slot of no frames ends the input and is never handed back; every later read answers 0
        // frames at once.
        if (held == 0) {
            ended_ = true;
            break;
        }
        // A read may end inside a slot, and offset_ keeps the place: with 1000 frames held, 900
        // read and 512 asked, 100 come from this slot and 412 from the next.
        const std::int64_t n = std::min(count - got, held - offset_);
        std::memcpy(into + static_cast<std::size_t>(got) * frameBytes,
                    ring_.inputSlot(taken) + static_cast<std::size_t>(offset_) * frameBytes,
                    static_cast<std::size_t>(n) * frameBytes);
        got += n;
        offset_ += n;
        if (offset_ == held) {
            holding_ = false;
            // A slot goes back only once it is wholly read, and the parent is woken to refill it.
            control.inputTaken.store(taken + 1, std::memory_order_release);
            ring_.wakeParent();
        }
    }
    return got;
}

RingSink::RingSink(SharedRing& ring, int channels)
    : ring_(ring), channels_(channels), capacity_(ring.slotFrames(channels)) {}

void RingSink::write(const float* interleaved, std::int64_t count) {
    scatter(reinterpret_cast<const char*>(interleaved), sizeof(float), count);
}

void RingSink::write(const double* interleaved, std::int64_t count) {
    scatter(reinterpret_cast<const char*>(interleaved), sizeof(double), count);
}

void RingSink::scatter(const char* from, std::size_t sampleBytes, std::int64_t count) {
    if (sampleBytes != ring_.sampleBytes()) {
        throw HostError("the render wrote samples of another precision than the ring carries");
    }
    RingControl& control = ring_.control();
    const std::size_t frameBytes = sampleBytes * static_cast<std::size_t>(channels_);
    while (count > 0) {
        const std::uint64_t filled = control.outputFilled.load(std::memory_order_relaxed);
        if (!holding_) {
            ring_.childWait(
                [&] { return filled - control.outputTaken.load(std::memory_order_acquire) < SharedRing::slotCount; });
            holding_ = true;
            filled_ = 0;
        }
        const std::int64_t n = std::min(count, capacity_ - filled_);
        std::memcpy(ring_.outputSlot(filled) + static_cast<std::size_t>(filled_) * frameBytes, from,
                    static_cast<std::size_t>(n) * frameBytes);
        from += static_cast<std::size_t>(n) * frameBytes;
        count -= n;
        filled_ += n;
        if (filled_ == capacity_) {
            handOver();
        }
    }
}

void RingSink::handOver() {
    RingControl& control = ring_.control();
    const std::uint64_t filled = control.outputFilled.load(std::memory_order_relaxed);
    // Reached from finish() with no slot held, this waits for a free slot and hands it over empty
    // as the end marker.
    if (!holding_) {
        ring_.childWait(
            [&] { return filled - control.outputTaken.load(std::memory_order_acquire) < SharedRing::slotCount; });
        filled_ = 0;
    }
    // The count is written before the release store of outputFilled, so it becomes visible
    // together with the samples.
    ring_.outputFrames(filled) = filled_;
    holding_ = false;
    control.outputFilled.store(filled + 1, std::memory_order_release);
    ring_.wakeParent();
}

void RingSink::finish() {
    // A partly filled slot goes over first; a held slot with no frames is given up and reused for
    // the end marker.
    if (holding_ && filled_ > 0) {
        handOver();
    }
    holding_ = false;
    handOver();  // a slot of no frames: the end
}

}  // namespace quorvel::host
