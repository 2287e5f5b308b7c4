// quorvel-host render: a file (or the built-in demo) through the plug-in into a file, and
// optionally a picture of the waveforms. Both are written to temporary files next to their
// targets and renamed over them only when everything succeeded.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/audio/demo_signal.h"
#include "host/audio/sample_measure.h"
#include "host/audio/sound_file.h"
#include "host/cli/atomic_output.h"
#include "host/cli/automation_file.h"
#include "host/cli/command_options.h"
#include "host/cli/commands.h"
#include "host/cli/progress_bar.h"
#include "host/cli/settings_file.h"
#include "host/loader/plugin_info.h"
#include "host/loader/usage_error.h"
#include "host/plot/waveform_plot.h"
#include "host/render/render.h"
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/render/shared_ring.h"
#endif
#include "host/supervision/interruption.h"
#include "host/supervision/isolation.h"
#include "host/supervision/supervised_run.h"
#include "host/supervision/tool_shortage.h"
#include "host/supervision/wire.h"

namespace quorvel::host {

namespace {

// The longest gnuplot may take to draw a picture (it takes well under a second), on the tool's
// clock: a gnuplot that never ends is ended, as an interruption of the tool ends it.
constexpr double gnuplotSeconds = 120;

std::string interruptionReason() {
    const int signal = pendingInterruption();
    return signal != 0 ? std::string("interrupted by ") + interruptionName(signal) : std::string();
}

// An input the render cannot take (none there, not audio, more than two channels) is a usage
// error, as a settings or automation file that cannot be read is; an interruption while a
// stream's header is awaited is told as such.
template <typename Open>
std::unique_ptr<SoundFileReader> openInput(const RenderOptions& options, const Open& open) {
    std::unique_ptr<SoundFileReader> reader;
    try {
        reader = open();
    } catch (const HostError& error) {
        if (const int signal = pendingInterruption(); signal != 0) {
            throw HostError(std::string("interrupted by ") + interruptionName(signal));
        }
        throw UsageError(error.what());
    }
    if (reader->channels() > 2) {
        throw UsageError("'" + printableText(options.input) + "' has " + std::to_string(reader->channels()) +
                         " channels; only mono and stereo files can be rendered");
    }
    return reader;
}

std::unique_ptr<AudioSource> openSource(const RenderOptions& options) {
    if (options.input.empty()) {
        return std::make_unique<DemoSignal>();
    }
    return openInput(options, [&options] { return std::make_unique<SoundFileReader>(options.input); });
}

// The input as a render reads it, its NaN and infinite samples counted as they pass, and the
// first frame that holds one noted: the output's are the plug-in's only before that.
class CountedSource final : public AudioSource {
public:
    explicit CountedSource(std::unique_ptr<AudioSource> source) : source_(std::move(source)) {}
    int channels() const override { return source_->channels(); }
    int sampleRate() const override { return source_->sampleRate(); }
    std::int64_t frames() const override { return source_->frames(); }
    std::int64_t promisedFrames() const override { return source_->promisedFrames(); }
    std::int64_t read(float* interleaved, std::int64_t count) override {
        return counted(interleaved, source_->read(interleaved, count));
    }
    std::int64_t read(double* interleaved, std::int64_t count) override {
        return counted(interleaved, source_->read(interleaved, count));
    }
    std::int64_t nonFinite() const { return nonFinite_; }
    // The first frame read that holds a non-finite sample; -1 while none has.
    std::int64_t firstNonFinite() const { return firstNonFinite_; }

private:
    template <typename Sample>
    std::int64_t counted(const Sample* interleaved, std::int64_t frames) {
        if (frames > 0) {
            const auto width = static_cast<std::size_t>(source_->channels());
            const std::int64_t found = measureSamples(interleaved, static_cast<std::size_t>(frames) * width).nonFinite;
            if (found > 0 && firstNonFinite_ < 0) {
                for (std::size_t k = 0;; ++k) {
                    if (!std::isfinite(interleaved[k])) {
                        firstNonFinite_ = read_ + static_cast<std::int64_t>(k / width);
                        break;
                    }
                }
            }
            nonFinite_ += found;
            read_ += frames;
        }
        return frames;
    }

    std::unique_ptr<AudioSource> source_;
    std::int64_t nonFinite_ = 0;
    std::int64_t firstNonFinite_ = -1;
    std::int64_t read_ = 0;
};

// Counts the output's non-finite samples that are the plug-in's own: those before the first
// output frame the input's first non-finite sample can reach. An effect may pass that one on
// and spread it over every later sample, never over an earlier one; the output arrives moved
// back by the compensated latency, so frame t of it was made when the plug-in had input up
// to t + latency, and a block of it arrives only once that input was read.
class OwnNonFinite {
public:
    OwnNonFinite(const CountedSource& source, int channels, std::int32_t latency)
        : source_(source), channels_(static_cast<std::size_t>(channels)), latency_(latency) {}
    // `found` is the block's non-finite samples, as measured already.
    template <typename Sample>
    void add(const Sample* interleaved, std::int64_t frames, std::int64_t found) {
        const std::int64_t first = source_.firstNonFinite();
        const std::int64_t own = first < 0 ? frames : std::clamp<std::int64_t>(first - latency_ - position_, 0, frames);
        if (found > 0 && own > 0) {
            count_ += own == frames ? found
                                    : measureSamples(interleaved, static_cast<std::size_t>(own) * channels_).nonFinite;
        }
        position_ += frames;
    }
    std::int64_t count() const { return count_; }

private:
    const CountedSource& source_;
    std::size_t channels_;
    std::int32_t latency_;
    std::int64_t position_ = 0;
    std::int64_t count_ = 0;
};

// The writer of a render that does its own files (the Windows worker), the plug-in's own
// non-finite samples counted on the way.
class BlamingSink final : public AudioSink {
public:
    BlamingSink(AudioSink& sink, const CountedSource& source, int channels, std::int32_t latency)
        : sink_(sink), own_(source, channels, latency), channels_(static_cast<std::size_t>(channels)) {}
    void write(const float* interleaved, std::int64_t count) override { pass(interleaved, count); }
    void write(const double* interleaved, std::int64_t count) override { pass(interleaved, count); }
    std::int64_t own() const { return own_.count(); }

private:
    template <typename Sample>
    void pass(const Sample* interleaved, std::int64_t count) {
        own_.add(interleaved, count,
                 measureSamples(interleaved, static_cast<std::size_t>(count) * channels_).nonFinite);
        sink_.write(interleaved, count);
    }

