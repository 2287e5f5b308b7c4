// What the validation checks share: reproducible random values, the test input, channel
// buffers sized for an effect, time limits, and the wording of verdicts.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "host/loader/channel_buffers.h"
#include "host/loader/plugin_instance.h"
#include "host/validate/check_status.h"
#include "host/validate/checks/check_list.h"

namespace quorvel::host {

// A small generator (xorshift32), so that one seed always drives the same values.
class Random {
public:
    explicit Random(std::uint32_t seed) : state_(seed == 0 ? 0x9E3779B9U : seed) {}
    std::uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // A value in 0..1 with 24 significant bits.
    float unit() { return static_cast<float>(next() >> 8) / 16777215.0F; }
    // A value in 0..bound-1.
    std::int32_t below(std::int32_t bound) {
        return static_cast<std::int32_t>(next() % static_cast<std::uint32_t>(bound));
    }
    // A parameter value: 0, 1 or one next to them a quarter of the time each, else any in 0..1.
    float paramValue();

private:
    std::uint32_t state_;
};

// The seed of one check, derived from the run's seed and the check's name.
std::uint32_t checkSeed(std::uint32_t seed, const std::string& name);

// A time limit measured from construction, for checks bounded in time rather than in count.
class Deadline {
public:
    explicit Deadline(double seconds)
        : end_(std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      std::chrono::duration<double>(seconds))) {}
    bool passed() const { return std::chrono::steady_clock::now() >= end_; }

private:
    std::chrono::steady_clock::time_point end_;
};

// How long the checks bounded in time run: open/close cycles, automation, threaded writes.
inline constexpr double busySeconds = 1.5;

// The input every processing check feeds: a tone per channel with some noise, and a stretch
// of silence, at half of full scale.
double testSample(int channel, std::int64_t frame);

// What the output samples of a stretch of processing held that is worth a warning rather
// than a failure: subnormal numbers, counted with where the first one was.
struct SampleTally {
    std::int64_t samples = 0;     // output samples looked at
    std::int64_t subnormals = 0;  // of them subnormal
    std::string first;            // where the first subnormal was, in words; empty when none

    void add(const SampleTally& other) {
        samples += other.samples;
        subnormals += other.subnormals;
        if (first.empty()) {
            first = other.first;
        }
    }
};

// Output samples over which a share of subnormal numbers counts as sustained, and that share:
// an eighth of the samples of any window of 4096 frames of two channels.
inline constexpr std::int64_t subnormalWindow = 8192;
inline constexpr std::int64_t sustainedSubnormals = subnormalWindow / 8;

// Frames after the end of every channel buffer that hold a canary, so that a plug-in writing
// past the frames of a process call is seen (and lands in memory of the host's) instead of
// corrupting the heap.
inline constexpr std::int32_t guardFrames = 256;

// The largest block a check processes (process-32's).
inline constexpr std::int32_t largestBlock = 4096;

// Why the checks cannot give an effect of `record` its channel buffers (see
// channelCountProblem(): blocks of largestBlock and guard frames, 64-bit); empty when they can.
std::string unservedChannels(const EffectRecord& record);

// Thrown by Channels for an effect whose channels the checks cannot serve: the check that
// wanted them is skipped, saying why.
class UnservedChannels : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Channel buffers for one effect, sized for its own input and output counts, each followed by
// guard frames. Before every call the outputs hold a marker no arithmetic produces, which the
// call must replace: what it leaves is an output it did not write, and reaches a host as
// whatever that host's buffer held. Used on the thread that processes.
template <typename Sample>
class Channels {
public:
    Channels(const PluginInstance& instance, std::int32_t maxFrames)
        : in_(served(instance, instance.inputCount()), framesFor(maxFrames)),
          out_(std::max(1, instance.outputCount()), framesFor(maxFrames)),
          outputs_(instance.outputCount()) {
        guard();  // made here, not in the first process call, where the allocation probe may be counting
    }

    // Processing in place: each output that has an input of the same number shares its buffer.
    void shareBuffers() {
        for (int c = 0; c < out_.channels() && c < in_.channels(); ++c) {
            out_.pointAt(c, in_.pointers()[c]);
        }
        shared_ = std::min(out_.channels(), in_.channels());
    }

    // The test input from frame `position` on; silence instead when `silent`.
    void fill(std::int64_t position, std::int32_t frames, bool silent = false) {
        for (int c = 0; c < in_.channels(); ++c) {
            for (std::int32_t k = 0; k < frames; ++k) {
                in_.pointers()[c][k] = silent ? Sample{0} : static_cast<Sample>(testSample(c, position + k));
            }
        }
    }

    // The frames of every buffer: the most a call may have, and the guard frames.
    std::int32_t bufferFrames() const { return in_.frames(); }
    static constexpr std::int32_t framesFor(std::int32_t maxFrames) { return maxFrames + guardFrames; }
    // Input channel `c`'s buffer as the next call is handed it, of the inputs() the call has.
    Sample* input(int c) { return in_.pointers()[c]; }
    int inputs() const { return in_.channels(); }

