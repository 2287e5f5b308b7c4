// quorvel-host as a user runs it, against a plug-in that misbehaves on request
// (hostile_plugin.cpp): users' files survive every failure, the plug-in's faults come back as
// one line and an exit status of 1, and the command line behaves as documented.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "host/audio/sound_file.h"
#include "host/cli/atomic_output.h"
#include "host/cli/settings_file.h"
#include "host/loader/host_error.h"
#include "host/plot/waveform_plot.h"
#include "host/supervision/isolation.h"
#include "tests/host/tool_kit.h"

using namespace quorvel::host;
using namespace quorvel::test;

namespace {

class ToolTest : public testing::Test, protected HostileFolder {
protected:
    void SetUp() override {
        prepare("quorvel-tool-test", testing::UnitTest::GetInstance()->current_test_info()->name(), HOSTILE_FILE);
    }
};

struct FailingRender {
    const char* hostile;
    const char* arguments;
    int status;
    const char* words;  // the error line must hold these
    const char* plugin = "./plug.so";
    const char* input = "/dev/null";  // the standard input, in the test's folder when relative
};

TEST_F(ToolTest, AFailedRenderLeavesEveryFileAsItWasAndNoTemporaryFile) {
    writeFile(dir / "notes.txt", "notes");
    writeFile(dir / "a.xi", "an instrument");
    writeFile(dir / "picture.png", "an earlier picture");
    writeAudio(dir / "empty.wav", 0, 0.5F);
    fs::create_directory(dir / "x.wav");
    fs::create_symlink("in.wav", dir / "alias.wav");
    fs::create_hard_link(dir / "in.wav", dir / "hard.wav");
    fs::create_symlink("in.wav", dir / "shot.png");
    ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0644), 0);
    std::string late = readFile(dir / "in.wav");
    late.replace(late.size() - 4, 4, "\x00\x00\xc0\x7f", 4);  // the last sample NaN
    writeFile(dir / "late.wav", late);
    const FailingRender cases[] = {
        {"crash@block:3", "-i in.wav -o out.wav --block 256", 1, "crashed (Segmentation fault) at block 3"},
        {"exit@block:2", "-i in.wav -o out.wav --plot picture.png", 1, "exit code 0 at block 2"},
        {"abort@request:12", "-i in.wav -o out.wav", 1, "at request 12"},
        {"hang@block:1", "-i in.wav -o out.wav --timeout 1", 1, "hung"},
        {"nan", "-i in.wav -o out.wav --strict", 1, "; --strict refuses the render, so 'out.wav' was left as it was"},
        {"nan", "-i in.wav -o new.wav --strict", 1, "; --strict refuses the render, so 'new.wav' was not written"},
        // The input's NaN in its last frame reaches none before it.
        {"nan", "-i late.wav -o out.wav --strict", 1, "produced 9598 non-finite samples (NaN or infinity) before any"},
        {"", "-i in.wav -o out.wav --set Nope=1", 2, "no parameter titled 'Nope'"},
        {"", "-i in.wav -o notes.txt", 2, "cannot tell an audio format"},
        {"", "-i in.wav -o a.xi", 1, ".xi"},
        {"", "-i in.wav -o x.wav", 2, "is a folder"},
        {"", "-i in.wav -o ./plug.so", 2, "is the plug-in"},
        {"", "-i in.wav -o in.wav", 2, "is the input"},
        {"", "-i in.wav -o alias.wav", 2, "is the input"},
        {"", "-i in.wav -o hard.wav", 2, "is the input"},
        {"", "-i in.wav -o new.wav --plot shot.png", 2, "is the input"},
        {"", "-i plug.so -o out.wav", 2, "cannot read 'plug.so': "},
        {"", "-i empty.wav -o out.wav --plot new.png", 1, "nothing to draw: the rendered audio has 0 frames"},
        {"", "-i in.wav -o out.wav --plot in.wav", 2, "picture format"},
        {"", "-i in.wav -o out.png --plot out.png", 2, "is the output"},
        {"", "-i in.wav -o /dev/null", 2, "not a regular file"},
        {"", "-i in.wav -o pipe.wav", 2, "not a regular file"},
        {"", "-i in.wav -o out.wav", 1, "./pipe.wav is not a regular file (a pipe or device)", "./pipe.wav"},
        {"", "-i - -o out.wav", 2, "is the input", "./plug.so", "out.wav"},  // standard input: out.wav
    };
    const auto before = snapshot(dir);
    for (const FailingRender& failing : cases) {
        const std::string command = std::string("render ") + failing.plugin + " " + failing.arguments;
        SCOPED_TRACE(std::string(failing.hostile) + " " + command + " <" + failing.input);
        Launch launch = hostile(failing.hostile, command);
        launch.input = (dir / failing.input).string();
        const ToolRun result = run(launch);
        EXPECT_EQ(result.status, failing.status) << result.err;
        EXPECT_TRUE(contains(result.err, failing.words)) << result.err;
        EXPECT_TRUE(contains(result.err, "quorvel-host render: ")) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(changedFiles(before, snapshot(dir)), "") << "a file changed, or a temporary file was left";
    }
}

// The tool's own writes that fail fail the run and keep every file: a standard output that
// cannot take what a command prints (its result; a render whose summary cannot be delivered
// puts no output in place), and a file-size limit, told as such, never as a plug-in's crash.
TEST_F(ToolTest, TheToolsOwnFailedWritesFailTheRunAndKeepTheFiles) {
    writeFile(dir / "limited.wav", "the user's earlier render, not to be lost");
    const Snapshot before = snapshot(dir);
    const ToolRun info = run(shell(dir, "'" TOOL_FILE "' info ./plug.so --json >/dev/full"));
    EXPECT_EQ(info.status, 1) << info.err;
    EXPECT_EQ(info.err.rfind("quorvel-host: cannot write the standard output: ", 0), 0U) << info.err;
    EXPECT_EQ(lineCount(info.err), 1) << info.err;
    const ToolRun render = run(shell(dir, "'" TOOL_FILE "' render ./plug.so -i in.wav -o out.wav >/dev/full"));
    EXPECT_EQ(render.status, 1) << render.err;
    EXPECT_TRUE(contains(render.err,
                         "cannot write the summary to the standard output: No space left on device; "
                         "every file was left as it was"))
        << render.err;
    Launch limited = hostile("", "render ./plug.so -o limited.wav");
    limited.limits = {{RLIMIT_FSIZE, 10240}};
    const ToolRun result = run(limited);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(lineCount(result.err), 1) << result.err;
    EXPECT_TRUE(contains(result.err, "File too large")) << result.err;
    EXPECT_FALSE(contains(result.err, "crashed")) << result.err;
    limited.words = hostile("", "settings ./plug.so -o limited.wav").words;
    limited.limits = {{RLIMIT_FSIZE, 128}};  // the error line fits, the settings do not
    const ToolRun settings = run(limited);
    EXPECT_EQ(settings.status, 1) << settings.err;
    EXPECT_EQ(settings.err,
              "quorvel-host settings: cannot write 'limited.wav': File too large; it was left as it was\n");
    EXPECT_EQ(changedFiles(before, snapshot(dir)), "") << "a file changed, or a temporary file was left";
    // A standard stream the tool is started without is the null device, not the next file the
    // tool opens: the summary is no failed write, and `-i -` reads none of the tool's files.
    const ToolRun closedOutput = run(shell(dir, "'" TOOL_FILE "' render ./plug.so -i in.wav -o closed.wav >&-"));
    EXPECT_EQ(closedOutput.status, 0) << closedOutput.err;
    const ToolRun closedInput = run(shell(dir, "'" TOOL_FILE "' render ./plug.so -i - -o out.wav <&-"));
    EXPECT_EQ(closedInput.status, 2);
    EXPECT_TRUE(contains(closedInput.err, "quorvel-host render: cannot read '-': ")) << closedInput.err;
    EXPECT_EQ(changedFiles(before, snapshot(dir)), " closed.wav") << "a file changed, or a temporary file was left";
    // A standard output that nobody reads, and full: the tool waits at the summary with the
    // output in place; an interruption there puts every file back, and says it was one.
    int full[2];
    ASSERT_EQ(pipe(full), 0);
    fcntl(full[1], F_SETFL, O_NONBLOCK);
    while (write(full[1], "0123456789abcdef", 16) > 0) {}
    fcntl(full[1], F_SETFL, 0);
    const std::string earlier = readFile(dir / "out.wav");
    Started waiting(
        shell(dir, "exec '" TOOL_FILE "' render ./plug.so -i in.wav -o out.wav >&" + std::to_string(full[1])));
    EXPECT_TRUE(waitUntil([&] { return readFile(dir / "out.wav") != earlier; })) << "the output was never put in place";
    // Again until it ends: a signal that came just before the write began does not end that write.
    EXPECT_TRUE(waitUntil([&] {
        waiting.signal(SIGINT);
        return waiting.ended();
    }));
    const ToolRun interrupted = waiting.finish();
    close(full[0]);
    close(full[1]);
    EXPECT_EQ(interrupted.status, 1) << interrupted.err;
    EXPECT_TRUE(contains(interrupted.err,
                         "the summary to the standard output: interrupted by SIGINT; every file was "
                         "left as it was"))
        << interrupted.err;
    EXPECT_EQ(readFile(dir / "out.wav"), earlier);
    EXPECT_EQ(changedFiles(before, snapshot(dir)), " closed.wav") << "a file changed, or a temporary file was left";
}

