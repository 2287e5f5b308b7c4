// What every test of quorvel-host as a program shares (POSIX): running the tool with its
// arguments, environment, user and limits; folders of a test's own; the bytes, owners and
// modes of a folder's files before and after a run; waiting on an event with a bound.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::test {

namespace fs = std::filesystem;

// --- Files and texts ----------------------------------------------------------------------

std::string readFile(const fs::path& path);
void writeFile(const fs::path& path, const std::string& bytes);
bool contains(const std::string& text, const std::string& part);
int lineCount(const std::string& text);
// `text` with control and non-ASCII bytes as \xNN, for messages.
std::string printable(const std::string& text);

// An empty folder of the test's own: <temporary folder>/<suite>-<process id>/<name>, made
// anew; removed with the rest of the program's folders when it ends.
fs::path freshFolder(const std::string& suite, const std::string& name);

// A stereo 32-bit float file of `frames` frames of a fixed noise at `level`, its first
// `nonFinite` samples NaN, infinity and minus infinity in turn.
void writeAudio(const fs::path& path, std::int64_t frames, float level, int rate = 48000, int nonFinite = 0);
// A sound file's interleaved samples.
std::vector<float> readAudio(const fs::path& path);

// The numbers of render's "Output peak" line in `out`; none when it has no such line.
struct Summary {
    double peak = -1;
    long long clipped = -1;
    long long nonFinite = -1;
};
std::optional<Summary> summaryOf(const std::string& out);

// --- Snapshots of a folder ----------------------------------------------------------------

// What one entry is: its kind, owner, mode and bytes.
struct Entry {
    char kind = '?';  // f regular, d folder, l link, p pipe, c device
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string bytes;  // a regular file's bytes, a link's text, a device's number
    bool operator==(const Entry& other) const = default;
};

// Every entry under `root` at any depth, links not followed, by path relative to `root`.
using Snapshot = std::map<std::string, Entry>;
Snapshot snapshot(const fs::path& root);

// The entries that differ between two snapshots: " name" changed or added, " -name" removed;
// empty when none does.
std::string changedFiles(const Snapshot& before, const Snapshot& after);

// The paths under `root` of the tool's temporary files (".quorvel-" in their names).
std::string temporaryFilesIn(const fs::path& root);

// --- Running the tool ---------------------------------------------------------------------

// How a run ended, and what it printed.
struct ToolRun {
    int status = -1;  // the exit status; 128 + the signal when a signal ended it
    bool signalled = false;
    bool overran = false;  // it outlived its bound and was killed
    std::string out;
    std::string err;
};

// One run of a program: its words, where and how it runs.
struct Launch {
    std::vector<std::string> words;                                  // the program's path first
    fs::path folder;                                                 // its working folder
    std::vector<std::pair<std::string, std::string>> environment{};  // set on top of the test's
    std::vector<std::pair<int, rlim_t>> limits{};                    // RLIMIT_... and its value
    std::optional<uid_t> user{};       // run as this user and group (the test runs as root)
    bool onlyStandardStreams = false;  // every descriptor above 2 closed
    std::string input = "/dev/null";   // its standard input
    int inputDescriptor = -1;          // else this descriptor of the test's (its offset shared)
    fs::path logs{};                   // where its output goes: <logs>.out and <logs>.err (default: beside the folder)
    std::chrono::seconds bound{120};   // killed, and the run marked overran, past this
};

// A started program in a process group of its own.
class Started {
public:
    explicit Started(const Launch& launch);
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
    ~Started();

    pid_t pid() const { return pid_; }
    // Sends `signal` to the program, or to its whole process group.
    void signal(int signal, bool toGroup = false) const;
    // Whether it has ended (and then its status is kept for finish()).
    bool ended();
    // Waits for its end (killing it past the launch's bound) and reads what it printed.
    ToolRun finish();

private:
    Launch launch_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    std::chrono::steady_clock::time_point start_;
};

ToolRun run(const Launch& launch);

// The tool itself: quorvel-host, run with `arguments` in `folder`.
Launch tool(const fs::path& folder, std::vector<std::string> arguments);

// A shell line run by sh in `folder`, for pipelines and redirections.
Launch shell(const fs::path& folder, const std::string& line);

// --- Waiting on events --------------------------------------------------------------------

// Looks at `event` until it holds or `limit` passes; answers whether it held. The bound only
// fails the test that waits: it never decides what a passing test saw.
bool waitUntil(const std::function<bool()>& event, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Whether no process of the group `group` is left, waited for up to `limit`.
bool groupEnded(pid_t group, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Whether every process this program started has ended, its orphans too, waited for up to
// `limit`; false after killing those left. The orphans of a process group other than the
// tool's come to this program once it is their subreaper: prctl(PR_SET_CHILD_SUBREAPER, 1).
bool descendantsEnded(std::chrono::milliseconds limit = std::chrono::seconds(10));

// --- The tool against the hostile plug-in -------------------------------------------------

// A test's folder <temporary folder>/<suite>/<name> holding the hostile plug-in
// (hostile_plugin.cpp) as ./plug.so, in.wav (4,800 frames) and an earlier out.wav, where the
// tool runs with QUORVEL_HOSTILE set.
class HostileFolder {
public:
    void prepare(const std::string& suite, const std::string& name, const fs::path& plugin);
    // The tool with `arguments` (words apart by spaces), the plug-in doing what `behaviour` says.
    Launch hostile(const std::string& behaviour, const std::string& arguments) const;
    ToolRun run(const std::string& behaviour, const std::string& arguments) const;
    static ToolRun run(const Launch& launch) { return test::run(launch); }
    // Where mark:FILE notes each process call the plug-in enters: beside the folder, out of
    // its snapshots; `marked` adds that to a behaviour.
    fs::path mark() const { return dir.string() + ".mark"; }
    std::string marked(const std::string& behaviour) const { return behaviour + ",mark:" + mark().string(); }
    // Whether the plug-in entered process call `block`, waited for.
    bool reached(long block) const;

    fs::path dir;
};

}  // namespace quorvel::test
