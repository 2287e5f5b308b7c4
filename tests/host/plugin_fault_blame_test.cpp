// quorvel-host against a plug-in that misbehaves where the tool cannot see it coming (in its
// library's initialiser or finaliser, by throwing, by being slow) and against a user who
// interrupts it: each is blamed on the right party, in one line, with exit status 1, and
// every file stays as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "host/supervision/isolation.h"
#include "tests/host/tool_kit.h"

using namespace quorvel::test;

namespace {

class PluginFaultBlameTest : public testing::Test, protected HostileFolder {
protected:
    void SetUp() override {
        prepare("quorvel-fault-blame-test", testing::UnitTest::GetInstance()->current_test_info()->name(),
                HOSTILE_FILE);
    }
};

TEST_F(PluginFaultBlameTest, FaultsInTheLibrarysInitialiserAndFinaliserAreThePluginsAndFailTheRun) {
    const auto before = snapshot(dir);
    for (const std::string misdeed : {"crash", "exit3", "abort", "hang"}) {
        for (const std::string when : {"load", "unload"}) {
            const std::string hostile = misdeed + "@" + when;
            const std::string where = when == "load" ? "the library's initialisers" : "the library's finalisers";
            SCOPED_TRACE(hostile);
            const ToolRun render = run(hostile, "render ./plug.so -i in.wav -o out.wav --timeout 1");
            EXPECT_EQ(render.status, 1) << render.err;
            EXPECT_EQ(lineCount(render.err), 1) << render.err;
            EXPECT_TRUE(contains(render.err, "quorvel-host render: the plug-in ")) << render.err;
            EXPECT_TRUE(contains(render.err, " at " + where)) << render.err;
            EXPECT_EQ(changedFiles(before, snapshot(dir)), "") << "a file changed, or a temporary file was left";

            // validate: the load check fails, whatever the library does to its process, and the
            // exit status and the one JSON report say so.
            const ToolRun validate = run(hostile, "validate --json --timeout 1 --seed 3 ./plug.so");
            EXPECT_EQ(validate.status, 1) << validate.err;
            const nlohmann::json report = nlohmann::json::parse(validate.out, nullptr, false);
            ASSERT_FALSE(report.is_discarded()) << validate.out;
            EXPECT_EQ(report["verdict"], "INVALID");
            EXPECT_EQ(report["checks"][0]["name"], "load");
            EXPECT_EQ(report["checks"][0]["status"], "FAIL");
            EXPECT_TRUE(contains(report["checks"][0]["detail"].get<std::string>(), " at " + where))
                << report["checks"][0]["detail"];
            EXPECT_EQ(report["checks"][1]["status"], "skip");
        }
    }
}

TEST_F(PluginFaultBlameTest, SlowButSteadyCallsAreNoHangAndTheTimeoutIsPerCall) {
    // 64 blocks of 50 ms between two looks at the clock: over 3 s, but no call takes 1 s.
    const ToolRun bench = run("slow:50", "bench ./plug.so --seconds 0.1 --timeout 1");
    EXPECT_EQ(bench.status, 0) << bench.err;
    // One block of 4800 frames, ramped in 75 calls of 40 ms: 3 s in a block, 40 ms a call.
    const ToolRun render =
        run("slow:40", "render ./plug.so -i in.wav -o slow.wav --block 65536 --ramp Gain=0:1 --timeout 1.5");
    EXPECT_EQ(render.status, 0) << render.err;
    EXPECT_TRUE(fs::exists(dir / "slow.wav"));
    // A call that does not return within the timeout still is a hang.
    const ToolRun hung = run("slow:3000", "render ./plug.so -i in.wav -o out.wav --timeout 0.5");
    EXPECT_EQ(hung.status, 1);
    EXPECT_TRUE(contains(hung.err, "the plug-in hung: no answer within 0.5 s at block 0")) << hung.err;
    // A limit shorter than the supervisor's usual look at the clock is still kept: 20 ms
    // calls against 5 ms.
    const ToolRun brief = run("slow:20", "render ./plug.so -i in.wav -o out.wav --timeout 0.005");
    EXPECT_EQ(brief.status, 1);
    EXPECT_TRUE(contains(brief.err, "the plug-in hung: no answer within 0.005 s at block ")) << brief.err;
}

// validate times each plug-in call as the other commands do, never a check as a whole: a
// check of slow but steady calls passes however long it takes, and a call that does not
// return is a hang wherever the check makes it, the entry point and direct record calls too.
TEST_F(PluginFaultBlameTest, ValidateTimesEachPluginCallNotEachCheck) {
    // Open/close cycles for 1.5 s, every request taking 100 ms: each call in time, the check
    // longer than the limit.
    const ToolRun slow = run("slowrequest:100", "validate --json --only open-close --timeout 1 --seed 3 ./plug.so");
    EXPECT_EQ(slow.status, 0) << slow.out << slow.err;
    const nlohmann::json report = nlohmann::json::parse(slow.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << slow.out;
    EXPECT_EQ(report["verdict"], "VALID");
    ASSERT_EQ(report["checks"].size(), 2U);
    EXPECT_EQ(report["checks"][1]["status"], "pass") << report["checks"][1];
    EXPECT_GT(report["checks"][1]["seconds"].get<double>(), 1.0);

    // The record check closes the effect through the record itself. A hang there is the
    // record check's finding, and the other checks still run.
    const ToolRun hung = run("hang@request:1", "validate --only record,open-close --timeout 0.5 --seed 3 ./plug.so");
    EXPECT_EQ(hung.status, 1) << hung.err;
    EXPECT_TRUE(contains(hung.out, "hung: no answer within 0.5 s at request 1")) << hung.out;
    EXPECT_FALSE(contains(hung.out, "no usable record")) << hung.out;
    EXPECT_TRUE(contains(hung.out, "INVALID")) << hung.out;

    // A process call that never returns while another thread goes on writing parameters.
    const ToolRun stuck = run("hang@block:5", "validate --only threaded-params --timeout 0.5 --seed 3 ./plug.so");
    EXPECT_EQ(stuck.status, 1) << stuck.err;
    EXPECT_TRUE(contains(stuck.out, "hung: no answer within 0.5 s at block 5 with writes from another thread"))
        << stuck.out;
}

// The tool's own failure to start its supervised process (here no descriptor is left for
// its pipes) is the tool's error: one line with the system's reason, exit status 1, no
// verdict on a plug-in whose code never ran, and every file as it was.
TEST_F(PluginFaultBlameTest, TheToolFailingToStartItsSupervisedProcessBlamesNoPlugin) {
    if (!quorvel::host::isolationSurvivesCrashes()) {
        GTEST_SKIP() << "this build runs the work in the tool's own process";
    }
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour sanitizer tests whether memory can be read by writing it into a
    // pipe of its own when it checks an object's type; without descriptors it takes every
    // object for a bad one.
    GTEST_SKIP() << "the sanitizers need the descriptors this test withholds";
#endif
    // With the limit L the tool may use descriptors 3 to L-1 beside its standard streams.
    // Each supervised process needs a pipe to report back on (3 and 4), made once the tool has
    // closed what it opened before, and a second one for the plug-in's output (5 and 6), so
    // info and bench need 7 (in the supervised process the loader takes the report's read
    // end's descriptor, 3), and validate too, but 8 where each check starts the tool's program
    // afresh (glibc): the memory its plug-in calls are counted in is shared through a
    // descriptor, made first. Render keeps its output's folder open (3) from before its
    // temporary file is made (4), then opens its input (4) before the pipes (5 to 8), and its
    // output once the pipes' write ends are closed again: render needs 9.
    const std::string pipe =
        "the tool could not start its supervised process: cannot create a pipe: Too many open files";
    const std::string folder = "cannot write 'out.wav': Too many open files";
    struct Row {
        std::string command;
        std::string printed;             // on the standard output of a run that succeeds
        std::array<std::string, 6> err;  // the error line at the limits 4 to 9; empty: it succeeds
    };
#if defined(__GLIBC__)
    const std::string validateAt7 = pipe;
#else
    const std::string validateAt7;
#endif
    const Row rows[] = {
        {"render ./plug.so -i in.wav -o out.wav", "Rendered 4800 frames", {folder, pipe, pipe, pipe, pipe, ""}},
        {"info ./plug.so", "Effect name", {pipe, pipe, pipe, "", "", ""}},
        {"bench ./plug.so --seconds 0.1", "frames/s", {pipe, pipe, pipe, "", "", ""}},
        {"validate --json --seed 3 ./plug.so", "\"verdict\": \"VALID\"", {pipe, pipe, pipe, validateAt7, "", ""}},
        {"validate --seed 3 ./plug.so", ": VALID", {pipe, pipe, pipe, validateAt7, "", ""}},
    };
    const std::string earlier = readFile(dir / "out.wav");
    const auto before = snapshot(dir);
    for (const Row& row : rows) {
        for (const int limit : {4, 5, 6, 7, 8, 9}) {
            SCOPED_TRACE(row.command + " with descriptors below " + std::to_string(limit));
            Launch launch = hostile("", row.command);
            launch.limits = {{RLIMIT_NOFILE, limit}};
            launch.onlyStandardStreams = true;
            const ToolRun result = run(launch);
            const std::string& error = row.err[limit - 4];
            const std::string command = row.command.substr(0, row.command.find(' '));
            if (error.empty()) {
                EXPECT_EQ(result.status, 0) << result.err;
                EXPECT_EQ(result.err, "");
                EXPECT_TRUE(contains(result.out, row.printed)) << result.out;
                EXPECT_EQ(changedFiles(before, snapshot(dir)), command == "render" ? " out.wav" : "");
                if (command == "render") {
                    writeFile(dir / "out.wav", earlier);
                }
                continue;
            }
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, "quorvel-host " + command + ": " + error + "\n");
            EXPECT_EQ(changedFiles(before, snapshot(dir)), "") << "a file changed, or a temporary file was left";
            EXPECT_FALSE(contains(result.out, "VALID")) << result.out;
            EXPECT_FALSE(contains(result.out, "FAIL")) << result.out;
            if (contains(row.command, "--json")) {
                const nlohmann::json report = nlohmann::json::parse(result.out, nullptr, false);
                ASSERT_FALSE(report.is_discarded()) << result.out;
                EXPECT_TRUE(report["verdict"].is_null()) << report["verdict"];
                EXPECT_EQ(report["passed"], false);
                EXPECT_EQ(report["hostError"], error);
            }
        }
    }
}

// Waiting for input is the tool's own time: an input pipe whose writer pauses mid-stream for
// longer than the timeout is no hang of the plug-in.
TEST_F(PluginFaultBlameTest, WaitingForInputIsNeverAHangOfThePlugin) {
    const std::string bytes = readFile(dir / "in.wav");
    ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    bool processing = false;
    std::thread writer([&] {
        sigset_t broken;  // a tool that gave up reading fails the test, not ends it
        sigemptyset(&broken);
        sigaddset(&broken, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &broken, nullptr);
        std::ofstream pipe(dir / "pipe.wav", std::ios::binary);
        pipe.write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
        pipe.flush();
        // Once the plug-in has the last block of the first half (36 blocks of 64 frames), the
        // render needs the second: the pause falls while the tool waits for input.
        processing = reached(36);
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        pipe.write(bytes.data() + bytes.size() / 2, static_cast<std::streamsize>(bytes.size() - bytes.size() / 2));
    });
    const ToolRun render = run(marked(""), "render ./plug.so -i pipe.wav -o piped.wav --block 64 --timeout 1");
    // A tool that never opened its input leaves the writer waiting for a reader: this is one.
    close(open((dir / "pipe.wav").c_str(), O_RDONLY | O_NONBLOCK));
    writer.join();
    EXPECT_TRUE(processing) << "the plug-in processed nothing before the pause";
    ASSERT_EQ(render.status, 0) << render.err;
    EXPECT_EQ(readAudio(dir / "piped.wav").size(), 2U * 4800U);
}

TEST_F(PluginFaultBlameTest, AnExceptionOfThePluginIsToldAsThePluginsOwn) {
    const auto before = snapshot(dir);
    const ToolRun render = run("throw@block:3", "render ./plug.so -i in.wav -o out.wav");
    EXPECT_EQ(render.status, 1);
    EXPECT_EQ(render.err,
              "quorvel-host render: the plug-in threw an exception: \"cannot write 'out.wav': No space left on "
              "device\" at block 3\n");
    EXPECT_EQ(changedFiles(before, snapshot(dir)), "");
    const ToolRun info = run("throw@request:45", "info ./plug.so");
    EXPECT_EQ(info.status, 1);
    EXPECT_TRUE(contains(info.err, "quorvel-host info: the plug-in threw an exception: \"cannot write")) << info.err;
    EXPECT_TRUE(contains(info.err, "at request 45")) << info.err;
}

// Every signal that would end the tool, Ctrl-\ (SIGQUIT) included, is an interruption, sent
// to the tool alone or, as Ctrl-C at a terminal sends SIGINT, to its whole process group, the
// plug-in's process included. The tool tells an interruption, never a crash of the plug-in or
// a failed check, and leaves every file as it was.
TEST_F(PluginFaultBlameTest, EverySignalToTheToolOrItsGroupIsAnInterruptionNeverAFault) {
    const auto before = snapshot(dir);
    // The signal comes as the plug-in enters a block: stuck in the first call, stuck early or
    // deep in the render, in the middle of a render going on (300 blocks of 50 ms), and with
    // the input a pipe whose writer stalls, holding it open, once the plug-in has had all that
    // came (the header and 100 blocks of 16 frames) and the tool waits for more.
    struct Case {
        const char* behaviour;
        long block;
        int signal;
        const char* name;
        bool toGroup;
        bool stalledInput = false;
    };
    const Case cases[] = {
        {"hang@block:2", 2, SIGTERM, "SIGTERM", false},  {"hang@block:2", 2, SIGINT, "SIGINT", false},
        {"hang@block:2", 2, SIGHUP, "SIGHUP", false},    {"hang@block:2", 2, SIGQUIT, "SIGQUIT", false},
        {"hang@block:2", 2, SIGUSR1, "SIGUSR1", false},  {"hang@block:0", 0, SIGINT, "SIGINT", true},
        {"hang@block:150", 150, SIGINT, "SIGINT", true}, {"slow:50", 40, SIGINT, "SIGINT", true},
        {"", 99, SIGINT, "SIGINT", true, true},
    };
    const std::string input = readFile(dir / "in.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.behaviour) + " " + c.name + (c.toGroup ? " to the group" : " to the tool") +
                     (c.stalledInput ? ", the input stalled" : ""));
        fs::remove(mark());
        Launch launch =
            hostile(marked(c.behaviour), std::string("render ./plug.so -i ") + (c.stalledInput ? "-" : "in.wav") +
                                             " -o out.wav --block 16 --timeout 30");
        std::array<int, 2> stalled{-1, -1};
        if (c.stalledInput) {
            ASSERT_EQ(pipe2(stalled.data(), O_CLOEXEC), 0);
            const std::size_t part = input.size() - (4800 - 1600) * 8;  // in.wav is 4,800 frames of 8 bytes
            ASSERT_EQ(write(stalled[1], input.data(), part), static_cast<ssize_t>(part));
            launch.inputDescriptor = stalled[0];
            launch.bound = std::chrono::seconds(30);  // a tool that waits on past the signal fails here
        }
        Started render(launch);
        ASSERT_TRUE(reached(c.block)) << "the plug-in never reached block " << c.block;
        render.signal(c.signal, c.toGroup);
        const ToolRun rendered = render.finish();
        for (const int end : stalled) {
            close(end);
        }
        EXPECT_FALSE(rendered.overran) << "the tool went on past the signal";
        // Ended by the tool itself, with its line and status 1: not killed by the signal.
        EXPECT_EQ(rendered.status, 1) << rendered.err;
        EXPECT_EQ(rendered.err, std::string("quorvel-host render: interrupted by ") + c.name + "\n");
        EXPECT_EQ(changedFiles(before, snapshot(dir)), "");
    }

