/*
 * Checks an effect record before any call into it, then drives one effect through the requests a
 * host sends. The constructor refuses a null or unfit record, and dispatch() forwards each
 * request, first noting it when a note function is set. After the close request, dispatch() drops
 * the record, so a null record_ marks an effect that is no longer to be called. setActive() pairs
 * activation with processing start and stop in a fixed order. Text requests go into a guarded
 * buffer sized by the text-buffer profile, and the answer reports what the plug-in wrote wrongly.
 */
#include "host/loader/plugin_instance.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "framework/request_codes.h"
#include "host/loader/guarded_buffer.h"
#include "host/loader/hex_text.h"

namespace quorvel::host {

namespace {

void checkCount(std::vector<std::string>& problems, const char* what, std::int32_t count, std::int32_t low,
                std::int32_t high) {
    // The bounds are inclusive: for a low of 0 and a high of 100000, both 0 and 100000 pass.
    if (count < low || count > high) {
        problems.push_back(std::string(what) + " is " + std::to_string(count) + ", outside " + std::to_string(low) +
                           ".." + std::to_string(high));
    }
}

}  // namespace

std::vector<std::string> recordProblems(const EffectRecord& record) {
    std::vector<std::string> problems;
    if (record.magic != recordMagic) {
        // Nothing else in a record with a wrong magic means anything.
        problems.push_back("magic is " + hexText(record.magic) + ", not " + hexText(recordMagic));
        return problems;
    }
    if (record.dispatchEntry == nullptr) {
        problems.push_back("the dispatch entry is null");
    }
    if (record.setParamEntry == nullptr) {
        problems.push_back("the parameter write entry is null");
    }
    if (record.getParamEntry == nullptr) {
        problems.push_back("the parameter read entry is null");
    }
    // A null processing entry counts as a problem only when its flag declares it;
    // canProcessFloat() and canProcessDouble() still require both the flag and the entry.
    if ((record.flags & flagCanFloatReplacing) != 0 && record.processFloatEntry == nullptr) {
        problems.push_back("32-bit processing is declared but its entry is null");
    }
    if ((record.flags & flagCanDoubleReplacing) != 0 && record.processDoubleEntry == nullptr) {
        problems.push_back("64-bit processing is declared but its entry is null");
    }
    checkCount(problems, "the parameter count", record.paramCount, 0, maxParamCount);
    checkCount(problems, "the program count", record.programCount, 0, maxProgramCount);
    if (record.latency < 0) {
        problems.push_back("the latency is negative (" + std::to_string(record.latency) + ")");
    }
    // Catches both NaN and an infinity.
    if (!std::isfinite(record.ioRatio)) {
        problems.push_back("the input/output ratio is not a finite number");
    }
    return problems;
}

std::string channelCountProblem(const EffectRecord& record, std::int64_t frames, std::size_t sampleBytes) {
    // Negative counts are refused before the sum, so the two non-negative 32-bit counts add
    // exactly in 64 bits.
    for (const auto& [count, what] : {std::pair{record.inputCount, "inputs"}, {record.outputCount, "outputs"}}) {
        if (count < 0) {
            return "the record declares " + std::to_string(count) + " " + what + ", which no host can serve";
        }
    }
    const std::uint64_t channels = static_cast<std::uint64_t>(record.inputCount) + record.outputCount;
    // A negative frame count counts as zero. For example, 2 inputs and 2 outputs of 65536 frames
    // at 8 bytes take 4 × 65536 × 8 bytes, which is 2 MiB, well under the 256 MiB budget.
    const std::uint64_t bytes = channels * static_cast<std::uint64_t>(std::max<std::int64_t>(frames, 0)) * sampleBytes;
    if (bytes > channelMemoryBudget) {
        return "buffers for " + std::to_string(record.inputCount) + " inputs and " +
               std::to_string(record.outputCount) + " outputs of " + std::to_string(frames) + " frames would take " +
               std::to_string(bytes >> 20) + " MiB, more than the " + std::to_string(channelMemoryBudget >> 20) +
               " MiB this host sets aside";
    }
    return {};
}

PluginInstance::PluginInstance(PluginEntry entry, HostCallback callback) {
    if (entry == nullptr) {
        throw HostError("the library has no entry point");
    }
    // Even the entry point is called through callPlugin, so a hang or exception there is
    // supervised like any other call.
    record_ = callPlugin([&] { return entry(callback); });
    if (record_ == nullptr) {
        throw HostError("the entry point created no effect (it answered null)");
    }
    const std::vector<std::string> problems = recordProblems(*record_);
    if (!problems.empty()) {
        record_ = nullptr;  // never called: not even closed
        throw HostError("the entry point answered an unusable record: " + problems.front());
    }
}

PluginInstance::~PluginInstance() {
    if (std::uncaught_exceptions() > 0) {
        return;  // on the way out of a failure: the plug-in is not called again
    }
    try {
        // Does nothing when the record is already gone, so an explicit close() followed by
        // destruction sends close only once.
        close();
    } catch (const PluginException&) {
        // A destructor cannot report it; a caller that wants to hear of it calls close().
    }
}

bool PluginInstance::canProcessFloat() const {
    return (record_->flags & flagCanFloatReplacing) != 0 && record_->processFloatEntry != nullptr;
}

bool PluginInstance::canProcessDouble() const {
    return (record_->flags & flagCanDoubleReplacing) != 0 && record_->processDoubleEntry != nullptr;
}

std::intptr_t PluginInstance::dispatch(std::int32_t request, std::int32_t index, std::intptr_t value, void* ptr,
                                       float opt) {
    // Noted before the call, so that a supervisor stopping a hung or failing plug-in knows which
    // request it was in.
    if (noteRequest_ != nullptr) {
        noteRequest_("request " + std::to_string(request));
    }
    const std::intptr_t answer =
        callPlugin([&] { return record_->dispatchEntry(record_, request, index, value, ptr, opt); });
    if (request == reqClose) {
        // Dropping the record here means close() returns at once if called later.
        record_ = nullptr;
    }
    return answer;
}

void PluginInstance::open() {
    dispatch(reqOpen);
}

void PluginInstance::configure(float sampleRate, std::int32_t blockSize) {
    // The host's settings are updated first, so they already hold the new values while the plug-in
    // handles the two requests.
    hostSettings().sampleRate = sampleRate;
    hostSettings().blockSize = blockSize;
    dispatch(reqSampleRate, 0, 0, nullptr, sampleRate);
    dispatch(reqBlockSize, 0, blockSize);
}

void PluginInstance::setActive(bool active) {
    // Repeating the current state sends nothing.
    if (active == active_) {
        return;
    }
    if (active) {
        // Activation comes before the processing start, and the stop comes before deactivation;
        // active_ changes only after both requests return.
        dispatch(reqActivation, 0, 1);
        dispatch(reqProcessingStart);
    } else {
        dispatch(reqProcessingStop);
        dispatch(reqActivation, 0, 0);
    }
    active_ = active;
}

void PluginInstance::close() {
    if (record_ == nullptr) {
        return;
    }
    // An active effect is stopped and deactivated before the close request, which then drops the
    // record through dispatch().
    setActive(false);
    dispatch(reqClose);
}

std::size_t PluginInstance::textCapacityFor(std::size_t nominal) const {
    // Under the host profile a text never gets less than 256 bytes, and a larger nominal size is
    // kept: a nominal size of 9 gets 256 there and 9 under the nominal profile.
    return textBuffers_ == TextBuffers::host ? std::max(nominal, textCapacity::host) : nominal;
}

TextAnswer PluginInstance::text(std::int32_t request, std::int32_t index, std::size_t nominal) {
    const std::size_t capacity = textCapacityFor(nominal);
    GuardedBuffer buffer(capacity);
    dispatch(request, index, 0, buffer.data());
    TextAnswer answer;
    answer.nominal = nominal;
    const std::optional<std::string> text = buffer.text();
    // Without a terminating zero, the whole buffer is taken as the text.
    answer.text = text ? *text : std::string(buffer.data(), buffer.size());
    const std::string size = std::to_string(capacity) + "-byte buffer";
    // Only one problem is reported, in this order of precedence: a write past the end, then a
    // write before the start, then a missing zero. pastNominal() is true only when none of these
    // occurred.
    if (buffer.overrunAfter() > 0) {
        answer.problem = "wrote " + std::to_string(buffer.overrunAfter()) + " bytes past its " + size;
    } else if (buffer.overrunBefore() > 0) {
        answer.problem = "wrote before the start of its " + size;
    } else if (!text) {
        answer.problem = "left no terminating zero in its " + size;
    }
    return answer;
}

TextAnswer PluginInstance::paramTitle(std::int32_t index) {
    return text(reqParamTitle, index, textCapacity::paramTitle);
}

TextAnswer PluginInstance::paramUnit(std::int32_t index) {
    return text(reqParamUnit, index, textCapacity::paramUnit);
}

TextAnswer PluginInstance::paramValueText(std::int32_t index) {
    return text(reqParamValueText, index, textCapacity::paramValueText);
}

TextAnswer PluginInstance::programName() {
    return text(reqProgramName, 0, textCapacity::programName);
}

TextAnswer PluginInstance::effectName() {
    return text(reqEffectName, 0, textCapacity::effectName);
}

TextAnswer PluginInstance::vendorText() {
    return text(reqVendorText, 0, textCapacity::vendorText);
}

TextAnswer PluginInstance::productText() {
    return text(reqProductText, 0, textCapacity::productText);
}

}  // namespace quorvel::host