    // One process call of `frames` frames, with the outputs (but those shared with an input)
    // filled with the marker, the guard frames after each output armed, and both looked at
    // after it. `inputs` replaces the input pointers when given.
    void process(PluginInstance& instance, std::int32_t frames, Sample** inputs = nullptr) {
        for (int c = 0; c < outputs_; ++c) {
            Sample* output = out_.pointers()[c];
            for (std::int32_t k = c < shared_ ? frames : 0; k < frames + guardFrames; k += guardFrames) {
                std::memcpy(output + k, guard().data(),
                            sizeof(Sample) * std::min(guardFrames, frames + guardFrames - k));
            }
        }
        instance.process(inputs != nullptr ? inputs : in_.pointers(), out_.pointers(), frames);
        for (int c = 0; c < outputs_ && overrun_.empty(); ++c) {
            if (std::memcmp(out_.pointers()[c] + frames, guard().data(), sizeof(Sample) * guardFrames) == 0) {
                continue;  // the guard intact: compared at once, as a block of bytes
            }
            for (std::int32_t k = guardFrames; k > 0; --k) {
                if (!isCanary(out_.pointers()[c][frames + k - 1])) {
                    overrun_ = "wrote " + std::to_string(k) + (k == 1 ? " frame" : " frames") + " past output " +
                               std::to_string(c) + "'s buffer in a process call of " + std::to_string(frames) +
                               " frames (a write outside a buffer)";
                    break;
                }
            }
        }
        for (int c = shared_; c < outputs_ && unwritten_.empty(); ++c) {
            unwritten_ = unwrittenIn(c, frames);
        }
    }

    // The first write past an output buffer, NaN or infinity among the first `frames` output
    // samples, or a sustained share of subnormal numbers, in words; empty when there is none.
    // Isolated subnormal numbers are counted in tally() instead.
    std::string badSample(std::int32_t frames) {
        if (!overrun_.empty()) {
            return overrun_;
        }
        if (!unwritten_.empty()) {
            return unwritten_;
        }
        lastSubnormals_ = 0;
        for (int c = 0; c < outputs_; ++c) {
            for (std::int32_t k = 0; k < frames; ++k) {
                const Sample value = out_.pointers()[c][k];
                if (std::isnan(value)) {
                    return "non-finite output (NaN) in output " + std::to_string(c) + " at frame " + std::to_string(k);
                }
                if (std::isinf(value)) {
                    return "non-finite output (an infinity) in output " + std::to_string(c) + " at frame " +
                           std::to_string(k);
                }
                if (std::fpclassify(value) == FP_SUBNORMAL) {
                    if (tally_.first.empty()) {
                        tally_.first = "output " + std::to_string(c) + " at frame " + std::to_string(k);
                    }
                    ++lastSubnormals_;
                }
            }
        }
        const std::int64_t samples = static_cast<std::int64_t>(frames) * outputs_;
        tally_.samples += samples;
        tally_.subnormals += lastSubnormals_;
        trailingSubnormalBlocks_ = lastSubnormals_ > 0 ? trailingSubnormalBlocks_ + 1 : 0;
        windowSamples_ += samples;
        windowSubnormals_ += lastSubnormals_;
        if (windowSubnormals_ >= sustainedSubnormals) {
            return "sustained subnormal numbers (slow to process): " + std::to_string(windowSubnormals_) + " of " +
                   std::to_string(windowSamples_) + " output samples";
        }
        if (windowSamples_ >= subnormalWindow) {
            windowSamples_ = 0;
            windowSubnormals_ = 0;
        }
        return {};
    }

    // The subnormal numbers badSample() has seen so far; how many the last block held, and
    // how many blocks in a row up to the last one held any.
    const SampleTally& tally() const { return tally_; }
    std::int64_t lastBlockSubnormals() const { return lastSubnormals_; }
    std::int64_t trailingSubnormalBlocks() const { return trailingSubnormalBlocks_; }
    // The first write past an output buffer process() saw; empty when none.
    const std::string& overrun() const { return overrun_; }
    // The first output a call left holding the marker, in words; empty when none.
    const std::string& unwritten() const { return unwritten_; }

    // Appends the first `frames` output samples of every output to `record`.
    void keep(std::vector<std::vector<Sample>>& record, std::int32_t frames) const {
        record.resize(outputs_);
        for (int c = 0; c < outputs_; ++c) {
            record[c].insert(record[c].end(), out_.pointers()[c], out_.pointers()[c] + frames);
        }
    }

private:
    using Bits = std::conditional_t<std::is_same_v<Sample, double>, std::uint64_t, std::uint32_t>;
    static constexpr Bits signBit = Bits{1} << (sizeof(Bits) * 8 - 1);
    static constexpr Bits quietBit = std::is_same_v<Sample, double> ? Bits{1} << 51 : Bits{1} << 22;

    static int served(const PluginInstance& instance, int count) {
        const std::string problem = unservedChannels(instance.record());
        if (!problem.empty()) {
            throw UnservedChannels(problem);
        }
        return std::max(1, count);
    }