    AudioSink& sink_;
    OwnNonFinite own_;
    std::size_t channels_;
};

SampleEncoding encodingFor(const RenderOptions& options) {
    switch (options.encoding) {
    case EncodingChoice::pcm16:
        return SampleEncoding::pcm16;
    case EncodingChoice::pcm24:
        return SampleEncoding::pcm24;
    case EncodingChoice::float32:
        return SampleEncoding::float32;
    case EncodingChoice::float64:
        return SampleEncoding::float64;
    case EncodingChoice::automatic:
        break;
    }
    return options.precision == 64 ? SampleEncoding::float64 : SampleEncoding::float32;
}

// Refuses, before anything is written, outputs that would replace one of the files the render
// reads or each other.
// The longest declared latency a render compensates, in seconds.
constexpr int maxCompensatedLatencySeconds = 60;

void checkPaths(const RenderOptions& options) {
    // "-" reads the standard input, which a shell may have opened on the very file named as
    // the output: it is compared as the file the standard input is.
#if defined(_WIN32)
    const std::string& input = options.input;
#else
    const std::string input = options.input == "-" ? "/dev/stdin" : options.input;
#endif
    checkOutputPath(options.output, "the output",
                    {{"the input", input},
                     {"the plug-in", options.plugin},
                     {"the settings file", options.settings},
                     {"the automation file", options.automation}});
    if (!options.plot.empty()) {
        pictureFormatFor(options.plot);
        checkOutputPath(options.plot, "the plot",
                        {{"the input", input},
                         {"the plug-in", options.plugin},
                         {"the settings file", options.settings},
                         {"the automation file", options.automation},
                         {"the output", options.output}});
    }
    requireAudioFormatName(options.output);
    if (options.encoding != EncodingChoice::automatic) {
        requireEncodingFor(options.output, encodingFor(options));
    }
}

// What a render did, as its summary tells it. The plug-in's side (the effect, the frames it
// rendered, its notes) comes from the supervised work as a typed message; where the tool
// writes the files itself, the file's side (what was stored and measured) is the tool's own.
struct RenderReport {
    std::string effect;
    int rate = 0;
    RenderResult result;
    std::string stored;  // the stored sample format, in words
    bool clips = false;  // the stored format is integer
    std::vector<std::string> notes;
    std::int64_t inputNonFinite = 0;   // the input's NaN and infinite samples
    std::int64_t rampFrames = 0;       // the input's length as --ramp took it, when the render began
    std::int64_t pluginNonFinite = 0;  // the output's non-finite samples that are the plug-in's own
};

// The report as the plug-in's process sends it, and back.
std::string reportMessage(const RenderReport& report) {
    const RenderResult& result = report.result;
    return WireWriter()
        .put(report.effect)
        .put(std::int64_t{report.rate})
        .put(result.framesWritten)
        .put(result.sourceFramesPromised)
        .put(result.sourceFramesRead)
        .put(std::int64_t{result.latency})
        .put(result.peak)
        .put(result.overFullScale)
        .put(result.nonFinite)
        .put(report.stored)
        .put(report.clips)
        .put(report.notes)
        .put(report.inputNonFinite)
        .put(report.rampFrames)
        .put(report.pluginNonFinite)
        .bytes();
}

RenderReport reportFromMessage(const std::string& message) {
    WireReader read(message, "the render's report");
    RenderReport report;
    RenderResult& result = report.result;
    report.effect = read.text();
    report.rate = static_cast<int>(read.integer());
    result.framesWritten = read.integer();
    result.sourceFramesPromised = read.integer();
    result.sourceFramesRead = read.integer();
    result.latency = static_cast<std::int32_t>(read.integer());
    result.peak = read.real();
    result.overFullScale = read.integer();
    result.nonFinite = read.integer();
    report.stored = read.text();
    report.clips = read.flag();
    report.notes = read.texts();
    report.inputNonFinite = read.integer();
    report.rampFrames = read.integer();
    report.pluginNonFinite = read.integer();
    read.end();
    return report;
}

std::int64_t tailFramesFor(const RenderOptions& options, int rate) {
    return std::llround(options.tailSeconds * rate);
}

// The prepared plug-in's channels and the latency a render compensates.
struct PluginShape {
    int inputs = 0;
    int outputs = 0;
    std::int32_t latency = 0;
};

// Where the rendered audio goes, chosen once the plug-in's shape is known.
struct Destination {
    AudioSink* sink = nullptr;
    RenderObserver* observer = nullptr;  // may be null
    ProgressBar* progress = nullptr;     // may be null
    std::function<void()> finish;        // after the last block
};

// What the tool read before the plug-in ran: the settings file and the automation file, each
// absent when not given.
struct ReadFiles {
    std::optional<Settings> settings;
    std::optional<Automation> automation;
};

// The plug-in's part of a render, in the supervised work: loads the plug-in, applies the
// settings file the tool read (`loaded`), reads --set, --ramp and the automation against its parameters, prepares it
// and renders `source` into what `attach` answers. Answers the plug-in's side of the report; its samples measured
// unless `measured` is false (the tool measures them where it receives them).
RenderReport renderThroughPlugin(const RenderOptions& options, const ReadFiles& loaded, AudioSource& source,
                                 const std::function<Destination(const PluginShape&)>& attach, bool measured = true) {
    SupervisedPlugin plugin(options.plugin);
    PluginInstance& instance = plugin.instance();
    const int rate = source.sampleRate();

    RenderReport report;
    report.rate = rate;
    if (loaded.settings) {
        report.notes = applySettings(*loaded.settings, options.settings, instance);
    }
    RenderSettings settings;
    settings.precision = options.precision == 64 ? Precision::float64 : Precision::float32;
    settings.blockSize = options.blockSize;
    settings.params = parseParamSettings(options.sets, options.ramps, instance, source.frames());
    report.rampFrames = source.frames();
    if (loaded.automation) {
        appendAutomation(settings.params, *loaded.automation, rate, instance);
    }
    settings.tailFrames = tailFramesFor(options, rate);
    settings.measure = measured;
    if (instance.inputCount() == 1 && source.channels() == 2) {
        report.notes.emplace_back("the plug-in has one input; the right channel is not used");
    }
    prepareForProcessing(instance, static_cast<float>(rate), options.blockSize, settings.precision);
    const std::int32_t declaredLatency = instance.record().latency;
    if (declaredLatency > maxCompensatedLatencySeconds * rate) {
        // No effect delays its sound by this much; processing that many extra frames would
        // only keep the render busy for nothing.
        settings.compensateLatency = false;
        report.notes.push_back("the plug-in declares a latency of " + std::to_string(declaredLatency) +
                               " frames, more than " + std::to_string(maxCompensatedLatencySeconds) +
                               " s: not compensated");
    }
    instance.noteRequests(nullptr);  // the blocks are noted instead

    const Destination destination = attach(
        {instance.inputCount(), instance.outputCount(), settings.compensateLatency ? instance.record().latency : 0});
    settings.progress = [progress = destination.progress](std::int64_t done) {
        // Where the work runs in the tool's own process, an interruption ends it here.
        if (const int signal = pendingInterruption(); signal != 0) {
            throw HostError(std::string("interrupted by ") + interruptionName(signal));
        }
        if (progress != nullptr) {
            progress->update(done);
        }
    };
    report.result = renderAudio(instance, source, *destination.sink, settings, destination.observer);
    if (destination.finish) {
        destination.finish();
    }
    instance.noteRequests(noteCheckProgress);
    report.effect = instance.effectName().text;
    instance.close();
    return report;
}

std::string plotTitle(const RenderOptions& options, const std::string& effect) {
    return printableText(effect + ": " + (options.input.empty() ? "built-in demo" : options.input));
}

// The supervised work where it does everything itself (the Windows worker): reads the input,
// calls the plug-in, writes the audio to `audioPath` and the picture to `plotPath` (when --plot
// is given) and answers the report as a typed message.
std::string renderFiles(const RenderOptions& options, const ReadFiles& loaded, const std::string& audioPath,
                        const std::string& plotPath) {
    CountedSource source(openSource(options));
    const int rate = source.sampleRate();
    std::unique_ptr<WaveformSummary> summary;
    std::unique_ptr<SoundFileWriter> writer;
    std::unique_ptr<BlamingSink> blaming;
    std::unique_ptr<ProgressBar> progress;
    RenderReport report = renderThroughPlugin(options, loaded, source, [&](const PluginShape& shape) {
        const std::int64_t total = source.frames() + tailFramesFor(options, rate);
        if (!plotPath.empty()) {
            // Drawn as the audio is written: the output moved back by the compensated latency.
            summary = std::make_unique<WaveformSummary>(total, rate, 1200, shape.latency);
        }
        writer = std::make_unique<SoundFileWriter>(audioPath, shape.outputs, rate, encodingFor(options), options.output,
                                                   options.encoding != EncodingChoice::automatic);
        blaming = std::make_unique<BlamingSink>(*writer, source, shape.outputs, shape.latency);
        progress = std::make_unique<ProgressBar>(total);
        return Destination{blaming.get(), summary.get(), progress.get(), [&writer] { writer->finish(); }};
    });
    report.stored = writer->storedFormat();
    report.clips = writer->clips();
    report.inputNonFinite = source.nonFinite();
    report.pluginNonFinite = blaming->own();
    if (summary) {
        plotWaveforms(*summary, plotTitle(options, report.effect), plotPath, pictureFormatFor(options.plot),
                      gnuplotSeconds, interruptionReason);
    }
    return reportMessage(report);
}

// The request of the supervised work where it writes the files itself: the temporary paths of
// the audio and the picture (empty without --plot), the settings the tool read and the
// automation file's text, each with whether it is there.
[[maybe_unused]] std::string renderRequest(const std::string& audioPath, const std::string& plotPath,
                                           const ReadFiles& loaded) {
    return WireWriter()
        .put(audioPath)
        .put(plotPath)
        .put(loaded.settings.has_value())
        .put(loaded.settings ? settingsUnit(*loaded.settings) : std::string())
        .put(loaded.automation.has_value())
        .put(loaded.automation ? loaded.automation->text : std::string())
        .bytes();
}

std::string renderSupervised(const RenderOptions& options, const std::string& request) {
    WireReader read(request, "the render's request");
    const std::string audioPath = read.text();
    const std::string plotPath = read.text();
    ReadFiles loaded;
    if (read.flag()) {
        loaded.settings = settingsFromUnit(read.text());
    } else {
        read.text();
    }
    const bool automated = read.flag();
    const std::string automation = read.text();
    read.end();
    if (automated) {
        loaded.automation = parseAutomation(automation, options.automation);
    }
    return renderFiles(options, loaded, audioPath, plotPath);
}

#if !defined(_WIN32)

// The plug-in's process's side of a render through the ring: the input comes from the ring
// and the output goes into it; the tool's pump does every file.
std::string renderFromRing(const RenderOptions& options, const ReadFiles& loaded, SharedRing& ring,
                           int inputDescriptor) {
    if (inputDescriptor >= 0 && isolationSurvivesCrashes()) {
        close(inputDescriptor);  // the tool's; the plug-in gets no copy of it (where work is forked)
    }
    RingSource source(ring, ring.childStarted());
    std::unique_ptr<RingSink> sink;
    const RenderReport report = renderThroughPlugin(
        options, loaded, source,
        [&](const PluginShape& shape) {
            ring.childReady({shape.inputs, shape.outputs, std::max<std::int32_t>(0, shape.latency)});
            sink = std::make_unique<RingSink>(ring, shape.outputs);
            return Destination{sink.get(), nullptr, nullptr, [&sink] { sink->finish(); }};
        },
        false);
    return reportMessage(report);
}

// The tool's side of a render through the ring: a thread that hands over the input's facts once
// the plug-in's process has started, then fills input slots from the input and drains
// output slots into the output file, the measurements and the waveform summary, until the
// plug-in's process hands over the end of the output.
//
// The thread is started once the plug-in's process has been forked (start()), so that no thread
// of the tool's, holding a lock of the allocator or of a library, is copied into that process
// mid-operation. The output file it opens once the plug-in is ready; the input, opened before
// the fork, that process closes before it loads the plug-in.
class RingPump {
public:
    RingPump(SharedRing& ring, const RenderOptions& options, std::unique_ptr<AudioSource> source,
             const std::string& audioPath, bool plotting)
        : ring_(ring), options_(options), source_(std::move(source)), audioPath_(audioPath), plotting_(plotting) {}
    ~RingPump() { stop(); }
    RingPump(const RingPump&) = delete;
    RingPump& operator=(const RingPump&) = delete;

