#include "tests/host/minimal_plugin.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <type_traits>

#include "framework/request_codes.h"

namespace {

// The rectangle an editor's size request answers a pointer to: top, left, bottom, right.
struct EditorRect {
    std::int16_t top, left, bottom, right;
};

// Parameters 1..3 of an effect with quirks.
constexpr std::int32_t switchParam = 1;
constexpr std::int32_t delayParam = 2;
constexpr std::int32_t linkParam = 3;
constexpr float secondsPerUnit = 0.9F;  // parameter 2's own unit, with otherUnits

struct MinimalEffect {
    EffectRecord record{};  // first member: the record's address is the object's
    Faults faults;
    Quirks quirks;
    std::atomic<float> gain{0.5F};       // written from any thread, read back
    std::atomic<float> heardGain{0.5F};  // the gain processing uses
    std::atomic<float> switchValue{0.0F};
    std::atomic<float> delayStored{0.0F};  // in seconds with otherUnits, else as written
    std::atomic<float> link{0.0F};
    float savedGain = 0.0F;               // the chunk handed out by the last save
    std::string savedText;                // the text chunk handed out by the last save (quirks)
    bool loadedChunk = false;             // a chunk was loaded: later saves gain an element (growingChunk)
    std::intptr_t program = 0;            // of two
    std::uint32_t noiseState = 1;         // audio thread
    std::int64_t frames = 0;              // processed so far, audio thread
    std::int32_t blockSize = 512;         // told before activation
    double tail[2] = {0.0, 0.0};          // stuckSubnormalTail's feedback, audio thread
    std::atomic<bool> firstBlock{false};  // set by an activation, for allocatesOnFirstBlock
    void* lazyBuffer = nullptr;           // what the first block allocates
    // A heap block reallocated at each sample rate (historyPerRate and the faults on it): two
    // samples of a smoother's state, then the last millisecond of input 0, from which a meter
    // nobody reads takes its peak.
    float* block = nullptr;
    float* smoother = nullptr;  // the smoother's state: the block's start, unless a fault keeps an old one
    std::size_t historyFrames = 0;
    std::size_t historyPosition = 0;
    float historyPeak = 0.0F;
    float lastSampleRate = 0.0F;
    EditorRect editorRect{0, 0, 200, 300};
};

// The record is the first member of a standard-layout object, so its address is the object's.
static_assert(std::is_standard_layout_v<MinimalEffect>);

MinimalEffect* owner(EffectRecord* record) {
    return reinterpret_cast<MinimalEffect*>(record);
}

// Writes through a null pointer: the crash a host must survive. Left out of the undefined-
// behaviour sanitizer, which would otherwise end the process with its report first.
__attribute__((no_sanitize("undefined"))) void crash() {
    static int* volatile nowhere = nullptr;
    // cppcheck-suppress nullPointer ; the crash is this test plug-in's fault on purpose
    *nowhere = 1;
}

void copyText(void* ptr, const char* text) {
    if (ptr != nullptr) {
        std::strcpy(static_cast<char*>(ptr), text);
    }
}

// A title far longer than any buffer a host hands for one.
const std::string& overlongTitle() {
    static const std::string title(299, 'G');
    return title;
}

float delayValue(const MinimalEffect& effect) {
    const float stored = effect.delayStored.load(std::memory_order_relaxed);
    return effect.quirks.otherUnits ? stored / secondsPerUnit : stored;
}

void setDelay(MinimalEffect& effect, float value) {
    effect.delayStored.store(effect.quirks.otherUnits ? value * secondsPerUnit : value, std::memory_order_relaxed);
}

// The state of an effect with quirks as text.
std::string stateText(const MinimalEffect& effect) {
    const float on = effect.switchValue.load() >= 0.5F ? 1.0F : 0.0F;
    char text[160];
    std::snprintf(text, sizeof text,
                  effect.quirks.otherUnits ? "g=%.9g s=%.9g d=%.6g l=%.9g" : "g=%.9g s=%.9g d=%.9g l=%.9g",
                  static_cast<double>(effect.gain.load()),
                  static_cast<double>(effect.quirks.quantizingToggle ? on : effect.switchValue.load()),
                  static_cast<double>(effect.delayStored.load()), static_cast<double>(effect.link.load()));
    std::string state = text;
    if (effect.quirks.growingChunk && effect.loadedChunk) {
        state += " x=0";
    }
    return state;
}

void loadStateText(MinimalEffect& effect, const char* data, std::size_t size) {
    const std::string text(data, size);
    float gain = 0.0F, on = 0.0F, delay = 0.0F, link = 0.0F;
    if (std::sscanf(text.c_str(), "g=%f s=%f d=%f l=%f", &gain, &on, &delay, &link) == 4) {
        if (effect.quirks.reexpressedTurn && on >= 0.5F) {
            link = effect.faults.dropsHalfTurn ? link : std::fmod(link + 0.5F, 1.0F);
            on = 0.0F;
        }
        effect.gain.store(gain);
        effect.heardGain.store(gain);
        effect.switchValue.store(on);
        effect.delayStored.store(delay);
        effect.link.store(link);
        effect.loadedChunk = true;
    }
}

bool displayAvailable() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// The editor of editorNeedsDisplay: without a display its window toolkit cannot start, and
// it crashes on the first editor request, as some real ones do.
std::intptr_t editorRequest(MinimalEffect& effect, std::int32_t request, void* ptr) {
    if (effect.quirks.editorNeedsDisplay && !displayAvailable()) {
        std::fprintf(stderr, "minimal: the window toolkit could not open a display\n");
        crash();
    }
    if (request == reqEditorBounds && ptr != nullptr) {
        *static_cast<EditorRect**>(ptr) = &effect.editorRect;
        return 1;
    }
    return request == reqEditorOpen ? (ptr != nullptr ? 1 : 0) : 1;
}

bool keepsHistory(const MinimalEffect& effect) {
    return effect.quirks.historyPerRate || effect.faults.freedHistoryAfterRateDrop || effect.faults.readsPastHistory;
}

void resizeHistory(MinimalEffect& effect, float sampleRate) {
    const auto frames = static_cast<std::size_t>(sampleRate / 1000.0F);
    // The fault: the smoother moves to the new block only when the rate goes up.
    const bool keepsSmoother = effect.faults.freedHistoryAfterRateDrop && sampleRate < effect.lastSampleRate;
    std::free(effect.block);
    effect.block = static_cast<float*>(std::calloc(2 + frames, sizeof(float)));
    effect.historyFrames = effect.block == nullptr ? 0 : frames;
    effect.historyPosition = 0;
    effect.lastSampleRate = sampleRate;
    if (!keepsSmoother) {
        effect.smoother = effect.block;
    }
}

template <typename Sample>
void keepHistory(MinimalEffect& effect, const Sample* input, std::int32_t frameCount) {
    for (std::int32_t k = 0; k < frameCount && effect.historyFrames > 0; ++k) {
        float& slot = effect.block[2 + effect.historyPosition];
        effect.historyPeak = std::max(effect.historyPeak, std::fabs(slot));
        slot = static_cast<float>(input[k]);
        effect.historyPosition = (effect.historyPosition + 1) % effect.historyFrames;
    }
    if (effect.smoother != nullptr && frameCount > 0) {
        effect.smoother[0] = 0.5F * effect.smoother[1] + 0.5F * static_cast<float>(input[0]);
        effect.smoother[1] = static_cast<float>(input[frameCount - 1]);
    }
    if (effect.faults.readsPastHistory && effect.block != nullptr) {
        effect.historyPeak = std::max(effect.historyPeak, std::fabs(effect.block[2 + effect.historyFrames]));
    }
}

std::intptr_t dispatch(EffectRecord* record, std::int32_t request, std::int32_t index, std::intptr_t value, void* ptr,
                       float opt) {
    MinimalEffect* effect = owner(record);
    if (effect->faults.chatty && request == reqOpen) {
        std::printf("minimal: opened\n");
        std::fprintf(stderr, "minimal: hello from the error stream\n");
    }
    switch (request) {
    case reqClose:
        std::free(effect->lazyBuffer);
        std::free(effect->block);
        delete effect;
        return 1;
    case reqActivation:
        effect->firstBlock.store(value != 0);
        return 0;
    case reqBlockSize:
        effect->blockSize = static_cast<std::int32_t>(value);
        return 0;
    case reqSampleRate:
        if (keepsHistory(*effect)) {
            resizeHistory(*effect, opt);
        }
        return 0;
    case reqEditorBounds:
    case reqEditorOpen:
    case reqEditorClose:
    case reqEditorIdle:
        if (effect->faults.editorCrashesOnClose && request == reqEditorClose) {
            crash();
        }
        return effect->quirks.editorNeedsDisplay || effect->faults.editorCrashesOnClose
                   ? editorRequest(*effect, request, ptr)
                   : 0;
    case reqParamTitle:
        if (index == 0) {
            copyText(ptr, effect->faults.overlongTitle ? overlongTitle().c_str() : "Gain");
        } else if (index == switchParam) {
            copyText(ptr, "Switch");
        } else if (index == delayParam) {
            copyText(ptr, "Delay");
        } else if (index == linkParam) {
            copyText(ptr, "Link");
        }
        return 0;
    case reqParamUnit:
        if (index == 0) {
            copyText(ptr, effect->faults.longUnit ? "times the in" : "x");
        }
        return 0;
    case reqParamValueText:
        if (ptr != nullptr && index == 0) {
            std::snprintf(static_cast<char*>(ptr), paramTextLength + 1, "%.3f",
                          static_cast<double>(effect->gain.load()));
        } else if (index == switchParam) {
            copyText(ptr, effect->switchValue.load() >= 0.5F ? "on" : "off");
        } else if (ptr != nullptr && index == delayParam) {
            std::snprintf(static_cast<char*>(ptr), paramTextLength + 1, "%ld/64",
                          std::lround(delayValue(*effect) * 64));
        } else if (ptr != nullptr && index == linkParam) {
            std::snprintf(static_cast<char*>(ptr), paramTextLength + 1, "%.4f",
                          static_cast<double>(effect->link.load()));
        }
        return 0;
    case reqSelectProgram:
        effect->program = value == 1 ? 1 : 0;
        return 0;
    case reqCurrentProgram:
        return effect->program;
    case reqProgramName:
        copyText(ptr, effect->program == 0 ? "First" : "Second");
        return 0;
    case reqSaveChunk:
        if (effect->quirks.any()) {
            effect->savedText = stateText(*effect);
            *static_cast<void**>(ptr) = effect->savedText.data();
            return static_cast<std::intptr_t>(effect->savedText.size());
        }
        // The state is the gain: handed out as four bytes that stay valid until the next save.
        effect->savedGain = effect->gain.load();
        *static_cast<void**>(ptr) = &effect->savedGain;
        return sizeof effect->savedGain;
    case reqLoadChunk:
        if (effect->quirks.any() && ptr != nullptr && value > 0) {
            loadStateText(*effect, static_cast<const char*>(ptr), static_cast<std::size_t>(value));
        } else if (value == sizeof(float) && !effect->faults.losesChunkState &&
                   !(index == 1 && effect->faults.losesProgramChunks)) {
            float gain = 0.0F;
            std::memcpy(&gain, ptr, sizeof gain);
            if (effect->faults.refusesHighGains && gain > 0.75F) {
                return 0;
            }
            effect->gain.store(gain);
            if (!effect->faults.restoresTextNotSound) {
                effect->heardGain.store(gain);
            }
        }
        return 0;
    case reqEffectName:
    case reqProductText:
        copyText(ptr, "Minimal");
        return 1;
    case reqVendorText:
        copyText(ptr, "Test Bench");
        return 1;
    case reqVendorVersion:
        return 1;
    case reqInterfaceVersion:
        return 2400;
    case reqVendorCall:
        if (effect->faults.crashesOnVendorCall) {
            crash();
        }
        return 0;
    default:
        return 0;
    }
}

void setParam(EffectRecord* record, std::int32_t index, float value) {
    MinimalEffect& effect = *owner(record);
    switch (index) {
    case 0:
        effect.gain.store(value, std::memory_order_relaxed);
        effect.heardGain.store(value, std::memory_order_relaxed);
        break;
    case switchParam:
        effect.switchValue.store(value, std::memory_order_relaxed);
        break;
    case delayParam:
        setDelay(effect, value);
        break;
    case linkParam:
        effect.link.store(value, std::memory_order_relaxed);
        if (effect.quirks.linkedParams) {
            setDelay(effect, value);
        }
        break;
    default:
        break;
    }
}

float getParam(EffectRecord* record, std::int32_t index) {
    const MinimalEffect& effect = *owner(record);
    switch (index) {
    case 0:
        return effect.gain.load(std::memory_order_relaxed);
    case switchParam:
        return effect.switchValue.load(std::memory_order_relaxed);
    case delayParam:
        return delayValue(effect);
    case linkParam:
        return effect.link.load(std::memory_order_relaxed);
    default:
        return 0.0F;
    }
}

// A value in -0.5..0.5 from the effect's own generator (xorshift32).
double nextNoise(MinimalEffect& effect) {
    std::uint32_t& x = effect.noiseState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return static_cast<double>(x) / 4294967295.0 - 0.5;
}

template <typename Sample>
void process(EffectRecord* record, Sample** inputs, Sample** outputs, std::int32_t frameCount) {
    MinimalEffect* effect = owner(record);
    double gain = effect->heardGain.load(std::memory_order_relaxed);
    if (effect->quirks.any()) {
        const bool on = effect->switchValue.load(std::memory_order_relaxed) >= 0.5F;
        if (effect->quirks.reexpressedTurn) {
            const float turn = std::fmod(effect->link.load(std::memory_order_relaxed) + (on ? 0.5F : 0.0F), 1.0F);
            gain *= std::cos(6.283185307179586 * static_cast<double>(turn));
        } else {
            gain *= on ? -1.0 : 1.0;
        }
        gain *= 1.0 - static_cast<double>(std::lround(delayValue(*effect) * 64)) / 128.0;
    }
    if (effect->faults.chatty) {
        std::printf("minimal: %d frames\n", static_cast<int>(frameCount));
    }
    if (effect->faults.hangsOnLongBlocks && frameCount >= 4096) {
        static volatile bool released = false;  // never set: the call waits for ever
        while (!released) {}
    }
    if (effect->faults.allocatesWhileProcessing) {
        // Kept in a volatile so that the compiler cannot drop the allocation.
        static void* volatile scratch = nullptr;
        scratch = std::malloc(sizeof(Sample) * (static_cast<std::size_t>(frameCount) + 1));
        std::free(scratch);
    }
    if (effect->quirks.allocatesOnFirstBlock && effect->firstBlock.exchange(false)) {
        std::free(effect->lazyBuffer);
        effect->lazyBuffer = std::malloc(4096);
    }
    keepHistory(*effect, inputs[0], frameCount);
    // Each input's level: 1, or with readsPastFrames its loudest sample's over the whole block.
    double level[2] = {1.0, 1.0};
    for (int c = 0; effect->faults.readsPastFrames && c < 2; ++c) {
        double loudest = 0.0;
        for (std::int32_t k = 0; k < effect->blockSize; ++k) {
            loudest = std::max(loudest, std::abs(static_cast<double>(inputs[c][k])));
        }
        level[c] = 1.0 / (1.0 + loudest);
    }
    // Frame by frame, both inputs read before any output is written: correct in place whatever
    // the number of outputs (output c is input c % 2's sound).
    const int written = effect->faults.leavesOutputsUnwritten ? 2 : effect->record.outputCount;
    for (std::int32_t k = 0; k < frameCount; ++k) {
        const Sample frame[2] = {inputs[0][k], inputs[1][k]};
        for (int c = 0; c < written; ++c) {
            const Sample in = frame[c % 2];
            Sample out = effect->faults.nanOutput ? std::numeric_limits<Sample>::quiet_NaN()
                                                  : static_cast<Sample>(in * gain * level[c % 2]);
            if (effect->faults.mixesAfterWriting && c == 1) {
                out += static_cast<Sample>(0.25 * inputs[0][k]);  // in place: output 0, already written
            }
            if (effect->faults.stuckSubnormalTail) {
                // Feedback that decays by 0.9 per frame and rounds to the smallest subnormal for ever.
                effect->tail[c % 2] =
                    static_cast<double>(static_cast<Sample>(effect->tail[c % 2]) * Sample(0.9) + Sample(0.1) * in);
                out = static_cast<Sample>(effect->tail[c % 2]);
            }
            if (effect->quirks.noise) {
                out += static_cast<Sample>(1.0e-3 * nextNoise(*effect));
            }
            if (effect->quirks.rareSubnormals && c == 0 && in != Sample{0} && (effect->frames + k) % 4000 == 2000) {
                out = std::numeric_limits<Sample>::denorm_min() * 6;
            }
            outputs[c][k] = out;
        }
    }
    for (int c = 0; effect->faults.writesPastOutputs && c < written; ++c) {
        outputs[c][frameCount] = Sample{0};
    }
    effect->frames += frameCount;
}

void processAccumulate(EffectRecord* /*record*/, float** /*inputs*/, float** /*outputs*/, std::int32_t /*frames*/) {}

}  // namespace

