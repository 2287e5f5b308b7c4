// Audio crossing between the tool and the plug-in's process (POSIX): a render's input and
// output travel block by block through memory that both processes map, so that the tool reads
// and writes every file itself and the plug-in's process touches none of them.
//
// Who does what:
// - The tool (the "parent"), main thread, makes the ring before the plug-in's process is forked
//   (an anonymous shared mapping, which the fork inherits), and ends it after that process ended.
// - The parent's pump thread (RingPump) opens the input, hands its facts over, fills input slots
//   from it, and drains output slots into the output file, ahead of and behind the plug-in.
// - The plug-in's process (the "child"; where work runs in the tool's own process, the main
//   thread) reads the input and writes the output through RingSource and RingSink, views of
//   the ring that renderAudio() drives like any source and sink.
//
// Layout of the mapping: one RingControl, then `slotCount` input slots, then `slotCount` output
// slots, each slotBytes long. Slot i of a side holds the frames of the side's i-th, i+slotCount-th,
// ... hand-over; its frame count is in the control block. The counters say how many slots each
// side has filled and taken in all: the filling side writes a slot's samples, then its frame
// count, then bumps its "filled" counter (release); the taking side reads the counter (acquire),
// then the slot. An input slot of 0 frames marks the end of the input, an output slot of 0
// frames the end of the output. After changing a counter, a side posts the other side's
// semaphore; a side that can do nothing waits on its own, and looks at the counters again after
// every wake, so a post is never lost and a spurious one costs a look.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/audio/audio_stream.h"

namespace quorvel::host {

// What the input is, handed from the parent to the child once it is open.
struct RingFacts {
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    std::int64_t frames = 0;
    std::int64_t promisedFrames = 0;
};

// What the prepared plug-in makes of it, handed from the child to the parent before any audio.
struct RingShape {
    std::int32_t inputs = 0;   // the effect's inputs, as the waveform picture draws them
    std::int32_t outputs = 0;  // channels of every output slot
    std::int32_t latency = 0;  // frames compensated: the output already lines up with the input
};

// The start of the shared mapping. Every field is written by one side only, as noted.
struct RingControl {
    sem_t parentWakes{};  // posted by the child, waited on by the pump
    sem_t childWakes{};   // posted by the parent, waited on by the child
    // The hand-shake before any audio: 1 the child started (child), 2 the facts are given
    // (parent), 3 the child is ready for audio and its shape given (child).
    std::atomic<std::int32_t> stage;
    // Set by the parent: the pump failed or the render is over; the child stops at its next wait.
    std::atomic<std::int32_t> cancelled;
    RingFacts facts;                          // parent, before stage 2
    RingShape shape;                          // child, before stage 3
    std::atomic<std::uint64_t> inputFilled;   // parent
    std::atomic<std::uint64_t> inputTaken;    // child
    std::atomic<std::uint64_t> outputFilled;  // child
    std::atomic<std::uint64_t> outputTaken;   // parent
};

static_assert(std::atomic<std::int32_t>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free,
              "the counters are shared between processes, which only lock-free atomics can be");

class SharedRing {
public:
    static constexpr int slotCount = 8;
    static constexpr std::size_t slotBytes = std::size_t{128} * 1024;

    // Main thread, before the fork. Maps the ring for samples of `sampleBytes` (4 or 8 bytes);
    // throws HostError when the memory or the semaphores cannot be had.
    explicit SharedRing(std::size_t sampleBytes);
    // Main thread, after the child ended and the pump was joined.
    ~SharedRing();
    SharedRing(const SharedRing&) = delete;
    SharedRing& operator=(const SharedRing&) = delete;

    RingControl& control() { return *control_; }
    std::size_t sampleBytes() const { return sampleBytes_; }
    // The samples of slot `count % slotCount` of a side, and its frame count.
    char* inputSlot(std::uint64_t count);
    char* outputSlot(std::uint64_t count);
    std::int64_t& inputFrames(std::uint64_t count) { return inputFrames_[count % slotCount]; }
    std::int64_t& outputFrames(std::uint64_t count) { return outputFrames_[count % slotCount]; }
    // Frames a slot holds of `channels` channels.
    std::int64_t slotFrames(int channels) const;

    // Child. Waits until `ready()` or the parent cancels (then throws HostError); both look at
    // shared counters only.
    template <typename Ready>
    void childWait(Ready ready) {
        while (!ready()) {
            throwIfCancelled();
            waitOn(control_->childWakes);
        }
        throwIfCancelled();
    }
    // Parent. Waits until `ready()` or the render is cancelled; answers false when cancelled.
    template <typename Ready>
    bool parentWait(Ready ready) {
        while (!ready()) {
            if (control_->cancelled.load(std::memory_order_acquire) != 0) {
                return false;
            }
            waitOn(control_->parentWakes);
        }
        return control_->cancelled.load(std::memory_order_acquire) == 0;
    }
    void wakeChild() { sem_post(&control_->childWakes); }
    void wakeParent() { sem_post(&control_->parentWakes); }
    // Parent. Stops both sides at their next wait.
    void cancel();
    // Parent. Whether cancel() was called.
    bool cancelled() const { return control_->cancelled.load(std::memory_order_acquire) != 0; }

    // Child. Tells the parent it is running and waits for the input's facts.
    const RingFacts& childStarted();
    // Child. Hands over the prepared plug-in's shape; audio may flow from now on.
    void childReady(const RingShape& shape);

private:
    void throwIfCancelled() const;
    static void waitOn(sem_t& semaphore);

    std::size_t sampleBytes_;
    std::size_t mappedBytes_ = 0;
    void* mapping_ = nullptr;
    RingControl* control_ = nullptr;
    std::int64_t* inputFrames_ = nullptr;   // slotCount counts, parent
    std::int64_t* outputFrames_ = nullptr;  // slotCount counts, child
    char* slots_ = nullptr;
};

// Child. The input as the parent hands it over, in slots; reads gather across slots, so a read
// of n frames answers n frames unless the input ends first, as a file would.
class RingSource : public AudioSource {
public:
    RingSource(SharedRing& ring, const RingFacts& facts) : ring_(ring), facts_(facts) {}
    int channels() const override { return facts_.channels; }
    int sampleRate() const override { return facts_.sampleRate; }
    std::int64_t frames() const override { return facts_.frames; }
    std::int64_t promisedFrames() const override { return facts_.promisedFrames; }
    std::int64_t read(float* interleaved, std::int64_t count) override;
    std::int64_t read(double* interleaved, std::int64_t count) override;

private:
    std::int64_t gather(char* into, std::size_t sampleBytes, std::int64_t count);

    SharedRing& ring_;
    RingFacts facts_;
    bool holding_ = false;     // a filled slot is taken and partly read
    std::int64_t offset_ = 0;  // frames of it read
    bool ended_ = false;
};

// Child. The output handed to the parent in whole slots; finish() hands over the last, partly
// filled one and the end.
class RingSink : public AudioSink {
public:
    RingSink(SharedRing& ring, int channels);
    void write(const float* interleaved, std::int64_t count) override;
    void write(const double* interleaved, std::int64_t count) override;
    void finish();

private:
    void scatter(const char* from, std::size_t sampleBytes, std::int64_t count);
    void handOver();

    SharedRing& ring_;
    int channels_;
    std::int64_t capacity_;
    bool holding_ = false;  // a free slot is being filled
    std::int64_t filled_ = 0;
};

}  // namespace quorvel::host