    // Main thread, once the plug-in's process runs. Starts the pump; a thread that cannot be had
    // cancels the render, told as the pump's failure.
    void start() noexcept {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::exception& error) {
            const std::string shortage = toolShortage(error);
            failure_ = shortageLine(shortage.empty() ? error.what() : shortage);
            ring_.cancel();
        }
    }
    // Main thread, once the plug-in's process has ended: the pump takes what is there and
    // ends, failing when the end of the output is not among it.
    void finish() {
        childGone_.store(true);
        ring_.wakeParent();
        join();
    }
    // Main thread. Stops the pump wherever it is and waits for it.
    void stop() {
        ring_.cancel();
        join();
    }
    // After finish() or stop(): why the pump failed, empty when it did not.
    const std::string& failure() const { return failure_; }
    // After a successful finish(): the file's side of the report, and the summary to draw.
    void fillReport(RenderReport& report) const {
        report.rate = facts_.sampleRate;
        report.stored = stored_;
        report.clips = clips_;
        report.result.peak = measured_.peak;
        report.result.overFullScale = measured_.overFullScale;
        report.result.nonFinite = measured_.nonFinite;
        report.result.sourceFramesPromised = facts_.promisedFrames;
        report.result.sourceFramesRead = framesRead_;
        report.inputNonFinite = source_.nonFinite();
        report.pluginNonFinite = ownNonFinite_;
    }
    std::int64_t framesWritten() const { return measured_.framesWritten; }
    const WaveformSummary* summary() const { return summary_.get(); }

private:
    void join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    void run() noexcept {
        try {
            if (options_.precision == 64) {
                pump<double>();
            } else {
                pump<float>();
            }
        } catch (const std::exception& error) {
            const std::string shortage = toolShortage(error);
            failure_ = shortage.empty() ? error.what() : shortageLine(shortage);
            ring_.cancel();
        } catch (...) {
            failure_ = "an unexpected error";
            ring_.cancel();
        }
    }