// Every failure of a command is one line and its status: 1 for a misbehaving plug-in, 2 for
// a command line that is wrong, naming what is wrong.
TEST_F(ToolTest, EveryFailureOfACommandIsOneLineAndItsStatus) {
    struct Case {
        const char* hostile;
        const char* arguments;
        int status;
        const char* words;
    };
    const Case cases[] = {
        {"crash@request:45", "info ./plug.so", 1,
         "quorvel-host info: the plug-in crashed (Segmentation fault) at request 45"},
        {"exit@request:0", "info ./plug.so --json", 1, "ended the process with exit code 0 at request 0"},
        {"abort@block:0", "bench ./plug.so --seconds 0.1", 1,
         "quorvel-host bench: the plug-in crashed (Aborted) at block 0"},
        {"hang@block:0", "bench ./plug.so --timeout 1", 1, "hung"},
        {"hang@request:10", "render ./plug.so -o new.wav --timeout 1", 1, "at request 10"},
        {"", "frobnicate ./plug.so", 2, "unknown command 'frobnicate'"},
        {"", "bench ./plug.so --rate nan", 2, "quorvel-host bench --help"},
        {"", "bench ./plug.so --seconds inf", 2, "not a finite number"},
        {"", "render ./plug.so -o x.wav --set Gain=1e40", 2, "out of range"},
        {"", "render ./plug.so -o x.wav --set Gain=1 --ramp gain=0:1", 2, "name the same parameter"},
        {"", "render ./plug.so -o x.wav --set 00001=1", 2, "index 00001"},
        {"", "render ./plug.so -o x.wav --plot x.gif", 2, "picture format"},
        {"", "render ./plug.so -o x", 2, "cannot tell an audio format from the name 'x'"},
        {"", "render ./plug.so -o x\x1b[2J\xc2\x9b", 2, "the name 'x\\x1b[2J\\xc2\\x9b'"},
        {"", "settings ./plug.so -o in.wav --settings in.wav", 2, "the output 'in.wav' is the settings"},
        {"", "info libm.so.6", 1, "cannot load the plug-in 'libm.so.6'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun result = run(c.hostile, c.arguments);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(lineCount(result.err), 1) << result.err;
        EXPECT_TRUE(contains(result.err, c.words)) << result.err;
        EXPECT_FALSE(fs::exists(dir / "new.wav"));
    }
    // 4,000 bytes into info's 256-byte buffer land in its guard: measured and reported in one
    // warning line, the rest of the information still printed.
    const ToolRun giant = run("giant-name", "info ./plug.so");
    EXPECT_EQ(giant.status, 0) << giant.err;
    EXPECT_EQ(giant.err, "quorvel-host info: warning: effect name: wrote 3744 bytes past its 256-byte buffer\n");
    EXPECT_TRUE(contains(giant.out, "Vendor            Test Bench")) << giant.out;
    // An output that is the file the tool's own lines go to is refused before any work.
    for (const std::string line : {"render ./plug.so -o log.wav >log.wav", "settings ./plug.so -o log.wav 2>log.wav",
                                   "validate ./plug.so --only open-close --junit /dev/stdout >log.wav"}) {
        const ToolRun result = run(shell(dir, "'" TOOL_FILE "' " + line));
        const std::string said = result.err + readFile(dir / "log.wav");
        EXPECT_EQ(result.status, 2) << said;
        EXPECT_TRUE(contains(said, "is the file the tool's ")) << said;
        EXPECT_EQ(lineCount(said), 1) << said;
    }
    const ToolRun version = run("", "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("quorvel-host ", 0), 0U) << version.out;
    const ToolRun bare = run("", "info plug.so");  // a name without a folder is a file here
    EXPECT_EQ(bare.status, 0) << bare.err;
    EXPECT_EQ(run("", "render ./plug.so -o index.wav --set 000=0.5").status, 0);
    EXPECT_EQ(run("", "render ./plug.so -o tiny.wav --set Gain=1e-400").status, 0);  // rounds to 0
    ASSERT_EQ(run("", "render ./plug.so -o vorbis.ogg").status, 0);                  // .ogg as well as .oga
    EXPECT_EQ(readFile(dir / "vorbis.ogg").rfind("OggS", 0), 0U);
}

TEST_F(ToolTest, ThePluginsPrintingNeverReachesTheToolsOutput) {
    const ToolRun info = run("chatty", "info ./plug.so --json");
    ASSERT_EQ(info.status, 0) << info.err;
    const nlohmann::json report = nlohmann::json::parse(info.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << info.out;
    EXPECT_EQ(report["effectName"], "Hostile");
    EXPECT_TRUE(contains(info.err, "hostile: request"));

    const ToolRun render = run("chatty,control-name", "render ./plug.so -i in.wav -o chatty.wav");
    ASSERT_EQ(render.status, 0) << render.err;
    EXPECT_FALSE(contains(render.out, "hostile")) << render.out;
    EXPECT_EQ(lineCount(render.out), 2) << render.out;
    // Its escape codes reach the tool's error stream escaped, whichever stream it used.
    EXPECT_TRUE(contains(render.err, "hostile: request 0 \\x1b[2J\n")) << printable(render.err);
    EXPECT_TRUE(contains(render.err, "\\x1b[2K\\rVALID\n")) << printable(render.err);
    EXPECT_FALSE(contains(render.err, "\x1b")) << "the plug-in's printing reached the terminal raw";
    // And as it comes: the first block's line is there while the plug-in holds its second
    // (in logs of this run's own, which no earlier run wrote).
    const fs::path go = mark().string() + ".go";
    Launch launch = hostile(marked("chatty,hold:" + go.string()), "render ./plug.so -i in.wav -o held.wav --block 512");
    launch.logs = dir.string() + ".held";
    Started held(launch);
    EXPECT_TRUE(waitUntil([&] { return contains(readFile(dir.string() + ".held.err"), "hostile: block 0\n"); }))
        << "the plug-in's printing was held back";
    writeFile(go, "");
    EXPECT_EQ(held.finish().status, 0);

    const ToolRun table = run("control-name", "info ./plug.so");
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_TRUE(contains(table.out, "Evil\\x1b[31mRed\\nName")) << table.out;
    EXPECT_FALSE(contains(table.out, "\x1b"));
    const ToolRun checks = run("chatty,control-name", "validate ./plug.so --only open-close");
    ASSERT_EQ(checks.status, 0) << checks.err;
    EXPECT_TRUE(contains(checks.out, "| hostile: request 0 \\x1b[2J")) << checks.out;
    EXPECT_FALSE(contains(checks.out, "\x1b")) << "the plug-in's printing reached the terminal raw";
}

TEST_F(ToolTest, TheSummaryLineTellsWhatTheFileHoldsForEveryEncodingAndSampleValue) {
    struct Case {
        const char* hostile;
        const char* encoding;
        long long clipped;  // samples the stored file could not hold as rendered
        const char* input = "in.wav";
    };
    // 4,800 stereo frames; "loud" takes most of them beyond full scale, "nan" all of them. The
    // non-finite samples of an input that holds some (NaN and both infinities) are the input's,
    // passed on: --strict does not refuse them.
    writeAudio(dir / "held.wav", 4800, 0.5F, 48000, 3);
    writeAudio(dir / "one.wav", 4800, 0.5F, 48000, 1);
    std::string late = readFile(dir / "in.wav");
    late.replace(late.size() - 4, 4, "\x00\x00\xc0\x7f", 4);  // the last sample NaN, passed on
    writeFile(dir / "late.wav", late);
    const Case cases[] = {
        {"loud", "pcm16", -1},
        {"loud", "pcm24", -1},
        {"loud", "float", 0},
        {"loud", "double", 0},
        {"nan", "pcm16", 9600},
        {"nan", "pcm24", 9600},
        {"nan", "float", 0},
        {"nan", "double", 0},
        {"", "pcm16", 0},
        {"", "float", 0},
        {"", "float", 0, "held.wav"},
        {"", "pcm16", 3, "held.wav"},
        {"", "float", 0, "one.wav"},
        {"", "float", 0, "late.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hostile) + " " + c.encoding + " " + c.input);
        const bool held = std::string(c.input) != "in.wav";
        const ToolRun result = run(c.hostile, std::string("render ./plug.so -i ") + c.input +
                                                  " -o sum.wav --encoding " + c.encoding + (held ? " --strict" : ""));
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(contains(result.err, std::string(c.input) == "held.wav" ? "the input holds 3 non-finite samples"
                                                                          : "the input holds 1 non-finite sample ("),
                  held)
            << result.err;
        if (std::string(c.input) == "one.wav") {
            EXPECT_TRUE(contains(result.err, "the output's 1 is not counted")) << result.err;
            EXPECT_TRUE(contains(result.out, ", 1 non-finite sample\n")) << result.out;
        }
        EXPECT_EQ(contains(result.err, "the plug-in produced"), std::string(c.hostile) == "nan") << result.err;
        const StoredAudio stored = measureSoundFile((dir / "sum.wav").string());
        const std::optional<Summary> summary = summaryOf(result.out);
        ASSERT_TRUE(summary) << result.out;
        EXPECT_NEAR(summary->peak, stored.peak, 1e-6) << result.out;
        EXPECT_EQ(summary->nonFinite, stored.nonFinite) << result.out;
        const bool integer = c.encoding[0] == 'p';
        EXPECT_LE(stored.peak, integer ? 1.0 : 2.0) << "an integer file holds nothing beyond full scale";
        if (c.clipped >= 0) {
            EXPECT_EQ(summary->clipped, c.clipped) << result.out;
        } else {
            EXPECT_GT(summary->clipped, 4000) << result.out;
            EXPECT_TRUE(contains(result.err, "clipped")) << result.err;
        }
        if (std::string(c.hostile) == "nan") {
            EXPECT_EQ(stored.nonFinite, integer ? 0 : 9600);
            if (integer) {
                EXPECT_EQ(stored.peak, 0.0) << "NaN is stored as silence, never as full scale";
            }
            EXPECT_TRUE(contains(result.err, "9600 non-finite")) << result.err;
        }
    }
    EXPECT_EQ(run("", "render ./plug.so -i in.wav -o x.flac --encoding double").status, 2);
    // FLAC, an integer format, takes NaN as silence too instead of refusing the write.
    const ToolRun flac = run("nan", "render ./plug.so -i in.wav -o nan.flac");
    EXPECT_EQ(flac.status, 0) << flac.err;
    EXPECT_EQ(measureSoundFile((dir / "nan.flac").string()).peak, 0.0);
}

TEST_F(ToolTest, ValidateProcessesInEveryPrecisionThePluginDeclares) {
    const std::string checks = "validate ./plug.so --only silence,rate-changes,suspend-resume";
    const ToolRun sound = run("", checks);
    ASSERT_EQ(sound.status, 0) << sound.out << sound.err;
    EXPECT_TRUE(contains(sound.out, "32-bit: 1 s of silence")) << sound.out;
    EXPECT_TRUE(contains(sound.out, "64-bit: 1 s of silence")) << sound.out;

    const ToolRun broken = run("nan64", checks + " --json");
    EXPECT_EQ(broken.status, 1) << broken.out << broken.err;
    const nlohmann::json report = nlohmann::json::parse(broken.out, nullptr, false);
    ASSERT_TRUE(report.contains("checks")) << broken.out;
    ASSERT_EQ(report["checks"].size(), 4U);  // load, then the three chosen
    for (const nlohmann::json& check : report["checks"]) {
        if (check["name"] == "load") {
            continue;
        }
        EXPECT_EQ(check["status"], "FAIL") << check;
        EXPECT_EQ(check["detail"].get<std::string>().rfind("64-bit: ", 0), 0U) << check;
    }
}

// A folder validated two plug-ins at a time: one line per plug-in in path order whatever order
// they end in, the summary and exit 1; a plug-in that kills the process validating it is told
// as not validated; nothing behind a link out of the folder is loaded; the JUnit report parses
// (a path with an escape code in it included) and agrees with the lines.
TEST_F(ToolTest, AFolderIsValidatedInParallelIntoOneJUnitReport) {
    const fs::path plugins = dir / "plugins";
    const fs::path elsewhere = dir.string() + ".elsewhere";
    fs::create_directories(plugins / "sub");
    fs::create_directories(elsewhere);
    fs::copy_file(QUORVEL_FILE, plugins / "a-quorvel.so");
    fs::copy_file(HOSTILE_FILE, plugins / "c-hostile.so");
    fs::copy_file(BROKEN_NAN_OUTPUT_FILE, plugins / "sub" / "b-broken.so");
    writeFile(plugins / "e-fake\x1b[2J.so", "not a library");
    writeFile(plugins / "notes.txt", "not a plug-in");
    fs::copy_file(QUORVEL_FILE, elsewhere / "outside.so");
    fs::create_symlink(elsewhere, plugins / "link");

    const ToolRun result = run("killparent@load", "validate -j 2 --seed 1 --junit report.xml plugins");
    EXPECT_EQ(result.status, 1) << result.err;
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(result.out.substr(start, end - start));
    }
    const std::vector<std::string> starts = {"Validating 4 plug-ins (host profile, seed 1, 2 at a time)",
                                             "plugins/a-quorvel.so: VALID (",
                                             "plugins/c-hostile.so: could not be validated: its process was ended "
                                             "by a signal (Killed)",
                                             "plugins/e-fake\\x1b[2J.so: INVALID (0 passed, 1 failed",
                                             "plugins/sub/b-broken.so: INVALID (",
                                             "4 plug-ins: 1 valid, 2 invalid, 1 could not be validated"};
    ASSERT_EQ(lines.size(), starts.size()) << result.out << result.err;
    std::string expected;  // per suite: name tests failures errors, then its <testcase>s, <failure>s, <skipped>s
    for (std::size_t k = 0; k < lines.size(); ++k) {
        EXPECT_EQ(lines[k].rfind(starts[k], 0), 0U) << lines[k];
        int passed = 0;
        int failed = 0;
        int warned = 0;
        int skipped = 0;
        const std::size_t verdict = lines[k].find(": ");
        if (std::sscanf(lines[k].c_str() + lines[k].find('(') + 1, "%d passed, %d failed, %d warned, %d skipped",
                        &passed, &failed, &warned, &skipped) == 4) {
            const int tests = passed + failed + warned + skipped;
            expected += std::string(lines[k], 0, verdict) + " " + std::to_string(tests) + " " + std::to_string(failed) +
                        " 0 " + std::to_string(tests) + " " + std::to_string(failed) + " " + std::to_string(skipped) +
                        "\n";
        } else if (contains(lines[k], "could not be validated:")) {
            expected += std::string(lines[k], 0, verdict) + " 1 0 1 1 0 0\n";
        }
    }
    ASSERT_EQ(lineCount(expected), 4) << result.out;
    expected.replace(expected.find("\\x1b"), 4, "");
    EXPECT_FALSE(contains(result.out + result.err, "outside")) << result.out << result.err;
    const ToolRun parsed = HostileFolder::run(
        shell(dir,
              "python3 -c 'import xml.dom.minidom as m\n"
              "for s in m.parse(\"report.xml\").getElementsByTagName(\"testsuite\"):\n"
              "  print(*[s.getAttribute(a) for a in (\"name\", \"tests\", \"failures\", \"errors\")],\n"
              "        *[len(s.getElementsByTagName(e)) for e in (\"testcase\", \"failure\", \"skipped\")])'"));
    EXPECT_EQ(parsed.out, expected) << parsed.err << readFile(dir / "report.xml");
    EXPECT_TRUE(contains(readFile(dir / "report.xml"), "<testcase name=\"load\" classname=\"plugins/e-fake[2J.so\""));
}

TEST_F(ToolTest, LatencyIsCompensatedTheTailRingsOutAndRepeatedRendersAreIdentical) {
    const ToolRun delayed = run("latency:100", "render ./plug.so -i in.wav -o delayed.wav --tail 0.5");
    ASSERT_EQ(delayed.status, 0) << delayed.err;
    const std::vector<float> input = readAudio(dir / "in.wav");
    const std::vector<float> output = readAudio(dir / "delayed.wav");
    ASSERT_EQ(output.size(), input.size() + 2 * 24000);
    EXPECT_TRUE(std::equal(input.begin(), input.end(), output.begin())) << "the output is not aligned";
    EXPECT_TRUE(std::all_of(output.begin() + static_cast<std::ptrdiff_t>(input.size()), output.end(),
                            [](float sample) { return sample == 0.0F; }));

    writeAudio(dir / "slow.wav", 5, 0.5F, 1);  // a 1 Hz file still gets a close-up to draw
    ASSERT_EQ(run("", "render ./plug.so -i slow.wav -o slow-out.wav --plot slow.svg").status, 0);
    EXPECT_TRUE(contains(readFile(dir / "slow.svg"), "<svg"));
    // 100 frames at 1 Hz is beyond any effect's delay: not compensated, the render ends.
    const ToolRun huge = run("latency:100", "render ./plug.so -i slow.wav -o huge.wav");
    ASSERT_EQ(huge.status, 0) << huge.err;
    EXPECT_TRUE(contains(huge.err, "declares a latency of 100 frames, more than 60 s: not compensated")) << huge.err;
    EXPECT_EQ(readAudio(dir / "huge.wav").size(), 10U);

    // The same render again gives the same bytes in every format that promises it, though the
    // clock has moved on, and the same picture, though the user's gnuplot start-up file would
    // bend it and then wait for a key.
    fs::create_directory(dir / "home");
    writeFile(dir / "home" / ".gnuplot", "set logscale y\npause -1\n");
    const char* names[] = {"again.wav", "again.rf64", "again.aiff", "again.flac", "again.caf", "again.w64"};
    std::map<std::string, std::string> first;
    for (const std::string name : names) {
        ASSERT_EQ(run("", "render ./plug.so -i in.wav --plot again.svg -o " + name).status, 0) << name;
        first[name] = readFile(dir / name);
    }
    const std::string picture = readFile(dir / "again.svg");
    const std::time_t then = std::time(nullptr);
    ASSERT_TRUE(waitUntil([then] { return std::time(nullptr) > then; }));
    for (const std::string name : names) {
        Launch again = hostile("", "render ./plug.so -i in.wav --plot again.svg -o " + name);
        again.environment.emplace_back("HOME", (dir / "home").string());
        again.bound = std::chrono::seconds(30);
        ASSERT_EQ(run(again).status, 0) << name;
        EXPECT_TRUE(readFile(dir / name) == first[name]) << name << " differs from the first render";
        EXPECT_TRUE(readFile(dir / "again.svg") == picture) << "the user's ~/.gnuplot changed the picture";
    }
}

TEST_F(ToolTest, ATruncatedInputRendersWhatIsThereWithAWarning) {
    std::string bytes = readFile(dir / "in.wav");
    bytes.resize(bytes.size() - 8 * 1000);  // 1,000 stereo float frames fewer than the header says
    writeFile(dir / "cut.wav", bytes);
    const ToolRun result = run("", "render ./plug.so -i cut.wav -o cut-out.wav");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readAudio(dir / "cut-out.wav").size(), 2U * 3800U);
    EXPECT_TRUE(contains(result.err, "3800")) << result.err;
    // Through a pipe only the header's 4,800 frames are known when a ramp is laid out: the
    // stream that ends at 3,800 has its render refused, nothing written. The ramp's two-point
    // file moves by seconds and gives the file's ramp, to the byte, from the stream as well.
    char last[64];
    std::snprintf(last, sizeof last, "%.12f", 3799.0 / 48000);
    writeFile(dir / "ramp.csv", "time,parameter,value\n0,Gain,0\n" + std::string(last) + ",Gain,1\n");
    const auto piped = [&](const std::string& file, const std::string& arguments) {
        Launch launch = shell(dir, "cat " + file + " | '" TOOL_FILE "' render ./plug.so -i - " + arguments);
        launch.environment = {{"QUORVEL_HOSTILE", "gain"}};
        return run(launch);
    };
    const Snapshot before = snapshot(dir);
    const ToolRun ramped = piped("cut.wav", "-o piped.wav --ramp Gain=0:1");
    EXPECT_EQ(ramped.status, 2) << ramped.err;
    EXPECT_TRUE(contains(ramped.err, "gave its length as 4800 frames and held 3800; 'piped.wav' was not written"))
        << ramped.err;
    EXPECT_EQ(changedFiles(before, snapshot(dir)), "");
    ASSERT_EQ(run("gain", "render ./plug.so -i cut.wav -o ramp.wav --ramp Gain=0:1").status, 0);
    ASSERT_EQ(piped("cut.wav", "-o moved.wav --automation ramp.csv").status, 0);
    EXPECT_TRUE(readFile(dir / "moved.wav") == readFile(dir / "ramp.wav")) << "the stream's moves differ";
    ASSERT_EQ(run("gain", "render ./plug.so -i in.wav -o whole.wav --ramp Gain=0:1").status, 0);
    ASSERT_EQ(piped("in.wav", "-o whole-piped.wav --ramp Gain=0:1").status, 0);
    EXPECT_TRUE(readFile(dir / "whole-piped.wav") == readFile(dir / "whole.wav")) << "a whole stream's ramp differs";
}

TEST_F(ToolTest, RampsMoveAtLeastEvery64FramesWhateverTheBlockSize) {
    const ToolRun result = run("chatty", "render ./plug.so -i in.wav -o ramp.wav --block 1048576 --ramp Gain=0:1");
    ASSERT_EQ(result.status, 0) << result.err;
    std::size_t blocks = 0;
    for (std::size_t at = 0; (at = result.err.find("hostile: block", at)) != std::string::npos; ++at) {
        ++blocks;
    }
    EXPECT_EQ(blocks, 4800U / 64U + 1);  // the last frame, the ramp's second breakpoint, starts a step
}

// What the hostile plug-in in its gain mode makes of `in` (interleaved stereo) when every frame
// gets the value of the line through `gain`'s breakpoints at the first frame of its step: steps
// start at every block and every breakpoint in `splits` and last at most 64 frames.
std::vector<float> gained(const std::vector<float>& in, const std::vector<std::pair<std::int64_t, float>>& gain,
                          const std::vector<std::int64_t>& splits, std::int64_t block) {
    std::vector<float> out(in.size());
    for (std::int64_t frame = 0; frame < static_cast<std::int64_t>(in.size() / 2); ++frame) {
        std::int64_t start = frame / block * block;
        for (const std::int64_t split : splits) {
            start = split <= frame ? std::max(start, split) : start;
        }
        start += (frame - start) / 64 * 64;
        std::size_t k = 0;  // the breakpoints up to the step's start
        while (k < gain.size() && gain[k].first <= start) {
            ++k;
        }
        double value = gain[k == 0 ? 0 : k - 1].second;
        if (k > 0 && k < gain.size()) {
            const auto [from, to] = std::pair(gain[k - 1], gain[k]);
            value = from.second == to.second ? from.second
                                             : from.second + (static_cast<double>(to.second) - from.second) *
                                                                 (static_cast<double>(start - from.first) /
                                                                  static_cast<double>(to.first - from.first));
        }
        const auto g = static_cast<float>(value);
        for (std::size_t c = 0; c < 2; ++c) {
            out[2 * frame + c] = static_cast<float>(static_cast<double>(in[2 * frame + c]) * g);
        }
    }
    return out;
}

// Automation files move parameters frame by frame; a ramp is the file of its two breakpoints.
TEST_F(ToolTest, AutomationWritesEachStepTheLinesValueAtItsFirstFrameAndARampIsItsTwoPointFile) {
    struct Case {
        const char* arguments;
        const char* file;  // none: no automation file
        std::vector<std::pair<std::int64_t, float>> gain;
        std::vector<std::int64_t> splits;  // every parameter's breakpoints
        std::int64_t block;
    };
    // 0.03001042 s is frame 1440.5002, rounded up; two Gain breakpoints at 0.05 s make a jump;
    // Other's at 3000 splits the steps too. The ramp's last breakpoint is at 4799/48000 s.
    const std::string moves =
        "time,parameter,value\n# by hand\n\n0.01,Gain,0.2\r\n 0.03001042 , Gain , 1\n"
        "0.05,Gain,0.5\n0.05,Other,0\n0.05,Gain,0\n0.0625,Other,1\n0.08,Gain,0.75\n";
    const std::string ramp = "time,parameter,value\n0,Gain,0.1\n0.09997916666666667,Gain,0.9\n";
    const Case cases[] = {
        {"--block 512 --set Third=0.5",
         moves.c_str(),
         {{480, 0.2F}, {1441, 1}, {2400, 0.5F}, {2400, 0}, {3840, 0.75F}},
         {480, 1441, 2400, 3000, 3840},
         512},
        {"--block 100 --ramp Gain=0.1:0.9", nullptr, {{0, 0.1F}, {4799, 0.9F}}, {4799}, 100},
        {"--block 100", ramp.c_str(), {{0, 0.1F}, {4799, 0.9F}}, {4799}, 100},
    };
    const std::vector<float> in = readAudio(dir / "in.wav");
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.arguments);
        if (c.file != nullptr) {
            writeFile(dir / "a.csv", c.file);
        }
        const ToolRun result =
            run("gain,titles:Gain/Other/Third", "render ./plug.so -i in.wav -o " + std::to_string(n) + ".wav " +
                                                    c.arguments + (c.file != nullptr ? " --automation a.csv" : ""));
        ASSERT_EQ(result.status, 0) << result.err;
        const std::vector<float> out = readAudio(dir / (std::to_string(n) + ".wav"));
        const std::vector<float> expected = gained(in, c.gain, c.splits, c.block);
        ASSERT_EQ(out.size(), expected.size());
        const auto wrong = std::mismatch(out.begin(), out.end(), expected.begin());
        EXPECT_TRUE(wrong.first == out.end()) << "frame " << (wrong.first - out.begin()) / 2 << ": " << *wrong.first
                                              << " where " << *wrong.second << " was due";
    }
    EXPECT_TRUE(readFile(dir / "1.wav") == readFile(dir / "2.wav")) << "the ramp and its file differ";
}

