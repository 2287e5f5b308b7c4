/*
 * Test helpers that run the quorvel-host tool as a child process and check what it leaves behind.
 * HostileFolder::prepare fills a fresh per-process temporary folder with a copy of the plug-in, an
 * input sound and a placeholder out.wav, and it must run before hostile, run or reached, which all
 * use dir. Started forks the tool into its own process group with redirected streams, resource
 * limits and extra environment variables, and finish reaps it within a time bound. snapshot and
 * changedFiles compare a folder's entries before and after a run. reached polls the mark file that
 * the plug-in appends to as it enters blocks.
 */
#include "tests/host/tool_kit.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <thread>

#include "host/audio/sound_file.h"

namespace quorvel::test {

std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    // A file that is missing or unreadable gives an empty string, because the failed stream yields
    // an empty iterator range.
    return {std::istreambuf_iterator<char>(file), {}};
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

int lineCount(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

std::string printable(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        char shown[8];
        // Control bytes and bytes from 0x7f up are shown as four characters, so a newline becomes
        // "\x0a". The 8-byte buffer holds those four characters and the terminator.
        std::snprintf(shown, sizeof shown, c < 0x20 || c >= 0x7f ? "\\x%02x" : "%c", c);
        out += shown;
    }
    return out;
}

namespace {

// The test program's own folders, one per suite: removed when the program ends, unless
// QUORVEL_KEEP_TEST_FOLDERS is set (to look at what a failed test left).
struct OwnFolders {
    std::vector<fs::path> roots;
    OwnFolders() = default;
    OwnFolders(const OwnFolders&) = delete;
    OwnFolders& operator=(const OwnFolders&) = delete;
    // This runs during static destruction at program end. The environment variable is checked for
    // each root.
    ~OwnFolders() {
        std::error_code ignored;
        for (const fs::path& root : roots) {
            if (std::getenv("QUORVEL_KEEP_TEST_FOLDERS") == nullptr) {
                fs::remove_all(root, ignored);
            }
        }
    }
};

}  // namespace

fs::path freshFolder(const std::string& suite, const std::string& name) {
    // Named by the process, so that two test programs (two checkouts, two runs) never share one.
    static OwnFolders own;
    // The root is the temporary directory joined with "suite-pid". Each test name is a folder
    // below it, and that folder is emptied and recreated, so every test starts with an empty
    // folder.
    const fs::path root = fs::absolute(fs::temp_directory_path() / (suite + "-" + std::to_string(getpid())));
    if (std::find(own.roots.begin(), own.roots.end(), root) == own.roots.end()) {
        own.roots.push_back(root);
    }
    const fs::path folder = root / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

void writeAudio(const fs::path& path, std::int64_t frames, float level, int rate, int nonFinite) {
    // Samples are interleaved for two channels. Past the first nonFinite samples, which cycle
    // through NaN, +inf and -inf, the pattern stays within [-level, level]. For example, k=1 gives
    // 7919 % 2001 = 1916, and 1916 - 1000 = 916, so the sample is 0.916 * level.
    std::vector<float> samples(static_cast<std::size_t>(2 * frames));
    constexpr float infinity = std::numeric_limits<float>::infinity();
    const float unusual[] = {std::numeric_limits<float>::quiet_NaN(), infinity, -infinity};
    for (std::size_t k = 0; k < samples.size(); ++k) {
        samples[k] = k < static_cast<std::size_t>(nonFinite)
                         ? unusual[k % 3]
                         : level * static_cast<float>(static_cast<int>((k * 7919) % 2001) - 1000) / 1000.0F;
    }
    std::ofstream{path};  // the writer fills an existing file only
    host::SoundFileWriter writer(path.string(), 2, rate, host::SampleEncoding::float32);
    writer.write(samples.data(), frames);
    writer.finish();
}

std::vector<float> readAudio(const fs::path& path) {
    host::SoundFileReader reader(path.string());
    // The samples come back interleaved, frames times channels of them, so the 4800-frame stereo
    // input gives 9600 values.
    std::vector<float> samples(static_cast<std::size_t>(reader.frames() * reader.channels()));
    reader.read(samples.data(), reader.frames());
    return samples;
}

std::optional<Summary> summaryOf(const std::string& out) {
    Summary summary;
    const std::size_t at = out.find("Output peak ");
    // %*[^)] skips the parenthesised text after the peak. The result is nullopt when the line is
    // absent or when any of the three numbers fails to parse.
    if (at == std::string::npos ||
        std::sscanf(out.c_str() + at, "Output peak %lf (%*[^)]), %lld clipped, %lld non-finite", &summary.peak,
                    &summary.clipped, &summary.nonFinite) != 3) {
        return std::nullopt;
    }
    return summary;
}

Snapshot snapshot(const fs::path& root) {
    Snapshot entries;
    std::error_code error;
    // Iteration stops silently at the first error. An entry that vanishes before lstat is skipped.
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        struct stat info {};
        // lstat is used so that a symbolic link is recorded as a link with its target, not as the
        // file it points to.
        if (lstat(it->path().c_str(), &info) != 0) {
            continue;
        }
        static const std::map<mode_t, char> kinds = {
            {S_IFREG, 'f'}, {S_IFDIR, 'd'}, {S_IFLNK, 'l'}, {S_IFIFO, 'p'}, {S_IFCHR, 'c'}};
        const auto kind = kinds.find(info.st_mode & S_IFMT);
        // Only the permission bits 07777, the owner and the group are kept. The contents are the
        // bytes for a regular file, the target for a link and the device number for a character
        // device.
        Entry entry{kind == kinds.end() ? '?' : kind->second, static_cast<mode_t>(info.st_mode & 07777), info.st_uid,
                    info.st_gid, ""};
        std::error_code ignored;
        entry.bytes = entry.kind == 'f'   ? readFile(it->path())
                      : entry.kind == 'l' ? fs::read_symlink(it->path(), ignored).string()
                      : entry.kind == 'c' ? std::to_string(info.st_rdev)
                                          : "";
        entries[it->path().lexically_relative(root).string()] = entry;
    }
    return entries;
}

std::string changedFiles(const Snapshot& before, const Snapshot& after) {
    std::string names;
    // Each new or differing entry adds " name" and each vanished entry adds " -name". A rewritten
    // out.wav therefore gives " out.wav", and an unchanged folder gives "".
    for (const auto& [name, entry] : after) {
        const auto earlier = before.find(name);
        if (earlier == before.end() || !(earlier->second == entry)) {
            names += " " + printable(name);
        }
    }
    for (const auto& [name, entry] : before) {
        if (after.count(name) == 0) {
            names += " -" + printable(name);
        }
    }
    return names;
}

std::string temporaryFilesIn(const fs::path& root) {
    std::string names;
    for (const auto& [name, entry] : snapshot(root)) {
        // Only names that contain ".quorvel-" count as temporary files.
        if (contains(fs::path(name).filename().string(), ".quorvel-")) {
            names += " " + printable(name);
        }
    }
    return names;
}

Started::Started(const Launch& launch) : launch_(launch), start_(std::chrono::steady_clock::now()) {
    if (launch_.logs.empty()) {
        // parent_path joined with filename is the folder itself. The logs then become
        // "<folder>.out" and "<folder>.err", beside the folder and not inside it, so snapshots of
        // the folder never see them.
        launch_.logs = launch_.folder.parent_path() / launch_.folder.filename();
    }
    const std::string out = launch_.logs.string() + ".out";
    const std::string err = launch_.logs.string() + ".err";
    std::vector<char*> argv;
    for (std::string& word : launch_.words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // The environment is made here: setenv after fork could wait for a lock another thread held.
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string text = *variable;
        const auto named = [&text](const auto& set) { return text.rfind(set.first + "=", 0) == 0; };
        // An inherited variable that the launch sets again is dropped, so the launch's value is
        // the only one the tool sees.
        if (std::none_of(launch_.environment.begin(), launch_.environment.end(), named)) {
            variables.push_back(text);
        }
    }
    for (const auto& [name, value] : launch_.environment) {
        variables.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // Only what is safe after fork in a threaded program: system calls, then exec.
        setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // As from an interactive shell, though this test may run as a background job or
        // under nohup, which ignore some of them.
        for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM}) {
            ::signal(signal, SIG_DFL);
        }
        // The given descriptor is duplicated before dup2 moves it to 0, and that move clears the
        // close-on-exec flag it was created with.
        const int in =
            launch_.inputDescriptor >= 0 ? dup(launch_.inputDescriptor) : open(launch_.input.c_str(), O_RDONLY);
        const int outFile = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFile = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The streams are opened before any descriptors are closed and before the limits are set,
        // so even a descriptor limit of 4 lets the child reach its own log files. Exit status 127
        // marks a stream, chdir or exec failure, 126 a rejected limit and 125 a failed change of
        // user.
        if (in < 0 || outFile < 0 || errFile < 0 || dup2(in, 0) < 0 || dup2(outFile, 1) < 0 || dup2(errFile, 2) < 0 ||
            chdir(launch_.folder.c_str()) != 0) {
            _exit(127);
        }
        for (const int opened : {in, outFile, errFile}) {
            if (opened > 2) {
                close(opened);
            }
        }
        if (launch_.onlyStandardStreams) {
            close_range(3, ~0U, 0);
        }
        for (const auto& [resource, value] : launch_.limits) {
            const rlimit limit{value, value};
            if (setrlimit(resource, &limit) != 0) {
                _exit(126);
            }
        }
        // The groups are dropped first, then the group ID, then the user ID, because once setuid
        // has run the process can no longer change its groups.
        if (launch_.user && (setgroups(0, nullptr) != 0 || setgid(*launch_.user) != 0 || setuid(*launch_.user) != 0)) {
            _exit(125);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent also sets the group, so the group exists before any signal to -pid_, whichever
    // process runs first.
    setpgid(pid_, pid_);
}

Started::~Started() {
    // A child still running when its Started is destroyed is killed together with its group and
    // then reaped.
    if (pid_ > 0 && !reaped_) {
        kill(-pid_, SIGKILL);
        finish();
    }
}

void Started::signal(int signal, bool toGroup) const {
    kill(toGroup ? -pid_ : pid_, signal);
}

bool Started::ended() {
    // status_ is meaningful only once reaped_ is true.
    if (!reaped_ && waitpid(pid_, &status_, WNOHANG) == pid_) {
        reaped_ = true;
    }
    return reaped_;
}

ToolRun Started::finish() {
    ToolRun result;
    // The bound counts from construction, not from the call to finish, so any time spent waiting
    // in between uses it up.
    if (!reaped_ &&
        !waitUntil([this] { return ended(); }, launch_.bound - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                   std::chrono::steady_clock::now() - start_))) {
        result.overran = true;
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);  // in case it left its group
        // The blocking wait is repeated when a signal interrupts it, so that status_ is always
        // filled in.
        while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {}
        reaped_ = true;
    }
    result.signalled = WIFSIGNALED(status_);
    // A signalled tool reports 128 plus the signal number, as shells do; SIGKILL, for example,
    // gives 137.
    result.status = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    result.out = readFile(launch_.logs.string() + ".out");
    result.err = readFile(launch_.logs.string() + ".err");
    return result;
}