    // Waits until `ready()`; answers false when the render is cancelled; throws when the
    // plug-in's process ended without making it so.
    template <typename Ready>
    bool wait(Ready ready) {
        const bool going = ring_.parentWait([&] { return ready() || childGone_.load(); });
        if (going && !ready()) {
            throw HostError("the plug-in's process ended before handing over the whole output");
        }
        return going;
    }

    template <typename Sample>
    void pump() {
        RingControl& control = ring_.control();
        if (!wait([&] { return control.stage.load(std::memory_order_acquire) >= 1; })) {
            return;
        }
        AudioSource* source = &source_;
        facts_ = {source->sampleRate(), source->channels(), source->frames(), source->promisedFrames()};
        control.facts = facts_;
        control.stage.store(2, std::memory_order_release);
        ring_.wakeChild();
        if (!wait([&] { return control.stage.load(std::memory_order_acquire) >= 3; })) {
            return;
        }
        const RingShape shape = control.shape;
        if (shape.inputs < 0 || shape.outputs < 1 || ring_.slotFrames(shape.outputs) < 1 || shape.latency < 0) {
            throw HostError("the plug-in's process handed over channel counts that make no sense");
        }
        const std::int64_t total = facts_.frames + tailFramesFor(options_, facts_.sampleRate);
        if (plotting_) {
            // The output arrives already moved back by the compensated latency.
            summary_ = std::make_unique<WaveformSummary>(total, facts_.sampleRate);
        }
        SoundFileWriter writer(audioPath_, shape.outputs, facts_.sampleRate, encodingFor(options_), options_.output,
                               options_.encoding != EncodingChoice::automatic);
        ProgressBar progress(total);
        OwnNonFinite own(source_, shape.outputs, shape.latency);
        // Frames read at a time: a whole slot from a file, which holds them all; the block size
        // from a pipe, which may pause, so that the plug-in gets every block the moment it came.
        struct stat input {};
        const bool whole =
            options_.input.empty() ||
            (options_.input != "-" && stat(options_.input.c_str(), &input) == 0 && S_ISREG(input.st_mode));
        const std::int64_t inputCapacity = ring_.slotFrames(facts_.channels);
        const std::int64_t perRead = whole ? inputCapacity : std::min<std::int64_t>(options_.blockSize, inputCapacity);
        const std::int64_t outputCapacity = ring_.slotFrames(shape.outputs);
        bool inputEnded = false;
        for (;;) {
            const std::uint64_t taken = control.outputTaken.load(std::memory_order_relaxed);
            if (control.outputFilled.load(std::memory_order_acquire) > taken) {
                const std::int64_t frames = ring_.outputFrames(taken);
                if (frames < 0 || frames > outputCapacity) {
                    throw HostError("the plug-in's process handed over a broken block of output");
                }
                if (frames == 0) {
                    break;
                }
                const auto* samples = static_cast<const Sample*>(static_cast<const void*>(ring_.outputSlot(taken)));
                writer.write(samples, frames);
                const std::int64_t nonFiniteBefore = measured_.nonFinite;
                measureOutput(measured_, samples, static_cast<std::size_t>(frames * shape.outputs));
                own.add(samples, frames, measured_.nonFinite - nonFiniteBefore);
                ownNonFinite_ = own.count();
                measured_.framesWritten += frames;
                if (summary_) {
                    drawOutputs(samples, shape.outputs, frames);
                }
                control.outputTaken.store(taken + 1, std::memory_order_release);
                ring_.wakeChild();
                progress.update(measured_.framesWritten);
                continue;
            }
            const std::uint64_t filled = control.inputFilled.load(std::memory_order_relaxed);
            if (!inputEnded && filled - control.inputTaken.load(std::memory_order_acquire) < SharedRing::slotCount) {
                auto* samples = static_cast<Sample*>(static_cast<void*>(ring_.inputSlot(filled)));
                const std::int64_t frames = std::max<std::int64_t>(0, source->read(samples, perRead));
                // A stream's read gives up, the input ending early, on a stop or an interruption.
                if (const std::string interrupted = interruptionReason(); !interrupted.empty()) {
                    failure_ = interrupted;
                    ring_.cancel();
                    return;
                }
                if (ring_.cancelled()) {
                    return;
                }
                inputEnded = frames == 0;
                framesRead_ += frames;
                ring_.inputFrames(filled) = frames;
                control.inputFilled.store(filled + 1, std::memory_order_release);
                ring_.wakeChild();
                if (summary_) {
                    drawInputs(samples, facts_.channels, shape.inputs, frames);
                    if (inputEnded) {
                        // The silence the plug-in's process renders after the input.
                        drawInputs<Sample>(nullptr, facts_.channels, shape.inputs,
                                           tailFramesFor(options_, facts_.sampleRate) + shape.latency);
                    }
                }
                continue;
            }
            if (!wait([&] {
                    return control.outputFilled.load(std::memory_order_acquire) > taken ||
                           (!inputEnded &&
                            filled - control.inputTaken.load(std::memory_order_acquire) < SharedRing::slotCount);
                })) {
                return;
            }
        }
        writer.finish();
        stored_ = writer.storedFormat();
        clips_ = writer.clips();
    }

