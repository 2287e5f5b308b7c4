/*
 * Measures how fast a plug-in instance processes audio. It fills the input buffers once with
 * repeatable noise, then runs blocks in batches of 64, applying the parameter settings before each
 * block, until at least minSeconds have passed. The requested precision chooses float or double
 * buffers.
 */
#include "host/render/throughput.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "host/loader/channel_buffers.h"
#include "host/supervision/isolation.h"

namespace quorvel::host {

namespace {

template <typename Sample>
Throughput measure(PluginInstance& instance, std::int32_t blockSize, float sampleRate,
                   const std::vector<ParamSetting>& params, double minSeconds) {
    // At least one channel each way, even when the plug-in reports none.
    ChannelBuffers<Sample> in(std::max(1, instance.inputCount()), blockSize);
    ChannelBuffers<Sample> out(std::max(1, instance.outputCount()), blockSize);
    // A fixed seed gives the same input on every run.
    std::uint32_t seed = 1;
    for (int c = 0; c < in.channels(); ++c) {
        for (std::int32_t k = 0; k < blockSize; ++k) {
            seed = seed * 1664525U + 1013904223U;
            // The top 24 bits divided by 16777216 give a value in [0, 1), so each sample lies in
            // [-0.5, 0.5).
            in.buffer(c)[k] = static_cast<Sample>(static_cast<double>(seed >> 8) / 16777216.0 - 0.5);
        }
    }

    // The clock is read once per 64 blocks, so that even one-frame blocks are timed with
    // little overhead of their own.
    using Clock = std::chrono::steady_clock;
    Throughput result;
    const Clock::time_point start = Clock::now();
    // The do-while runs at least one batch of 64 blocks, even when minSeconds is zero.
    do {
        noteCheckProgress("block " + std::to_string(result.frames / blockSize));
        for (int k = 0; k < 64; ++k) {
            applyParamSettings(params, instance, result.frames);
            instance.process(in.pointers(), out.pointers(), blockSize);
            result.frames += blockSize;
        }
        result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (result.seconds < minSeconds);
    // Guards against a zero elapsed time.
    result.framesPerSecond = result.seconds > 0.0 ? static_cast<double>(result.frames) / result.seconds : 0.0;
    // For example, 96000 frames per second at 48000 Hz gives 2, twice real time.
    result.realTimeFactor = result.framesPerSecond / sampleRate;
    return result;
}

}  // namespace

Throughput measureThroughput(PluginInstance& instance, Precision precision, std::int32_t blockSize, float sampleRate,
                             const std::vector<ParamSetting>& params, double minSeconds) {
    return precision == Precision::float64 ? measure<double>(instance, blockSize, sampleRate, params, minSeconds)
                                           : measure<float>(instance, blockSize, sampleRate, params, minSeconds);
}

}  // namespace quorvel::host