ToolRun run(const Launch& launch) {
    return Started(launch).finish();
}

Launch tool(const fs::path& folder, std::vector<std::string> arguments) {
    // TOOL_FILE becomes argv[0], which is also the path that execve runs.
    arguments.insert(arguments.begin(), TOOL_FILE);
    return {.words = std::move(arguments), .folder = folder};
}

Launch shell(const fs::path& folder, const std::string& line) {
    return {.words = {"/bin/sh", "-c", line}, .folder = folder};
}

bool waitUntil(const std::function<bool()>& event, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The event is tested before the clock, so an event that is already true succeeds even with a
    // zero limit. The polling interval is 2 ms.
    while (!event()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool groupEnded(pid_t group, std::chrono::milliseconds limit) {
    // Signal 0 only probes the group, which counts as ended once no member is left and the probe
    // fails with ESRCH.
    return waitUntil([group] { return kill(-group, 0) != 0 && errno == ESRCH; }, limit);
}

bool descendantsEnded(std::chrono::milliseconds limit) {
    const auto none = [] {
        pid_t reaped = 0;
        // This reaps every child, including orphans adopted while the test is a subreaper. There
        // are no descendants left once waitpid reports ECHILD.
        while ((reaped = waitpid(-1, nullptr, WNOHANG)) > 0) {}
        return reaped < 0 && errno == ECHILD;
    };
    if (waitUntil(none, limit)) {
        return true;
    }
    // Any children still listed for the main thread are killed along with their groups and then
    // reaped, and the result is false.
    std::istringstream left(readFile("/proc/self/task/" + std::to_string(getpid()) + "/children"));
    for (pid_t pid = 0; left >> pid;) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    waitUntil(none);
    return false;
}

void HostileFolder::prepare(const std::string& suite, const std::string& name, const fs::path& plugin) {
    dir = freshFolder(suite, name);
    fs::remove(mark());
    fs::copy_file(plugin, dir / "plug.so");
    writeAudio(dir / "in.wav", 4800, 0.5F);
    // The placeholder text lets a test see whether the user's earlier render was overwritten.
    writeFile(dir / "out.wav", "the user's earlier render, not to be lost");
}

Launch HostileFolder::hostile(const std::string& behaviour, const std::string& arguments) const {
    // The arguments are split on whitespace with no quoting, so no argument can contain a space.
    // The behaviour reaches the plug-in through QUORVEL_HOSTILE.
    std::istringstream words(arguments);
    Launch launch = tool(dir, {std::istream_iterator<std::string>(words), {}});
    launch.environment = {{"QUORVEL_HOSTILE", behaviour}};
    return launch;
}

ToolRun HostileFolder::run(const std::string& behaviour, const std::string& arguments) const {
    return test::run(hostile(behaviour, arguments));
}

bool HostileFolder::reached(long block) const {
    // The trailing newline keeps "block 1" from matching the line "block 15".
    return waitUntil([&] { return contains(readFile(mark()), "block " + std::to_string(block) + "\n"); });
}

}  // namespace quorvel::test