    // Adds `frames` interleaved frames of `fileChannels` channels (silence when null) to the
    // summary as the effect's `inputs` got them.
    template <typename Sample>
    std::vector<Sample>* channels() {
        if constexpr (std::is_same_v<Sample, double>) {
            return doubleChannels_;
        } else {
            return floatChannels_;
        }
    }

    template <typename Sample>
    void drawInputs(const Sample* interleaved, int fileChannels, int inputs, std::int64_t frames) {
        std::vector<Sample>& left = channels<Sample>()[0];
        std::vector<Sample>& right = channels<Sample>()[1];
        const int count = std::min(inputs, 2);
        for (std::int64_t done = 0; done < frames;) {
            const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(frames - done, 1 << 16));
            for (int c = 0; c < count; ++c) {
                std::vector<Sample>& channel = c == 0 ? left : right;
                channel.assign(static_cast<std::size_t>(n), Sample{0});
                const int from = sourceChannelFor(c, fileChannels);
                for (std::int32_t k = 0; interleaved != nullptr && from >= 0 && k < n; ++k) {
                    channel[static_cast<std::size_t>(k)] =
                        interleaved[static_cast<std::size_t>(done + k) * static_cast<std::size_t>(fileChannels) +
                                    static_cast<std::size_t>(from)];
                }
            }
            const Sample* pointers[2] = {left.data(), right.data()};
            summary_->addInputs(pointers, count, n);
            done += n;
        }
    }