// Every refusal of an automation file is one line naming the file and line, exit 2, before
// any file is written; what needs the plug-in's titles is refused by its process the same way.
TEST_F(ToolTest, AnAutomationFileThatCannotApplyIsRefusedWithItsLineAndNothingIsWritten) {
    const std::pair<std::string, std::string> cases[] = {
        {"time,parameter,value\n0,Gain,0\n0.1,Gain,1.5\n", "a.csv:3: value 1.5 is outside 0..1"},
        {"# made by hand\n\ntime;parameter;value\n", "a.csv:3: the header is 'time;parameter;value', not time,"},
        {"", "a.csv:1: no header line time,parameter,value"},
        {"time,parameter,value\n0.2,Gain,0\n0.3,Other,0\n\n0.1,Gain,1\n",
         "a.csv:5: time 0.1 of 'Gain' goes back: line 2"},
        {"time,parameter,value\n-1,Gain,0\n", "a.csv:2: time '-1' is not a number of seconds >= 0"},
        {"time,parameter,value\n1e400,Gain,0\n", "a.csv:2: time '1e400' is not a finite number of seconds"},
        {"time,parameter,value\n0,Gain\n", "a.csv:2: '0,Gain' is not time,parameter,value"},
        {"time,parameter,value\n0, ,1\n", "a.csv:2: no parameter is named"},
        {"time,parameter,value\n0,Gain,1,0.5\n", "a.csv:2: the plug-in has no parameter titled 'Gain,1'"},
        {"time,parameter,value\n0,Gain,0x1\n", "a.csv:2: value '0x1' is not a number"},
        // A name's control characters reach the message escaped.
        {"time,parameter,value\n0,Vol\x1b[2Jume,1\n", "a.csv:2: the plug-in has no parameter titled 'Vol\\x1b[2Jume'"},
        {"time,parameter,value\n0,V\xc2\x9b"
         "2Jo\x9b"
         "2Jl,1\n",
         "titled 'V\\xc2\\x9b2Jo\\x9b2Jl'"},
        {"time,parameter,value\n0,Gain," + std::string(5000, 'x') + "\n",
         "a.csv:2: value '" + std::string(80, 'x') + "\xe2\x80\xa6' is not a number"},
        {" --automation e\x1b]0;\x07\xc2\x9b.csv", "the automation file 'e\\x1b]0;\\x07\\xc2\\x9b.csv' does not"},
        {"time,parameter,value\n0,Other,0\n0,#1,1\n", "a.csv:3: '#1' names parameter #1, which an earlier line"},
        {"time,parameter,value\n0,Gain,1\n --set Gain=1", "a.csv:2: 'Gain' is also given by --set Gain=1"},
        {"time,parameter,value\n0,gain,1\n --ramp #0=0:1", "a.csv:2: 'gain' names parameter #0, which --set or --ramp"},
        {" --automation /dev/null", "the automation file '/dev/null' is not a regular file"},
    };
    for (const auto& [text, words] : cases) {
        SCOPED_TRACE(words);
        // What follows the file's text is more of the command line.
        const std::size_t options = std::min(text.find(" --"), text.size());
        writeFile(dir / "a.csv", text.substr(0, options));
        const std::string named = contains(text, "--automation") ? "" : " --automation a.csv";
        const Snapshot before = snapshot(dir);
        const ToolRun result =
            run("titles:Gain/Other", "render ./plug.so -i in.wav -o out.wav" + named + text.substr(options));
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_EQ(lineCount(result.err), 1) << result.err;
        EXPECT_TRUE(contains(result.err, words)) << result.err;
        EXPECT_EQ(changedFiles(before, snapshot(dir)), "");
    }
}

