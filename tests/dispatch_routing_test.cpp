// Which operation each request reaches and which request value lands in which argument: a
// test effect records every operation the dispatchers call, with its arguments, and answers
// with values that show whether a result is passed on as is or as a truth value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "framework/audio_effect_x.h"

namespace {

// The request values every routed request carries; distinct so that each shows where it went.
constexpr std::int32_t sentIndex = 11;
// Distinct from sentIndex, so each argument's source shows; read as a pointer it renders as "@22",
// as in "acceptSpeakerLayout(@22, ptr)".
constexpr std::intptr_t sentValue = 22;
// A value a float holds exactly, so the log's default stream formatting prints it as "3.5".
constexpr float sentOpt = 3.5F;
// The request's own buffer: its address is sentPtr, which CallLog::show renders as "ptr" whatever
// type of pointer an operation receives it as.
char sentBuffer[16];
void* const sentPtr = sentBuffer;

// Renders a call as text, naming the request's own pointers so that the table below reads
// as the routing: "ptr" is the request's ptr, "@22" the request's value read as a pointer.
class CallLog {
public:
    // Takes the operation's arguments in order and appends one line such as "loadChunk(ptr, 22,
    // true)" to `calls`.
    template <typename... Args>
    void add(const char* operation, const Args&... args) {
        std::ostringstream call;
        call << operation << '(';
        // With no arguments the fold below is empty and `separator` is never read, hence the
        // attribute.
        [[maybe_unused]] const char* separator = "";
        ((call << separator << show(args), separator = ", "), ...);
        call << ')';
        calls.push_back(call.str());
    }

    // Public so the tests can clear it before each dispatch and compare it whole.
    std::vector<std::string> calls;

private:
    // An exact match for bool, so flags print as "true"/"false" rather than 1/0.
    static std::string show(bool b) { return b ? "true" : "false"; }
    static std::string show(std::int32_t n) { return std::to_string(n); }
    // Default stream formatting: 3.5 prints as "3.5", a float from a truncated or converted value
    // would print differently.
    static std::string show(float f) {
        std::ostringstream s;
        s << f;
        return s.str();
    }
    template <typename T>
    static std::string show(T* p) {
        if (p == nullptr) {
            return "null";
        }
        if (static_cast<const void*>(p) == sentPtr) {
            return "ptr";
        }
        // Decimal, so a request value of 22 handed on as a pointer reads "@22".
        return "@" + std::to_string(reinterpret_cast<std::uintptr_t>(p));
    }
};

// Writes its calls into the same CallLog as the effect, so one list shows the order of editor and
// effect operations.
class RecordingEditor : public EffectEditor {
public:
    explicit RecordingEditor(CallLog& log) : log_(log) {}
    // The comma operator logs first, then returns `answer`, which the test flips to see whether
    // dispatch passes the editor's truth value on.
    bool reportBounds(void* ptr) override { return log_.add("reportBounds", ptr), answer; }
    bool attachWindow(void* ptr) override { return log_.add("attachWindow", ptr), answer; }
    void detachWindow() override { log_.add("detachWindow"); }
    void onIdleTime() override { log_.add("onIdleTime"); }
    // Key operations log no argument; the stroke itself is kept in `keys` so its fields can be
    // checked one by one.
    bool onKeyPressed(KeyStroke& key) override { return keep("onKeyPressed", key), answer; }
    bool onKeyReleased(KeyStroke& key) override { return keep("onKeyReleased", key), answer; }
    bool applyKnobMode(std::int32_t mode) override { return log_.add("applyKnobMode", mode), answer; }

