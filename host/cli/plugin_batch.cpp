#include "host/cli/plugin_batch.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "host/cli/progress_bar.h"
#include "host/loader/host_error.h"
#include "host/loader/usage_error.h"
#include "host/supervision/interruption.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstdio>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#endif

namespace quorvel::host {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t keptErrorBytes = std::size_t{256} * 1024;

bool isPluginLibrary(const fs::path& path) {
#if defined(_WIN32)
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".dll";
#else
    return path.extension() == ".so";
#endif
}

// Whether `inner` (canonical) lies inside the folder `root` (canonical).
bool inside(const fs::path& inner, const fs::path& root) {
    auto [end, unused] = std::mismatch(root.begin(), root.end(), inner.begin(), inner.end());
    return end == root.end();
}

// The plug-in libraries in the folder `root`, at any depth, by path.
std::vector<std::string> scanFolder(const std::string& folder) {
    std::error_code error;
    const fs::path root = fs::canonical(folder, error);
    std::vector<std::string> found;
    for (fs::recursive_directory_iterator entry(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && entry != end; entry.increment(error)) {
        std::error_code ignored;
        if (!isPluginLibrary(entry->path())) {
            continue;
        }
        if (entry->is_symlink(ignored)) {
            // A link counts only when it ends at a file inside the folder.
            const fs::path target = fs::canonical(entry->path(), ignored);
            if (ignored || !fs::is_regular_file(target, ignored) || !inside(target, root)) {
                continue;
            }
        } else if (!entry->is_regular_file(ignored)) {
            continue;
        }
        found.push_back(entry->path().string());
    }
    if (error) {
        throw HostError("cannot read the folder '" + folder + "': " + error.message());
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

bool namesSeveralPlugins(const std::vector<std::string>& arguments) {
    std::error_code error;
    return arguments.size() > 1 || (arguments.size() == 1 && fs::is_directory(arguments.front(), error));
}

std::vector<std::string> pluginFiles(const std::vector<std::string>& arguments) {
    std::vector<std::string> plugins;
    for (const std::string& argument : arguments) {
        std::error_code error;
        if (fs::is_directory(argument, error)) {
            const std::vector<std::string> found = scanFolder(argument);
            plugins.insert(plugins.end(), found.begin(), found.end());
        } else {
            plugins.push_back(argument);
        }
    }
    if (plugins.empty()) {
        throw UsageError("no plug-in library (" +
#if defined(_WIN32)
                         std::string(".dll") +
#else
                         std::string(".so") +
#endif
                         ") in the folders named");
    }
    return plugins;
}

int defaultJobs() {
    return static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
}

std::string failureReason(const PluginRun& run, const std::string& command) {
    std::string errors = run.errors;
    while (!errors.empty() && errors.back() == '\n') {
        errors.pop_back();
    }
    std::string line = errors.substr(errors.rfind('\n') == std::string::npos ? 0 : errors.rfind('\n') + 1);
    const std::string prefix = "quorvel-host " + command + ": ";
    if (line.rfind(prefix, 0) == 0) {
        line.erase(0, prefix.size());
    }
    if (!run.ending.empty()) {
        return "its process " + run.ending + (line.empty() ? std::string() : " (last said: " + line + ")");
    }
    return line.empty() ? "no report (exit status " + std::to_string(run.status) + ")" : line;
}

namespace {

#if defined(_WIN32)

// The Windows conventions for one word of a command line (as CommandLineToArgvW and the C
// runtime read it): quoted, with a quote and the backslashes before one escaped. No command
// interpreter sees the line, so '%', '^' and '&' in a path stay as they are.
std::wstring quotedWord(const std::wstring& word) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

// A UTF-8 text, as the tool keeps its words and paths, for the system's wide functions.
std::wstring wideText(const std::string& text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(0, length)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// The tool's own program, by the path the system gives for it.
std::wstring toolProgram() {
    std::wstring program(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (length == 0 || length >= program.size()) {
        throw HostError("cannot find the tool's own program to run each plug-in in");
    }
    program.resize(length);
    return program;
}

// One run under way: its process and the read ends of its output and error stream.
struct Running {
    std::size_t index = 0;
    HANDLE process = nullptr;
    HANDLE out = nullptr;
    HANDLE err = nullptr;
};

// Starts the program with `words` after its name, its standard output and error stream into
// pipes, its standard input none.
Running start(const std::wstring& program, const std::vector<std::string>& words) {
    std::wstring line = quotedWord(program);
    for (const std::string& word : words) {
        line += L" " + quotedWord(wideText(word));
    }
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE pipes[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};
    for (auto& pipe : pipes) {
        if (!CreatePipe(&pipe[0], &pipe[1], &inherited, 0) || !SetHandleInformation(pipe[0], HANDLE_FLAG_INHERIT, 0)) {
            for (HANDLE handle : {pipes[0][0], pipes[0][1], pipes[1][0], pipes[1][1]}) {
                if (handle != nullptr) {
                    CloseHandle(handle);
                }
            }
            throw HostError("cannot make a pipe (Windows error " + std::to_string(GetLastError()) + ")");
        }
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = pipes[0][1];
    startup.hStdError = pipes[1][1];
    PROCESS_INFORMATION started{};
    const BOOL made =
        CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started);
    const DWORD error = GetLastError();
    CloseHandle(pipes[0][1]);
    CloseHandle(pipes[1][1]);
    if (!made) {
        CloseHandle(pipes[0][0]);
        CloseHandle(pipes[1][0]);
        throw HostError("cannot start the tool's own program (Windows error " + std::to_string(error) + ")");
    }
    CloseHandle(started.hThread);
    return {0, started.hProcess, pipes[0][0], pipes[1][0]};
}

// Reads what is there on `pipe` into `into` (keeping at most `limit` bytes); closes it and
// sets it to null at its end. Answers whether it read anything.
bool drain(HANDLE& pipe, std::string& into, std::size_t limit) {
    bool read = false;
    char buffer[65536];
    for (DWORD available = 0; pipe != nullptr;) {
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            CloseHandle(pipe);  // every writer closed it
            pipe = nullptr;
            break;
        }
        DWORD got = 0;
        if (available == 0 || !ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr)) {
            break;
        }
        into.append(buffer, std::min(static_cast<std::size_t>(got), limit - std::min(limit, into.size())));
        read = true;
    }
    return read;
}

// Reads what each run wrote so far, waiting a little when none wrote anything.
void readRuns(std::vector<Running>& running, std::vector<PluginRun>& runs) {
    bool read = false;
    for (Running& run : running) {
        read = drain(run.out, runs[run.index].report, std::string::npos) || read;
        read = drain(run.err, runs[run.index].errors, keptErrorBytes) || read;
    }
    if (!read) {
        Sleep(20);
    }
}

// Whether the run has ended; if so, what it wrote last is read, its handles closed and its
// status set.
bool finish(Running& run, PluginRun& result) {
    if (WaitForSingleObject(run.process, 0) != WAIT_OBJECT_0) {
        return false;
    }
    drain(run.out, result.report, std::string::npos);
    drain(run.err, result.errors, keptErrorBytes);
    DWORD code = 0;
    GetExitCodeProcess(run.process, &code);
    result.status = static_cast<int>(code);
    if (code != 0 && code != 1) {
        result.ending = "ended with exit status " + std::to_string(code);
    }
    for (HANDLE handle : {run.out, run.err, run.process}) {
        if (handle != nullptr) {
            CloseHandle(handle);
        }
    }
    return true;
}

// Ends a run under way (a run of the tool's program writes no file, so nothing is left).
void end(Running& run) {
    TerminateProcess(run.process, 1);
    WaitForSingleObject(run.process, INFINITE);
    for (HANDLE handle : {run.out, run.err, run.process}) {
        if (handle != nullptr) {
            CloseHandle(handle);
        }
    }
}

#else

// The tool's own program, by the path the system gives for it.
std::string toolProgram() {
#if defined(__linux__)
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof path) {
        return std::string(path, static_cast<std::size_t>(length));
    }
#endif
    throw HostError("cannot find the tool's own program to run each plug-in in");
}

// One run under way: its process and the read ends of its output and error stream.
struct Running {
    std::size_t index = 0;
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

// Starts the program with `words` after its name, its standard output and error stream into
// pipes. The process ends with the tool (it is sent SIGTERM, on which the tool's program
// removes its temporary files), however the tool ends.
Running start(const std::string& program, std::vector<std::string> words) {
    words.insert(words.begin(), "quorvel-host");
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw HostError(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        const int error = errno;
        close(out[0]);
        close(out[1]);
        throw HostError(std::string("cannot make a pipe: ") + std::strerror(error));
    }
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (const std::string& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
#if defined(__linux__)
        prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
        if (getppid() != parent) {
            _exit(1);
        }
        dup2(out[1], 1);
        dup2(err[1], 2);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    const int error = errno;
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        throw HostError(std::string("cannot fork: ") + std::strerror(error));
    }
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    return {0, pid, out[0], err[0]};
}

// Reads what is there on `fd` into `into` (keeping at most `limit` bytes); closes it and sets
// it to -1 at its end.
void drain(int& fd, std::string& into, std::size_t limit) {
    char buffer[65536];
    while (fd >= 0) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, std::min(static_cast<std::size_t>(got), limit - std::min(limit, into.size())));
            continue;
        }
        if (got < 0 && (errno == EINTR)) {
            continue;
        }
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            close(fd);
            fd = -1;
        }
        return;
    }
}

// Reads what each run wrote so far, after waiting for one to write (a short wait, so that an
// interruption is seen soon whatever the runs do).
void readRuns(std::vector<Running>& running, std::vector<PluginRun>& runs) {
    std::vector<pollfd> watched;
    for (const Running& run : running) {
        for (int fd : {run.out, run.err}) {
            if (fd >= 0) {
                watched.push_back({fd, POLLIN, 0});
            }
        }
    }
    poll(watched.data(), watched.size(), 100);
    for (Running& run : running) {
        drain(run.out, runs[run.index].report, std::string::npos);
        drain(run.err, runs[run.index].errors, keptErrorBytes);
    }
}

std::string endingOf(int status) {
    if (WIFSIGNALED(status)) {
        return std::string("was ended by a signal (") + strsignal(WTERMSIG(status)) + ")";
    }
    const int code = WEXITSTATUS(status);
    return code == 0 || code == 1 ? std::string() : "ended with exit status " + std::to_string(code);
}

// Whether the run has ended; if so, what it wrote last is read, its pipes closed and its
// status set. A process it left behind that still holds the pipes does not keep it open.
bool finish(Running& run, PluginRun& result) {
    int status = 0;
    if (waitpid(run.pid, &status, WNOHANG) != run.pid) {
        return false;
    }
    drain(run.out, result.report, std::string::npos);
    drain(run.err, result.errors, keptErrorBytes);
    for (int fd : {run.out, run.err}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.ending = endingOf(status);
    return true;
}

// Ends a run under way: it removes its own temporary files on SIGTERM.
void end(Running& run) {
    kill(run.pid, SIGTERM);
    for (int fd : {run.out, run.err}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    waitpid(run.pid, nullptr, 0);
}

#endif

}  // namespace

void runEachPlugin(const std::vector<std::string>& plugins, int jobs,
                   const std::function<std::vector<std::string>(const std::string& path)>& arguments,
                   const std::function<void(const PluginRun& run)>& finished) {
    const auto program = toolProgram();
    std::vector<PluginRun> runs(plugins.size());
    std::vector<bool> ended(plugins.size(), false);
    std::vector<Running> running;
    // The largest libraries start first: they tend to take the longest (a reverb's impulse
    // responses, a suite's shared code), and one of them started last would keep the run going
    // on its own while the other jobs have nothing left. Runs are still reported in order.
    std::vector<std::size_t> order(plugins.size());
    std::vector<std::uintmax_t> sizes(plugins.size(), 0);
    for (std::size_t k = 0; k < plugins.size(); ++k) {
        order[k] = k;
        std::error_code error;
        sizes[k] = fs::file_size(plugins[k], error);
        sizes[k] = error ? 0 : sizes[k];
    }
    std::stable_sort(order.begin(), order.end(),
                     [&sizes](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    try {
        std::size_t next = 0;      // the next of `order` to start
        std::size_t reported = 0;  // the next plug-in to hand to `finished`
        std::size_t done = 0;
        ProgressBar progress(static_cast<std::int64_t>(plugins.size()));
        while (reported < plugins.size()) {
            if (const int signal = pendingInterruption(); signal != 0) {
                throw HostError(std::string("interrupted by ") + interruptionName(signal) + " after " +
                                std::to_string(done) + " of " + std::to_string(plugins.size()) + " plug-ins");
            }
            while (next < plugins.size() && running.size() < static_cast<std::size_t>(jobs)) {
                const std::size_t index = order[next++];
                Running started = start(program, arguments(plugins[index]));
                started.index = index;
                runs[index].path = plugins[index];
                running.push_back(started);
            }
            readRuns(running, runs);
            for (auto run = running.begin(); run != running.end();) {
                if (!finish(*run, runs[run->index])) {
                    ++run;
                    continue;
                }
                ended[run->index] = true;
                ++done;
                run = running.erase(run);
            }
            for (; reported < plugins.size() && ended[reported]; ++reported) {
                progress.clear();
                finished(runs[reported]);
                runs[reported] = PluginRun();
            }
            progress.update(static_cast<std::int64_t>(done));
        }
    } catch (...) {
        for (Running& run : running) {
            end(run);
        }
        throw;
    }
}

}  // namespace quorvel::host