    template <typename Sample>
    void drawOutputs(const Sample* interleaved, int outputs, std::int64_t frames) {
        const int count = std::min(outputs, 2);
        for (int c = 0; c < count; ++c) {
            std::vector<Sample>& channel = channels<Sample>()[c];
            channel.resize(static_cast<std::size_t>(frames));
            for (std::int64_t k = 0; k < frames; ++k) {
                channel[static_cast<std::size_t>(k)] =
                    interleaved[static_cast<std::size_t>(k) * static_cast<std::size_t>(outputs) +
                                static_cast<std::size_t>(c)];
            }
        }
        const Sample* pointers[2] = {channels<Sample>()[0].data(), channels<Sample>()[1].data()};
        summary_->addOutputs(pointers, count, static_cast<std::int32_t>(frames));
    }

    SharedRing& ring_;
    const RenderOptions& options_;
    CountedSource source_;
    std::string audioPath_;
    bool plotting_;
    std::atomic<bool> childGone_{false};
    std::string failure_;
    RingFacts facts_;
    std::int64_t framesRead_ = 0;
    RenderResult measured_;
    std::int64_t ownNonFinite_ = 0;
    std::string stored_;
    bool clips_ = false;
    std::unique_ptr<WaveformSummary> summary_;
    std::vector<float> floatChannels_[2];  // the summary's channels, deinterleaved
    std::vector<double> doubleChannels_[2];
    std::thread thread_;
};

// A render whose plug-in runs in another process that shares memory with the tool: the tool
// reads and writes every file itself (see shared_ring.h).
RenderReport renderThroughRing(const RenderOptions& options, const ReadFiles& loaded, const std::string& audioPath,
                               const std::string& plotPath) {
    SharedRing ring(options.precision == 64 ? sizeof(double) : sizeof(float));
    // An input that is a stream (a pipe, a FIFO, a terminal) may stall with its writer still
    // there: its reads give up once the render is stopped or interrupted.
    const auto stopped = [&ring] { return ring.cancelled() || pendingInterruption() != 0; };
    // The input is opened here, before the plug-in's process is forked, so that the tool's
    // descriptors are the same on every run; that process closes its copy first thing.
    int inputDescriptor = -1;
    std::unique_ptr<AudioSource> source;
    if (options.input == "-") {
        struct stat standardInput {};
        if (fstat(STDIN_FILENO, &standardInput) == 0 && !S_ISREG(standardInput.st_mode)) {
            inputDescriptor = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);  // the reader's, closed with it
        }
    } else if (!options.input.empty()) {
        inputDescriptor = open(options.input.c_str(), O_RDONLY | O_CLOEXEC);
        // A FIFO with no writer holds the open until one comes; an interruption ends the wait.
        if (const int signal = pendingInterruption(); inputDescriptor < 0 && signal != 0) {
            throw HostError(std::string("interrupted by ") + interruptionName(signal));
        }
    }
    if (inputDescriptor >= 0) {
        source = openInput(options,
                           [&] { return std::make_unique<SoundFileReader>(inputDescriptor, options.input, stopped); });
    } else {
        source = openSource(options);  // the demo, the standard input, or the reason it cannot be read
    }
    RingPump pump(ring, options, std::move(source), audioPath, !plotPath.empty());
    const SupervisedWork work = [&options, &loaded, &ring, inputDescriptor](const std::string& /*unit*/) {
        return renderFromRing(options, loaded, ring, inputDescriptor);
    };
    std::string answer;
    try {
        answer = runSupervised(work, std::string(), "render", options.timeoutSeconds, [&pump] { pump.start(); });
    } catch (const std::exception&) {
        pump.stop();
        if (!pump.failure().empty()) {
            throw HostError(pump.failure());  // the tool's own failure stopped the plug-in's side
        }
        throw;
    }
    pump.finish();
    if (!pump.failure().empty()) {
        throw HostError(pump.failure());
    }
    RenderReport report = reportFromMessage(answer);
    if (report.result.framesWritten != pump.framesWritten()) {
        throw HostError("the plug-in's process rendered " + std::to_string(report.result.framesWritten) +
                        " frames but handed over " + std::to_string(pump.framesWritten()));
    }
    pump.fillReport(report);
    if (pump.summary() != nullptr) {
        plotWaveforms(*pump.summary(), plotTitle(options, report.effect), plotPath, pictureFormatFor(options.plot),
                      gnuplotSeconds, interruptionReason);
    }
    return report;
}

#endif