    // What every truth operation of the editor answers; the tests set it to true and then false.
    bool answer = true;
    std::vector<KeyStroke> keys;

private:
    void keep(const char* operation, const KeyStroke& key) {
        log_.add(operation);
        keys.push_back(key);
    }
    // A reference: the log must outlive the editor; in these tests it is the effect's own member.
    CallLog& log_;
};

// Overrides every operation a request can reach. Truth operations answer `truthAnswer`,
// integer operations `numberAnswer`.
class RoutingEffect : public AudioEffectX {
public:
    // Three programs, which the program-selection test relies on.
    RoutingEffect() : AudioEffectX(nullptr, 3, 7) {}
    // Required by the base; no request under test reaches it.
    void processFloatBlock(float**, float**, std::int32_t) override {}

    // Every operation below logs itself here before answering.
    CallLog log;
    // Answered by every truth operation; the first test runs with true and with false.
    bool truthAnswer = true;
    // Answered by every integer operation; -123456 and 0x7FFFFFFF show whether a result is passed
    // on as is or squashed to 0 or 1.
    std::int32_t numberAnswer = -123456;

    void onOpen() override { log.add("onOpen"); }
    void onClose() override { log.add("onClose"); }
    void onDeactivate() override { log.add("onDeactivate"); }
    void onActivate() override { log.add("onActivate"); }
    void applySampleRate(float rate) override { log.add("applySampleRate", rate); }
    void applyBlockSize(std::int32_t size) override { log.add("applyBlockSize", size); }
    std::int32_t currentProgram() override { return log.add("currentProgram"), numberAnswer; }
    void selectProgram(std::int32_t index) override { log.add("selectProgram", index); }
    void renameProgram(char* name) override { log.add("renameProgram", name); }
    void fillProgramName(char* text) override { log.add("fillProgramName", text); }
    void fillParamUnit(std::int32_t i, char* text) override { log.add("fillParamUnit", i, text); }
    void fillParamValueText(std::int32_t i, char* text) override { log.add("fillParamValueText", i, text); }
    void fillParamTitle(std::int32_t i, char* text) override { log.add("fillParamTitle", i, text); }
    // `data` is logged as "ptr" when dispatch hands the request's pointer through as the void**.
    std::int32_t saveChunk(void** data, bool flag) override { return log.add("saveChunk", data, flag), numberAnswer; }
    std::int32_t loadChunk(void* data, std::int32_t size, bool flag) override {
        return log.add("loadChunk", data, size, flag), numberAnswer;
    }

