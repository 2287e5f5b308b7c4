// The stand-in host: rendering against the effect's own processing, and the host's guards
// against untrusted plug-ins. (The validator's tests are in validation_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "framework/request_codes.h"
#include "host/audio/sound_file.h"
#include "host/cli/atomic_output.h"
#include "host/cli/commands.h"
#include "host/loader/guarded_buffer.h"
#include "host/loader/host_callback.h"
#include "host/loader/param_settings.h"
#include "host/loader/plugin_info.h"
#include "host/loader/plugin_instance.h"
#include "host/loader/usage_error.h"
#include "host/plot/waveform_plot.h"
#include "host/render/render.h"
#include "host/supervision/isolation.h"
#include "host/validate/allocation_probe.h"
#include "host/validate/validation.h"

using namespace quorvel::host;

namespace {

// The "./" prefix gives the name a directory part, so the library is taken from the working
// directory rather than searched for by name.
std::string local(const char* file) {
    return std::string("./") + file;
}

// Path of the effect library that most tests below load; each test opens its own PluginLibrary
// from it, so no effect state carries from one test to the next.
const std::string quorvelPath = local(QUORVEL_PLUGIN_FILE);

// Every call makes sure the shared folder under the system temp directory exists
// (create_directories does nothing if it already does) and returns a path in it without creating
// the file, so tests that pass the same name share and overwrite one file.
std::filesystem::path scratchFile(const std::string& name) {
    const auto dir = std::filesystem::temp_directory_path() / "quorvel-host-test";
    std::filesystem::create_directories(dir);
    return dir / name;
}

// ---- Render --------------------------------------------------------------------------

constexpr int inputRate = 48000;
// With blocks of 100 frames this gives 100 full blocks and a final read of 7 frames, so the short
// last block is exercised.
constexpr std::int64_t inputFrames = 10007;  // not a multiple of the block size
constexpr std::int32_t block = 100;

// Fills a stereo float32 file with pseudo-random samples from a fixed seed, so both precisions and
// every run read the same input.
void writeInput(const std::string& path) {
    std::vector<float> frames(2 * inputFrames);
    std::uint32_t seed = 99;
    for (float& sample : frames) {
        // The arithmetic is on uint32, so it wraps modulo 2^32 without undefined behaviour.
        seed = seed * 1664525U + 1013904223U;
        // The top 24 bits divided by 2^24 lie in [0, 1), and 24 bits convert to float exactly;
        // minus 0.5 gives [-0.5, 0.5), for example 0 maps to -0.5.
        sample = static_cast<float>(static_cast<double>(seed >> 8) / 16777216.0 - 0.5);
    }
    std::ofstream{path};  // the writer fills an existing file only
    SoundFileWriter writer(path, 2, inputRate, SampleEncoding::float32);
    writer.write(frames.data(), inputFrames);
    writer.finish();
}

// The ramp value for the step starting at `position`: `from` at the first frame, `to` at the
// last, in a straight line, rounded once to float. Worked out in long double, multiplying
// before dividing; ParamSettingTest pins the render's own ramp to literal values.
float ramp(float from, float to, std::int64_t position) {
    // The last frame is 10006; positions past it are clamped, so the ramp holds at `to` after the
    // end. Example: from 0.1 to 0.9 at position 5003 gives 0.1 + 0.8 * 5003 / 10006, which rounds
    // to 0.5F, the value ParamSettingTest pins for the render.
    const long double last = inputFrames - 1;
    const long double at = std::min<long double>(static_cast<long double>(position), last);
    return static_cast<float>(from + (static_cast<long double>(to) - from) * at / last);
}

// The input processed by the effect directly through its record, block by block, with the
// same parameter values the render command is asked for.
template <typename Sample>
std::vector<Sample> processDirectly(const std::string& inputPath) {
    // A separate library and record from the render's, so the comparison does not depend on state
    // left by runRender.
    PluginLibrary library(quorvelPath);
    // The library's entry function, called with the host callback, returns the effect record whose
    // function pointers are used for everything below.
    EffectRecord* record = library.entry()(hostCallback);
    // Sends a request with index 0 and a null pointer; the integer argument and the float argument
    // default to zero.
    const auto ask = [record](std::int32_t request, std::intptr_t value = 0, float opt = 0.0F) {
        return record->dispatchEntry(record, request, 0, value, nullptr, opt);
    };
    // Open, then sample rate and block size, then activation: the record is set up fully before it
    // is switched on and before any processing.
    ask(reqOpen);
    // The sample rate travels in the float argument, while the block size goes in the integer one.
    ask(reqSampleRate, 0, static_cast<float>(inputRate));
    ask(reqBlockSize, block);
    ask(reqActivation, 1);
    // Fixed values are set once, before processing; indices 1, 4 and 3 are the parameters the
    // render is given by title, by title in another case and by index.
    record->setParamEntry(record, 1, 1.0F);   // LDur
    record->setParamEntry(record, 4, 1.0F);   // RDur
    record->setParamEntry(record, 3, 0.98F);  // LPeriod

    SoundFileReader input(inputPath);
    std::vector<Sample> interleaved(2 * block), left(block), right(block), outLeft(block), outRight(block);
    std::vector<Sample> result;
    std::int64_t position = 0;
    // read returns the number of frames it delivered, and the loop stops when it returns 0; here
    // that is 100 blocks of 100 and one of 7.
    while (const auto n = static_cast<std::int32_t>(input.read(interleaved.data(), block))) {
        // Splits the interleaved frames into one buffer per channel, as the process entries take
        // separate channel pointers.
        for (std::int32_t k = 0; k < n; ++k) {
            left[k] = interleaved[2 * k];
            right[k] = interleaved[2 * k + 1];
        }
        // While a ramp moves, each block is processed in steps of at most 64 frames; the last
        // frame, where the ramps end, starts a step of its own.
        for (std::int32_t offset = 0, frames = 0; offset < n; offset += frames) {
            // Frames left before the final frame. In the 7-frame last block at position 10000:
            // offset 0 gives 6, so the step is 6 frames; at offset 6 it is 0, the 64 cap applies,
            // and the step is the single last frame. A full block steps 64 then 36 frames.
            const std::int64_t beforeLast = inputFrames - 1 - (position + offset);
            frames =
                static_cast<std::int32_t>(std::min<std::int64_t>({64, n - offset, beforeLast > 0 ? beforeLast : 64}));
            // Each step hands the effect pointers into the middle of the block buffers, so the
            // outputs land at the same offsets as their inputs.
            Sample* stepIns[2] = {left.data() + offset, right.data() + offset};
            Sample* stepOuts[2] = {outLeft.data() + offset, outRight.data() + offset};
            // Ramped values are set at the first frame of every step, from the same formula the
            // render is expected to use; indices 0 and 5 are the two ramps given to the render.
            record->setParamEntry(record, 0, ramp(0.1F, 0.9F, position + offset));   // Tavenor (balance)
            record->setParamEntry(record, 5, ramp(1.0F, 0.25F, position + offset));  // RAmp
            // Chosen at compile time: only the entry matching Sample is instantiated, so the float
            // path never calls the double entry.
            if constexpr (std::is_same_v<Sample, double>) {
                record->processDoubleEntry(record, stepIns, stepOuts, frames);
            } else {
                record->processFloatEntry(record, stepIns, stepOuts, frames);
            }
        }
        // Re-interleaves the outputs so the result has the same frame layout the file reader
        // returns.
        for (std::int32_t k = 0; k < n; ++k) {
            result.push_back(outLeft[k]);
            result.push_back(outRight[k]);
        }
        position += n;
    }
    // Deactivation comes before close, the reverse of the setup, and both happen before the
    // library is unloaded at the end of the scope.
    ask(reqActivation, 0);
    ask(reqClose);
    return result;
}

// Renders the shared input with the command, then compares it with processDirectly's result.
template <typename Sample>
void expectRenderMatchesDirectProcessing(int precision) {
    // The precision is part of the file names, so the 32-bit and 64-bit tests never read each
    // other's files.
    const std::string input = scratchFile("render-input-" + std::to_string(precision) + ".wav").string();
    const std::string output = scratchFile("render-output-" + std::to_string(precision) + ".wav").string();
    writeInput(input);

    RenderOptions options;
    options.plugin = quorvelPath;
    options.input = input;
    options.output = output;
    options.sets = {"LDur=1", "rdur=1", "3=0.98"};  // by title, by title in other case, by index
    // Each ramp is written as from:to and is named once by title and once by index.
    options.ramps = {"Tavenor=0.1:0.9", "5=1:0.25"};
    options.precision = precision;
    // The same block size as processDirectly, so both split the file into identical blocks and
    // steps.
    options.blockSize = block;
    // A return of 0 means success; anything else stops the test before the output is read.
    ASSERT_EQ(runRender(options), 0);

    SoundFileReader rendered(output);
    ASSERT_EQ(rendered.channels(), 2);
    ASSERT_EQ(rendered.sampleRate(), inputRate);
    ASSERT_EQ(rendered.frames(), inputFrames);
    std::vector<Sample> written(2 * inputFrames);
    // Reading the whole length must deliver every frame, so a short output fails here rather than
    // in the comparison.
    ASSERT_EQ(rendered.read(written.data(), inputFrames), inputFrames);

    const std::vector<Sample> expected = processDirectly<Sample>(input);
    ASSERT_EQ(expected.size(), written.size());
    // A byte comparison, stricter than ==: it also tells -0.0 from 0.0 and one NaN from another.
    EXPECT_EQ(std::memcmp(expected.data(), written.data(), written.size() * sizeof(Sample)), 0)
        << "the rendered file differs from the effect's own processing of the same blocks";
}

TEST(RenderTest, OutputIsBitIdenticalToTheEffectsOwnProcessingIn32Bits) {
    expectRenderMatchesDirectProcessing<float>(32);
}

TEST(RenderTest, OutputIsBitIdenticalToTheEffectsOwnProcessingIn64Bits) {
    expectRenderMatchesDirectProcessing<double>(64);
}

TEST(RenderTest, RefusesToOverwriteItsInputAndLeavesNoFileBehindOnFailure) {
    const std::string input = scratchFile("same.wav").string();
    writeInput(input);
    RenderOptions options;
    options.plugin = quorvelPath;
    options.input = input;
    // Output and input are the same path, which must throw before anything is written, so the
    // input still holds all its frames.
    options.output = input;
    EXPECT_THROW(runRender(options), HostError);
    EXPECT_EQ(SoundFileReader(input).frames(), inputFrames) << "the input must be untouched";

    options.output = scratchFile("never.wav").string();
    // 2 is outside the parameter range (1.5 is refused below), so this render fails only after its
    // options are read.
    options.ramps = {"Tavenor=0:2"};
    // The output is removed first, so the check below proves the failed render left no file, not
    // an old one.
    std::filesystem::remove(options.output);
    EXPECT_THROW(runRender(options), HostError);
    EXPECT_FALSE(std::filesystem::exists(options.output));
}

// ---- The host's guards ---------------------------------------------------------------------

TEST(GuardedBufferTest, SeesWritesPastEitherEndAndMissingTerminators) {
    // Nine bytes hold the 8 characters and their terminator exactly, so nothing crosses either
    // guard.
    GuardedBuffer buffer(9);
    std::memcpy(buffer.data(), "12345678", 9);
    EXPECT_TRUE(buffer.intact());
    EXPECT_EQ(buffer.text(), "12345678");

    // Filled with 'x' and with no terminator anywhere, the buffer gives no text rather than
    // reading past its end.
    GuardedBuffer unterminated(4, 'x');
    EXPECT_EQ(unterminated.text(), std::nullopt);

    GuardedBuffer overrun(9);
    // 17 bytes into 9 is 8 bytes past the end, which overrunAfter reports; the front guard is
    // untouched.
    std::memcpy(overrun.data(), "GainOfTheSignal!", 17);
    EXPECT_EQ(overrun.overrunAfter(), 8U);
    EXPECT_EQ(overrun.overrunBefore(), 0U);

    GuardedBuffer underrun(9);
    // Only one byte, 3 before the start, is changed, yet overrunBefore reports 3: it measures how
    // far before the start the farthest change lies.
    underrun.data()[-3] = 0;
    EXPECT_EQ(underrun.overrunBefore(), 3U);
    EXPECT_FALSE(underrun.intact());
}

TEST(PluginInstanceTest, RefusesRecordsItCannotTrust) {
    // A zeroed record has the right magic but null function entries, which alone must be enough to
    // refuse it.
    EffectRecord record{};
    record.magic = recordMagic;
    EXPECT_FALSE(recordProblems(record).empty()) << "null entries";
    record.magic = 0x12345678;
    // With a wrong magic only that one problem is listed, even though the entries are still null.
    ASSERT_EQ(recordProblems(record).size(), 1U);
    EXPECT_EQ(recordProblems(record)[0], "magic is 0x12345678, not 0x56737450");

    PluginLibrary library(quorvelPath);
    PluginInstance instance(library.entry());
    // A copy of a working record, so single fields can be spoiled without touching the live
    // instance.
    EffectRecord copy = instance.record();
    copy.paramCount = -1;
    copy.outputCount = 1000;
    // The negative parameter count is the one problem; 1000 outputs pass this check.
    EXPECT_EQ(recordProblems(copy).size(), 1U) << "a channel count is the plug-in's own";
    EXPECT_TRUE(recordProblems(instance.record()).empty());
    // 1000 outputs plus 2 inputs at 4096 doubles each is 1002 * 32768 bytes, about 31 MiB, under
    // the limit.
    EXPECT_EQ(channelCountProblem(copy, 4096, sizeof(double)), "");
    // 10002 * 32768 bytes is 327,745,536, 312.56 MiB, shown as 312 in the message and over 256.
    copy.outputCount = 10000;
    EXPECT_EQ(channelCountProblem(copy, 4096, sizeof(double)),
              "buffers for 2 inputs and 10000 outputs of 4096 frames would take 312 MiB, more than the 256 MiB this "
              "host sets aside");

    // refusingHostCallback answers 0 even to the version request, and building an instance with it
    // throws.
    EXPECT_THROW((PluginInstance{library.entry(), refusingHostCallback}), HostError);
}

TEST(HostCallbackTest, AnswersVersionRateAndBlockSizeAndZeroToTheRest) {
    // The callback answers rate and block size from these shared settings, which stay set for
    // later tests in the same process.
    hostSettings().sampleRate = 48000.0F;
    hostSettings().blockSize = 256;
    EXPECT_EQ(hostCallback(nullptr, hostReqVersion, 0, 0, nullptr, 0.0F), 2400);
    EXPECT_EQ(hostCallback(nullptr, hostReqSampleRate, 0, 0, nullptr, 0.0F), 48000);
    EXPECT_EQ(hostCallback(nullptr, hostReqBlockSize, 0, 0, nullptr, 0.0F), 256);
    // A bogus record and pointer are never read.
    auto* bogus = reinterpret_cast<EffectRecord*>(std::uintptr_t{16});
    // Includes codes that name no request, 99 and -1, which must also give 0.
    for (const std::int32_t request : {hostReqAutomate, hostReqTimeInfo, hostReqVendorText, 99, -1}) {
        EXPECT_EQ(hostCallback(bogus, request, 7, 7, bogus, 1.0F), 0) << request;
    }
    EXPECT_EQ(refusingHostCallback(nullptr, hostReqVersion, 0, 0, nullptr, 0.0F), 0);
}

TEST(ParamSettingTest, NamesByTitleOrIndexAndRefusesWhatItCannotUse) {
    PluginLibrary library(quorvelPath);
    PluginInstance instance(library.entry());
    // Titles match regardless of case, and a bare number is an index.
    EXPECT_EQ(parseParamSetting("LPeriod=0.25", false, instance).index, 3);
    EXPECT_EQ(parseParamSetting("lperiod=0.25", false, instance).index, 3);
    EXPECT_EQ(parseParamSetting("6=1", false, instance).index, 6);
    // A ramp over 101 frames reaches `to` at frame 100, is halfway at 50 and holds at 1 beyond the
    // end.
    const ParamSetting ramp = parseParamSetting("Tavenor=0:1", true, instance, 101);
    EXPECT_EQ(ramp.valueAt(0), 0.0F);
    EXPECT_EQ(ramp.valueAt(50), 0.5F);
    EXPECT_EQ(ramp.valueAt(100), 1.0F);
    EXPECT_EQ(ramp.valueAt(500), 1.0F);
    // The render's ramps, pinned as numbers: 0.1 to 0.9 and 1 to 0.25 over 10,007 frames.
    const ParamSetting balance = parseParamSetting("Tavenor=0.1:0.9", true, instance, 10007);
    EXPECT_EQ(balance.valueAt(0), 0x1.99999ap-4F);   // 0.1
    EXPECT_EQ(balance.valueAt(64), 0x1.ae8f18p-4F);  // 0.105116934
    EXPECT_EQ(balance.valueAt(5003), 0.5F);
    EXPECT_EQ(balance.valueAt(5056), 0x1.022b6ap-1F);   // 0.504237473
    EXPECT_EQ(balance.valueAt(10006), 0x1.ccccccp-1F);  // 0.9
    EXPECT_EQ(balance.valueAt(20000), 0x1.ccccccp-1F);
    const ParamSetting amplitude = parseParamSetting("5=1:0.25", true, instance, 10007);
    EXPECT_EQ(amplitude.valueAt(64), 0x1.fd8b3cp-1F);    // 0.995202899
    EXPECT_EQ(amplitude.valueAt(3333), 0x1.8016ecp-1F);  // 0.75017488

    // Leading zeros do not change an index.
    EXPECT_EQ(parseParamSetting("0000006=1", false, instance).index, 6);

    // Refused: an unknown title, index 7 (only 0 to 6 exist), an index too large to read, no '=',
    // no name, a value that is no number, values outside 0 to 1, NaN, infinity and an overflowing
    // value.
    for (const char* bad : {"Nope=1", "7=0.5", "99999999999=0", "LDur", "=1", "LDur=x", "LDur=1.5", "LDur=-0.1",
                            "LDur=nan", "LDur=inf", "LDur=1e40"}) {
        EXPECT_THROW(parseParamSetting(bad, false, instance), UsageError) << bad;
    }
    // A ramp needs from:to, and both ends must be in range.
    EXPECT_THROW(parseParamSetting("LDur=1", true, instance), UsageError);
    EXPECT_THROW(parseParamSetting("LDur=0:2", true, instance), UsageError);
    try {
        parseParamSetting("LDur=1e40", false, instance);
        ADD_FAILURE() << "LDur=1e40 was taken";
    } catch (const UsageError& error) {
        // An overflowing value is reported as out of range, not as unreadable text.
        EXPECT_NE(std::string(error.what()).find("out of range"), std::string::npos) << error.what();
    }
    // A number too small for a double rounds to zero, as a smaller one would, and is in range;
    // one too large is out of range, whichever way it is written.
    for (const auto& [text, value] : {std::pair<const char*, double>{"1e-400", 0.0},
                                      {"-1e-400", -0.0},
                                      {"+0.00001e-399", 0.0},
                                      {"123456789e-340", 0.0},
                                      {"1e-310", 1e-310},
                                      {"0.00001e400", HUGE_VAL},
                                      {"-1e99999999999", -HUGE_VAL},
                                      {"1e-", std::nan("")}}) {
        // Underflow keeps its sign as zero: 123456789e-340 is about 1.2e-332, below the smallest
        // subnormal, while 1e-310 is a subnormal and kept. 0.00001e400 is 1e395 and overflows, and
        // "1e-" has no exponent digits, so it reads as NaN.
        const double parsed = parseNumber(text);
        EXPECT_TRUE(std::isnan(value) ? std::isnan(parsed)
                                      : parsed == value && std::signbit(parsed) == std::signbit(value))
            << text << " read as " << parsed;
    }
    EXPECT_EQ(parseParamSetting("LDur=1e-400", false, instance).valueAt(0), 0.0F);
    // A set and a ramp on different parameters give two settings.
    EXPECT_EQ(parseParamSettings({"LDur=1"}, {"RDur=0:1"}, instance).size(), 2U);
    // A parameter named twice is refused, even across sets and ramps and in different case.
    EXPECT_THROW(parseParamSettings({"LDur=1"}, {"ldur=0:1"}, instance), UsageError);
    // Index 1 and LDur name the same parameter, so this is a duplicate as well.
    EXPECT_THROW(parseParamSettings({"1=1", "LDur=0"}, {}, instance), UsageError);
}

// Titles made of digits, and titles that differ only in case: a title is matched as a title
// first, #N is always an index, and a title naming several parameters lists them.
TEST(ParamSettingTest, ATitleIsATitleFirstAndAnAmbiguousOneIsRefusedWithItsCandidates) {
#if defined(_WIN32)
    // Set only while the library is loaded and the instance built, then cleared, so later tests
    // load without it. The titles give indices 0 Gain, 1 gain, 2 "1", 3 Dup, 4 Dup.
    _putenv_s("QUORVEL_HOSTILE", "titles:Gain/gain/1/Dup/Dup");
#else
    setenv("QUORVEL_HOSTILE", "titles:Gain/gain/1/Dup/Dup", 1);
#endif
    PluginLibrary library(local(HOSTILE_PLUGIN_FILE));
    PluginInstance instance(library.entry());
#if defined(_WIN32)
    _putenv_s("QUORVEL_HOSTILE", "");
#else
    unsetenv("QUORVEL_HOSTILE");
#endif
    // "1" finds the parameter titled "1" at index 2, "#1" is index 1, and "4" has no title, so it
    // is index 4. An exact-case title wins, so "Gain" is 0 and "gain" is 1, while "GAIN" below
    // matches both.
    const std::pair<const char*, int> found[] = {{"1=0.5", 2},   {"#1=0.5", 1}, {"4=0.5", 4},
                                                 {"#04=0.5", 4}, {"Gain=0", 0}, {"gain=0", 1}};
    for (const auto& [text, index] : found) {
        EXPECT_EQ(parseParamSetting(text, false, instance).index, index) << text;
    }
    // A value may carry a plus sign and an exponent.
    EXPECT_EQ(parseParamSetting("Gain=+0.5e0", false, instance).valueAt(0), 0.5F);
    for (const auto& [text, words] :
         {std::pair<const char*, const char*>{"GAIN=1", "is ambiguous: it names #0 'Gain', #1 'gain'; give #N"},
          {"Dup=1", "#3 'Dup', #4 'Dup'"},
          {"#5=1", "index 5"},
          {"#x=1", "no parameter titled '#x'"}}) {
        try {
            parseParamSetting(text, false, instance);
            ADD_FAILURE() << text << " was taken";
        } catch (const UsageError& error) {
            EXPECT_NE(std::string(error.what()).find(words), std::string::npos) << error.what();
        }
    }
}

TEST(PrintableTextTest, EscapesControlCharactersOnly) {
    // Control bytes are escaped, with C-style escapes for newline, tab and CR and \x otherwise;
    // printable text and valid multibyte characters are kept.
    EXPECT_EQ(printableText("Evil\x1b[31mRed\nName\t\r\x7f"), "Evil\\x1b[31mRed\\nName\\t\\r\\x7f");
    EXPECT_EQ(printableText("Caf\xc3\xa9 = 1"), "Caf\xc3\xa9 = 1");
    // C1 controls as UTF-8, and bytes that are no UTF-8 (a raw CSI, a cut-off sequence).
    const std::string c1 =
        "a\xc2\x9b"
        "2Jb\x9b"
        "2Jc\xc2\x85\xe2\x80";
    EXPECT_EQ(printableText(c1), "a\\xc2\\x9b2Jb\\x9b2Jc\\xc2\\x85\\xe2\\x80");
    // A second pass changes nothing, so backslashes themselves are not escaped.
    EXPECT_EQ(printableText(printableText(c1)), printableText(c1));
    // A quoted field is cut after 80 characters, counted as characters, not bytes.
    EXPECT_EQ(printableField(std::string(80, 'x')), std::string(80, 'x'));
    // 79 x's and the two-byte é make 80 characters; the rest, including the escape byte, is
    // replaced by a three-byte marker.
    EXPECT_EQ(printableField(std::string(79, 'x') + "\xc3\xa9\x1b" + std::string(9999, 'y')),
              std::string(79, 'x') + "\xc3\xa9\xe2\x80\xa6");
}

TEST(OutputSetTest, ReplacesTheTargetOnlyOnCommitAndKeepsItsPermissions) {
    const std::filesystem::path target = scratchFile("atomic-target.txt");
    { std::ofstream(target) << "before"; }
#if !defined(_WIN32)
    // An owner-only mode that differs from what a new file gets, so the check after commit can
    // tell it was kept.
    std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
    // Counts entries in the scratch folder, to show that no temporary file is left behind.
    const auto folderSize = [&target]() {
        const auto entries = std::filesystem::directory_iterator(target.parent_path());
        return std::distance(std::filesystem::begin(entries), std::filesystem::end(entries));
    };
    const auto filesBefore = folderSize();
    std::string temporary;
    {
        // Destroyed without commit, so its temporary file must go and the target keep "before".
        OutputSet output;
        temporary = output.temporaryPath(output.add(target.string(), "the output"));
        EXPECT_EQ(std::filesystem::path(temporary).parent_path(), target.parent_path());
        std::ofstream(temporary) << "abandoned";
    }
    EXPECT_FALSE(std::filesystem::exists(temporary)) << "an abandoned temporary file is removed";
    EXPECT_EQ(folderSize(), filesBefore);
    // Read and closed at once: Windows refuses to replace a file that is open.
    const auto contents = [&target]() {
        std::ifstream file(target);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    EXPECT_EQ(contents(), "before");
    {
        // Committing replaces the target with the temporary file's contents.
        OutputSet output;
        std::ofstream(output.temporaryPath(output.add(target.string(), "the output"))) << "after";
        output.commit();
    }
    EXPECT_EQ(contents(), "after");
    EXPECT_EQ(folderSize(), filesBefore);
#if !defined(_WIN32)
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
    // With the target gone, commit must create it rather than fail.
    std::filesystem::remove(target);
    {
        OutputSet output;
        std::ofstream(output.temporaryPath(output.add(target.string(), "the output"))) << "new";
        EXPECT_NO_THROW(output.commit()) << "a target that did not exist yet";
    }
    EXPECT_EQ(contents(), "new");
    // Both a folder and a path whose folder does not exist are refused when added, before anything
    // is written.
    OutputSet refused;
    EXPECT_THROW(refused.add(target.parent_path().string(), "the output"), HostError) << "a folder is refused";
    EXPECT_THROW(refused.add((target.parent_path() / "no-such-folder" / "x.wav").string(), "the output"), HostError);
}

TEST(PluginInfoTest, DescribesTheEffectAsTheHostSeesIt) {
    PluginLibrary library(quorvelPath);
    PluginInstance instance(library.entry());
    const PluginInfo info = describePlugin(instance);
    EXPECT_EQ(info.effectName, "Tavenor");
    EXPECT_EQ(info.vendor, "Halvorn Media Technologies");
    EXPECT_EQ(info.vendorVersion, 1000);
    EXPECT_EQ(fourCharText(info.uniqueId), "Tvnr");
    EXPECT_EQ(info.interfaceVersion, 2400);
    EXPECT_EQ(flagNames(info.flags), (std::vector<std::string>{"canFloatReplacing", "canDoubleReplacing"}));
    EXPECT_EQ(info.programs, std::vector<std::string>{"Default"});
    ASSERT_EQ(info.params.size(), 7U);
    EXPECT_EQ(info.params[3].title, "LPeriod");
    EXPECT_EQ(info.params[5].value, 1.0F);
    EXPECT_TRUE(info.params[6].automatable);
    EXPECT_TRUE(info.problems.empty());
    EXPECT_EQ(instance.dispatch(reqCurrentProgram), 0) << "the current program is selected again";

    // Bits without a name are listed in hex beside the named ones.
    EXPECT_EQ(flagNames(0x4010), (std::vector<std::string>{"canFloatReplacing", "0x4000"}));
    EXPECT_EQ(fourCharText(0x41000A7F), "A...");
    EXPECT_EQ(categoryName(2), "instrument");
    EXPECT_EQ(categoryName(1), "") << "a category without a name shows as its number alone";
}

TEST(RenderTest, AMonoSourceFeedsEveryInputAndMissingChannelsAreSilent) {
    // The first argument is the input channel, the second the source's channel count: a mono
    // source feeds every input, a stereo one maps across, and a channel the source lacks gives -1,
    // silence.
    EXPECT_EQ(sourceChannelFor(0, 1), 0);
    EXPECT_EQ(sourceChannelFor(1, 1), 0);
    EXPECT_EQ(sourceChannelFor(1, 2), 1);
    EXPECT_EQ(sourceChannelFor(2, 2), -1);
}

TEST(WaveformSummaryTest, DrawsTheOutputAlignedWithTheInputItAnswers) {
    // An effect with 10 frames of latency passes 100 frames through, pushed out by 10 silent
    // ones: every drawn output frame must sit beside the input frame it answers.
    constexpr int latency = 10;
    WaveformSummary summary(100, 1000.0, 100, latency);
    float in[2][110] = {};
    float out[2][110] = {};
    for (int k = 0; k < 100; ++k) {
        // Every value is nonzero and exact in float; the output is the input delayed by the
        // latency.
        in[0][k] = in[1][k] = static_cast<float>(k + 1) / 128.0F;
        out[0][k + latency] = out[1][k + latency] = in[0][k];
    }
    // Blocks of 32, 32, 32 and 14 frames; 32 is no multiple of 10, so the delay crosses block
    // edges.
    for (int offset = 0; offset < 110; offset += 32) {  // blocks that do not divide the latency
        const float* inputs[2] = {in[0] + offset, in[1] + offset};
        const float* outputs[2] = {out[0] + offset, out[1] + offset};
        summary.onBlock(inputs, 2, outputs, 2, std::min(32, 110 - offset));
    }
    EXPECT_EQ(summary.frames(), 100);
    std::istringstream columns(summary.dataLines());
    int rows = 0;
    // Each row has a time and eight values; the checked pairs must match, so output sits in the
    // same row as the input it answers.
    for (double time, v[8]; columns >> time >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6] >> v[7]; ++rows) {
        EXPECT_EQ(v[4], v[0]) << "column at " << time << " s";
        EXPECT_EQ(v[7], v[3]) << "column at " << time << " s";
    }
    // One row per input frame; the 10 trailing silent frames get none.
    EXPECT_EQ(rows, 100) << "the silence after the end is not drawn";
    std::istringstream closeUp(summary.closeUpLines());
    rows = 0;
    // The close-up rows have a time and four values, with the third matching the first.
    for (double time, v[4]; closeUp >> time >> v[0] >> v[1] >> v[2] >> v[3]; ++rows) {
        EXPECT_EQ(v[2], v[0]) << "close-up at " << time << " ms";
    }
    EXPECT_EQ(rows, 30);
}

}  // namespace
