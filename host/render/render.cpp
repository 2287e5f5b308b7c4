/*
 * Renders a source through a plug-in instance into a sink one block at a time, in the sample type
 * the settings choose. Each block comes from the source or, once it ends, is silence for the tail
 * and the latency. It is spread over the effect's inputs, processed in steps cut at ramps and
 * breakpoints, shown to the observer, and written interleaved after any latency frames are
 * dropped. prepareForProcessing() must have configured and activated the instance before
 * renderAudio() runs.
 */
#include "host/render/render.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "host/audio/sample_measure.h"
#include "host/loader/channel_buffers.h"
#include "host/supervision/isolation.h"

namespace quorvel::host {

namespace {

template <typename Sample>
RenderResult renderWith(PluginInstance& instance, AudioSource& source, AudioSink& sink, const RenderSettings& settings,
                        RenderObserver* observer) {
    const std::int32_t block = settings.blockSize;
    const bool moving = std::any_of(settings.params.begin(), settings.params.end(),
                                    [](const ParamSetting& setting) { return setting.moves(); });
    // While any parameter moves, steps shrink to rampStepFrames so its value is rewritten at least
    // that often: a block of 512 then runs as eight steps of 64.
    const std::int32_t step = moving ? std::min(block, rampStepFrames) : block;
    const int fileChannels = source.channels();
    const int inputs = instance.inputCount();
    const int outputs = instance.outputCount();

    RenderResult result;
    result.sourceFramesPromised = source.promisedFrames();
    // A negative declared latency counts as none. With 100 frames of latency, no tail and blocks
    // of 512, the first block writes 412 frames and one extra silent block of 100 is processed, so
    // exactly the source's frames are written.
    result.latency = settings.compensateLatency ? std::max<std::int32_t>(0, instance.record().latency) : 0;
    std::int64_t silenceLeft = settings.tailFrames + result.latency;
    std::int64_t discardLeft = result.latency;

    std::vector<Sample> fileFrames(static_cast<std::size_t>(block) * fileChannels);
    ChannelBuffers<Sample> in(inputs, block);
    ChannelBuffers<Sample> out(outputs, block);
    std::vector<Sample> outFrames(static_cast<std::size_t>(block) * outputs);

    bool sourceEnded = false;
    std::int64_t done = 0;  // frames processed
    std::int64_t blockNumber = 0;
    for (;;) {
        std::int32_t n = 0;
        if (!sourceEnded) {
            n = static_cast<std::int32_t>(source.read(fileFrames.data(), block));
            // A short read leaves the source open; only a read of no frames ends it, and that
            // block becomes silence.
            if (n <= 0) {
                sourceEnded = true;
                n = 0;
            }
            result.sourceFramesRead += n;
        }
        if (sourceEnded) {
            n = static_cast<std::int32_t>(std::min<std::int64_t>(block, silenceLeft));
            if (n == 0) {
                break;
            }
            silenceLeft -= n;
        }
        for (int c = 0; c < inputs; ++c) {
            const int from = sourceChannelFor(c, fileChannels);
            Sample* channel = in.buffer(c);
            // An input with no source channel gets zeros, and so does every input once the source
            // has ended; a stereo source on a four-input effect leaves inputs 2 and 3 silent.
            if (from < 0 || sourceEnded) {
                std::fill_n(channel, n, Sample{0});
                continue;
            }
            const Sample* frame = fileFrames.data() + from;
            for (std::int32_t k = 0; k < n; ++k, frame += fileChannels) {
                channel[k] = *frame;
            }
        }
        noteCheckProgress("block " + std::to_string(blockNumber));
        for (std::int32_t offset = 0, frames = 0; offset < n; offset += frames) {
            // A step ends at the next breakpoint, so that every breakpoint starts one.
            const std::int64_t position = done + offset;
            // A step is the smallest of the ramp step, the rest of the block and the distance to
            // the next breakpoint: with a breakpoint at frame 30 of a block starting at 0, the
            // first step is 30 frames.
            frames = static_cast<std::int32_t>(std::min<std::int64_t>(
                std::min(step, n - offset), nextBreakpoint(settings.params, position) - position));
            // Repointing at the step's first frame shows the instance and the observer only that
            // step, while each block stays contiguous for the copy below; the observer also sees
            // frames later dropped for latency.
            in.pointAt(offset);
            out.pointAt(offset);
            applyParamSettings(settings.params, instance, position);
            instance.process(in.pointers(), out.pointers(), frames);
            if (observer != nullptr) {
                observer->onBlock(in.pointers(), inputs, out.pointers(), outputs, frames);
            }
        }
        // Frames are dropped only from the start of a block and only until the latency is used up,
        // so a latency longer than a block spreads over several blocks.
        const std::int32_t skip = static_cast<std::int32_t>(std::min<std::int64_t>(discardLeft, n));
        discardLeft -= skip;
        for (int c = 0; c < outputs; ++c) {
            const Sample* channel = out.buffer(c);
            Sample* frame = outFrames.data() + c;
            // Channel c's kept frames land every `outputs` samples from offset c, so sink frame k
            // - skip starts at (k - skip) * outputs.
            for (std::int32_t k = skip; k < n; ++k, frame += outputs) {
                *frame = channel[k];
            }
        }
        if (settings.measure) {
            const std::size_t written = static_cast<std::size_t>(n - skip) * static_cast<std::size_t>(outputs);
            measureOutput(result, outFrames.data(), written);
        }
        sink.write(outFrames.data(), n - skip);
        result.framesWritten += n - skip;
        done += n;
        ++blockNumber;
        if (settings.progress) {
            settings.progress(done);
        }
    }
    return result;
}

void requirePrecision(const PluginInstance& instance, Precision precision) {
    if (instance.outputCount() < 1) {
        throw HostError("the plug-in has no outputs");
    }
    if (precision == Precision::float64 ? !instance.canProcessDouble() : !instance.canProcessFloat()) {
        throw HostError(std::string("the plug-in does not process ") + (precision == Precision::float64 ? "64" : "32") +
                        "-bit samples");
    }
}

}  // namespace

void measureOutput(RenderResult& result, const float* samples, std::size_t count) {
    const SampleMeasure measure = measureSamples(samples, count);
    result.peak = std::max(result.peak, measure.peak);
    result.overFullScale += measure.overFullScale;
    result.nonFinite += measure.nonFinite;
}

void measureOutput(RenderResult& result, const double* samples, std::size_t count) {
    const SampleMeasure measure = measureSamples(samples, count);
    result.peak = std::max(result.peak, measure.peak);
    result.overFullScale += measure.overFullScale;
    result.nonFinite += measure.nonFinite;
}

int sourceChannelFor(int input, int fileChannels) {
    if (fileChannels == 1) {
        return 0;
    }
    return input < fileChannels ? input : -1;
}

// Every check comes before configure() and setActive(), so an instance that cannot be served is
// neither configured nor activated.
void prepareForProcessing(PluginInstance& instance, float sampleRate, std::int32_t blockSize, Precision precision) {
    if (blockSize < 1) {
        throw HostError("the block size must be at least 1");
    }
    const std::string unserved = channelCountProblem(instance.record(), blockSize,
                                                     precision == Precision::float64 ? sizeof(double) : sizeof(float));
    if (!unserved.empty()) {
        throw HostError("cannot process the plug-in's channels: " + unserved);
    }
    requirePrecision(instance, precision);
    instance.configure(sampleRate, blockSize);
    instance.setActive(true);
}

RenderResult renderAudio(PluginInstance& instance, AudioSource& source, AudioSink& sink, const RenderSettings& settings,
                         RenderObserver* observer) {
    // Checked here as well, since renderWith() sizes every buffer by the block size.
    if (settings.blockSize < 1) {
        throw HostError("the block size must be at least 1");
    }
    requirePrecision(instance, settings.precision);
    return settings.precision == Precision::float64 ? renderWith<double>(instance, source, sink, settings, observer)
                                                    : renderWith<float>(instance, source, sink, settings, observer);
}

}  // namespace quorvel::host