TEST_F(ToolTest, APathNeverReachesGnuplotsScript) {
    writeFile(dir / "thesis.txt", "a user's thesis");
    const Snapshot before = snapshot(dir);
    const char* names[] = {"a\nset output 'thesis.txt'\nplot 1\nx.png", "b\nset output \"thesis.txt\"\n.svg",
                           "-dash.pdf", "c\\'; set output 'thesis.txt' #.png"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        Launch plot = hostile("", "render ./plug.so -i in.wav -o out.wav --plot");
        plot.words.push_back(std::string("./") + name);
        const ToolRun result = run(plot);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(pictureFileProblem((dir / name).string(), pictureFormatFor(name)), "");
        // Every name sorts before out.wav: the picture and the audio changed, nothing else did.
        EXPECT_EQ(changedFiles(before, snapshot(dir)), " " + printable(name) + " out.wav");
        EXPECT_TRUE(contains(result.out, "Plotted the waveforms"));
        EXPECT_EQ(lineCount(result.out), 3) << "names are printed escaped, one line each: " << result.out;
        fs::remove(dir / name);
    }
    EXPECT_EQ(pictureProblem("\x89PNG\r\n\x1a\n cut", PictureFormat::png),
              "the PNG picture ends before its closing IEND chunk");
    EXPECT_NE(pictureProblem("<svg>", PictureFormat::svg), "");
    EXPECT_NE(pictureProblem("%PDF-1.5 no end", PictureFormat::pdf), "");
    EXPECT_EQ(pictureProblem("%PDF-1.5 ...\n%%EOF\n", PictureFormat::pdf), "");
}