    // A signalling NaN of a pattern no arithmetic produces: the marker in the outputs, and the
    // canary in the guard frames after them.
    static Sample canary() {
        if constexpr (std::is_same_v<Sample, double>) {
            return bitCast<double>(std::uint64_t{0x7FF4A5A5A5A5A5A5U});
        } else {
            return bitCast<float>(std::uint32_t{0x7FA5A5A5U});
        }
    }
    static const std::vector<Sample>& guard() {
        static const std::vector<Sample> frames(guardFrames, canary());
        return frames;
    }
    static bool isCanary(Sample value) { return bitCast<Bits>(value) == bitCast<Bits>(canary()); }
    // The marker after arithmetic: a NaN keeps its payload through an addition or a
    // multiplication, quieted, its sign perhaps changed.
    static bool isComputedCanary(Sample value) {
        return ((bitCast<Bits>(value) & ~signBit) | quietBit) == (bitCast<Bits>(canary()) | quietBit);
    }

    // What a call of `frames` frames left of the marker in output `c`, in words; empty when
    // it wrote every frame. Allocates nothing then: it runs between the allocation probe's
    // begin and end.
    std::string unwrittenIn(int c, std::int32_t frames) const {
        const Sample* samples = out_.pointers()[c];
        const std::int32_t kept = static_cast<std::int32_t>(
            std::count_if(samples, samples + frames, [](Sample value) { return isCanary(value); }));
        if (kept == frames) {
            return "output " + std::to_string(c) +
                   " is never written: it keeps what the host's buffer held in every frame";
        }
        for (std::int32_t k = 0; k < frames; ++k) {
            if (isCanary(samples[k])) {
                return "output " + std::to_string(c) +
                       " is left unwritten: it keeps what the host's buffer held from frame " + std::to_string(k);
            }
            if (isComputedCanary(samples[k])) {
                return "output " + std::to_string(c) +
                       " is added to instead of written: what the host's buffer held shows at frame " +
                       std::to_string(k);
            }
        }
        return {};
    }

    template <typename To, typename From>
    static To bitCast(From bits) {
        static_assert(sizeof(To) == sizeof(From));
        To value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    ChannelBuffers<Sample> in_;
    ChannelBuffers<Sample> out_;
    int outputs_;
    int shared_ = 0;  // outputs that share an input's buffer (in place)
    std::string overrun_;
    std::string unwritten_;
    SampleTally tally_;
    std::int64_t lastSubnormals_ = 0;
    std::int64_t trailingSubnormalBlocks_ = 0;
    std::int64_t windowSamples_ = 0;
    std::int64_t windowSubnormals_ = 0;
};

// The verdict on the subnormal numbers of a check whose output was otherwise sound: a pass
// with `passNote` when there were none, else a warning with their count (isolated subnormal
// numbers on a live signal cost little; sustained ones fail where they are seen).
CheckVerdict subnormalVerdict(const SampleTally& tally, const std::string& passNote);

inline CheckVerdict pass(std::string detail = {}) {
    return {CheckStatus::pass, std::move(detail)};
}
inline CheckVerdict warn(std::string detail) {
    return {CheckStatus::warn, std::move(detail)};
}
inline CheckVerdict fail(std::string detail) {
    return {CheckStatus::fail, std::move(detail)};
}
inline CheckVerdict skip(std::string detail) {
    return {CheckStatus::skip, std::move(detail)};
}

template <typename Sample>
bool supports(const PluginInstance& instance) {
    return std::is_same_v<Sample, double> ? instance.canProcessDouble() : instance.canProcessFloat();
}

template <typename Sample>
const char* precisionName() {
    return std::is_same_v<Sample, double> ? "64-bit" : "32-bit";
}

// Joins the first few problems into one line, saying how many more there were.
std::string summarise(const std::vector<std::string>& problems, std::size_t shown = 3);

// A parameter value with every digit that tells it apart from its neighbours ("0.25", "0.74999994").
std::string valueText(float value);

// "44100 Hz, blocks of 512": a setting, for progress notes and verdicts.
std::string settingText(float sampleRate, std::int32_t blockSize);

// Main thread. Drives `instance` to processing as a careful host does: open, sample rate
// and block size, activation; the profile's text buffers for later text requests.
void prepareInstance(PluginInstance& instance, ValidationProfile profile, float sampleRate, std::int32_t blockSize);

// Main thread. prepareInstance() for the processing checks: the user's settings, when given
// (CheckContext::applySettings), applied between the opening and the sample rate.
void prepareProcessing(PluginInstance& instance, const CheckContext& context, float sampleRate, std::int32_t blockSize);

// Main thread. A text the plug-in wrote, judged by TextJudge's rule (the one info uses): a
// write outside the buffer is a problem; a text longer than its nominal size that fits a
// host-sized buffer is noted in `longTexts`. `what` names the text ("parameter 3's title").
void judgeText(const TextAnswer& answer, const std::string& what, std::vector<std::string>& problems,
               std::vector<std::string>& longTexts);

// The verdict of texts judged by judgeText(): a failure for problems, a warning naming the
// long texts, else a pass with `passNote`.
CheckVerdict textVerdict(const std::vector<std::string>& problems, const std::vector<std::string>& longTexts,
                         const std::string& passNote);

}  // namespace quorvel::host
