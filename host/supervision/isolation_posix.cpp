#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/loader/plugin_call.h"
#include "host/loader/plugin_info.h"
#include "host/supervision/call_watchdog.h"
#include "host/supervision/interruption.h"
#include "host/supervision/isolation.h"
#include "host/supervision/output_capture.h"
#include "host/supervision/tool_shortage.h"

namespace quorvel::host {

namespace {

// ThreadSanitizer cannot start threads in a forked child, and the checks start threads:
// under it the work runs in this process, as on Windows.
#if defined(__SANITIZE_THREAD__)
constexpr bool forkWork = false;
#else
constexpr bool forkWork = true;
#endif

// How often the supervisor looks at the clock and the interruption flag while it waits, at
// the most (a short call limit is looked at more often).
constexpr int pollMilliseconds = 50;

// What the supervisor takes of the plug-in's printing at one look: its memory stays bounded,
// and it keeps looking at the clock while a plug-in prints without end.
constexpr std::size_t printedBytesPerLook = std::size_t{64} * 1024;

// How long the child may take to end once the tool has its answer. Its own end (flushing the
// plug-in's output) can wait on what the plug-in left behind, a thread holding the output's
// lock for ever; past this the child is killed and the answer stands.
constexpr std::chrono::milliseconds endingGrace{2000};
// The same under a launcher, which does its own work as the process ends (valgrind writes the
// end of its report).
constexpr std::chrono::milliseconds launchedEndingGrace{60000};

// The last progress note, written by the work and read by the supervisor. The work writes the
// buffer that is not published and then publishes it, so the published one is whole wherever
// the work stops (a crash in the middle of a note leaves the one before).
class ProgressNote {
public:
    static constexpr std::size_t capacity = 256;

