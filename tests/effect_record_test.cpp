// The framework objects: the record a fresh effect shows the host, the flag declarations,
// the close rule, the editor slot and the base defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>

#include "framework/audio_effect_x.h"

namespace {

// An effect that changes nothing the framework sets up; it counts its own destruction.
class PlainEffect : public AudioEffectX {
public:
    // Builds the base with one program and seven parameters, which the record shows as
    // programCount 1 and paramCount 7; destroyed may stay null, and then destruction counts
    // nothing.
    explicit PlainEffect(HostCallback host, int* destroyed = nullptr)
        : AudioEffectX(host, 1, 7), destroyed_(destroyed) {}
    ~PlainEffect() override {
        if (destroyed_ != nullptr) {
            ++*destroyed_;
        }
    }
    void processFloatBlock(float**, float**, std::int32_t) override {}
    // Counts the calls the close request makes; the close test expects exactly one before the
    // effect is destroyed.
    void onClose() override { ++closes; }
    int closes = 0;

private:
    int* destroyed_;
};

// An editor whose operations all succeed and do nothing; its destructor counts through destroyed
// without a null check, so a valid counter must always be passed.
class CountingEditor : public EffectEditor {
public:
    explicit CountingEditor(int* destroyed) : destroyed_(destroyed) {}
    ~CountingEditor() override { ++*destroyed_; }
    bool reportBounds(void*) override { return true; }
    bool attachWindow(void*) override { return true; }
    void detachWindow() override {}
    void onIdleTime() override {}
    bool onKeyPressed(KeyStroke&) override { return true; }
    bool onKeyReleased(KeyStroke&) override { return true; }
    bool applyKnobMode(std::int32_t) override { return true; }

private:
    int* destroyed_;
};

TEST(EffectRecordTest, FreshEffectShowsTheFrameworkDefaults) {
    // Allocated with new and never deleted here: the close request through the dispatch entry at
    // the end destroys it.
    auto* effect = new PlainEffect(nullptr);
    const EffectRecord& r = *effect->record();

    // magic is checked both as a value and, by comparing the record's first four bytes, as the
    // first field stored least significant byte first.
    EXPECT_EQ(r.magic, 0x56737450);
    const unsigned char magicBytes[4] = {0x50, 0x74, 0x73, 0x56};
    EXPECT_EQ(std::memcmp(&r, magicBytes, 4), 0) << "magic must lie in memory as 50 74 73 56";
    // Every entry function is set, including those whose operations this effect leaves to the
    // base.
    EXPECT_NE(r.dispatchEntry, nullptr);
    EXPECT_NE(r.processAccumulateEntry, nullptr);
    EXPECT_NE(r.setParamEntry, nullptr);
    EXPECT_NE(r.getParamEntry, nullptr);
    EXPECT_NE(r.processFloatEntry, nullptr);
    EXPECT_NE(r.processDoubleEntry, nullptr);
    EXPECT_EQ(r.programCount, 1);
    EXPECT_EQ(r.paramCount, 7);
    // One input and two outputs come from the framework; the constructor's two numbers set only
    // the program and parameter counts.
    EXPECT_EQ(r.inputCount, 1);
    EXPECT_EQ(r.outputCount, 2);
    EXPECT_EQ(r.flags, flagCanFloatReplacing);
    EXPECT_EQ(r.ioRatio, 1.0F);
    // owner leads from the record back to the C++ object the entry functions act on.
    EXPECT_EQ(r.owner, effect);
    EXPECT_EQ(r.uniqueId, 0x4E6F4566);
    EXPECT_EQ(r.version, 1);
    EXPECT_EQ(r.reserved1, 0);
    EXPECT_EQ(r.reserved2, 0);
    EXPECT_EQ(r.latency, 0);
    EXPECT_EQ(r.realtimeQualities, 0);
    EXPECT_EQ(r.offlineQualities, 0);
    EXPECT_EQ(r.hostData, nullptr);
    EXPECT_TRUE(std::all_of(std::begin(r.future), std::end(r.future), [](auto byte) { return byte == 0; }));
    // Sample rate and block size hold these stored defaults until the host sets others.
    EXPECT_EQ(effect->sampleRate(), 44100.0F);
    EXPECT_EQ(effect->blockSize(), 1024);
    EXPECT_EQ(effect->currentProgram(), 0);
    EXPECT_EQ(effect->editor(), nullptr);

    // Through the entry, close answers 1 and deletes the effect; neither effect nor r may be used
    // afterwards.
    EXPECT_EQ(r.dispatchEntry(effect->record(), reqClose, 0, 0, nullptr, 0.0F), 1);
}

TEST(EffectRecordTest, EachDeclarationTouchesOnlyItsOwnBit) {
    auto* effect = new PlainEffect(nullptr);
    EffectRecord& r = *effect->record();
    // Captureless lambdas convert to these plain function pointers, pairing each declare operation
    // with the flag bit it owns.
    struct Declaration {
        void (*declare)(PlainEffect&, bool);
        std::int32_t bit;
    };
    const std::array<Declaration, 10> declarations{{
        {[](PlainEffect& e, bool on) { e.declareClip(on); }, flagHasClip},
        {[](PlainEffect& e, bool on) { e.declareVu(on); }, flagHasVu},
        {[](PlainEffect& e, bool on) { e.declareMono(on); }, flagCanMono},
        {[](PlainEffect& e, bool on) { e.declareFloatReplacing(on); }, flagCanFloatReplacing},
        {[](PlainEffect& e, bool on) { e.declareChunkPrograms(on); }, flagChunkPrograms},
        {[](PlainEffect& e, bool on) { e.declareInstrument(on); }, flagInstrument},
        {[](PlainEffect& e, bool on) { e.declareNoSoundInStop(on); }, flagNoSoundInStop},
        {[](PlainEffect& e, bool on) { e.declareAsync(on); }, flagAsync},
        {[](PlainEffect& e, bool on) { e.declareExternalBuffer(on); }, flagExternalBuffer},
        {[](PlainEffect& e, bool on) { e.declareDoubleReplacing(on); }, flagCanDoubleReplacing},
    }};
    // Each declaration is tried on a record with no flags and on one whose low 13 bits are all
    // set, so a declaration that also set or cleared a neighbouring bit would fail the checks.
    for (const std::int32_t start : {0, 0x1FFF}) {
        r.flags = start;
        for (const auto& d : declarations) {
            d.declare(*effect, true);
            EXPECT_EQ(r.flags, start | d.bit);
            d.declare(*effect, false);
            // Turning off clears only the declaration's own bit: with start 0x1FFF and a bit
            // inside it, the flags drop to 0x1FFF minus that bit.
            EXPECT_EQ(r.flags, start & ~d.bit);
            r.flags = start;
        }
    }
    // Back to the default flags so the check after the setters shows that none of them touches
    // flags.
    r.flags = flagCanFloatReplacing;

    // Each setter writes its own record field directly; the checks below read them back through r.
    effect->setLatency(64);
    effect->setRealtimeQualities(3);
    effect->setOfflineQualities(4);
    effect->assignUniqueId(0x54766E72);
    effect->setInputCount(2);
    effect->setOutputCount(6);
    EXPECT_EQ(r.latency, 64);
    EXPECT_EQ(r.realtimeQualities, 3);
    EXPECT_EQ(r.offlineQualities, 4);
    EXPECT_EQ(r.uniqueId, 0x54766E72);
    EXPECT_EQ(r.inputCount, 2);
    EXPECT_EQ(r.outputCount, 6);
    EXPECT_EQ(r.flags, flagCanFloatReplacing);
    r.dispatchEntry(&r, reqClose, 0, 0, nullptr, 0.0F);
}

TEST(EffectRecordTest, CloseCallsOnCloseThenDestroysEffectAndEditor) {
    int effectsDestroyed = 0;
    int editorsDestroyed = 0;
    auto* effect = new PlainEffect(nullptr, &effectsDestroyed);
    EffectRecord* r = effect->record();

    // Filling the editor slot also raises flagHasEditor beside the default flag.
    effect->setEditor(new CountingEditor(&editorsDestroyed));
    EXPECT_EQ(r->flags, flagCanFloatReplacing | flagHasEditor);
    EXPECT_NE(effect->editor(), nullptr);
    // The test deletes the first editor itself; the count of 1 after clearing the slot shows that
    // setEditor(nullptr) destroys nothing and only drops flagHasEditor.
    delete effect->editor();
    effect->setEditor(nullptr);
    EXPECT_EQ(r->flags, flagCanFloatReplacing);
    EXPECT_EQ(editorsDestroyed, 1);
    // A second editor stays in the slot for the close entry to destroy, raising the count to 2.
    effect->setEditor(new CountingEditor(&editorsDestroyed));

    // The dispatch itself answers 0 for close; the entry answers 1 after destroying.
    EXPECT_EQ(effect->dispatch(reqClose, 0, 0, nullptr, 0.0F), 0);
    EXPECT_EQ(effect->closes, 1);
    // The dispatch ran onClose but deleted nothing; deletion belongs to the entry function.
    EXPECT_EQ(effectsDestroyed, 0);
    // After this call r points into a deleted effect, so only the counters are checked.
    EXPECT_EQ(r->dispatchEntry(r, reqClose, 0, 0, nullptr, 0.0F), 1);
    EXPECT_EQ(effectsDestroyed, 1);
    EXPECT_EQ(editorsDestroyed, 2);
}

TEST(EffectRecordTest, BaseDefaultsAnswerNothingAndTouchOnlyTheFirstByte) {
    auto* effect = new PlainEffect(nullptr);
    EffectRecord* r = effect->record();

    // selectProgram stores the number as given, even -1 and 99 for an effect with one program.
    effect->selectProgram(-1);
    EXPECT_EQ(effect->currentProgram(), -1);
    effect->selectProgram(99);
    EXPECT_EQ(effect->currentProgram(), 99);

    EXPECT_EQ(r->getParamEntry(r, 3), 0.0F);
    EXPECT_EQ(effect->readVu(), 0.0F);

    char text[16];
    // One pointer per base text operation, the three parameter ones asked about parameter 0.
    void (*const fills[])(PlainEffect&, char*) = {[](PlainEffect& e, char* t) { e.fillProgramName(t); },
                                                  [](PlainEffect& e, char* t) { e.fillParamUnit(0, t); },
                                                  [](PlainEffect& e, char* t) { e.fillParamValueText(0, t); },
                                                  [](PlainEffect& e, char* t) { e.fillParamTitle(0, t); }};
    for (int which = 0; which < 4; ++which) {
        // Filling the whole buffer with x first shows that each operation writes only the
        // terminating zero at text[0].
        std::memset(text, 'x', sizeof text);
        fills[which](*effect, text);
        EXPECT_EQ(text[0], '\0');
        for (std::size_t i = 1; i < sizeof text; ++i) {
            EXPECT_EQ(text[i], 'x') << "operation " << which << " wrote byte " << i;
        }
    }

    // The accumulating entry leaves the outputs alone unless an effect overrides it.
    float in[4] = {1, 2, 3, 4};
    float out[4] = {5, 6, 7, 8};
    // Both channels share one input and one output array, so any write by the base entry would
    // change out.
    float* ins[2] = {in, in};
    float* outs[2] = {out, out};
    r->processAccumulateEntry(r, ins, outs, 4);
    EXPECT_EQ(out[0], 5.0F);
    EXPECT_EQ(out[3], 8.0F);
    double din[2] = {1, 2};
    double dout[2] = {3, 4};
    double* dins[2] = {din, din};
    double* douts[2] = {dout, dout};
    r->processDoubleEntry(r, dins, douts, 2);  // the base has no 64-bit processing
    EXPECT_EQ(dout[0], 3.0);
    // Neither chunk operation transfers anything without an override: both answer 0.
    EXPECT_EQ(effect->saveChunk(nullptr, true), 0);
    EXPECT_EQ(effect->loadChunk(nullptr, 5, false), 0);

    r->dispatchEntry(r, reqClose, 0, 0, nullptr, 0.0F);
}

// A throw from an effect or from the host's callback ends the process in the entry function
// it passes through: it never unwinds into the host's frames. (Not on Windows, where each
// death test starts the test program again, which under Wine costs seconds.)
#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
// An effect whose operation behind each entry function throws its own text; behind the
// dispatch entry it is the host's callback that throws.
class ThrowingEffect : public AudioEffectX {
public:
    explicit ThrowingEffect(HostCallback host) : AudioEffectX(host, 1, 1) {}
    // hostVersion sends a request to the host, so the open request through the dispatch entry
    // reaches throwingHost and throws there.
    void onOpen() override { hostVersion(); }
    // Each override throws its own text, which the death test matches in the terminate message to
    // tell the entries apart.
    void processAccumulate(float**, float**, std::int32_t) override { throw std::runtime_error("accumulate"); }
    void writeParam(std::int32_t, float) override { throw std::runtime_error("write param"); }
    float readParam(std::int32_t) override { throw std::runtime_error("read param"); }
    void processFloatBlock(float**, float**, std::int32_t) override { throw std::runtime_error("float block"); }
    void processDoubleBlock(double**, double**, std::int32_t) override { throw std::runtime_error("double block"); }
};

// Matches the host callback signature and throws on every request, so the exception starts in the
// host's code rather than the effect's.
std::intptr_t throwingHost(EffectRecord*, std::int32_t, std::int32_t, std::intptr_t, void*, float) {
    throw std::runtime_error("host callback");
}

TEST(EffectRecordDeathTest, AnExceptionEndsTheProcessAtTheEntryFunction) {
    struct Entry {
        const char* thrown;  // the what() text of the throw behind it
        void (*enter)(EffectRecord*);
    };
    // Static, so the captureless lambdas below can use them and still convert to plain function
    // pointers.
    static float sample = 0.0F;
    static double wide = 0.0;
    static float* channels[2] = {&sample, &sample};
    static double* wideChannels[2] = {&wide, &wide};
    const Entry entries[] = {
        {"host callback", [](EffectRecord* r) { r->dispatchEntry(r, reqOpen, 0, 0, nullptr, 0.0F); }},
        {"accumulate", [](EffectRecord* r) { r->processAccumulateEntry(r, channels, channels, 1); }},
        {"write param", [](EffectRecord* r) { r->setParamEntry(r, 0, 0.5F); }},
        {"read param", [](EffectRecord* r) { r->getParamEntry(r, 0); }},
        {"float block", [](EffectRecord* r) { r->processFloatEntry(r, channels, channels, 1); }},
        {"double block", [](EffectRecord* r) { r->processDoubleEntry(r, wideChannels, wideChannels, 1); }},
    };
    // The runtime's terminate handler names the exception and its text, then aborts.
    const std::string terminated =
        "terminate called after throwing an instance of 'std::runtime_error'\n  what\\(\\):  ";
    for (const Entry& entry : entries) {
        const auto call = [&] {
            // A fresh effect for each death child; it is never freed, since the child ends inside
            // the call.
            EffectRecord* r = (new ThrowingEffect(throwingHost))->record();
            // Should the exception unwind out of the entry, this catch exits with status 0 and no
            // signal, which fails the SIGABRT expectation.
            try {
                entry.enter(r);
            } catch (...) {
                std::fputs("unwound into the host\n", stderr);
                std::_Exit(0);  // an exit without the death the entry function owes
            }
        };
        // Passes only when the child is killed by SIGABRT and its standard error matches the
        // terminate message followed by that entry's own text; the escaped parentheses are regular
        // expression syntax.
        EXPECT_EXIT(call(), testing::KilledBySignal(SIGABRT), terminated + entry.thrown + "\n") << entry.thrown;
    }
}
#endif

}  // namespace
