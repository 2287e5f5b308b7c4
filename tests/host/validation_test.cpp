// The validator: verdicts on deliberately broken plug-ins and on our own in both profiles, the
// host-sized text buffers, the registry of checks, and fair verdicts on third-party plug-ins.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "host/loader/guarded_buffer.h"
#include "host/loader/plugin_info.h"
#include "host/loader/plugin_instance.h"
#include "host/render/render.h"
#include "host/supervision/isolation.h"
#include "host/validate/allocation_probe.h"
#include "host/validate/checks/check_list.h"
#include "host/validate/editor_window.h"
#include "host/validate/memcheck.h"
#include "host/validate/protected_tails.h"
#include "host/validate/validation.h"

using namespace quorvel::host;

namespace {

std::string local(const char* file) {
    return std::string("./") + file;
}

const CheckResult* find(const std::vector<CheckResult>& results, const std::string& name) {
    for (const CheckResult& result : results) {
        if (result.name == name) {
            return &result;
        }
    }
    return nullptr;
}

ValidationOptions profileOptions(ValidationProfile profile) {
    ValidationOptions options;
    options.profile = profile;
    return options;
}

constexpr ValidationProfile bothProfiles[] = {ValidationProfile::host, ValidationProfile::hostile};

const char* profileName(ValidationProfile profile) {
    return profile == ValidationProfile::host ? "host" : "hostile";
}

struct BrokenPlugin {
    const char* file;
    const char* check;   // the check that must fail
    const char* reason;  // words its detail must contain
};

TEST(ValidateTest, EachBrokenPluginFailsTheCheckThatNamesItsFaultInBothProfiles) {
    for (const ValidationProfile profile : bothProfiles) {
        const std::vector<BrokenPlugin> broken = {
            {BROKEN_TEXT_OVERFLOW_FILE, "param-texts",
             profile == ValidationProfile::host ? "title wrote 44 bytes past its 256-byte buffer"
                                                : "title wrote 291 bytes past its 9-byte buffer"},
            {BROKEN_NAN_OUTPUT_FILE, "process-32", "non-finite output (NaN) in output 0"},
            {BROKEN_WRONG_MAGIC_FILE, "record", "magic is 0x42616421"},
            {BROKEN_CHUNK_STATE_FILE, "chunk-state",
             "state lost: parameter 0 reads 0.5 ('0.500') after loading the bank chunk"},
            {BROKEN_PROGRAM_CHUNK_FILE, "chunk-state", "after loading the program chunk into a new effect"},
            {BROKEN_RESTORED_SOUND_FILE, "chunk-state", "sounds otherwise than the effect that saved it"},
            // Its correct twin reads back other values with the same sound (reexpressed_turn).
            {BROKEN_HALF_TURN_FILE, "chunk-state",
             "parameter 1 reads 0 ('off') after loading the bank chunk into a new effect, 1 ('on') when saved, and "
             "that effect sounds otherwise"},
            {BROKEN_OUTPUT_OVERRUN_FILE, "process-32",
             "wrote 1 frame past output 0's buffer in a process call of 1 frames (a write outside a buffer)"},
            {BROKEN_IN_PLACE_FILE, "in-place", "32-bit: output 1 first differs at frame 0 ("},
            {BROKEN_SUBNORMAL_TAIL_FILE, "silence", "subnormal"},
            // NaN there is lost in its level detector's comparison; 1e30 is not.
            {BROKEN_INPUT_OVERRUN_FILE, "input-bounds",
             "32-bit: reads input 0 past the 64 frames of the call (up to frame 512): 1e30 there changes its output"},
            {BROKEN_UNWRITTEN_OUTPUT_FILE, "process-32",
             "output 2 is never written: it keeps what the host's buffer held in every frame of the block at frame 0"},
        };
        for (const BrokenPlugin& plugin : broken) {
            SCOPED_TRACE(std::string(plugin.file) + ", " + profileName(profile) + " profile");
            if (!isolationSurvivesCrashes() && std::string(plugin.file) == BROKEN_INPUT_OVERRUN_FILE) {
                // Its reads past the heap block are this process's own where the checks run in
                // it, and a sanitizer build reports them as such.
                continue;
            }
            const std::vector<CheckResult> results = validatePlugin(local(plugin.file), profileOptions(profile));
            EXPECT_FALSE(validationPassed(results, false));
            const CheckResult* result = find(results, plugin.check);
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(result->status, CheckStatus::fail) << result->detail;
            EXPECT_NE(result->detail.find(plugin.reason), std::string::npos) << result->detail;
        }
    }
}

// Correct plug-ins with behaviours real ones have: each must come out VALID in the host
// profile, with the verdicts that name what is unusual about it.
struct UnusualPlugin {
    const char* quirk;  // the file is unusual_<quirk>_plugin
    const char* check;  // a check whose verdict shows the quirk was seen, or null
    CheckStatus status;
    const char* words;  // words its detail contains
};

class UnusualPluginTest : public testing::TestWithParam<UnusualPlugin> {};

TEST_P(UnusualPluginTest, IsValidInTheHostProfile) {
    const UnusualPlugin& plugin = GetParam();
    ValidationOptions options;
    // With this seed chunk-state writes a toggle 0.77 (restored as 1) and a value that comes
    // back from the chunk's text 1 ulp away: what a comparison of exact values called lost.
    options.seed = 1;
    const std::vector<CheckResult> results =
        validatePlugin(std::string("./unusual_") + plugin.quirk + UNUSUAL_PLUGIN_SUFFIX, options);
    for (const CheckResult& result : results) {
        EXPECT_NE(result.status, CheckStatus::fail) << result.name << ": " << result.detail;
    }
    EXPECT_TRUE(validationPassed(results, false));
    // The restored state is judged on every one of them: each declares chunk programs.
    EXPECT_EQ(find(results, "chunk-state")->status, CheckStatus::pass) << find(results, "chunk-state")->detail;
    if (plugin.check == nullptr) {
        return;
    }
    const CheckResult* result = find(results, plugin.check);
    ASSERT_NE(result, nullptr);
    // Where the allocator cannot be watched the check answers skip, and so does this case.
    if (std::string(plugin.check) == "no-allocation" && !allocationProbe::observable()) {
        EXPECT_EQ(result->status, CheckStatus::skip) << result->detail;
        GTEST_SKIP() << "allocations are not observable in this build: the quirk was not seen";
    }
    EXPECT_EQ(result->status, plugin.status) << result->detail;
    EXPECT_NE(result->detail.find(plugin.words), std::string::npos) << result->detail;
}

INSTANTIATE_TEST_SUITE_P(
    Quirks, UnusualPluginTest,
    testing::Values(
        // 0.616 reads back 0.616 before the save and 1 after the restore, with the same text "on".
        UnusualPlugin{"toggles", "chunk-state", CheckStatus::pass, "sound identical"},
        UnusualPlugin{"units", "param-round-trip", CheckStatus::pass, "read back rounded by at most 1e-6"},
        UnusualPlugin{"linked", "chunk-state", CheckStatus::pass, "sound identical"},
        // At seed 2 (the second round) the switch is on: the restore turns it off and adds its half turn.
        UnusualPlugin{"reexpressed_turn", "chunk-state", CheckStatus::pass,
                      "identical, the same sound with other values read back after the restore (the plug-in's own "
                      "expression of the state): parameter 1 saved as 1 ('on') reads 0 ('off'); parameter 3 saved "
                      "as 0.202817276 ('0.2028') reads 0.702817261 ('0.7028'); program"},
        UnusualPlugin{"growing_chunk", "chunk-state", CheckStatus::pass, "re-saved to the same state"},
        UnusualPlugin{"noise", "in-place", CheckStatus::warn, "not deterministic: could not test"},
        UnusualPlugin{"rare_subnormals", "process-32", CheckStatus::warn, "isolated subnormal numbers among"},
        UnusualPlugin{"first_block_allocation", "no-allocation", CheckStatus::warn,
                      "6 heap allocations in the first process call after 6 activations"},
        UnusualPlugin{"many_outputs", "record", CheckStatus::pass, "(2 in, 128 out, 4 parameters)"},
        // Frees its heap block and allocates another at every sample rate.
        UnusualPlugin{"history_per_rate", nullptr, CheckStatus::pass, ""}
#ifndef _WIN32  // Windows always has a display; this editor only misbehaves without one
        ,
        UnusualPlugin{"editor_needs_display", "request-sweep", CheckStatus::pass, "requests answered"}
#endif
        ),
    [](const testing::TestParamInfo<UnusualPlugin>& info) { return std::string(info.param.quirk); });

TEST(ValidateTest, ANoisyPluginIsJudgedAgainstItsOwnVariation) {
    const std::vector<CheckResult> results =
        validatePlugin("./unusual_noise" UNUSUAL_PLUGIN_SUFFIX, ValidationOptions{});
    EXPECT_EQ(find(results, "block-split")->status, CheckStatus::warn);
    EXPECT_NE(find(results, "block-split")->detail.find("not deterministic: could not test"), std::string::npos);
    EXPECT_NE(find(results, "chunk-state")->detail.find("within the plug-in's own variation"), std::string::npos)
        << find(results, "chunk-state")->detail;
}

TEST(ValidateTest, WithoutADisplayTheHostSendsNoEditorRequestAndSaysSo) {
    if (displayAvailable()) {
        GTEST_SKIP() << "a display is set: the editor check opens the editor instead";
    }
    ValidationOptions options;
    options.only = {"request-sweep", "editor"};
    const std::vector<CheckResult> results =
        validatePlugin("./unusual_editor_needs_display" UNUSUAL_PLUGIN_SUFFIX, options);
    EXPECT_NE(find(results, "request-sweep")->detail.find("no editor request: no display"), std::string::npos)
        << find(results, "request-sweep")->detail;
    EXPECT_EQ(find(results, "editor")->status, CheckStatus::skip);
    EXPECT_NE(find(results, "editor")->detail.find("no display"), std::string::npos);
}

// Where the allocator cannot be watched, the check answers skip (never pass) and this test
// is itself skipped, so that the run shows the plug-in was not tried.
TEST(ValidateTest, AnAllocatingPluginFailsNoAllocationInBothProfiles) {
    for (const ValidationProfile profile : bothProfiles) {
        SCOPED_TRACE(profileName(profile));
        const std::vector<CheckResult> results = validatePlugin(local(BROKEN_ALLOCATING_FILE), profileOptions(profile));
        const CheckResult* allocation = find(results, "no-allocation");
        ASSERT_NE(allocation, nullptr);
        if (allocationProbe::observable()) {
            EXPECT_FALSE(validationPassed(results, false));
            EXPECT_EQ(allocation->status, CheckStatus::fail) << allocation->detail;
            EXPECT_NE(allocation->detail.find("allocation on the audio thread"), std::string::npos)
                << allocation->detail;
        } else {
            EXPECT_EQ(allocation->status, CheckStatus::skip) << allocation->detail;
            EXPECT_NE(allocation->detail.find("not observable"), std::string::npos) << allocation->detail;
        }
    }
    if (!allocationProbe::observable()) {
        GTEST_SKIP() << "allocations are not observable in this build: the allocating plug-in was not tried";
    }
}

TEST(ValidateTest, ACrashFailsItsCheckAndTheOthersStillRun) {
    if (!isolationSurvivesCrashes()) {
        GTEST_SKIP() << "checks run in the host's own process on this platform";
    }
    // Only the hostile sweep sends the vendor request the plug-in crashes on: hosts do not.
    const std::vector<CheckResult> hostile =
        validatePlugin(local(BROKEN_CRASHING_FILE), profileOptions(ValidationProfile::hostile));
    const CheckResult* sweep = find(hostile, "request-sweep");
    EXPECT_EQ(sweep->status, CheckStatus::fail);
    EXPECT_NE(sweep->detail.find("crashed"), std::string::npos) << sweep->detail;
    EXPECT_NE(sweep->detail.find("request 50"), std::string::npos) << sweep->detail;
    EXPECT_EQ(find(hostile, "process-32")->status, CheckStatus::pass);
    EXPECT_EQ(find(hostile, "open-close")->status, CheckStatus::pass);
    EXPECT_TRUE(validationPassed(validatePlugin(local(BROKEN_CRASHING_FILE), ValidationOptions{}), true));
}

TEST(ValidateTest, AHangEndsAtTheTimeLimitNamingTheSettingAndTheRunGoesOn) {
    if (!isolationSurvivesCrashes()) {
        GTEST_SKIP() << "a hang ends the run where checks run in the host's own process";
    }
    ValidationOptions options;
    options.only = {"process-32", "suspend-resume"};
    options.timeoutSeconds = 1.0;
    const std::vector<CheckResult> results = validatePlugin(local(BROKEN_HANGING_FILE), options);
    ASSERT_EQ(results.size(), 3U);
    EXPECT_EQ(results[1].status, CheckStatus::fail);
    EXPECT_NE(results[1].detail.find("hung: no answer within 1 s at 44100 Hz, blocks of 4096, frame 0"),
              std::string::npos)
        << results[1].detail;
    EXPECT_LT(results[1].seconds, 10.0);
    EXPECT_EQ(results[2].status, CheckStatus::pass) << results[2].detail;
}

// The hostile plug-in's behaviour (QUORVEL_HOSTILE) for as long as this lives; the checks'
// children inherit it.
class HostileBehaviour {
public:
    explicit HostileBehaviour(const char* behaviour) { set(behaviour); }
    ~HostileBehaviour() { set(""); }
    HostileBehaviour(const HostileBehaviour&) = delete;
    HostileBehaviour& operator=(const HostileBehaviour&) = delete;

private:
    static void set(const char* behaviour) {
#if defined(_WIN32)
        _putenv_s("QUORVEL_HOSTILE", behaviour);
#else
        setenv("QUORVEL_HOSTILE", behaviour, 1);
#endif
    }
};

// The interface bounds no channel count: one the tool cannot give buffers is the tool's limit,
// a warning that skips only what processes; render and bench refuse it with the reason.
TEST(ValidateTest, ChannelCountsTheToolCannotServeWarnAndSkipOnlyTheProcessing) {
    const std::pair<const char*, const char*> counts[] = {
        {"outputs:-1", "the record declares -1 outputs, which no host can serve"},
        {"outputs:1000000",
         "buffers for 2 inputs and 1000000 outputs of 4352 frames would take 33203 MiB, more "
         "than the 256 MiB this host sets aside"}};
    for (const auto& [behaviour, reason] : counts) {
        SCOPED_TRACE(behaviour);
        const HostileBehaviour hostile(behaviour);
        ValidationOptions options;
        options.only = {"record", "identity-texts", "process-32", "input-bounds"};
        const std::vector<CheckResult> results = validatePlugin(local(HOSTILE_PLUGIN_FILE), options);
        EXPECT_TRUE(validationPassed(results, false));
        EXPECT_EQ(find(results, "record")->status, CheckStatus::warn);
        EXPECT_EQ(find(results, "record")->detail, std::string(reason) + ": the checks that process are skipped");
        EXPECT_EQ(find(results, "identity-texts")->status, CheckStatus::pass);
        for (const char* check : {"process-32", "input-bounds"}) {
            EXPECT_EQ(find(results, check)->status, CheckStatus::skip) << check;
            EXPECT_EQ(find(results, check)->detail, std::string("no channel buffers: ") + reason) << check;
        }
        PluginLibrary library(local(HOSTILE_PLUGIN_FILE));
        PluginInstance instance(library.entry());
        EXPECT_THROW(prepareForProcessing(instance, 44100.0F, 512, Precision::float32), HostError);
    }
}

#if !defined(_WIN32)
// Writes through a null pointer, past the undefined-behaviour sanitizer, whose own report
// would otherwise end the process before the fault.
__attribute__((no_sanitize("undefined"))) void writeThroughNull() {
    static int* volatile nowhere = nullptr;
    *nowhere = 1;
}
#endif

// A touch past the end of an input is noted where it was and reads the fill; a fault elsewhere
// is still the process's end, as without the watch.
TEST(ProtectedTailsTest, NotesTheFirstTouchPastTheEndAndLeavesOtherFaultsFatal) {
    if (!ProtectedTails::available()) {
        GTEST_SKIP() << "no protected pages on this system";
    }
    const float fill = -7.0F;
    ProtectedTails tails(2, 64 * sizeof(float), 4096 * sizeof(float), &fill, sizeof fill);
    auto* second = static_cast<volatile float*>(tails.data(1));
    float read = 0.0F;
    tails.watch([&] {
        second[63] = 1.0F;
        read = second[64 + 9];
        second[64 + 2000] = 2.0F;  // a write two pages on
    });
    EXPECT_EQ(read, -7.0F);
    EXPECT_EQ(tails.firstTouch(0), -1);
    EXPECT_EQ(tails.firstTouch(1), 9 * static_cast<std::int64_t>(sizeof(float)));
#if !defined(_WIN32)
    // A fault elsewhere still ends the process by that signal (or a sanitizer's report of it);
    // the alarm ends a handler that would fault for ever with another one.
    const auto endedByTheFault = [](int status) {
        const bool bySignal = WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // A sanitizer that handles the signal reports the fault and exits instead.
        return bySignal || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
#else
        return bySignal;
#endif
    };
    EXPECT_EXIT(
        {
            alarm(30);
            tails.watch(writeThroughNull);
        },
        endedByTheFault, "");
#endif
}

TEST(ValidateTest, AWrongMagicSkipsEveryCheckThatNeedsARecord) {
    const std::vector<CheckResult> results = validatePlugin(local(BROKEN_WRONG_MAGIC_FILE), ValidationOptions{});
    EXPECT_EQ(find(results, "entry-version-0")->status, CheckStatus::pass);
    EXPECT_EQ(find(results, "open-close")->status, CheckStatus::skip);
    EXPECT_EQ(find(results, "process-32")->status, CheckStatus::skip);
}

TEST(ValidateTest, SoundPluginsPassBothProfilesStrictly) {
    for (const char* file : {QUORVEL_PLUGIN_FILE, MINIMAL_SOUND_FILE}) {
        for (const ValidationProfile profile : bothProfiles) {
            SCOPED_TRACE(std::string(file) + ", " + profileName(profile) + " profile");
            const std::vector<CheckResult> results = validatePlugin(local(file), profileOptions(profile));
            for (const CheckResult& result : results) {
                EXPECT_TRUE(result.status == CheckStatus::pass || result.status == CheckStatus::skip)
                    << result.name << ": " << result.detail;
            }
            EXPECT_TRUE(validationPassed(results, true));
            EXPECT_EQ(find(results, "threaded-params")->status, CheckStatus::pass)
                << "overlapping writes must be shown, not assumed";
            if (std::string(file) == MINIMAL_SOUND_FILE) {
                EXPECT_EQ(find(results, "chunk-state")->status, CheckStatus::pass);
                EXPECT_EQ(find(results, "programs")->status, CheckStatus::pass);
            }
        }
    }
}

TEST(ValidateTest, AMissingLibraryFailsToLoadAndSkipsTheRest) {
    const std::vector<CheckResult> results = validatePlugin("./no-such-plugin.so", ValidationOptions{});
    EXPECT_EQ(results.front().name, "load");
    EXPECT_EQ(results.front().status, CheckStatus::fail);
    EXPECT_EQ(results.back().status, CheckStatus::skip);
}

TEST(ValidateTest, RunsTheChosenChecksInRegistryOrderAndRefusesUnknownNames) {
    std::set<std::string> names;
    for (const CheckDefinition& check : validationChecks()) {
        EXPECT_NE(check.function, nullptr) << check.name;
        EXPECT_TRUE(names.insert(check.name).second) << "two checks named " << check.name;
    }
    EXPECT_EQ(validationCheckList().size(), validationChecks().size() + 1) << "the load, then the registry";

    ValidationOptions options;
    options.only = {"open-close", "record", "process-32"};
    options.skip = {"process-32"};
    std::vector<std::string> ran;
    options.onResult = [&](const CheckResult& result) { ran.push_back(result.name); };
    const std::vector<CheckResult> results = validatePlugin(local(MINIMAL_SOUND_FILE), options);
    EXPECT_EQ(ran, (std::vector<std::string>{"load", "record", "open-close"}));
    EXPECT_EQ(results.size(), 3U);

    EXPECT_EQ(unknownCheckNames({"record", "nope", "load"}), std::vector<std::string>{"nope"});
}

TEST(ValidateTest, RepeatedRoundsStopAtTheFirstFailureNamingItsSeed) {
    ValidationOptions options;
    options.only = {"process-32"};
    options.repeat = 3;
    const std::vector<CheckResult> results = validatePlugin(local(BROKEN_NAN_OUTPUT_FILE), options);
    ASSERT_EQ(results.size(), 2U);
    EXPECT_EQ(results[1].status, CheckStatus::fail);
    EXPECT_EQ(results[1].rounds, 1);
    EXPECT_NE(results[1].detail.find("(round 1 of 3, seed 1: replay with --seed 1 --only process-32)"),
              std::string::npos)
        << results[1].detail;
}

// State lost for 3 in 8 random gains: at seed 4 alone the check passes; the default run's
// second seed finds it, and that seed replays it as the first round of a run.
TEST(ValidateTest, AFaultAtSomeSeedsOnlyIsFoundByTheDefaultRunAndItsSeedReplaysIt) {
    ValidationOptions options;
    options.only = {"chunk-state"};
    options.seed = 4;
    options.repeat = 1;
    EXPECT_EQ(validatePlugin(local(BROKEN_HIGH_GAIN_CHUNK_FILE), options)[1].status, CheckStatus::pass);
    options.repeat = 0;
    const CheckResult found = validatePlugin(local(BROKEN_HIGH_GAIN_CHUNK_FILE), options)[1];
    EXPECT_EQ(found.status, CheckStatus::fail);
    const std::string note = " (round 2 of 16, seed 5: replay with --seed 5 --only chunk-state)";
    ASSERT_GT(found.detail.size(), note.size());
    EXPECT_EQ(found.detail.substr(found.detail.size() - note.size()), note) << found.detail;
    options.seed = 5;
    const CheckResult replayed = validatePlugin(local(BROKEN_HIGH_GAIN_CHUNK_FILE), options)[1];
    EXPECT_EQ(replayed.status, CheckStatus::fail);
    EXPECT_EQ(replayed.detail, found.detail.substr(0, found.detail.size() - note.size()) +
                                   " (round 1 of 16, seed 5: replay with --seed 5 --only chunk-state)");
}

TEST(ValidateTest, ThePluginsOwnOutputIsCollectedPerCheck) {
    if (!isolationSurvivesCrashes()) {
        GTEST_SKIP() << "checks run in the host's own process on this platform";
    }
    ValidationOptions options;
    options.only = {"process-32", "open-close"};
    const std::vector<CheckResult> results = validatePlugin(local(CHATTY_SOUND_FILE), options);
    EXPECT_TRUE(validationPassed(results, true));
    const CheckResult* processing = find(results, "process-32");
    EXPECT_GT(processing->outputLines, 1000U);
    EXPECT_EQ(processing->output.rfind("minimal: ", 0), 0U) << processing->output;
    EXPECT_LE(std::count(processing->output.begin(), processing->output.end(), '\n'), 3);
    EXPECT_GE(find(results, "open-close")->outputLines, 20U) << "two lines per cycle";
}

// ---- valgrind's report under --memcheck ---------------------------------------------------

// A frame of valgrind's XML: in `object`, function `function` at `file`:7 (no file: no symbols).
std::string frame(const std::string& object, const std::string& function, const std::string& file = "") {
    return "<frame><ip>0x4C2E0C3</ip><obj>" + object + "</obj>" +
           (function.empty() ? "" : "<fn>" + function + "</fn>") +
           (file.empty() ? "" : "<dir>/src</dir><file>" + file + "</file><line>7</line>") + "</frame>";
}

std::string error(const std::string& kind, const std::string& what, const std::string& stack,
                  const std::string& block = "", const std::string& blockStack = "") {
    return "<error><unique>0x0</unique><tid>1</tid><kind>" + kind + "</kind><what>" + what + "</what><stack>" + stack +
           "</stack>" + (block.empty() ? "" : "<auxwhat>" + block + "</auxwhat><stack>" + blockStack + "</stack>") +
           "</error>\n";
}

// The plug-in is blamed for an error in its code, in a library function it called, or on a
// block it allocated or freed; never for the tool's own code on the tool's own blocks, nor for
// a leak; a report cut short by the process's end counts what is whole.
TEST(MemcheckTest, NamesThePluginsFirstErrorInValgrindsWords) {
    const std::string plugin = "/no/such/folder/plugin.so";
    const std::string tool = "/usr/bin/quorvel-host";
    const std::string preload = "/usr/libexec/valgrind/vgpreload_memcheck-amd64-linux.so";
    const std::string ownRead =
        error("InvalidRead", "Invalid read of size 4", frame(plugin, "process&lt;float&gt;", "effect.cpp"),
              "Address 0x543b468 is 0 bytes after a block of size 184 alloc'd",
              frame(preload, "calloc") + frame(plugin, "resize", "effect.cpp"));
    const std::string toolsOwn = error("InvalidWrite", "Invalid write of size 8", frame(tool, "scan", "tool.cpp"),
                                       "Address 0x1 is 0 bytes after a block of size 16 alloc'd",
                                       frame(preload, "malloc") + frame(tool, "make", "tool.cpp"));
    const std::string onPluginsBlock =
        error("InvalidRead", "Invalid read of size 4", frame(tool, "readChunk", "tool.cpp"),
              "Address 0x2 is 8 bytes inside a block of size 32 free'd", frame(preload, "free") + frame(plugin, ""));
    const std::string throughLibrary = error("InvalidWrite", "Invalid write of size 8",
                                             frame(preload, "memcpy") + frame(plugin, "copy", "effect.cpp"));
    const std::string leak = error("Leak_DefinitelyLost", "16 bytes are definitely lost", frame(plugin, "open"));
    const struct {
        std::string xml;
        std::string expected;
    } cases[] = {
        {toolsOwn + ownRead,
         "Invalid read of size 4 in process<float> (effect.cpp:7), 0 bytes after a block of size 184 alloc'd by "
         "resize (effect.cpp:7)"},
        {onPluginsBlock,
         "Invalid read of size 4 in readChunk (tool.cpp:7), 8 bytes inside a block of size 32 free'd "
         "by 0x4C2E0C3 (in plugin.so)"},
        {throughLibrary, "Invalid write of size 8 in memcpy called from copy (effect.cpp:7)"},
        {toolsOwn + leak, ""},
        {ownRead.substr(0, ownRead.size() / 2), ""},
        {ownRead + throughLibrary, "alloc'd by resize (effect.cpp:7) (the first of 2 errors of the plug-in)"},
    };
    for (const auto& [xml, expected] : cases) {
        const std::string found = memcheck::pluginError("<valgrindoutput>" + xml, plugin);
        if (expected.empty()) {
            EXPECT_EQ(found, "") << xml;
        } else {
            EXPECT_NE(found.find(expected), std::string::npos) << found;
        }
    }
}

// ---- Text buffers ------------------------------------------------------------------------

TEST(GuardedBufferTest, MeasuresAnOverrunOfFourKilobytes) {
    GuardedBuffer buffer(64);
    std::memset(buffer.data(), 'x', 64 + 4000);
    EXPECT_EQ(buffer.overrunAfter(), 4000U);
    EXPECT_EQ(buffer.overrunBefore(), 0U);
}

TEST(PluginInstanceTest, TextsGetHostSizedBuffersUnlessTheNominalOnesAreAsked) {
    PluginLibrary library(local(BROKEN_TEXT_OVERFLOW_FILE));
    PluginInstance instance(library.entry());
    EXPECT_EQ(instance.textCapacityFor(textCapacity::paramTitle), textCapacity::host);
    TextAnswer unit = instance.paramUnit(0);
    EXPECT_EQ(unit.text, "times the in");
    EXPECT_TRUE(unit.problem.empty()) << unit.problem;
    EXPECT_TRUE(unit.pastNominal());
    EXPECT_EQ(instance.paramTitle(0).problem, "wrote 44 bytes past its 256-byte buffer");

    instance.setTextBuffers(TextBuffers::nominal);
    EXPECT_EQ(instance.textCapacityFor(textCapacity::paramTitle), 9U);
    unit = instance.paramUnit(0);
    EXPECT_EQ(unit.problem, "wrote 4 bytes past its 9-byte buffer");
    EXPECT_FALSE(unit.pastNominal());
}

TEST(PluginInfoTest, TextsPastTheirNominalSizeMakeOneSummaryLine) {
    PluginLibrary library(local(BROKEN_TEXT_OVERFLOW_FILE));
    PluginInstance instance(library.entry());
    const PluginInfo info = describePlugin(instance);
    ASSERT_EQ(info.problems.size(), 2U);
    EXPECT_EQ(info.problems[0], "parameter 0 title: wrote 44 bytes past its 256-byte buffer");
    EXPECT_EQ(info.problems[1],
              "1 text is longer than the interface's nominal size but fits this host's 256-byte "
              "buffers (longest: parameter 0 unit, 13 bytes with its zero where 9 are nominal)");
}

// ---- Third-party plug-ins ----------------------------------------------------------------

// Plug-ins of this interface built with two third-party frameworks, as Debian packages install
// them, with the verdicts the host profile gives them (see the README's tables of results).
struct ThirdPartyVerdict {
    const char* file;
    const char* check;
    CheckStatus status;
    const char* reason;  // words the detail contains
};

struct ThirdPartyPackage {
    const char* name;  // the Debian package
    const char* framework;
    std::filesystem::path folder;
    std::vector<ThirdPartyVerdict> expected;  // every check that fails is listed, the first file probes
};

TEST(ThirdPartyTest, PluginsOfTwoFrameworksGetFairVerdicts) {
#ifdef _WIN32
    // Not even probed: Wine hands a .so to the system's loader, whose initialisers (zam-plugins
    // set the processor to flush subnormal numbers) run in this process before the load fails,
    // and would change what later tests in it see.
    GTEST_SKIP() << "a Windows build cannot load the third-party plug-ins' libraries";
#endif
    if (!isolationSurvivesCrashes()) {
        // Checks run in this process here (ThreadSanitizer): the plug-ins' initialisers would set
        // it to flush subnormal numbers for every later test.
        GTEST_SKIP() << "checks run in this process in this build: third-party plug-ins are not loaded into it";
    }
    // Every IEM plug-in allocates in each process call, from its own entry point (seen with a
    // debugger); where this build cannot see allocations that check skips.
    const CheckStatus allocating = allocationProbe::observable() ? CheckStatus::fail : CheckStatus::skip;
    const ThirdPartyPackage packages[] = {
        {"zam-plugins",
         "DPF",
         "/usr/lib/vst",
         {
             {"ZamComp-vst.so", "param-texts", CheckStatus::warn, "fit the host's 256-byte buffers"},
             {"ZamComp-vst.so", "param-round-trip", CheckStatus::warn, "stepped parameters"},
             {"ZamDelay-vst.so", "param-texts", CheckStatus::warn, "fit the host's 256-byte buffers"},
             {"ZamEQ2-vst.so", "param-texts", CheckStatus::warn, "fit the host's 256-byte buffers"},
         }},
        {"iem-plugin-suite-vst",
         "JUCE",
         "/usr/lib/x86_64-linux-gnu/iem-plugin-suite/vst",
         {
             {"libCoordinateConverter.so", "no-allocation", allocating, "in 189 of the 189 later process calls"},
             {"libCoordinateConverter.so", "param-texts", CheckStatus::warn, "fit the host's 256-byte buffers"},
             {"libCoordinateConverter.so", "chunk-state", CheckStatus::pass, "sound identical"},
             {"libMatrixMultiplier.so", "no-allocation", allocating, "heap allocations"},
             {"libMatrixMultiplier.so", "param-round-trip", CheckStatus::pass, "0 parameters"},
         }},
    };
    std::string skipped;  // why packages were not tried
    int tried = 0;
    for (const ThirdPartyPackage& package : packages) {
        SCOPED_TRACE(package.name);
        const std::filesystem::path probeFile = package.folder / package.expected.front().file;
        if (!std::filesystem::exists(probeFile)) {
            skipped += std::string(package.name) + " (" + package.framework + ") is not installed; ";
            std::cout << "[  SKIPPED ] " << package.name << " is not installed (scripts/install-deps installs it)\n";
            continue;
        }
        // They are built for the machine itself: a 32-bit build of this tool cannot load them.
        // The probe is validate's own `load`, in a child process: loaded here, their
        // initialisers could set this process to flush subnormal numbers, and every later
        // test's children with it.
        ValidationOptions probe;
        probe.only = {"load"};
        const std::vector<CheckResult> loaded = validatePlugin(probeFile.string(), probe);
        if (find(loaded, "load") == nullptr || find(loaded, "load")->status != CheckStatus::pass) {
            skipped += "this build cannot load " + std::string(package.name) + "; ";
            std::cout << "[  SKIPPED ] this build cannot load " << package.name
                      << "' libraries: " << (loaded.empty() ? std::string("no result") : loaded.front().detail) << "\n";
            continue;
        }
        ++tried;
        std::set<std::string> files;
        for (const ThirdPartyVerdict& verdict : package.expected) {
            files.insert(verdict.file);
        }
        for (const std::string& file : files) {
            SCOPED_TRACE(file);
            ValidationOptions options;
            options.seed = 7;
            const std::vector<CheckResult> results = validatePlugin((package.folder / file).string(), options);
            bool failing = false;
            for (const ThirdPartyVerdict& verdict : package.expected) {
                failing = failing || (file == verdict.file && verdict.status == CheckStatus::fail);
            }
            EXPECT_EQ(validationPassed(results, false), !failing);
            for (const CheckResult& result : results) {
                const bool listed = std::any_of(package.expected.begin(), package.expected.end(), [&](const auto& v) {
                    return file == v.file && result.name == v.check;
                });
                EXPECT_TRUE(listed || result.status != CheckStatus::fail) << result.name << ": " << result.detail;
            }
            for (const ThirdPartyVerdict& verdict : package.expected) {
                if (file == verdict.file) {
                    const CheckResult* result = find(results, verdict.check);
                    ASSERT_NE(result, nullptr);
                    EXPECT_EQ(result->status, verdict.status) << verdict.check << ": " << result->detail;
                    if (result->status != CheckStatus::skip) {
                        EXPECT_NE(result->detail.find(verdict.reason), std::string::npos) << result->detail;
                    }
                }
            }
        }
    }
    if (tried == 0) {
        GTEST_SKIP() << skipped << "no third-party plug-ins to try";
    }
}

}  // namespace