    // Work side, any thread; writers take turns.
    void write(const std::string& note) {
        while (writing_.test_and_set(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
        const std::uint32_t next = published_.load(std::memory_order_relaxed) + 1;
        Buffer& buffer = buffers_[next % 2];
        const std::size_t length = std::min(note.size(), capacity);
        std::memcpy(buffer.text, note.data(), length);
        buffer.length = static_cast<std::uint32_t>(length);
        published_.store(next, std::memory_order_release);
        writing_.clear(std::memory_order_release);
    }
    // Supervisor side, once the work has ended or been stopped (and while it runs, when the
    // note may be one behind). A length the work's process scribbled on is bounded.
    std::string read() const {
        const Buffer& buffer = buffers_[published_.load(std::memory_order_acquire) % 2];
        return {buffer.text, std::min<std::size_t>(buffer.length, capacity)};
    }

private:
    struct Buffer {
        std::uint32_t length = 0;
        char text[capacity] = {};
    };
    std::atomic_flag writing_ = ATOMIC_FLAG_INIT;
    std::atomic<std::uint32_t> published_{0};
    Buffer buffers_[2];
};

// What the supervisor shares with the work's process.
struct SharedProgress {
    PluginCallCounters counters;
    ProgressNote note;
};

// In the work's process: the shared note, null outside one.
ProgressNote* sharedNote = nullptr;

// The child's end of the pipe to the parent; -1 outside a child.
int reportChannel = -1;

// Messages from the child are a tag byte, the text's length (64 bits, the machine's order) and
// the text, which may hold any byte: 'R' the work's answer, 'E' the message of the tool's own
// exception, 'S' the tool's own shortage of memory or threads, 'X' the message of an exception
// that escaped a call into the plug-in, 'T' why the program the unit was to run under could not
// be started. Progress notes go through shared memory.
constexpr std::size_t messageHeaderBytes = 1 + sizeof(std::uint64_t);

void send(char tag, const std::string& text) {
    const auto length = static_cast<std::uint64_t>(text.size());
    std::string message(1, tag);
    message.append(reinterpret_cast<const char*>(&length), sizeof length);
    message += text;
    const char* data = message.data();
    std::size_t left = message.size();
    while (left > 0) {
        const ssize_t written = write(reportChannel, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

// Runs the work and sends its answer or error up the report channel, then ends the process.
[[noreturn]] void answer(const std::function<std::string()>& work) {
    // The plug-in may have restored SIGPIPE's default: a tool that is gone must fail the
    // write, not end this process by a signal that would read as a crash.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        send('R', work());
    } catch (const PluginException& error) {
        send('X', error.what());
    } catch (const std::exception& error) {
        const std::string shortage = toolShortage(error);
        send(shortage.empty() ? 'E' : 'S', shortage.empty() ? error.what() : shortage);
    } catch (...) {
        send('E', "an unexpected error");
    }
    std::fflush(nullptr);
    _exit(0);
}

// ---- The tool's program started again for a unit (Linux) ----------------------------------

// The first argument of such a process's command line, followed by the descriptors of its
// report channel and of the shared call counters and by the unit in hexadecimal (a unit may
// hold zero bytes); the tool's own arguments follow. The usage text does not mention it.
constexpr char workerMarker[] = "--quorvel-worker-process";
constexpr int workerArguments = 4;

// In the tool: its program and command line as main() had them, the program empty where the
// tool's program cannot be started again (the tests' own programs, other systems).
std::string toolProgram;
std::vector<std::string> toolArguments;

// In a started process: what its command line said.
int workerReport = -1;
int workerCounters = -1;
std::string workerUnit;

std::string hexText(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const char byte : bytes) {
        text += digits[static_cast<unsigned char>(byte) >> 4];
        text += digits[static_cast<unsigned char>(byte) & 15];
    }
    return text;
}

std::string hexBytes(const char* text) {
    std::string bytes;
    for (; text[0] != '\0' && text[1] != '\0'; text += 2) {
        const auto value = [](char digit) { return digit <= '9' ? digit - '0' : digit - 'a' + 10; };
        bytes += static_cast<char>(value(text[0]) * 16 + value(text[1]));
    }
    return bytes;
}

// The command line and environment of the tool's program started again for one unit, made
// before the fork, so that the child has only execve() to call.
class Restart {
public:
    Restart(const FreshProcess& fresh, int report, int counters, const std::string& unit) {
        launched_ = !fresh.launcher.empty();
        // By the path the system gave for the running program: /proc/self/exe itself would name
        // valgrind's own program where the tool runs under valgrind.
        program_ = launched_ ? fresh.launcher.front() : toolProgram;
        words_ = fresh.launcher;
        words_.push_back(launched_ ? toolProgram : toolArguments.front());
        words_.insert(words_.end(), {workerMarker, std::to_string(report), std::to_string(counters), hexText(unit)});
        words_.insert(words_.end(), toolArguments.begin() + 1, toolArguments.end());
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string setting = *entry;
            const std::string name = setting.substr(0, setting.find('=') + 1);
            bool replaced = false;
            for (const std::string& chosen : fresh.environment) {
                replaced = replaced || chosen.compare(0, name.size(), name) == 0;
            }
            if (!replaced) {
                environment_.push_back(setting);
            }
        }
        environment_.insert(environment_.end(), fresh.environment.begin(), fresh.environment.end());
        for (std::string& word : words_) {
            argv_.push_back(word.data());
        }
        argv_.push_back(nullptr);
        for (std::string& setting : environment_) {
            envp_.push_back(setting.data());
        }
        envp_.push_back(nullptr);
    }

    // Child. Replaces the process with the started program. When that fails under a launcher,
    // sends why and ends; without one it answers, and the unit runs in this child after all.
    void exec() const {
        execve(program_.c_str(), argv_.data(), envp_.data());
        if (launched_) {
            send('T', "cannot start " + program_ + ": " + std::strerror(errno));
            _exit(127);
        }
    }

private:
    bool launched_ = false;
    std::string program_;
    std::vector<std::string> words_;
    std::vector<std::string> environment_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

// Closes the descriptors from `first` to `last`.
void closeRange(unsigned first, unsigned last) {
    if (first > last) {
        return;
    }
#if defined(__linux__)
    if (close_range(first, last, 0) == 0) {
        return;
    }
#endif
    // Without close_range (kernels before 5.9, other systems): one by one, up to the highest
    // descriptor this process could have been given.
    rlimit limit{};
    const rlim_t most = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                            ? std::min<rlim_t>(limit.rlim_cur, 1U << 20)
                            : 1U << 16;
    for (rlim_t descriptor = first; descriptor <= last && descriptor < most; ++descriptor) {
        close(static_cast<int>(descriptor));
    }
}

// Closes every descriptor above the standard streams but `kept` (ascending).
void closeAllBut(const std::vector<int>& kept) {
    unsigned first = 3;
    for (const int descriptor : kept) {
        if (descriptor >= static_cast<int>(first)) {
            closeRange(first, static_cast<unsigned>(descriptor) - 1);
            first = static_cast<unsigned>(descriptor) + 1;
        }
    }
    closeRange(first, ~0U);
}

// The child's side. It runs in a process group of its own, so that a signal the plug-in
// sends to its group reaches no process of the user's, and it ends when the tool does,
// however the tool ends. It reads nothing of the tool's standard input (a plug-in reading
// it would swallow what the user's script pipes to the commands after the tool) and holds
// no descriptor of the tool's but `kept` (the report channel, and what a restart names on
// its command line); the plug-in's output (its standard output and error stream) goes up
// `outputChannel` for the supervisor to collect or pass on, and the work's answer or error up
// the report channel. With `restart` the work runs in the tool's program
// started again, which keeps all of this but the counters, which it maps from their descriptor.
[[noreturn]] void runChild(const std::function<std::string()>& work, int report, int outputChannel, pid_t parent,
                           SharedProgress& shared, const Restart* restart, const std::vector<int>& kept) {
    setpgid(0, 0);
#if defined(__linux__)
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (getppid() != parent) {
        _exit(1);  // the tool ended before this child could ask to end with it
    }
    defaultInterruptions();
    // Outside the terminal's foreground group: the plug-in's writes to a terminal that stops
    // background writers go through, and its reads of the terminal fail instead of stopping it.
    std::signal(SIGTTOU, SIG_IGN);
    std::signal(SIGTTIN, SIG_IGN);
    dup2(outputChannel, 1);
    dup2(outputChannel, 2);
    close(outputChannel);
    const int nothing = open("/dev/null", O_RDONLY);
    if (nothing < 0) {
        close(0);
    } else if (nothing != 0) {
        dup2(nothing, 0);
        close(nothing);
    }
    closeAllBut(kept);
    reportChannel = report;
    if (restart != nullptr) {
        restart->exec();
    }
    countPluginCallsIn(shared.counters);
    sharedNote = &shared.note;
    answer(work);
}

// Plug-in call counters and the last progress note in memory shared with the child, so that
// the supervisor sees every call start and end, and knows where the work got to, without a
// message (a system call) per call or per block; `inheritable`, in memory that a program the
// child starts can map too, through descriptor().
class SharedCounters {
public:
    explicit SharedCounters(bool inheritable) {
        int flags = MAP_SHARED | MAP_ANONYMOUS;
#if defined(__linux__)
        if (inheritable) {
            descriptor_ = memfd_create("quorvel-plugin-calls", 0);
            if (descriptor_ < 0 || ftruncate(descriptor_, sizeof(SharedProgress)) != 0) {
                return;
            }
            flags = MAP_SHARED;
        }
#else
        (void)inheritable;
#endif
        void* memory = mmap(nullptr, sizeof(SharedProgress), PROT_READ | PROT_WRITE, flags, descriptor_, 0);
        if (memory != MAP_FAILED) {
            shared_ = new (memory) SharedProgress;
        }
    }
    ~SharedCounters() {
        if (shared_ != nullptr) {
            shared_->~SharedProgress();
            munmap(shared_, sizeof(SharedProgress));
        }
        if (descriptor_ >= 0) {
            close(descriptor_);
        }
    }
    SharedCounters(const SharedCounters&) = delete;
    SharedCounters& operator=(const SharedCounters&) = delete;

    // Null when the memory could not be had.
    SharedProgress* get() const {
        return shared_;
    }
    int descriptor() const {
        return descriptor_;
    }

private:
    SharedProgress* shared_ = nullptr;
    int descriptor_ = -1;
};

// Reads what is there without blocking, up to `most` bytes; answers false at end of file or error.
bool readAvailable(int descriptor, std::string& into, std::size_t most = SIZE_MAX) {
    char chunk[4096];
    for (std::size_t taken = 0; taken < most;) {
        const ssize_t got = read(descriptor, chunk, std::min(sizeof chunk, most - taken));
        if (got > 0) {
            into.append(chunk, static_cast<std::size_t>(got));
            taken += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

// Writes what the plug-in printed to the tool's error stream as it comes, its control
// characters escaped but for line ends and tabs: printing cannot move the terminal's cursor,
// clear the tool's lines or fake one of them.
void passOnPrinted(const std::string& printed) {
    const std::string text = printableText(printed, true);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Marks `outcome` as the tool's own failure to start the child, for the system's `reason`.
void notStarted(IsolatedOutcome& outcome, const std::string& reason) {
    outcome.toolFailed = true;
    outcome.failure = "the tool could not start its supervised process: " + reason;
}

}  // namespace

// The work runs in a child: whatever the plug-in does, the tool outlives it and removes its
// temporary files in the ordinary way.
void registerTemporaryFile(const std::string& /*path*/) {}
void forgetTemporaryFile(const std::string& /*path*/) {}

bool isolationSurvivesCrashes() {
    return forkWork;
}

// A unit runs in a child forked from the tool, or (FreshProcess, Linux) in the tool's program
// started again in that child, which serves that one unit.
bool takeWorkerArguments(int& argc, char** argv) {
#if defined(__linux__)
    if (argc > workerArguments && std::strcmp(argv[1], workerMarker) == 0) {
        workerReport = static_cast<int>(std::strtol(argv[2], nullptr, 10));
        workerCounters = static_cast<int>(std::strtol(argv[3], nullptr, 10));
        workerUnit = hexBytes(argv[4]);
        for (int k = 1; k + workerArguments <= argc; ++k) {
            argv[k] = argv[k + workerArguments];
        }
        argc -= workerArguments;
        return true;
    }
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (forkWork && argc > 0 && length > 0 && static_cast<std::size_t>(length) < sizeof path) {
        toolProgram.assign(path, static_cast<std::size_t>(length));
        toolArguments.assign(argv, argv + argc);
    }
#else
    (void)argc;
    (void)argv;
#endif
    return false;
}

int serveAsWorker(const SupervisedWork& work) {
    defaultInterruptions();
    reportChannel = workerReport;
    if (workerCounters >= 0) {
        void* memory = mmap(nullptr, sizeof(SharedProgress), PROT_READ | PROT_WRITE, MAP_SHARED, workerCounters, 0);
        if (memory != MAP_FAILED) {
            auto& shared = *static_cast<SharedProgress*>(memory);
            countPluginCallsIn(shared.counters);
            sharedNote = &shared.note;
        }
        close(workerCounters);
    }
    answer([&work] { return work(workerUnit); });
}

bool freshProcesses() {
    return !toolProgram.empty();
}

namespace {

IsolatedOutcome runInChild(const std::function<std::string()>& work, const IsolationLimits& limits, PluginOutput output,
                           const FreshProcess* fresh, const std::string& unit, const WorkStarted& started);

}  // namespace

IsolatedOutcome runIsolated(const SupervisedWork& work, const std::string& unit, const std::string& label,
                            const IsolationLimits& limits, PluginOutput output, const FreshProcess& fresh,
                            const WorkStarted& started) {
    if (fresh.wanted && freshProcesses()) {
        return runInChild([&work, &unit] { return work(unit); }, limits, output, &fresh, unit, started);
    }
    return runIsolated([&work, &unit] { return work(unit); }, label, limits, output, started);
}

void noteCheckProgress(const std::string& where) {
    if (sharedNote != nullptr) {
        sharedNote->write(where);
    }
}

IsolatedOutcome runIsolated(const std::function<std::string()>& work, const std::string& /*label*/,
                            const IsolationLimits& limits, PluginOutput output, const WorkStarted& started) {
    if (!forkWork) {
        if (started) {
            started();
        }
        return runRedirected(work, output);
    }
    return runInChild(work, limits, output, nullptr, "", started);
}

namespace {

IsolatedOutcome runInChild(const std::function<std::string()>& work, const IsolationLimits& limits, PluginOutput output,
                           const FreshProcess* fresh, const std::string& unit, const WorkStarted& started) {
    IsolatedOutcome outcome;
    const SharedCounters shared(fresh != nullptr);
    if (shared.get() == nullptr) {
        notStarted(outcome, std::string("cannot share memory with a child: ") + std::strerror(errno));
        return outcome;
    }
    SharedProgress& progress = *shared.get();
    int report[2] = {-1, -1};
    int captured[2] = {-1, -1};
    if (pipe(report) != 0 || pipe(captured) != 0) {
        notStarted(outcome, std::string("cannot create a pipe: ") + std::strerror(errno));
        for (int descriptor : {report[0], report[1], captured[0], captured[1]}) {
            if (descriptor >= 0) {
                close(descriptor);
            }
        }
        return outcome;
    }
    std::unique_ptr<Restart> restart;
    std::vector<int> kept{report[1]};
    if (fresh != nullptr) {
        restart = std::make_unique<Restart>(*fresh, report[1], shared.descriptor(), unit);
        kept.push_back(shared.descriptor());
        kept.insert(kept.end(), fresh->descriptors.begin(), fresh->descriptors.end());
    }
    std::sort(kept.begin(), kept.end());
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        notStarted(outcome, std::string("cannot fork: ") + std::strerror(errno));
        for (int descriptor : {report[0], report[1], captured[0], captured[1]}) {
            if (descriptor >= 0) {
                close(descriptor);
            }
        }
        return outcome;
    }
    if (child == 0) {
        close(report[0]);
        if (captured[0] >= 0) {
            close(captured[0]);
        }
        runChild(work, report[1], captured[1], parent, progress, restart.get(), kept);
    }
    setpgid(child, child);  // as the child does itself: whichever comes first, the group is there
    if (started) {
        started();
    }
    close(report[1]);
    if (captured[1] >= 0) {
        close(captured[1]);
    }
    fcntl(report[0], F_SETFL, fcntl(report[0], F_GETFL) | O_NONBLOCK);
    if (captured[0] >= 0) {
        fcntl(captured[0], F_SETFL, fcntl(captured[0], F_GETFL) | O_NONBLOCK);
    }

    std::string received;
    std::size_t parsed = 0;
    CapturedOutput printed;
    std::string printedChunk;
    std::string error;
    std::string pluginError;
    std::string shortage;
    std::string launchError;
    bool answered = false;
    // Takes every whole message received so far; answers whether there was one.
    auto takeMessages = [&] {
        bool took = false;
        for (;; took = true) {
            std::uint64_t length = 0;
            if (received.size() - parsed < messageHeaderBytes) {
                return took;  // the rest is a message still on its way, or cut short by a crash
            }
            std::memcpy(&length, received.data() + parsed + 1, sizeof length);
            if (received.size() - parsed - messageHeaderBytes < length) {
                return took;
            }
            const std::size_t end = parsed + messageHeaderBytes + static_cast<std::size_t>(length);
            const char tag = received[parsed];
            std::string text = received.substr(parsed + messageHeaderBytes, static_cast<std::size_t>(length));
            if (tag == 'R') {
                outcome.answer = std::move(text);
                answered = true;
            } else if (tag == 'E') {
                error = std::move(text);
            } else if (tag == 'X') {
                pluginError = std::move(text);
            } else if (tag == 'S') {
                shortage = std::move(text);
            } else if (tag == 'T') {
                launchError = std::move(text);
            }
            parsed = end;
        }
    };
    auto takeOutput = [&] {
        printedChunk.clear();
        if (captured[0] >= 0 && !readAvailable(captured[0], printedChunk, printedBytesPerLook)) {
            close(captured[0]);  // every writer closed it: no longer looked at
            captured[0] = -1;
        }
        if (output == PluginOutput::captured) {
            printed.append(printedChunk.data(), printedChunk.size());
        } else if (!printedChunk.empty()) {
            passOnPrinted(printedChunk);
        }
    };

    CallWatchdog watchdog(limits, progress.counters);
    std::string stopped;  // why the supervisor killed the child, empty when it did not
    std::optional<std::chrono::steady_clock::time_point> graceEnd;  // set once the child has told its end
    bool lingered = false;  // killed after telling its end, the grace period over
    for (;;) {
        pollfd waits[2] = {{report[0], POLLIN, 0}, {captured[0], POLLIN, 0}};
        poll(waits, 2, watchdog.pollMilliseconds(pollMilliseconds));
        readAvailable(report[0], received);
        takeMessages();
        takeOutput();
        siginfo_t ended{};
        if (waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            ended.si_pid == child) {
            break;  // not reaped yet: its process group stays its own while the rest is ended
        }
        const bool told =
            answered || !error.empty() || !pluginError.empty() || !shortage.empty() || !launchError.empty();
        const auto now = std::chrono::steady_clock::now();
        if (told && !graceEnd) {
            graceEnd = now + (fresh != nullptr && !fresh->launcher.empty() ? launchedEndingGrace : endingGrace);
        }
        // Once the child has told how the work ended, no limit applies: only an interruption, or
        // the grace period running out.
        if (!told || pendingInterruption() != 0) {
            stopped = watchdog.reasonToStop(outcome);
        }
        lingered = stopped.empty() && graceEnd && now >= *graceEnd;
        if (!stopped.empty() || lingered) {
            break;
        }
    }
    // The child, when it has not ended, and whatever the plug-in left running in its group.
    kill(-child, SIGKILL);
    kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    // What the child wrote just before it ended.
    readAvailable(report[0], received);
    takeMessages();
    takeOutput();
    close(report[0]);
    if (captured[0] >= 0) {
        close(captured[0]);
    }
    outcome.pluginOutput = printed.text();
    outcome.pluginOutputLines = printed.lines();
    outcome.lastNote = progress.note.read();

    const std::string where = outcome.lastNote.empty() ? "" : " at " + outcome.lastNote;
    if (tellStopped(outcome, stopped, answered)) {
        // Stopped by the supervisor, or ended while the user interrupted the tool.
    } else if (!launchError.empty()) {
        notStarted(outcome, launchError);
    } else if (WIFSIGNALED(status) && !lingered) {
        outcome.failure = std::string("crashed (") + strsignal(WTERMSIG(status)) + ")" + where;
    } else if (!pluginError.empty()) {
        outcome.failure = "threw an exception: \"" + pluginError + "\"" + where;
    } else if (!shortage.empty()) {
        outcome.toolFailed = true;
        outcome.failure = shortageLine(shortage);
    } else if (!error.empty()) {
        outcome.failure = "the host failed: " + error;
    } else if (!answered) {
        // The plug-in ended the process itself: exit(), or a sanitizer's report of a fault.
        outcome.failure = "ended the process with exit code " + std::to_string(WEXITSTATUS(status)) + where;
    } else {
        outcome.completed = true;
    }
    return outcome;
}

}  // namespace

}  // namespace quorvel::host