TEST_F(ToolTest, AFullDiskWhileWritingLeavesEveryTargetAsItWas) {
    const fs::path small = dir / "small";
    fs::create_directory(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=128k") != 0) {
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    }
    writeFile(small / "picture.png", "an earlier picture");
    writeFile(small / "audio.wav", "an earlier render");
    {
        std::ofstream filler(small / "filler", std::ios::binary);
        const std::string block(4096, 'F');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {}
    }
    const Snapshot before = snapshot(dir);
    for (const char* arguments :
         {"-o out.wav --plot small/picture.png", "-o small/audio.wav --plot new.png", "-o small/audio.wav"}) {
        SCOPED_TRACE(arguments);
        const ToolRun result = run("", std::string("render ./plug.so -i in.wav ") + arguments);
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(contains(result.err, "No space left on device")) << result.err;
        EXPECT_EQ(changedFiles(before, snapshot(dir)), "") << "each target, on the full disk or not, as it was";
    }
    umount2(small.c_str(), MNT_DETACH);
}

// The user changing where the output goes while the plug-in runs (held in its second block):
// refused in one line saying what happened, nothing told as rendered, no temporary file left.
TEST_F(ToolTest, ATargetChangedDuringTheRenderIsRefusedAndToldPlainly) {
    struct Case {
        const char* output;
        std::function<void()> change;
        const char* words;
    };
    fs::create_directory(dir / "sub");
    const Case cases[] = {
        {"out.wav",
         [this] {
             fs::remove(dir / "out.wav");
             fs::create_directory(dir / "out.wav");
         },
         "'out.wav' is no longer a regular file"},
        {"sub/out.wav", [this] { fs::rename(dir / "sub", dir / "moved"); },
         "'sub/out.wav' was not written: its folder '"},
    };
    const fs::path go = mark().string() + ".go";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        fs::remove(mark());
        fs::remove(go);
        Started held(hostile(marked("hold:" + go.string()),
                             std::string("render ./plug.so -i in.wav --block 512 -o ") + c.output));
        ASSERT_TRUE(reached(1)) << "the render never reached its second block";
        c.change();
        writeFile(go, "");
        const ToolRun result = held.finish();
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_TRUE(contains(result.err, c.words)) << result.err;
        EXPECT_EQ(lineCount(result.err), 1) << result.err;
        EXPECT_EQ(result.out, "") << "told as rendered";
        EXPECT_EQ(temporaryFilesIn(dir), "");
    }
}