// "1 sample", "2 samples": `count` and the noun that fits it.
std::string counted(std::int64_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

void warn(const std::string& text) {
    std::fprintf(stderr, "quorvel-host render: warning: %s\n", printableText(text).c_str());
}

// The one choice of where a render's files are read and written. Where the plug-in's process is
// a fork of the tool (or the tool itself, under ThreadSanitizer), the tool does them and the
// audio crosses through shared memory; the Windows worker, started afresh, does them itself.
RenderReport render(const RenderOptions& options, const ReadFiles& loaded, const std::string& audioPath,
                    const std::string& plotPath) {
#if defined(_WIN32)
    const SupervisedWork work = [&options](const std::string& unit) { return renderSupervised(options, unit); };
    return reportFromMessage(
        runSupervised(work, renderRequest(audioPath, plotPath, loaded), "render", options.timeoutSeconds));
#else
    return renderThroughRing(options, loaded, audioPath, plotPath);
#endif
}

}  // namespace

int runRender(const RenderOptions& options) {
    checkPaths(options);
    // The settings and automation files are read here, in the tool's process, before anything
    // is written.
    ReadFiles loaded;
    if (!options.settings.empty()) {
        loaded.settings = readSettingsFile(options.settings);
    }
    if (!options.automation.empty()) {
        loaded.automation = readAutomationFile(options.automation);
        refuseNamedTwice(*loaded.automation, options.sets, options.ramps);
    }
    // Every file the render writes goes through this one set: created as temporary files now,
    // before the plug-in runs, put in place together at the end or not at all.
    OutputSet outputs;
    const std::size_t audio = outputs.add(options.output, "the output");
    std::optional<std::size_t> plot;
    if (!options.plot.empty()) {
        plot = outputs.add(options.plot, "the plot");
    }
    const std::string audioPath = outputs.temporaryPath(audio);
    const std::string plotPath = plot ? outputs.temporaryPath(*plot) : std::string();
    // A writer failing where an output's folder has moved is told as that move.
    const auto told = [&outputs](const auto& step) {
        try {
            return step();
        } catch (const HostError& error) {
            outputs.checkFoldersInPlace(error.what());
            throw;
        }
    };
    const RenderReport report = told([&] { return render(options, loaded, audioPath, plotPath); });
    for (const std::string& note : report.notes) {
        std::fprintf(stderr, "quorvel-host render: note: %s\n", printableText(note).c_str());
    }
    const RenderResult& result = report.result;
    // A ramp runs from the input's first frame to its last, laid out before the first block by
    // the length the input gave then. A file's is what it holds; a stream's is what its header
    // promises, which it may not keep (cut short, or a header that gives no length): a ramp laid
    // out by that is not the one asked for, and nothing is written.
    if (!options.ramps.empty() && result.sourceFramesRead != report.rampFrames) {
        throw UsageError("--ramp moves a parameter from the input's first frame to its last, but '" +
                         printableText(options.input) + "' gave its length as " +
                         counted(report.rampFrames, "frame", "frames") + " and held " +
                         std::to_string(result.sourceFramesRead) + "; '" + printableText(options.output) + "' " +
                         outputs.fateUncommitted(audio) + " (--automation moves it by seconds instead)");
    }
    if (!options.input.empty() && result.sourceFramesRead != result.sourceFramesPromised) {
        warn("'" + printableText(options.input) + "' promises " + std::to_string(result.sourceFramesPromised) +
             " frames but holds " + std::to_string(result.sourceFramesRead) + "; rendered the " +
             std::to_string(result.sourceFramesRead));
    }
    const std::int64_t frames = result.framesWritten;
    const std::int64_t produced = result.nonFinite;
    // Samples an integer file cannot hold as they are: beyond full scale, infinite or NaN.
    const std::int64_t clipped = report.clips ? result.overFullScale + produced : 0;
    const std::string storedAs =
        report.clips ? ", which the " + report.stored + " file cannot hold: they are stored clipped (NaN as 0)" : "";
    // Non-finite output is the plug-in's where the input's cannot have reached it: an effect
    // passes the input's on, and its filters may spread one over every later sample.
    const std::int64_t own = report.pluginNonFinite;
    if (report.inputNonFinite > 0) {
        const std::int64_t passed = produced - own;
        warn("the input holds " + counted(report.inputNonFinite, "non-finite sample", "non-finite samples") +
             " (NaN or infinity)" +
             (passed > 0 ? "; the output's " + std::to_string(passed) + (passed == 1 ? " is" : " are") +
                               " not counted as the plug-in's, as the input's reached them" + storedAs
                         : ""));
    }
    if (own > 0) {
        const std::string text =
            "the plug-in produced " + counted(own, "non-finite sample", "non-finite samples") + " (NaN or infinity)" +
            (report.inputNonFinite > 0 ? " before any of the input's could reach them" : "") + storedAs;
        if (options.strict) {
            throw HostError(text + "; --strict refuses the render, so '" + printableText(options.output) + "' " +
                            outputs.fateUncommitted(audio));
        }
        warn(text);
    }
    if (clipped > produced) {
        warn(counted(clipped - produced, "sample was", "samples were") + " clipped to full scale in the " +
             report.stored + " file (--encoding float keeps them)");
    }
    if (const int signal = pendingInterruption(); signal != 0) {
        throw HostError(std::string("interrupted by ") + interruptionName(signal) + "; '" +
                        printableText(options.output) + "' " + outputs.fateUncommitted(audio));
    }
    // What the summary says is read back from the file as written.
    const StoredAudio stored = told([&] { return measureSoundFile(audioPath); });
    std::vector<OutputSet::Check> checks{[&](const std::string& /*path*/) {
        if (stored.frames != frames) {
            return "it holds " + std::to_string(stored.frames) + " of " + std::to_string(frames) + " frames";
        }
        return std::string();
    }};
    if (plot) {
        const PictureFormat format = pictureFormatFor(options.plot);
        checks.emplace_back([format](const std::string& path) { return pictureFileProblem(path, format); });
    }

    // The summary is told once the outputs are in place, never before a refusal; a standard
    // output that cannot take it (a closed pipe, a full disk) fails the render and puts every
    // file back as it was, so that exit status 0 always means both the outputs and the summary
    // arrived.
    const int rate = report.rate;
    char line[256];
    std::snprintf(line, sizeof line, "Rendered %lld frame%s (%.2f s at %d Hz, ", static_cast<long long>(frames),
                  frames == 1 ? "" : "s", static_cast<double>(frames) / rate, rate);
    std::string summary = line + report.stored + ") of " +
                          (options.input.empty() ? "the built-in demo" : printableText(options.input)) + " through " +
                          printableText(report.effect) + " to " + printableText(options.output) + "\n";
    std::snprintf(
        line, sizeof line, "Output peak %.6f (%.2f dBFS), %lld clipped, %lld non-finite sample%s%s\n", stored.peak,
        stored.peak > 0 ? 20.0 * std::log10(stored.peak) : -HUGE_VAL, static_cast<long long>(clipped),
        static_cast<long long>(stored.nonFinite), stored.nonFinite == 1 ? "" : "s",
        result.latency > 0 ? ("; " + counted(result.latency, "frame", "frames") + " of latency compensated").c_str()
                           : "");
    summary += line;
    if (plot) {
        summary += "Plotted the waveforms to " + printableText(options.plot) + "\n";
    }
    outputs.commit(checks, [&summary] {
        if (const std::string interrupted = interruptionReason(); !interrupted.empty()) {
            throw HostError("cannot write the summary to the standard output: " + interrupted);
        }
        std::fputs(summary.c_str(), stdout);
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
            const int error = errno;
            // A standard output nobody reads holds the write until the user interrupts it.
            const std::string interrupted = interruptionReason();
            throw HostError("cannot write the summary to the standard output: " +
                            (interrupted.empty() ? std::string(std::strerror(error)) : interrupted));
        }
    });
    return 0;
}