EffectRecord* createMinimalEffect(HostCallback host, const Faults& faults, const Quirks& quirks) {
    if (host(nullptr, hostReqVersion, 0, 0, nullptr, 0.0F) == 0) {
        return nullptr;
    }
    auto* effect = new (std::nothrow) MinimalEffect;
    if (effect == nullptr) {
        return nullptr;
    }
    effect->faults = faults;
    effect->quirks = quirks;
    // A different noise in every effect, as from a generator seeded by the clock.
    effect->noiseState = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) | 1U;
    EffectRecord& record = effect->record;
    record.magic = faults.wrongMagic ? fourCharCode('B', 'a', 'd', '!') : recordMagic;
    record.dispatchEntry = dispatch;
    record.processAccumulateEntry = processAccumulate;
    record.setParamEntry = setParam;
    record.getParamEntry = getParam;
    record.programCount = 2;
    record.paramCount = quirks.any() ? 4 : 1;
    record.inputCount = 2;
    record.outputCount = quirks.manyOutputs ? 128 : faults.leavesOutputsUnwritten ? 4 : 2;
    record.flags = flagCanFloatReplacing | flagCanDoubleReplacing |
                   (faults.chunkPrograms || quirks.any() ? flagChunkPrograms : 0) |
                   (quirks.editorNeedsDisplay || faults.editorCrashesOnClose ? flagHasEditor : 0);
    record.ioRatio = 1.0F;
    record.uniqueId = fourCharCode('M', 'n', 'm', 'l');
    record.version = 1;
    record.processFloatEntry = process<float>;
    record.processDoubleEntry = process<double>;
    return &record;
}