    // validate: the checks before the one interrupted stand, and none is a failure.
    fs::remove(mark());
    Started validate(hostile(marked("hang@block:0"), "validate --json --timeout 30 --seed 3 ./plug.so"));
    ASSERT_TRUE(reached(0)) << "no check reached the plug-in's processing";
    validate.signal(SIGINT, true);
    const ToolRun validated = validate.finish();
    EXPECT_EQ(validated.status, 1) << validated.err;
    const nlohmann::json report = nlohmann::json::parse(validated.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << validated.out;
    EXPECT_EQ(report["verdict"], "INTERRUPTED");
    EXPECT_EQ(report["interrupted"], "interrupted by SIGINT");
    ASSERT_GE(report["checks"].size(), 2U) << report["checks"];
    EXPECT_EQ(report["checks"][0]["status"], "pass") << report["checks"][0];
    EXPECT_EQ(report["checks"].back()["detail"], "interrupted by SIGINT") << report["checks"].back();
    for (const auto& check : report["checks"]) {
        EXPECT_NE(check["status"], "FAIL") << check;
    }
}

// The tool killed outright while the plug-in is stuck: the plug-in's process, in a process
// group of its own, ends with it.
TEST_F(PluginFaultBlameTest, NoPluginProcessOutlivesTheTool) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);  // the tool's orphans come to this test
    Started tool(hostile(marked("hang@block:2"), "render ./plug.so -i in.wav -o out.wav"));
    ASSERT_TRUE(reached(2)) << "the plug-in never reached its hanging block";
    tool.signal(SIGKILL);
    tool.finish();
    EXPECT_TRUE(descendantsEnded()) << "the plug-in's process outlived the tool";
}

}  // namespace
