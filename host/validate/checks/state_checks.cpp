// Checks of the effect's state and lifetime: state saved and restored through chunks,
// program changes, and repeated creation and closing.
#include <cmath>
#include <cstring>

#include "framework/request_codes.h"
#include "host/supervision/isolation.h"
#include "host/validate/checks/check_list.h"
#include "host/validate/checks/check_support.h"

namespace quorvel::host {

namespace {

// The two chunks a host asks for: the whole bank (a project) and the current program (a
// preset file). The value is the requests' index.
enum class ChunkKind : std::int32_t { bank = 0, program = 1 };

const char* chunkName(ChunkKind kind) {
    return kind == ChunkKind::bank ? "bank" : "program";
}

std::string chunkRequest(std::int32_t request, ChunkKind kind) {
    return "request " + std::to_string(request) + " (" + chunkName(kind) + ")";
}

// The effect's state as a chunk of `kind` (a copy); empty when it answers none.
std::vector<std::uint8_t> saveChunk(PluginInstance& instance, ChunkKind kind) {
    void* data = nullptr;
    noteCheckProgress(chunkRequest(reqSaveChunk, kind));
    const std::intptr_t size =
        instance.dispatch(reqSaveChunk, static_cast<std::int32_t>(kind), 0, static_cast<void*>(&data));
    if (size <= 0 || data == nullptr) {
        return {};
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return {bytes, bytes + size};
}

void loadChunk(PluginInstance& instance, ChunkKind kind, std::vector<std::uint8_t> chunk) {
    noteCheckProgress(chunkRequest(reqLoadChunk, kind));
    instance.dispatch(reqLoadChunk, static_cast<std::int32_t>(kind), static_cast<std::intptr_t>(chunk.size()),
                      chunk.data());
}

constexpr std::int32_t stateBlock = 512;
constexpr int stateBlocks = 64;

// The output of a prepared effect for the test input, `stateBlocks` blocks of 32-bit samples.
std::vector<std::vector<float>> renderState(PluginInstance& instance) {
    Channels<float> channels(instance, stateBlock);
    std::vector<std::vector<float>> output;
    for (int block = 0; block < stateBlocks; ++block) {
        noteCheckProgress("block " + std::to_string(block) + " of the sound");
        channels.fill(static_cast<std::int64_t>(block) * stateBlock, stateBlock);
        channels.process(instance, stateBlock);
        channels.keep(output, stateBlock);
    }
    return output;
}

// The largest difference between two outputs, and the root mean square of their difference,
// over their second half, where smoothing of the parameters' changes has settled.
struct SoundDifference {
    double largest = 0.0;
    double rms = 0.0;
};

SoundDifference secondHalfDifference(const std::vector<std::vector<float>>& a,
                                     const std::vector<std::vector<float>>& b) {
    SoundDifference difference;
    double squares = 0.0;
    std::int64_t count = 0;
    for (std::size_t c = 0; c < a.size() && c < b.size(); ++c) {
        for (std::size_t k = a[c].size() / 2; k < a[c].size() && k < b[c].size(); ++k) {
            const double d = static_cast<double>(a[c][k]) - b[c][k];
            difference.largest = std::max(difference.largest, std::abs(d));
            squares += d * d;
            ++count;
        }
    }
    difference.rms = count > 0 ? std::sqrt(squares / static_cast<double>(count)) : 0.0;
    return difference;
}

// How far a parameter read back after a restore may be from what the saved effect read back
// and still hold its state, when the value texts differ: plug-ins keep values in their own
// units (a frequency, a gain in decibels) or as text, and a value comes back a few ulps away.
constexpr float restoreTolerance = 1.0e-5F;
// How far the restored effect's output may be from the saved one's, where the plug-in is
// deterministic: -80 dB of full scale against a test signal at -6 dB, for effects that reach
// a restored value by another path of their smoothing. A plug-in that differs from itself is
// judged against its own variation instead: the restored effect may differ from the saved one
// by at most twice as much (in root mean square) as two restored effects differ from each other.
constexpr double soundTolerance = 1.0e-4;
constexpr double ownVariationFactor = 2.0;

// What a host and a user see of an effect's parameters: each value and its text.
struct ParamReading {
    float value = 0.0F;
    std::string text;
};

std::vector<ParamReading> readParams(PluginInstance& instance) {
    std::vector<ParamReading> readings;
    for (std::int32_t i = 0; i < instance.paramCount(); ++i) {
        noteCheckProgress("parameter " + std::to_string(i) + " read back");
        readings.push_back({instance.param(i), instance.paramValueText(i).text});
    }
    return readings;
}

// The note of a restore that reads back other values with the same sound.
constexpr const char* otherReadingsNote =
    "the same sound with other values read back after the restore (the plug-in's own expression of the state)";

std::string readingText(const ParamReading& reading) {
    return valueText(reading.value) + " ('" + reading.text + "')";
}

// The parameters of `restored` that do not read back what `saved` read: neither the same value
// text nor a value within restoreTolerance.
std::vector<std::size_t> otherReadings(const std::vector<ParamReading>& saved,
                                       const std::vector<ParamReading>& restored) {
    std::vector<std::size_t> other;
    for (std::size_t i = 0; i < saved.size() && i < restored.size(); ++i) {
        if (saved[i].text != restored[i].text && std::abs(saved[i].value - restored[i].value) > restoreTolerance) {
            other.push_back(i);
        }
    }
    return other;
}

// A new, prepared effect of the plug-in given `chunk`.
void restoreInto(PluginInstance& instance, const CheckContext& context, ChunkKind kind,
                 const std::vector<std::uint8_t>& chunk) {
    prepareInstance(instance, context.profile, 44100.0F, stateBlock);
    loadChunk(instance, kind, chunk);
}

// State through one kind of chunk, judged as a host and a listener see it: every parameter is
// written, then all are read back and the chunk saved; a new effect given the chunk sounds like
// the saved effect and reads back the same; the chunk that effect saves restores the same state
// again (its bytes may differ: a plug-in may add defaults or reorder on a later save). A
// parameter that reads back otherwise is the plug-in's own expression of the same state (linked
// parameters that put one orientation in other values) where the sound is the same: a note.
CheckVerdict chunkRoundTrip(const CheckContext& context, ChunkKind kind) {
    const std::string name = chunkName(kind);
    PluginInstance original(context.entry);
    prepareInstance(original, context.profile, 44100.0F, stateBlock);
    Random random(context.seed);
    for (std::int32_t i = 0; i < original.paramCount(); ++i) {
        original.setParam(i, random.paramValue());
    }
    // Read only after every write: a write may change parameters written before it.
    const std::vector<ParamReading> savedReadings = readParams(original);
    const std::vector<std::uint8_t> saved = saveChunk(original, kind);
    if (saved.empty()) {
        return fail("state lost: the plug-in declares chunk programs but saved no " + name + " chunk (" +
                    chunkRequest(reqSaveChunk, kind) + ")");
    }
    const auto savedSound = renderState(original);
    original.close();

    // Two new effects: one given the chunk, one given the chunk the first saves again.
    PluginInstance restored(context.entry);
    restoreInto(restored, context, kind, saved);
    const std::vector<ParamReading> restoredReadings = readParams(restored);
    const std::vector<std::uint8_t> again = saveChunk(restored, kind);
    const auto restoredSound = renderState(restored);
    restored.close();
    PluginInstance reRestored(context.entry);
    restoreInto(reRestored, context, kind, again);
    const std::vector<ParamReading> reRestoredReadings = readParams(reRestored);

    const std::string resaved = again == saved ? "re-saved identically" : "re-saved to the same state";
    const std::string chunkNote = name + ": " + std::to_string(saved.size()) + "-byte chunk, " + resaved;
    const std::vector<std::size_t> other = otherReadings(savedReadings, restoredReadings);
    const std::vector<std::size_t> otherAgain = otherReadings(savedReadings, reRestoredReadings);
    const SoundDifference difference = secondHalfDifference(savedSound, restoredSound);
    if (other.empty() && otherAgain.empty() && difference.largest == 0.0) {
        return pass(chunkNote + ", sound identical");
    }
    if (other.empty() && otherAgain.empty() && difference.largest <= soundTolerance) {
        return pass(chunkNote + ", sound within 1e-4 (largest difference " + std::to_string(difference.largest) + ")");
    }
    // Differing more, or reading back otherwise: a plug-in that differs from itself (noise,
    // random modulation) is judged against its own variation, measured between the two new effects.
    const auto againSound = renderState(reRestored);
    const SoundDifference own = secondHalfDifference(restoredSound, againSound);
    const auto sameSound = [&own](const SoundDifference& d) {
        return d.largest <= soundTolerance ||
               (own.largest > 0.0 && d.rms <= ownVariationFactor * own.rms + soundTolerance);
    };
    const SoundDifference differenceAgain = secondHalfDifference(savedSound, againSound);
    const bool firstHolds = sameSound(difference);
    if (!firstHolds || (!otherAgain.empty() && !sameSound(differenceAgain))) {
        const auto& readings = firstHolds ? reRestoredReadings : restoredReadings;
        const std::vector<std::size_t>& lost = firstHolds ? otherAgain : other;
        const std::string into = firstHolds ? "the " + name + " chunk saved again after a restore (" +
                                                  std::to_string(again.size()) + " bytes)"
                                            : "the " + name + " chunk into a new effect";
        const SoundDifference& d = firstHolds ? differenceAgain : difference;
        const std::string sounds = " sounds otherwise than the effect that saved it (largest difference " +
                                   std::to_string(d.largest) + " in the second half of 0.74 s" +
                                   (own.largest > 0.0 ? ", beyond the plug-in's own variation" : "") + ")";
        if (lost.empty()) {
            return fail("state lost: a new effect given " + (firstHolds ? into : "the " + name + " chunk") + sounds);
        }
        const std::size_t i = lost.front();
        return fail("state lost: parameter " + std::to_string(i) + " reads " + readingText(readings[i]) +
                    " after loading " + into + ", " + readingText(savedReadings[i]) + " when saved, and that effect" +
                    sounds);
    }
    std::string note = chunkNote;
    if (difference.largest == 0.0) {
        note += ", sound identical";
    } else if (difference.largest <= soundTolerance) {
        note += ", sound within 1e-4 (largest difference " + std::to_string(difference.largest) + ")";
    } else {
        note += ", sound within the plug-in's own variation (not deterministic: root mean square difference " +
                std::to_string(difference.rms) + ", " + std::to_string(own.rms) + " between two restored effects)";
    }
    if (!other.empty() || !otherAgain.empty()) {
        std::vector<std::string> named;
        for (const std::size_t i : other.empty() ? otherAgain : other) {
            const auto& readings = other.empty() ? reRestoredReadings : restoredReadings;
            named.push_back("parameter " + std::to_string(i) + " saved as " + readingText(savedReadings[i]) +
                            " reads " + readingText(readings[i]));
        }
        note += std::string(", ") + otherReadingsNote + ": " + summarise(named);
    }
    return pass(note);
}

CheckVerdict checkChunkState(const CheckContext& context) {
    {
        PluginInstance probe(context.entry);
        if ((probe.record().flags & flagChunkPrograms) == 0) {
            return skip("the plug-in declares no chunk programs: hosts keep its parameters");
        }
        if (!probe.canProcessFloat()) {
            return skip("the plug-in does not declare 32-bit processing");
        }
    }
    std::string sizes;
    bool sameReadings = true;
    for (const ChunkKind kind : {ChunkKind::bank, ChunkKind::program}) {
        CheckVerdict verdict = chunkRoundTrip(context, kind);
        if (verdict.status != CheckStatus::pass) {
            return verdict;
        }
        sameReadings = sameReadings && verdict.detail.find(otherReadingsNote) == std::string::npos;
        sizes += (sizes.empty() ? "" : "; ") + verdict.detail;
    }
    if (!sameReadings) {
        return {CheckStatus::pass, sizes, true};
    }
    return pass(sizes + "; parameters as read before the save, in a new effect and after a re-save");
}

CheckVerdict checkPrograms(const CheckContext& context) {
    PluginInstance instance(context.entry);
    if (instance.programCount() < 2) {
        return skip("the plug-in has " + std::to_string(instance.programCount()) + " program");
    }
    if (!instance.canProcessFloat()) {
        return skip("the plug-in does not declare 32-bit processing");
    }
    constexpr std::int32_t block = 256;
    prepareInstance(instance, context.profile, 44100.0F, block);
    Channels<float> channels(instance, block);
    const std::int32_t programs = std::min<std::int32_t>(instance.programCount(), 64);
    std::vector<std::string> problems, longTexts;
    std::int64_t position = 0;
    // Every program in order, then as many jumps between programs drawn from the seed, as a
    // user browsing presets makes them: a program that keeps state of the one before shows in
    // some orders only.
    Random random(context.seed);
    for (std::int32_t step = 0; step < 2 * programs; ++step) {
        const std::int32_t p = step < programs ? step : random.below(programs);
        const std::string selected = "program " + std::to_string(p) + (step < programs ? "" : " (a jump)");
        noteCheckProgress(selected);
        instance.dispatch(reqSelectProgram, 0, p);
        const std::intptr_t current = instance.dispatch(reqCurrentProgram);
        if (current != p) {
            problems.push_back(selected + " selected, request 3 answers " + std::to_string(current));
        }
        if (step < programs) {
            judgeText(instance.programName(), "program " + std::to_string(p) + "'s name", problems, longTexts);
        }
        for (int k = 0; k < 8; ++k, position += block) {
            channels.fill(position, block);
            channels.process(instance, block);
            const std::string bad = channels.badSample(block);
            if (!bad.empty()) {
                return fail(std::string(bad).append(" after selecting ").append(selected).append(" while processing"));
            }
        }
    }
    if (!problems.empty()) {
        return fail(summarise(problems));
    }
    return textVerdict(problems, longTexts,
                       std::to_string(programs) + " programs selected while processing, in order and in " +
                           std::to_string(programs) + " jumps: finite output");
}

CheckVerdict checkOpenClose(const CheckContext& context) {
    constexpr int maxCycles = 1000;
    const Deadline deadline(busySeconds);
    int cycle = 0;
    for (; cycle < maxCycles && (cycle < 3 || !deadline.passed()); ++cycle) {
        noteCheckProgress("cycle " + std::to_string(cycle + 1));
        try {
            PluginInstance instance(context.entry);
            instance.open();
        } catch (const HostError& error) {
            return fail("cycle " + std::to_string(cycle + 1) + ": " + error.what());
        }
    }
    return pass(std::to_string(cycle) + " cycles");
}

}  // namespace

std::vector<CheckDefinition> stateChecks() {
    return {
        {"chunk-state",
         "where chunk programs are declared: a bank and a program chunk each restore the parameters as read back "
         "before the save and the saved effect's sound, also when saved again after a restore",
         checkChunkState, 16},
        {"programs",
         "every program selected while processing, in order and then in an order drawn from the seed: finite output, "
         "the current program follows",
         checkPrograms, 8},
        {"open-close", "open/close cycles for 1.5 s (at most 1,000)", checkOpenClose},
    };
}

}  // namespace quorvel::host