    std::int32_t handleEvents(EventBlock* e) override { return log.add("handleEvents", e), numberAnswer; }
    bool isParamAutomatable(std::int32_t i) override { return log.add("isParamAutomatable", i), truthAnswer; }
    bool paramFromText(std::int32_t i, char* t) override { return log.add("paramFromText", i, t), truthAnswer; }
    bool fillProgramNameAt(std::int32_t v, std::int32_t i, char* t) override {
        return log.add("fillProgramNameAt", v, i, t), truthAnswer;
    }
    bool fillInputPinInfo(std::int32_t i, void* p) override { return log.add("fillInputPinInfo", i, p), truthAnswer; }
    bool fillOutputPinInfo(std::int32_t i, void* p) override { return log.add("fillOutputPinInfo", i, p), truthAnswer; }
    std::int32_t category() override { return log.add("category"), numberAnswer; }
    bool onOfflineNotify(void* p, std::int32_t v, bool f) override {
        return log.add("onOfflineNotify", p, v, f), truthAnswer;
    }
    bool onOfflinePrepare(void* p, std::int32_t v) override { return log.add("onOfflinePrepare", p, v), truthAnswer; }
    bool onOfflineRun(void* p, std::int32_t v) override { return log.add("onOfflineRun", p, v), truthAnswer; }
    bool processVariableIo(void* p) override { return log.add("processVariableIo", p), truthAnswer; }
    bool acceptSpeakerLayout(SpeakerLayout* in, SpeakerLayout* out) override {
        return log.add("acceptSpeakerLayout", in, out), truthAnswer;
    }
    bool applyBypass(bool on) override { return log.add("applyBypass", on), truthAnswer; }
    bool fillEffectName(char* t) override { return log.add("fillEffectName", t), truthAnswer; }
    bool fillVendorText(char* t) override { return log.add("fillVendorText", t), truthAnswer; }
    bool fillProductText(char* t) override { return log.add("fillProductText", t), truthAnswer; }
    std::int32_t vendorVersion() override { return log.add("vendorVersion"), numberAnswer; }
    std::int32_t vendorCall(std::int32_t i, std::int32_t v, void* p, float o) override {
        return log.add("vendorCall", i, v, p, o), numberAnswer;
    }
    std::int32_t supports(const char* c) override { return log.add("supports", c), numberAnswer; }
    std::int32_t tailLength() override { return log.add("tailLength"), numberAnswer; }
    bool fillParamProperties(std::int32_t i, void* p) override {
        return log.add("fillParamProperties", i, p), truthAnswer;
    }
    std::int32_t interfaceVersion() override { return log.add("interfaceVersion"), numberAnswer; }
    std::int32_t fillMidiProgramName(std::int32_t i, void* p) override {
        return log.add("fillMidiProgramName", i, p), numberAnswer;
    }
    std::int32_t fillCurrentMidiProgram(std::int32_t i, void* p) override {
        return log.add("fillCurrentMidiProgram", i, p), numberAnswer;
    }
    std::int32_t fillMidiProgramCategory(std::int32_t i, void* p) override {
        return log.add("fillMidiProgramCategory", i, p), numberAnswer;
    }
    bool midiProgramsChanged(std::int32_t i) override { return log.add("midiProgramsChanged", i), truthAnswer; }
    bool fillMidiKeyName(std::int32_t i, void* p) override { return log.add("fillMidiKeyName", i, p), truthAnswer; }
    bool onProgramChangeStart() override { return log.add("onProgramChangeStart"), truthAnswer; }
    bool onProgramChangeEnd() override { return log.add("onProgramChangeEnd"), truthAnswer; }
    bool reportSpeakerLayout(SpeakerLayout** in, SpeakerLayout** out) override {
        return log.add("reportSpeakerLayout", in, out), truthAnswer;
    }
    std::int32_t nextShellPlugin(char* name) override { return log.add("nextShellPlugin", name), numberAnswer; }
    std::int32_t onProcessingStart() override { return log.add("onProcessingStart"), numberAnswer; }
    std::int32_t onProcessingStop() override { return log.add("onProcessingStop"), numberAnswer; }
    std::int32_t applyTotalSampleCount(std::int32_t v) override {
        return log.add("applyTotalSampleCount", v), numberAnswer;
    }
    bool applyPanLaw(std::int32_t v, float o) override { return log.add("applyPanLaw", v, o), truthAnswer; }
    std::int32_t onBankLoadStart(void* p) override { return log.add("onBankLoadStart", p), numberAnswer; }
    std::int32_t onProgramLoadStart(void* p) override { return log.add("onProgramLoadStart", p), numberAnswer; }
    bool applyProcessPrecision(std::int32_t v) override { return log.add("applyProcessPrecision", v), truthAnswer; }
    std::int32_t midiInputChannelCount() override { return log.add("midiInputChannelCount"), numberAnswer; }
    std::int32_t midiOutputChannelCount() override { return log.add("midiOutputChannelCount"), numberAnswer; }
};

// Order matters: the first test indexes its table of expected answers by this enum's value.
enum class Answer { zero, truth, number, identify };

// One request code, the one call it must reach, and the kind of answer dispatch must return.
struct Route {
    std::int32_t request;
    const char* call;  // the one call expected; empty for none
    Answer answer;
};

// Every code from -1 to 100 with index 11, value 22, the buffer as ptr and opt 3.5, for an
// effect without an editor. Codes not listed call nothing and answer 0.
const std::vector<Route> routes = {
    {0, "onOpen()", Answer::zero},
    {1, "onClose()", Answer::zero},
    {3, "currentProgram()", Answer::number},
    {4, "renameProgram(ptr)", Answer::zero},
    {5, "fillProgramName(ptr)", Answer::zero},
    {6, "fillParamUnit(11, ptr)", Answer::zero},
    {7, "fillParamValueText(11, ptr)", Answer::zero},
    {8, "fillParamTitle(11, ptr)", Answer::zero},
    {10, "applySampleRate(3.5)", Answer::zero},
    {11, "applyBlockSize(22)", Answer::zero},
    {12, "onActivate()", Answer::zero},
    {22, "", Answer::identify},
    {23, "saveChunk(ptr, true)", Answer::number},
    {24, "loadChunk(ptr, 22, true)", Answer::number},
    {25, "handleEvents(ptr)", Answer::number},
    {26, "isParamAutomatable(11)", Answer::truth},
    {27, "paramFromText(11, ptr)", Answer::truth},
    {29, "fillProgramNameAt(22, 11, ptr)", Answer::truth},
    {33, "fillInputPinInfo(11, ptr)", Answer::truth},
    {34, "fillOutputPinInfo(11, ptr)", Answer::truth},
    {35, "category()", Answer::number},
    {38, "onOfflineNotify(ptr, 22, true)", Answer::truth},
    {39, "onOfflinePrepare(ptr, 22)", Answer::truth},
    {40, "onOfflineRun(ptr, 22)", Answer::truth},
    {41, "processVariableIo(ptr)", Answer::truth},
    {42, "acceptSpeakerLayout(@22, ptr)", Answer::truth},
    {44, "applyBypass(true)", Answer::truth},
    {45, "fillEffectName(ptr)", Answer::truth},
    {47, "fillVendorText(ptr)", Answer::truth},
    {48, "fillProductText(ptr)", Answer::truth},
    {49, "vendorVersion()", Answer::number},
    {50, "vendorCall(11, 22, ptr, 3.5)", Answer::number},
    {51, "supports(ptr)", Answer::number},
    {52, "tailLength()", Answer::number},
    {56, "fillParamProperties(11, ptr)", Answer::truth},
    {58, "interfaceVersion()", Answer::number},
    {62, "fillMidiProgramName(11, ptr)", Answer::number},
    {63, "fillCurrentMidiProgram(11, ptr)", Answer::number},
    {64, "fillMidiProgramCategory(11, ptr)", Answer::number},
    {65, "midiProgramsChanged(11)", Answer::truth},
    {66, "fillMidiKeyName(11, ptr)", Answer::truth},
    {67, "onProgramChangeStart()", Answer::truth},
    {68, "onProgramChangeEnd()", Answer::truth},
    {69, "reportSpeakerLayout(@22, ptr)", Answer::truth},
    {70, "nextShellPlugin(ptr)", Answer::number},
    {71, "onProcessingStart()", Answer::number},
    {72, "onProcessingStop()", Answer::number},
    {73, "applyTotalSampleCount(22)", Answer::number},
    {74, "applyPanLaw(22, 3.5)", Answer::truth},
    {75, "onBankLoadStart(ptr)", Answer::number},
    {76, "onProgramLoadStart(ptr)", Answer::number},
    {77, "applyProcessPrecision(22)", Answer::truth},
    {78, "midiInputChannelCount()", Answer::number},
    {79, "midiOutputChannelCount()", Answer::number},
};

// Four effects, each pairing of truth and number answers, so a dispatch that returned a truth
// value where a number was due (or the reverse) differs in at least one pairing.
TEST(DispatchRoutingTest, EveryCodeReachesOneOperationWithItsArgumentsAndAnswers) {
    for (const bool truth : {true, false}) {
        for (const std::int32_t number : {-123456, 0x7FFFFFFF}) {
            // A fresh effect per pairing, so no state from the other answers carries over.
            RoutingEffect effect;
            effect.truthAnswer = truth;
            effect.numberAnswer = number;
            // Includes -1 and codes absent from the table, which must call nothing and answer 0.
            for (std::int32_t request = -1; request <= 100; ++request) {
                effect.log.calls.clear();
                const std::intptr_t answer = effect.dispatch(request, sentIndex, sentValue, sentPtr, sentOpt);

                const auto route = std::find_if(routes.begin(), routes.end(),
                                                [request](const Route& r) { return r.request == request; });
                // A code without a route expects no call and a zero answer.
                const std::string call = route != routes.end() ? route->call : "";
                const Answer kind = route != routes.end() ? route->answer : Answer::zero;
                if (call.empty()) {
                    // gtest streams the message only when the expectation fails, so front() is
                    // read only when the log is not empty.
                    EXPECT_TRUE(effect.log.calls.empty())
                        << "request " << request << " called " << effect.log.calls.front();
                } else {
                    // ASSERT rather than EXPECT: with a wrong count, reading calls[0] could be out
                    // of range.
                    ASSERT_EQ(effect.log.calls.size(), 1U) << "request " << request;
                    EXPECT_EQ(effect.log.calls[0], call) << "request " << request;
                }
                // Truth operations must answer 1 or 0, integer ones the number unchanged, and code
                // 22 a fixed value whatever the effect's answers.
                const std::intptr_t answers[] = {0, truth ? 1 : 0, number, 0x4E764566};  // in the order of Answer
                EXPECT_EQ(answer, answers[static_cast<int>(kind)]) << "request " << request;
            }
        }
    }
}

// Request values and indices that select a flag must count as true whenever nonzero, not only when
// 1.
TEST(DispatchRoutingTest, IntegersBecomeTruthValuesByComparisonWithZero) {
    RoutingEffect effect;
    struct Case {
        std::int32_t request, index;
        std::intptr_t value;
        const char* call;
    };
    // On 64-bit targets 2^40 has zero low 32 bits, so a dispatch that truncated before comparing
    // would see false; on 32-bit targets -7, nonzero either way.
    const std::intptr_t wide = sizeof(std::intptr_t) > 4 ? std::intptr_t{1} << 40 : std::intptr_t{-7};
    // Code 12 picks onDeactivate for 0 and onActivate otherwise; 38, 23 and 24 take their flag
    // from the index; 73 and 11 hand the value through unchanged, -5 included.
    const Case cases[] = {
        {12, 0, 0, "onDeactivate()"},
        {12, 0, 2, "onActivate()"},
        {12, 0, -1, "onActivate()"},
        {12, 0, wide, "onActivate()"},  // the whole value counts, not its low 32 bits
        {44, 0, 0, "applyBypass(false)"},
        {44, 0, 2, "applyBypass(true)"},
        {44, 0, -1, "applyBypass(true)"},
        {44, 0, wide, "applyBypass(true)"},
        {38, 0, 0, "onOfflineNotify(null, 0, false)"},
        {38, 5, 0, "onOfflineNotify(null, 0, true)"},
        {38, -1, 0, "onOfflineNotify(null, 0, true)"},
        {23, 0, 0, "saveChunk(null, false)"},
        {23, 5, 0, "saveChunk(null, true)"},
        {24, 0, 9, "loadChunk(null, 9, false)"},
        {24, -3, 9, "loadChunk(null, 9, true)"},
        {73, 0, -5, "applyTotalSampleCount(-5)"},
        {11, 0, 512, "applyBlockSize(512)"},
    };
    for (const Case& c : cases) {
        effect.log.calls.clear();
        // A null ptr, so every pointer argument logs as "null".
        effect.dispatch(c.request, c.index, c.value, nullptr, 0.0F);
        // Each case must reach exactly one operation before its text is compared.
        ASSERT_EQ(effect.log.calls.size(), 1U) << "request " << c.request;
        EXPECT_EQ(effect.log.calls[0], c.call) << "request " << c.request << " value " << c.value;
    }
}

// Only indices 0 through 2 reach selectProgram for an effect with three programs.
TEST(DispatchRoutingTest, ProgramSelectionTakesOnlyExistingPrograms) {
    RoutingEffect effect;  // three programs
    // -1 and 3 lie just outside the range and the lowest 32-bit integer far below it; 0 and 2 are
    // its ends.
    for (const std::intptr_t value : {std::intptr_t{-1}, std::intptr_t{0}, std::intptr_t{2}, std::intptr_t{3},
                                      std::intptr_t{std::numeric_limits<std::int32_t>::min()}}) {
        effect.dispatch(reqSelectProgram, 0, value, nullptr, 0.0F);
    }
    // The whole log is compared, so any out-of-range value that got through shows as an extra
    // call.
    EXPECT_EQ(effect.log.calls, (std::vector<std::string>{"selectProgram(0)", "selectProgram(2)"}));
}

TEST(DispatchRoutingTest, EditorRequestsReachTheEditorOnlyWhenThereIsOne) {
    RoutingEffect effect;
    char window[8];
    // The editor's codes: bounds, attach, detach, idle, key down, key up and knob mode, in the
    // order of the log below.
    for (const std::int32_t request : {13, 14, 15, 19, 59, 60, 61}) {
        // Refilled each time, so a write into the window by a dispatch without an editor would
        // show.
        std::memset(window, 'w', sizeof window);
        EXPECT_EQ(effect.dispatch(request, 97, 0x141, window, 3.9F), 0) << "request " << request;
        EXPECT_TRUE(effect.log.calls.empty()) << "request " << request;
        EXPECT_EQ(std::string(window, sizeof window), "wwwwwwww");
    }

    // The test keeps its own pointer to set `answer` after handing the editor to the effect.
    auto* editor = new RecordingEditor(effect.log);
    effect.setEditor(editor);
    // Truth operations of the editor must pass its answer on as 1 or 0; detach and idle answer 0
    // either way.
    for (const bool answer : {true, false}) {
        editor->answer = answer;
        effect.log.calls.clear();
        EXPECT_EQ(effect.dispatch(13, 0, 0, sentPtr, 0.0F), answer ? 1 : 0);
        EXPECT_EQ(effect.dispatch(14, 0, 0, sentPtr, 0.0F), answer ? 1 : 0);
        EXPECT_EQ(effect.dispatch(15, 0, 0, sentPtr, 0.0F), 0);
        EXPECT_EQ(effect.dispatch(19, 0, 0, sentPtr, 0.0F), 0);
        EXPECT_EQ(effect.dispatch(59, 97, 0x141, nullptr, 3.9F), answer ? 1 : 0);
        EXPECT_EQ(effect.dispatch(60, 97, 0x141, nullptr, 3.9F), answer ? 1 : 0);
        // The request value -4 must reach applyKnobMode unchanged.
        EXPECT_EQ(effect.dispatch(61, 0, -4, nullptr, 0.0F), answer ? 1 : 0);
        EXPECT_EQ(effect.log.calls,
                  (std::vector<std::string>{"reportBounds(ptr)", "attachWindow(ptr)", "detachWindow()", "onIdleTime()",
                                            "onKeyPressed()", "onKeyReleased()", "applyKnobMode(-4)"}));
    }
}

// Key requests build a KeyStroke: character from the index, virtual key from the value's low byte,
// modifiers from opt truncated toward zero.
TEST(DispatchRoutingTest, KeyStrokesCarryIndexLowByteOfValueAndTruncatedOption) {
    RoutingEffect effect;
    auto* editor = new RecordingEditor(effect.log);
    effect.setEditor(editor);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::int32_t index;
        std::intptr_t value;
        float opt;
        std::int32_t character;
        std::uint8_t virtualKey, modifiers;
    };
    // For example 0x141 gives key 0x41 and 3.9 gives modifiers 3; -1.0 gives -1, whose low byte is
    // 255; 2147483520 gives 0x7FFFFF80, low byte 0x80; out-of-range, NaN and infinite opts give 0.
    const Case cases[] = {
        {97, 0x141, 3.9F, 97, 0x41, 3},
        {97, 0x141, -1.0F, 97, 0x41, 255},
        {-5, -1, 0.99F, -5, 0xFF, 0},
        {0x12345678, 0x1FF, 511.0F, 0x12345678, 0xFF, 255},
        {0, 0, -2.5F, 0, 0, 254},           // toward zero: -2
        {0, 0, 2147483520.0F, 0, 0, 0x80},  // largest float below 2^31
        {0, 0, -2147483648.0F, 0, 0, 0},    // the lowest 32-bit integer, in range
        {0, 0, 2147483648.0F, 0, 0, 0},     // out of range
        {0, 0, -2147483904.0F, 0, 0, 0},    // out of range below
        {0, 0, nan, 0, 0, 0},
        {0, 0, inf, 0, 0, 0},
        {0, 0, -inf, 0, 0, 0},
    };
    // Both key requests must build the stroke the same way.
    for (const std::int32_t request : {reqEditorKeyDown, reqEditorKeyUp}) {
        for (const Case& c : cases) {
            editor->keys.clear();
            effect.dispatch(request, c.index, c.value, nullptr, c.opt);
            // ASSERT first: keys[0] is read only when exactly one stroke was recorded.
            ASSERT_EQ(editor->keys.size(), 1U);
            const KeyStroke& key = editor->keys[0];
            EXPECT_EQ(key.character, c.character) << "opt " << c.opt;
            EXPECT_EQ(key.virtualKey, c.virtualKey) << "value " << c.value;
            EXPECT_EQ(key.modifiers, c.modifiers) << "opt " << c.opt;
        }
    }
}