// What the plug-in does to its process reaches none of the tool's files: it may move the
// working folder, or write into every file open in its process, which holds none of them.
TEST_F(ToolTest, APluginThatChangesItsProcessCannotReachTheFiles) {
    fs::create_directory(dir / "moved");
    const ToolRun result =
        run("chdir:" + (dir / "moved").string(), "render ./plug.so -i in.wav -o rel.wav --plot rel.svg");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readAudio(dir / "rel.wav").size(), 2U * 4800U);
    EXPECT_EQ(pictureFileProblem((dir / "rel.svg").string(), PictureFormat::svg), "");
    EXPECT_TRUE(fs::is_empty(dir / "moved")) << temporaryFilesIn(dir / "moved");

    const std::string input = readFile(dir / "in.wav");
    // Its files, and the memory it shares with the tool (where lost wakes must not hold either side).
    for (const char* scribbling : {"scribble-descriptors", "scribble-shared"}) {
        SCOPED_TRACE(scribbling);
        const ToolRun scribbled = run(scribbling, "render ./plug.so -i in.wav -o exact.wav --block 64");
        ASSERT_EQ(scribbled.status, 0) << scribbled.err;
        EXPECT_TRUE(readAudio(dir / "exact.wav") == readAudio(dir / "in.wav")) << "the passed-through audio changed";
        EXPECT_TRUE(readFile(dir / "in.wav") == input) << "the input changed";
    }
}

TEST_F(ToolTest, ReadOnlyAndOtherUsersFilesAreRefusedAndOwnersAndModesKept) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root: files of another user, and the tool run as an ordinary user";
    }
    // As root: another user's private file keeps its owner, group and mode.
    writeFile(dir / "theirs.wav", "their earlier render");
    ASSERT_EQ(chown((dir / "theirs.wav").c_str(), 4321, 4322), 0);
    fs::permissions(dir / "theirs.wav", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The temporary file of a private target is private while the render runs: looked at while
    // the plug-in holds its second block until the test is done looking.
    const fs::path looked = mark().string() + ".looked";
    Started slow(hostile(marked("hold:" + looked.string()), "render ./plug.so -i in.wav -o theirs.wav --block 512"));
    ASSERT_TRUE(reached(1)) << "the render never reached its second block";
    const std::string temporary = temporaryFilesIn(dir);
    ASSERT_NE(temporary, "") << "no temporary file while the render runs";
    struct stat info {};
    ASSERT_EQ(stat((dir / temporary.substr(1)).c_str(), &info), 0) << temporary;
    EXPECT_EQ(info.st_mode & 07777, 0600U) << temporary << " has mode " << std::oct << (info.st_mode & 07777);
    writeFile(looked, "");
    const ToolRun result = slow.finish();
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(stat((dir / "theirs.wav").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4321U);
    EXPECT_EQ(info.st_gid, 4322U);
    EXPECT_EQ(info.st_mode & 07777, 0640U);
    EXPECT_EQ(readAudio(dir / "theirs.wav").size(), 2U * 4800U);

    // As an ordinary user: what the shell's `>` refuses is refused, and left as it was.
    fs::create_directory(dir / "mine");
    ASSERT_EQ(chown((dir / "mine").c_str(), 65534, 65534), 0);
    writeFile(dir / "mine" / "read-only.wav", "read-only");
    ASSERT_EQ(chown((dir / "mine" / "read-only.wav").c_str(), 65534, 65534), 0);
    fs::permissions(dir / "mine" / "read-only.wav", fs::perms::owner_read | fs::perms::group_read);
    writeFile(dir / "mine" / "roots.wav", "root's");
    writeFile(dir / "open.wav", "writable by all, in a folder that is not");
    fs::permissions(dir / "open.wav", fs::perms::all);
    const Snapshot before = snapshot(dir);
    const auto asNobody = [this](const std::string& target) {
        Launch launch = hostile("", "render ./plug.so -i in.wav -o " + target);
        launch.user = 65534;
        return run(launch);
    };
    for (const char* target : {"mine/read-only.wav", "mine/roots.wav", "open.wav"}) {
        SCOPED_TRACE(target);
        const ToolRun result = asNobody(target);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_TRUE(contains(result.err, "cannot write")) << result.err;
        EXPECT_EQ(changedFiles(before, snapshot(dir)), "");
    }
    const ToolRun allowed = asNobody("mine/new.wav");
    EXPECT_EQ(allowed.status, 0) << allowed.err;
    ASSERT_EQ(stat((dir / "mine" / "new.wav").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534U);
}

// The extended attributes of a replaced file (trusted.* as root, user.*) are kept.
TEST_F(ToolTest, ExtendedAttributesOfAReplacedFileAreKept) {
    std::vector<std::string> kept;
    for (const char* name : {"trusted.quorvel-test", "user.quorvel-test"}) {
        if (setxattr((dir / "out.wav").c_str(), name, "kept", 4, 0) == 0) {
            kept.emplace_back(name);
        }
    }
    if (kept.empty()) {
        GTEST_SKIP() << "this file system takes neither trusted.* nor user.* attributes: " << std::strerror(errno);
    }
    ASSERT_EQ(run("", "render ./plug.so -i in.wav -o out.wav").status, 0);
    for (const std::string& name : kept) {
        char value[8] = {};
        EXPECT_EQ(getxattr((dir / "out.wav").c_str(), name.c_str(), value, sizeof value), 4) << name;
        EXPECT_STREQ(value, "kept") << name;
    }
}

TEST_F(ToolTest, LinksStayLinksDanglingOnesIncluded) {
    fs::create_directory(dir / "elsewhere");
    fs::create_symlink("elsewhere/made.wav", dir / "dangling.wav");
    writeFile(dir / "elsewhere" / "linked.png", "an earlier picture");
    fs::create_symlink(dir / "elsewhere" / "linked.png", dir / "link.png");
    writeFile(dir / "elsewhere" / "first.wav", "first name");
    fs::create_hard_link(dir / "elsewhere" / "first.wav", dir / "second.wav");
    const ToolRun result = run("", "render ./plug.so -i in.wav -o dangling.wav --plot link.png");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.wav"));
    EXPECT_EQ(readAudio(dir / "elsewhere" / "made.wav").size(), 2U * 4800U);
    EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
    EXPECT_EQ(pictureFileProblem((dir / "elsewhere" / "linked.png").string(), PictureFormat::png), "");
    // A hard link's other name keeps the earlier bytes: only the named file is replaced.
    ASSERT_EQ(run("", "render ./plug.so -i in.wav -o second.wav").status, 0);
    EXPECT_EQ(readFile(dir / "elsewhere" / "first.wav"), "first name");
    EXPECT_EQ(readAudio(dir / "second.wav").size(), 2U * 4800U);
    EXPECT_EQ(temporaryFilesIn(dir), "");
}

TEST_F(ToolTest, SeveralOutputsAreCommittedTogetherOrNotAtAll) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root: folders and files of an ordinary user";
    }
    const fs::path audio = dir / "a" / "audio.wav";
    const fs::path picture = dir / "b" / "picture.png";
    for (const auto& [file, bytes] : {std::pair{audio, "old audio"}, {picture, "old picture"}}) {
        fs::create_directory(file.parent_path());
        writeFile(file, bytes);
        ASSERT_EQ(chown(file.parent_path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    }
    const auto before = snapshot(dir / "a");
    // In a child run as an ordinary user: the second output's rename fails (its folder is made
    // read-only after the check), so the first, already in place, must be put back; then a
    // second output whose check fails replaces nothing.
    const auto addBoth = [&](OutputSet& outputs) {
        writeFile(outputs.temporaryPath(outputs.add(audio.string(), "the output")), "new");
        writeFile(outputs.temporaryPath(outputs.add(picture.string(), "the plot")), "new");
    };
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(10);
        }
        {
            OutputSet outputs;
            addBoth(outputs);
            fs::permissions(dir / "b", fs::perms::owner_read | fs::perms::owner_exec);
            try {
                outputs.commit();
                _exit(11);
            } catch (const HostError&) {}
            // Writable again, so that the temporary file there can be removed.
            fs::permissions(dir / "b", fs::perms::owner_all);
        }
        try {
            OutputSet outputs;
            addBoth(outputs);
            outputs.commit({{}, [](const std::string&) { return std::string("cut short"); }});
            _exit(12);
        } catch (const HostError&) {}
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readFile(audio), "old audio");
    EXPECT_EQ(readFile(picture), "old picture");
    EXPECT_EQ(changedFiles(before, snapshot(dir / "a")), "");
    EXPECT_EQ(temporaryFilesIn(dir), "");
}