Subcommand addRenderCommand(CLI::App& app) {
    auto options = std::make_shared<RenderOptions>();
    CLI::App* command = app.add_subcommand("render", "Process an audio file (or the built-in demo) into a file");
    addPluginOption(*command, options->plugin);
    command->add_option("-i,--input", options->input,
                        "Input audio file (any format libsndfile reads); without it, the built-in demo signal");
    command->add_option("-o,--output", options->output, "Output file; its extension names the format")->required();
    addSettingsOption(*command, options->settings);
    addSetOption(*command, options->sets);
    command->add_option("--ramp", options->ramps,
                        "Move a parameter linearly over the input: NAME=FROM:TO, as an automation file with FROM at "
                        "the input's first frame and TO at its last (a stream must hold the frames its header "
                        "promises)");
    command->add_option("--automation", options->automation,
                        "Move parameters along breakpoints: a CSV file with the header time,parameter,value, then "
                        "lines SECONDS,NAME,VALUE (NAME as --set takes it, VALUE in 0..1; straight lines between "
                        "one parameter's breakpoints, in time order; '#' starts a comment)");
    addPrecisionAndBlock(*command, options->precision, options->blockSize);
    command->add_option("--plot", options->plot,
                        "Draw input and output waveforms to this .png, .svg or .pdf "
                        "(needs gnuplot)");
    // The names only, in any case: help and errors show them and no number is taken for one.
    const std::vector<std::pair<std::string, EncodingChoice>> encodings = {{"pcm16", EncodingChoice::pcm16},
                                                                           {"pcm24", EncodingChoice::pcm24},
                                                                           {"float", EncodingChoice::float32},
                                                                           {"double", EncodingChoice::float64}};
    std::string names;
    for (const auto& [name, choice] : encodings) {
        names += (names.empty() ? "" : ",") + name;
    }
    command
        ->add_option("--encoding", options->encoding,
                     "Stored sample format: pcm16, pcm24, float or double (default: float, double with "
                     "--precision 64)")
        ->transform(CLI::Validator(
            [encodings, names](std::string& text) -> std::string {
                for (const auto& [name, choice] : encodings) {
                    if (CLI::ignore_case(text) == name) {
                        text = std::to_string(static_cast<int>(choice));
                        return {};
                    }
                }
                return "'" + text + "' is not one of " + names;
            },
            "{" + names + "}"));
    command->add_option("--tail", options->tailSeconds, "Seconds of silence rendered after the input")
        ->check(finiteRange(0.0, 3600.0));
    command->add_flag("--strict", options->strict,
                      "Fail (and write no output) on NaN or infinite output the plug-in made itself: before any "
                      "such sample of the input's could reach it");
    addTimeoutOption(*command, options->timeoutSeconds);
    return {command, [options]() { return runRender(*options); },
            supervisedWork([options](const std::string& unit) { return renderSupervised(*options, unit); })};
}

}  // namespace quorvel::host