// Forwards to the extended dispatch but refuses to be entered twice: a fallback that went
// through the virtual dispatch again would come back here.
class ReentryWatchingEffect : public AudioEffectX {
public:
    // A single program; only dispatch is watched, the rest is the base's.
    ReentryWatchingEffect() : AudioEffectX(nullptr, 1, 7) {}
    void processFloatBlock(float**, float**, std::int32_t) override {}
    // Counts every entry; a nested one answers -99 instead of forwarding, so a base that
    // re-entered through the virtual dispatch would both raise `entries` and spoil the answer.
    std::intptr_t dispatch(std::int32_t request, std::int32_t index, std::intptr_t value, void* ptr,
                           float opt) override {
        ++entries;
        // Nonzero only while a call through AudioEffectX::dispatch is still under way.
        if (depth > 0) {
            return -99;
        }
        ++depth;
        const std::intptr_t answer = AudioEffectX::dispatch(request, index, value, ptr, opt);
        --depth;
        return answer;
    }
    int entries = 0;
    int depth = 0;
};

// Codes this effect does not override must be answered by the base without coming back through the
// virtual dispatch.
TEST(DispatchRoutingTest, UnhandledCodesGoToTheBaseImplementationDirectly) {
    ReentryWatchingEffect effect;
    // Unknown codes (-1, 100), codes with no route in the table, and 3 and 22, which this effect
    // leaves to the base.
    for (const std::int32_t request : {-1, 3, 9, 22, 28, 57, 80, 100}) {
        effect.entries = 0;
        const std::intptr_t answer = effect.dispatch(request, 0, 0, nullptr, 0.0F);
        // Exactly one entry means the fallback never went through the override again.
        EXPECT_EQ(effect.entries, 1) << "request " << request;
        // Code 22 answers the same identify value as in the first test; the test expects 0 for all
        // others.
        EXPECT_EQ(answer, request == 22 ? 0x4E764566 : 0) << "request " << request;
    }
}

}  // namespace
