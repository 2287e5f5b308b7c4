#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "host/plot/subprocess.h"

namespace quorvel::host {

namespace {

// How often a watched program's clock and stop reason are looked at.
constexpr int watchMilliseconds = 50;

std::string secondsText(double seconds) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, seconds).ptr;
    return {text, end};
}

// The program search path the tool was started with, taken before any plug-in is loaded: the
// plug-in may change the environment of the process the program is started from.
const std::string startPath = [] {
    const char* path = std::getenv("PATH");
    return std::string(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
}();

// Where `program` may be: itself when it names a folder, else in each folder of startPath.
std::vector<std::string> candidates(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return {program};
    }
    std::vector<std::string> paths;
    for (std::size_t from = 0;;) {
        const std::size_t colon = startPath.find(':', from);
        const std::string folder = startPath.substr(from, colon == std::string::npos ? colon : colon - from);
        paths.push_back((folder.empty() ? "." : folder) + "/" + program);
        if (colon == std::string::npos) {
            return paths;
        }
        from = colon + 1;
    }
}

// fork() without the fork handlers: a handler a plug-in registered (one that never returns, or
// crashes) must not run in the child, which only starts the program.
pid_t forkWithoutHandlers() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
    return _Fork();
#else
    return fork();
#endif
}

void closeBoth(int (&ends)[2]) {
    for (int& end : ends) {
        if (end >= 0) {
            close(end);
            end = -1;
        }
    }
}

// In the forked child, before exec: only async-signal-safe calls.
[[noreturn]] void becomeProgram(pid_t parent, int input, int output, int error, const std::vector<std::string>& paths,
                                char* const* argv) {
#if defined(__linux__)
    // Killed with its parent: an interrupted or crashed supervised work leaves no program behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (getppid() != parent) {
        _exit(127);
    }
    // In a process group of its own: a signal to the tool's group (a Ctrl-C at a terminal) is
    // the tool's to judge, which ends the program itself.
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 || dup2(error, STDERR_FILENO) < 0) {
        _exit(127);
    }
    int failure = ENOENT;  // as execvp() tells it: a reason other than an absent file, if any
    for (const std::string& path : paths) {
        execv(path.c_str(), argv);
        if (errno != ENOENT && errno != ENOTDIR) {
            failure = errno;
        }
    }
    const char* reason = std::strerror(failure);
    ssize_t ignored = write(STDERR_FILENO, reason, std::strlen(reason));
    (void)ignored;
    _exit(127);
}

}  // namespace

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input, const ProgramWatch& watch) {
    ProgramResult result;
    int toProgram[2] = {-1, -1};
    int fromProgram[2] = {-1, -1};
    int errorPipe[2] = {-1, -1};
    if (pipe2(toProgram, O_CLOEXEC) != 0 || pipe2(fromProgram, O_CLOEXEC) != 0 || pipe2(errorPipe, O_CLOEXEC) != 0) {
        result.errorOutput = std::strerror(errno);
        closeBoth(toProgram);
        closeBoth(fromProgram);
        closeBoth(errorPipe);
        return result;
    }
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    const std::vector<std::string> paths = candidates(program);
    const pid_t parent = getpid();
    const pid_t child = forkWithoutHandlers();
    if (child == 0) {
        becomeProgram(parent, toProgram[0], fromProgram[1], errorPipe[1], paths, argv.data());
    }
    if (child > 0) {
        setpgid(child, child);  // as the child does itself, whichever comes first
    }
    close(toProgram[0]);
    close(fromProgram[1]);
    close(errorPipe[1]);
    toProgram[0] = fromProgram[1] = errorPipe[1] = -1;
    if (child < 0) {
        result.errorOutput = std::strerror(errno);
        closeBoth(toProgram);
        closeBoth(fromProgram);
        closeBoth(errorPipe);
        return result;
    }
    // The program's input is written while its output is read, so that neither side waits
    // for the other with a full pipe. A program that stops reading early is told by an error,
    // not by SIGPIPE, which would end this process.
    struct sigaction ignorePipe {};
    struct sigaction previousPipe {};
    ignorePipe.sa_handler = SIG_IGN;
    sigemptyset(&ignorePipe.sa_mask);
    sigaction(SIGPIPE, &ignorePipe, &previousPipe);
    fcntl(toProgram[1], F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    if (input.empty()) {
        closeBoth(toProgram);
    }
    char chunk[65536];
    const auto started = std::chrono::steady_clock::now();
    const bool watched = watch.seconds > 0 || watch.stopReason;
    while (fromProgram[0] >= 0 || errorPipe[0] >= 0) {
        if (watch.stopReason) {
            result.stopped = watch.stopReason();
        }
        if (result.stopped.empty() && watch.seconds > 0 &&
            std::chrono::steady_clock::now() - started > std::chrono::duration<double>(watch.seconds)) {
            result.timedOut = true;
            result.stopped = "it took more than " + secondsText(watch.seconds) + " s";
        }
        if (!result.stopped.empty()) {
            kill(-child, SIGKILL);
            kill(child, SIGKILL);
            break;
        }
        pollfd waits[3] = {{toProgram[1], POLLOUT, 0}, {fromProgram[0], POLLIN, 0}, {errorPipe[0], POLLIN, 0}};
        if (poll(waits, 3, watched ? watchMilliseconds : -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (toProgram[1] >= 0 && (waits[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t sent = write(toProgram[1], input.data() + written, input.size() - written);
            if (sent > 0) {
                written += static_cast<std::size_t>(sent);
            }
            if ((sent < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                closeBoth(toProgram);  // done, or the program stopped reading
            }
        }
        for (int k = 1; k < 3; ++k) {
            int(&ends)[2] = k == 1 ? fromProgram : errorPipe;
            if (ends[0] >= 0 && (waits[k].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
                const ssize_t got = read(ends[0], chunk, sizeof chunk);
                if (got > 0) {
                    std::string& into = k == 1 ? result.output : result.errorOutput;
                    into.append(chunk, static_cast<std::size_t>(got));
                } else if (got == 0 || errno != EINTR) {
                    closeBoth(ends);
                }
            }
        }
    }
    closeBoth(toProgram);
    closeBoth(fromProgram);
    closeBoth(errorPipe);
    sigaction(SIGPIPE, &previousPipe, nullptr);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.started = result.exitCode != 127;
    if (result.exitCode != 0 && result.stopped.empty() && watch.stopReason) {
        // A program that failed while the tool was being stopped (a signal to them both) was
        // stopped, whatever it says.
        result.stopped = watch.stopReason();
    }
    return result;
}

}  // namespace quorvel::host