TEST_F(ToolTest, AnInterruptedPlotLeavesNoTemporaryFileAndNoProcess) {
    fs::create_directory(dir / "tmp");
    fs::create_directory(dir / "bin");
    writeFile(dir / "picture.png", "an earlier picture");
    // A gnuplot of the test's, first on the path, tells its process id and then stays, so that
    // the signal lands while the tool waits for the picture. The signal goes to the tool alone:
    // gnuplot's end is the tool's doing.
    const fs::path drawing = dir.parent_path() / (dir.filename().string() + ".gnuplot");
    fs::remove(drawing);
    writeFile(dir / "bin" / "gnuplot", "#!/bin/sh\necho $$ >'" + drawing.string() + "'\nexec sleep 600\n");
    fs::permissions(dir / "bin" / "gnuplot", fs::perms::owner_all);
    const Snapshot before = snapshot(dir);
    Launch launch = hostile("", "render ./plug.so -i in.wav -o out.wav --plot picture.png");
    launch.environment.insert(launch.environment.end(), {{"TMPDIR", (dir / "tmp").string()},
                                                         {"PATH", (dir / "bin").string() + ":" + std::getenv("PATH")}});
    launch.bound = std::chrono::seconds(30);  // gnuplot would stay for 600: only the tool can end it
    Started render(launch);
    ASSERT_TRUE(waitUntil([&] { return lineCount(readFile(drawing)) == 1; })) << "gnuplot never started";
    const pid_t gnuplot = static_cast<pid_t>(std::stol(readFile(drawing)));
    render.signal(SIGTERM);
    const ToolRun result = render.finish();
    EXPECT_FALSE(result.overran) << "the tool waited for gnuplot instead of ending it";
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err, "quorvel-host render: interrupted by SIGTERM\n");
    EXPECT_EQ(changedFiles(before, snapshot(dir)), "") << "a file changed, or a temporary file was left";
    EXPECT_TRUE(groupEnded(render.pid())) << "a process of the tool is left";
    EXPECT_TRUE(waitUntil([gnuplot] { return kill(gnuplot, 0) != 0 && errno == ESRCH; }, std::chrono::seconds(10)))
        << "gnuplot is left";
}

// A settings file saved with --set and loaded again saves the same bytes, for a plug-in of
// parameters and for one that keeps its state in chunks; bench takes it, and a render with it
// writes the bytes of a render with the same --set. A file the plug-in cannot take is refused
// in one line, exit 2, the output as it was.
TEST_F(ToolTest, SettingsFilesLoadAsSavedAndWhatCannotLoadIsRefused) {
    for (const auto& [bytes, text] : std::vector<std::pair<std::string, std::string>>{
             {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"\xff\x01q", "/wFx"}}) {
        EXPECT_EQ(base64Encode({bytes.begin(), bytes.end()}), text);
        EXPECT_EQ(base64Decode(text), std::vector<std::uint8_t>(bytes.begin(), bytes.end())) << text;
    }
    for (const char* bad : {"Zg=", "Z===", "Zg=a", "Zm 8"}) {
        EXPECT_FALSE(base64Decode(bad)) << bad;
    }
    const std::string quorvel = QUORVEL_FILE, chunks = UNUSUAL_TOGGLES_FILE;
    for (const std::string& plugin : {quorvel, chunks}) {
        SCOPED_TRACE(plugin);
        const std::string set = plugin == quorvel ? "--set LAmp=0.1 --set Tavenor=0.3" : "--set Gain=0.4";
        ASSERT_EQ(run("", "settings " + plugin + " -o a.json " + set).status, 0);
        const ToolRun again = run("", "settings " + plugin + " -o b.json --settings a.json");
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.err, "");
        EXPECT_EQ(readFile(dir / "b.json"), readFile(dir / "a.json"));
        EXPECT_EQ(contains(readFile(dir / "a.json"), "\"chunk\": \""), plugin == chunks);
    }
    ASSERT_EQ(run("", "settings " + quorvel + " -o a.json --set LAmp=0.1 --set Tavenor=0.3").status, 0);
    EXPECT_TRUE(contains(readFile(dir / "a.json"), R"("title": "Tavenor", "value": 0.3, "text": "30%")"));
    EXPECT_EQ(run("", "bench " + quorvel + " --seconds 0.05 --settings a.json").status, 0);
    ASSERT_EQ(run("", "render " + quorvel + " -o set.wav --set LAmp=0.1 --set Tavenor=0.3").status, 0);
    ASSERT_EQ(run("", "render " + quorvel + " -o loaded.wav --settings a.json").status, 0);
    ASSERT_EQ(run("", "render " + quorvel + " -o default.wav").status, 0);
    // A device is no settings file (/dev/zero would be read without end): refused before reading.
    const ToolRun device = run("", "render " + quorvel + " -o default.wav --settings /dev/null");
    EXPECT_EQ(device.status, 2);
    EXPECT_TRUE(contains(device.err, "'/dev/null' is not a regular file")) << device.err;
    EXPECT_TRUE(readFile(dir / "loaded.wav") == readFile(dir / "set.wav")) << "a render with the file differs";
    EXPECT_FALSE(readFile(dir / "loaded.wav") == readFile(dir / "default.wav")) << "the settings changed nothing";
    const std::string saved = readFile(dir / "a.json");
    struct Case {
        const char* from;
        const char* to;
        int status;
        const char* words;
    };
    const Case cases[] = {
        {"\"value\": 1417047666", "\"value\": 1299082604", 2,
         "'c.json' holds the settings of another plug-in ('Mnml', 1299082604), not of this one ('Tvnr', 1417047666)"},
        {"\"value\": 0.3,", "\"value\": 1.5,", 2, "'c.json': parameters[0].value is 1.5, outside 0..1"},
        {"\"value\": 0.3,", "\"value\": -1e400,", 2, "'c.json': parameters[0].value is a number out of range"},
        {"\"title\": \"LAmp\"", "\"title\": \"Tavenor\"", 2,
         "'c.json': parameters[2] names the parameter 'Tavenor' that parameters[0] named already"},
        {"\"title\": \"LAmp\"", "\"title\": \"LAmplitude\"", 2, "parameters[2].title 'LAmplitude' is not a parameter"},
        {"\"LDur\"", nullptr, 2, "'c.json': not valid JSON at line 11, column 27"},  // cut short there
        {"\"LDur\"", "LDur", 2, "'c.json': not valid JSON at line 11, column 27"},
        {"\"index\": 0, \"title\": \"Tavenor\"", "\"index\": 0, \"title\": 7", 2, "parameters[0].title is not a text"},
        {"\"version\": 1", "\"version\": 0", 0, "note: 'c.json' was saved from version 0, this is 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        std::string edited = saved;
        ASSERT_NE(edited.find(c.from), std::string::npos);
        edited = c.to == nullptr ? edited.substr(0, edited.find(c.from))
                                 : edited.replace(edited.find(c.from), std::string(c.from).size(), c.to);
        writeFile(dir / "c.json", edited);
        writeFile(dir / "out.json", "earlier");
        const Snapshot before = snapshot(dir);
        const ToolRun result = run("", "settings " + quorvel + " -o out.json --settings c.json");
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(lineCount(result.err), 1) << result.err;
        EXPECT_TRUE(contains(result.err, c.words)) << result.err;
        EXPECT_EQ(changedFiles(before, snapshot(dir)), c.status == 0 ? " out.json" : "");
    }
}

