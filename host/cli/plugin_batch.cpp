#include "host/cli/plugin_batch.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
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

#if defined(_WIN32)

// Windows: one plug-in after the other, each through the tool's program started by the command
// interpreter; its error stream goes straight to the tool's own.
void runEachPlugin(const std::vector<std::string>& plugins, int /*jobs*/,
                   const std::function<std::vector<std::string>(const std::string& path)>& arguments,
                   const std::function<void(const PluginRun& run)>& finished) {
    wchar_t program[32768];
    const DWORD length = GetModuleFileNameW(nullptr, program, 32768);
    if (length == 0 || length >= 32768) {
        throw HostError("cannot find the tool's own program");
    }
    ProgressBar progress(static_cast<std::int64_t>(plugins.size()));
    for (std::size_t k = 0; k < plugins.size(); ++k) {
        std::wstring line = L"\"\"" + std::wstring(program, length) + L"\"";
        for (const std::string& word : arguments(plugins[k])) {
            line += L" \"" + fs::path(word).wstring() + L"\"";
        }
        line += L"\"";
        PluginRun run;
        run.path = plugins[k];
        FILE* output = _wpopen(line.c_str(), L"rb");
        if (output == nullptr) {
            throw HostError("cannot start the tool's own program for '" + plugins[k] + "'");
        }
        char buffer[65536];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, output)) > 0;) {
            run.report.append(buffer, got);
        }
        run.status = _pclose(output);
        if (run.status != 0 && run.status != 1) {
            run.ending = "ended with exit status " + std::to_string(run.status);
        }
        if (const int signal = pendingInterruption(); signal != 0) {
            throw HostError(std::string("interrupted by ") + interruptionName(signal));
        }
        progress.clear();
        finished(run);
        progress.update(static_cast<std::int64_t>(k + 1));
    }
}

#else

namespace {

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

// Starts the program with `words` (the first its name), its standard output and error stream
// into pipes. The process ends with the tool (it is sent SIGTERM, on which the tool's program
// removes its temporary files), however the tool ends.
Running start(const std::string& program, const std::vector<std::string>& words) {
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
    for (;;) {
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

std::string endingOf(int status) {
    if (WIFSIGNALED(status)) {
        return std::string("was ended by a signal (") + strsignal(WTERMSIG(status)) + ")";
    }
    const int code = WEXITSTATUS(status);
    return code == 0 || code == 1 ? std::string() : "ended with exit status " + std::to_string(code);
}

}  // namespace

void runEachPlugin(const std::vector<std::string>& plugins, int jobs,
                   const std::function<std::vector<std::string>(const std::string& path)>& arguments,
                   const std::function<void(const PluginRun& run)>& finished) {
    const std::string program = toolProgram();
    std::vector<PluginRun> runs(plugins.size());
    std::vector<bool> ended(plugins.size(), false);
    std::vector<Running> running;
    // Ends every run under way: each removes its own temporary files on SIGTERM.
    const auto endAll = [&running]() {
        for (Running& run : running) {
            kill(run.pid, SIGTERM);
            for (int fd : {run.out, run.err}) {
                if (fd >= 0) {
                    close(fd);
                }
            }
            waitpid(run.pid, nullptr, 0);
        }
        running.clear();
    };
    try {
        std::size_t next = 0;      // the next plug-in to start
        std::size_t reported = 0;  // the next plug-in to hand to `finished`
        std::size_t done = 0;
        ProgressBar progress(static_cast<std::int64_t>(plugins.size()));
        while (reported < plugins.size()) {
            if (const int signal = pendingInterruption(); signal != 0) {
                throw HostError(std::string("interrupted by ") + interruptionName(signal) + " after " +
                                std::to_string(done) + " of " + std::to_string(plugins.size()) + " plug-ins");
            }
            while (next < plugins.size() && running.size() < static_cast<std::size_t>(jobs)) {
                std::vector<std::string> words = arguments(plugins[next]);
                words.insert(words.begin(), "quorvel-host");
                Running started = start(program, words);
                started.index = next;
                runs[next].path = plugins[next];
                running.push_back(started);
                ++next;
            }
            std::vector<pollfd> watched;
            for (const Running& run : running) {
                for (int fd : {run.out, run.err}) {
                    if (fd >= 0) {
                        watched.push_back({fd, POLLIN, 0});
                    }
                }
            }
            // A short wait, so that an interruption is seen soon whatever the runs do.
            poll(watched.data(), watched.size(), 100);
            for (auto run = running.begin(); run != running.end();) {
                PluginRun& result = runs[run->index];
                if (run->out >= 0) {
                    drain(run->out, result.report, std::string::npos);
                }
                if (run->err >= 0) {
                    drain(run->err, result.errors, keptErrorBytes);
                }
                // Ended: what it wrote before its end is read now. A process it left behind that
                // still holds the pipes does not keep the run open.
                int status = 0;
                if (waitpid(run->pid, &status, WNOHANG) != run->pid) {
                    ++run;
                    continue;
                }
                if (run->out >= 0) {
                    drain(run->out, result.report, std::string::npos);
                }
                if (run->err >= 0) {
                    drain(run->err, result.errors, keptErrorBytes);
                }
                for (int fd : {run->out, run->err}) {
                    if (fd >= 0) {
                        close(fd);
                    }
                }
                result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                result.ending = endingOf(status);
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
        endAll();
        throw;
    }
}

#endif

}  // namespace quorvel::host