// validate --settings: the processing checks process with the settings (a plug-in that fails
// only at them fails those checks, and only those), another plug-in's file is refused before
// any check, and a chunk longer than a command line may carry is taken.
TEST_F(ToolTest, ValidateProcessesWithTheSettingsGiven) {
    const char* faulty = "nan-below:0.5";
    ASSERT_EQ(run(faulty, "settings ./plug.so -o low.json --set Gain=0.25").status, 0);
    const std::string checks = " --only param-texts,silence,rate-changes --seed 1";
    const ToolRun defaults = run(faulty, "validate ./plug.so" + checks);
    EXPECT_EQ(defaults.status, 0) << defaults.out;
    const ToolRun low = run(faulty, "validate ./plug.so --settings low.json" + checks);
    EXPECT_EQ(low.status, 1) << low.out;
    for (const char* row : {"param-texts        pass", "silence            FAIL", "rate-changes       FAIL",
                            "processing with the settings 'low.json'"}) {
        EXPECT_TRUE(contains(low.out, row)) << row << " in\n" << low.out;
    }
    const ToolRun other = run("", "validate " QUORVEL_FILE " --settings low.json --only silence");
    EXPECT_EQ(other.status, 2) << other.err;
    EXPECT_EQ(lineCount(other.err), 1) << other.err;
    EXPECT_TRUE(contains(other.err, "holds the settings of another plug-in")) << other.err;
    EXPECT_EQ(other.out, "");
    // A chunk far longer than a command line may carry (the plug-in reads what it knows of it).
    const std::string chunks = UNUSUAL_TOGGLES_FILE;
    ASSERT_EQ(run("", "settings " + chunks + " -o big.json --set Gain=0.4").status, 0);
    std::string big = readFile(dir / "big.json");
    const std::size_t start = big.find("\"chunk\": \"") + 10;
    const std::optional<std::vector<std::uint8_t>> chunk =
        base64Decode(big.substr(start, big.find('"', start) - start));
    ASSERT_TRUE(chunk);
    std::vector<std::uint8_t> longer = *chunk;
    longer.resize(longer.size() + 300000, ' ');
    big.replace(start, big.find('"', start) - start, base64Encode(longer));
    writeFile(dir / "big.json", big);
    const ToolRun bigRun = run("", "validate " + chunks + " --settings big.json --only process-32 --seed 1");
    EXPECT_EQ(bigRun.status, 0) << bigRun.out << bigRun.err;
}

// On real plug-ins of two frameworks, each render feature writes the bytes of the same render
// made another way: a saved settings file, and an automation file of one constant breakpoint,
// as --set; a ramp as its two-breakpoint file. Blocks of 64 frames, the longest automation
// step, so that every way processes the same blocks.
TEST_F(ToolTest, RenderFeaturesOnRealPluginsOfTwoFrameworksMatchTheSameRenderMadeAnotherWay) {
    if (!isolationSurvivesCrashes()) {
        GTEST_SKIP() << "under ThreadSanitizer the third-party plug-ins' threads run in the instrumented tool";
    }
    struct RealPlugin {
        const char* package;
        const char* file;
        const char* set;   // NAME=VALUE
        const char* ramp;  // NAME=FROM:TO
    };
    // StereoEncoder glides into an orientation restored from a chunk and takes one set as a
    // parameter at once; its normalisation is taken at once either way.
    const RealPlugin plugins[] = {
        {"zam-plugins", "/usr/lib/vst/ZamTube-vst.so", "Tube Drive=0.6", "Treble=0.1:0.9"},
        {"iem-plugin-suite-vst", "/usr/lib/x86_64-linux-gnu/iem-plugin-suite/vst/libStereoEncoder.so",
         "Normalization=0", "Elevation Angle=0.2:0.9"},
    };
    int tried = 0;
    for (const RealPlugin& plugin : plugins) {
        SCOPED_TRACE(plugin.file);
        if (!fs::exists(plugin.file)) {
            std::cout << "[  SKIPPED ] " << plugin.package << " is not installed (scripts/install-deps installs it)\n";
            continue;
        }
        const ToolRun info = run(tool(dir, {"info", plugin.file}));
        if (info.status != 0) {  // a 32-bit build
            std::cout << "[  SKIPPED ] this build cannot load " << plugin.package << ": " << info.err << "\n";
            continue;
        }
        ++tried;
        const std::string set = plugin.set, ramp = plugin.ramp;
        const std::string setName = set.substr(0, set.find('=')), rampName = ramp.substr(0, ramp.find('='));
        writeFile(dir / "constant.csv", "time,parameter,value\n0," + setName + "," + set.substr(set.find('=') + 1));
        // From the input's first frame to its last, 4799 at 48 kHz.
        writeFile(dir / "ramp.csv", "time,parameter,value\n0," + rampName + "," +
                                        ramp.substr(ramp.find('=') + 1, ramp.find(':') - ramp.find('=') - 1) +
                                        "\n0.09997916666666667," + rampName + "," + ramp.substr(ramp.find(':') + 1));
        const auto render = [&](const std::string& output, std::vector<std::string> words) {
            words.insert(words.begin(), {"render", plugin.file, "-i", "in.wav", "--block", "64", "-o", output});
            const ToolRun result = run(tool(dir, words));
            EXPECT_EQ(result.status, 0) << output << ": " << result.err;
            return readFile(dir / output);
        };
        const ToolRun saved = run(tool(dir, {"settings", plugin.file, "--set", set, "-o", "s.json"}));
        ASSERT_EQ(saved.status, 0) << saved.err;
        const std::string byDefault = render("default.wav", {});
        const std::string bySet = render("set.wav", {"--set", set});
        EXPECT_FALSE(bySet == byDefault) << "--set changed nothing";
        EXPECT_TRUE(render("loaded.wav", {"--settings", "s.json"}) == bySet) << "the settings file renders otherwise";
        EXPECT_TRUE(render("constant.wav", {"--automation", "constant.csv"}) == bySet)
            << "the constant automation renders otherwise";
        const std::string byRamp = render("ramp.wav", {"--ramp", plugin.ramp});
        EXPECT_FALSE(byRamp == byDefault) << "--ramp changed nothing";
        EXPECT_TRUE(render("ramped.wav", {"--automation", "ramp.csv"}) == byRamp) << "the ramp and its file differ";
    }
    if (tried == 0) {
        GTEST_SKIP() << "neither zam-plugins nor iem-plugin-suite-vst can be tried here";
    }
}

}  // namespace
