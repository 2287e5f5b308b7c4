// A randomized adversarial test of quorvel-host render: each case draws a plug-in behaviour, a
// file-system situation and a path shape for each output, options, the user the tool runs as
// and an interruption, works out from what it drew how the run must end, runs the tool, and
// checks both the ending and that the user's files are safe:
//
// - the ending: exit 0 with every output complete where nothing calls for a refusal; exit 1
//   with the refusal's words where something does (a misdeed of the plug-in that fired, an
//   output the tool cannot or must not write as the user it runs as, a full file system,
//   --strict with NaN output, a format that cannot store the encoding); under a signal, also
//   what the moment of the signal allows (see Case::judge);
// - exit 0: every named output is complete and readable where it was named (links followed),
//   keeps the replaced file's owner and mode, and the summary's numbers are the file's;
// - otherwise: every file that existed is byte-identical, with the same owner, mode and kind;
// - exit 0 with a plug-in that passes its input through: the output's samples are the input's;
// - always: no temporary file anywhere (the target folders, TMPDIR, where the plug-in moved),
//   no other file changed, no process left (the plug-in's process group included); the tool
//   ends within its limits and the grace period its supervised process gets after answering;
//   an interruption is told only when the case sent one; nothing of the standard input the
//   tool was given is read (a plug-in reading it would take the lines of a user's `while
//   read` loop). The tool inherits the test's descriptors, as from a shell that leaks them.
// - output 0's folder moved while the plug-in is held: renamed (a link to a decoy put in its
//   place or not), committed there or refused with its file as it was; the link on the way to
//   it re-pointed to the decoy, committed where the link led at the start; the decoy untouched.
//
// Whether a misdeed fired, and whether the plug-in was still called after the signal, is read
// from the plug-in's mark file (kept outside the folder the case watches).
// Every case is reproducible from its seed; a failing case prints the seed and the command
// that replays it.
//
// Usage: file_safety_fuzz TOOL PLUGIN [--seed S] [--cases N] [--keep] [--verbose] [--replay COMMAND]
// (case n runs from seed S + n; --replay names the command that replays one case given its seed)
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/audio/sound_file.h"
#include "host/plot/waveform_plot.h"
#include "tests/host/tool_kit.h"

namespace fs = std::filesystem;
using namespace quorvel::host;
using namespace quorvel::test;

namespace {

constexpr uid_t nobody = 65534;
constexpr uid_t stranger = 4321;  // owns "another user's" files

// The grace period the tool gives its supervised process to end after its answer.
constexpr int graceSeconds = 2;

// The plug-in's misdeeds, drawn at a request, a process call or (from kill-group on) as it
// loads: each one's name, and the words of the tool's refusal once it fired; null where the
// render must succeed all the same, byte for byte.
// clang-format off
const struct {
    const char* name;
    const char* words;
} misdeeds[] = {
    {"crash", "the plug-in crashed (Segmentation"}, {"exit", "the plug-in ended the process"},
    {"abort", "the plug-in crashed (Aborted"}, {"hang", "the plug-in hung"},
    {"kill-group", "the plug-in crashed (Terminated"}, {"stdio-lock", nullptr}, {"atfork-hang", nullptr},
    {"atfork-crash", nullptr}, {"read-stdin", nullptr}, {"setlocale", nullptr}, {"umask", nullptr},
    {"lower-files", nullptr}, {"env", nullptr}, {"close-stdio", nullptr}};
// clang-format on
constexpr int firstLoadable = 4;  // the misdeeds drawn as the library loads too

// The final file a path names, links followed (a dangling one to the file it names).
fs::path followLinks(fs::path path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            break;
        }
        const fs::path named = fs::read_symlink(path);
        path = named.is_absolute() ? named : path.parent_path() / named;
    }
    return path.lexically_normal();
}

// clang-format off
enum class Situation {
    absent, regular, readOnly, othersFile, privateFile, hardLink, symlink, dangling, folder, device, fifo,
    readOnlyFolder, fullDisk, count
};

// Each situation's name and the words of the tool's refusal of an output in it, run as root
// and as another user; null where the tool can and must write the output. The refusal's exit
// status is 2 where the command line names what is no file to write.
const struct {
    const char* name;
    const char* refusalAsRoot;
    const char* refusalAsUser;
    int status = 1;
} situations[] = {
    {"absent", nullptr, nullptr}, {"regular", nullptr, nullptr}, {"read-only", nullptr, "read-only for this user"},
    {"another user's", nullptr, "read-only for this user"}, {"private", nullptr, nullptr},
    {"hard link", nullptr, nullptr}, {"symlink", nullptr, nullptr}, {"dangling", nullptr, nullptr},
    {"folder", "is a folder", "is a folder", 2}, {"device", "is not a regular file", "is not a regular file", 2},
    {"fifo", "is not a regular file", "is not a regular file", 2},
    {"read-only folder", nullptr, "does not let this user create files"},
    {"full file system", "cannot write", "cannot write"},
};
// clang-format on

struct Options {
    std::string tool;
    std::string plugin;
    std::uint64_t seed = 1;
    long cases = 100;
    bool keep = false;
    bool verbose = false;
    std::string replay;  // the command that replays one case, given its seed
};

// How a case ended, for the totals; wrong: not as the case called for.
enum class Ending { succeeded, failed, interrupted, skipped, wrong };

struct Result {
    Ending ending = Ending::failed;
    std::vector<std::string> violations;
    std::string skipped;  // the situation that could not be made, and why
};

// A reason the run must fail: what calls for it, and words the error stream then holds.
struct Refusal {
    std::string why;
    std::string words;
    int status = 1;  // 2 for a command line the tool cannot carry out as written
};

class Case {
public:
    Case(const Options& options, std::uint64_t seed) : options_(options), seed_(seed), random_(seed) {}

    Result run();
    const std::string& description() const { return description_; }
    const fs::path& root() const { return root_; }
    bool asNobody() const { return runUid_ == nobody; }

private:
    int pick(int count) { return static_cast<int>(random_() % static_cast<std::uint64_t>(count)); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
    std::string nameShape(const std::string& prefix, const std::string& extension);
    std::string prepareOutput(const std::string& extension, int index);
    void judge(const ToolRun& run, bool sent, bool markedBefore, bool calledAfter, int signal, Result& result);
    void note(const std::string& text) { description_ += text.empty() ? "" : text + "; "; }
    void owned(const fs::path& path) {
        if (lchown(path.c_str(), runUid_, runUid_) != 0) {
            std::perror("lchown");
        }
    }
    void ownedFile(const fs::path& path, const std::string& bytes) {
        writeFile(path, bytes);
        owned(path);
    }

    const Options& options_;
    std::uint64_t seed_;
    std::mt19937_64 random_;
    fs::path root_;
    fs::path work_;
    uid_t runUid_ = 0;
    std::string description_;
    std::vector<std::string> mounts_;
    std::string skipped_;
    std::vector<Refusal> refusals_;
    // How output 0's folder is moved under the render, and whether a link to the decoy then
    // stands in the renamed folder's old place.
    enum class Shift { none, renamed, repointed } shift_ = Shift::none;
    bool swapped_ = false;
    // What the user's environment adds: a ~/.gnuplot, a locale of decimal commas.
    std::vector<std::pair<std::string, std::string>> userEnvironment_;
    std::string mayRefuse_;  // where nothing else calls for a refusal: the words of one allowed
    void shift(Snapshot& before, std::string& target);
    void automate(std::vector<std::string>& args);
    void settle(std::vector<std::string>& args);
};

// An automation file of the plug-in's "Gain" (which it ignores): sound, or broken in one drawn
// way that the tool refuses before the render, or as the plug-in's process resolves it.
void Case::automate(std::vector<std::string>& args) {
    std::vector<std::string> lines{"time,parameter,value"};
    if (chance(0.3)) lines.insert(lines.begin(), "# the user's breakpoints");
    const std::size_t header = lines.size() - 1;
    double time = 0;
    for (int n = 1 + pick(6); n > 0; --n) {
        time += pick(3) * 0.01;  // a jump where two come at one time
        lines.push_back(std::to_string(time) + ",Gain," + std::to_string(pick(1001) / 1000.0));
    }
    const std::pair<const char*, const char*> wrong[] = {
        {"0,Gain,1.5", "value 1.5 is outside 0..1"},
        {"-0.25,Gain,0", "time '-0.25' is not a number of seconds"},
        {"0;Gain;1", "'0;Gain;1' is not time,parameter,value"},
        {"0,Volume,1", "the plug-in has no parameter titled 'Volume'"}};
    const int broken = pick(12);  // 0..7 a way of breaking it, the rest sound
    const auto refuse = [this](const std::string& why, std::size_t line, const std::string& words) {
        refusals_.push_back({why, "auto.csv:" + std::to_string(line + 1) + ": " + words, 2});
    };
    if (broken < 4) {
        const std::size_t line = header + 1 + pick(static_cast<int>(lines.size() - header));
        lines.insert(lines.begin() + static_cast<long>(line), wrong[broken].first);
        refuse("a broken automation line", line, wrong[broken].second);
    } else if (broken == 4) {
        args.insert(args.end(), {"--set", "Gain=0.5"});
        refuse("Gain automated and set", header + 1, "'Gain' is also given by --set Gain=0.5");
    } else if (broken == 5) {
        lines[header] = "time,param,value";
        refuse("an automation file's header", header, "the header is 'time,param,value'");
    } else if (broken == 6) {
        lines.push_back(std::to_string(time + 0.02) + ",Gain,0");
        lines.push_back(std::to_string(time + 0.01) + ",Gain,1");
        refuse("an automation going back in time", lines.size() - 1,
               "time " + std::to_string(time + 0.01) + " of 'Gain' goes back");
    }
    std::string text;
    for (const std::string& line : lines)
        text += line + (chance(0.1) ? "\r\n" : "\n");
    ownedFile(root_ / "auto.csv", text);
    if (broken == 7) {
        refusals_.push_back({"a device named as the automation file", "is not a regular file; name the", 2});
    }
    args.insert(args.end(), {"--automation", broken == 7 ? "/dev/null" : (root_ / "auto.csv").string()});
}

// A settings file of the plug-in: sound, or broken in one drawn way that the tool refuses
// before the render (or as the plug-in's process applies it).
void Case::settle(std::vector<std::string>& args) {
    std::string id = "1215525996", title = "Gain", value = std::to_string(pick(1001) / 1000.0), end = "\n}\n";
    const int broken = pick(10);  // 0..4 a way of breaking it, the rest sound
    const std::pair<const char*, const char*> wrong[] = {{"another plug-in's", "holds the settings of another plug-in"},
                                                         {"a value out of range", "value is 1.5, outside 0..1"},
                                                         {"a title it lacks", "title 'Volume' is not a parameter"},
                                                         {"cut short", "not valid JSON at line"},
                                                         {"a device as", "is not a regular file"}};
    if (broken < 5) {
        refusals_.push_back({std::string(wrong[broken].first) + " settings file", wrong[broken].second, 2});
    }
    id = broken == 0 ? "1299082604" : id;
    value = broken == 1 ? "1.5" : value;
    title = broken == 2 ? "Volume" : title;
    end = broken == 3 ? "" : end;
    ownedFile(root_ / "settings.json",
              "{\n  \"plugin\": {\n    \"uniqueId\": {\"text\": \"Hstl\", \"value\": " + id +
                  "},\n    \"name\": \"Hostile\",\n    \"vendor\": \"Test Bench\",\n    \"version\": 1\n  },\n"
                  "  \"program\": {\"index\": 0, \"name\": \"Only\"},\n  \"parameters\": [\n    {\"index\": 0, "
                  "\"title\": \"" +
                  title + "\", \"value\": " + value + ", \"text\": \"" + value + "\"}\n  ]" + end);
    args.insert(args.end(), {"--settings", broken == 4 ? "/dev/null" : (root_ / "settings.json").string()});
}

// Moves output 0's folder as the case drew, while the plug-in is held, and carries the test's
// own changes into `before` and the output's `target`.
void Case::shift(Snapshot& before, std::string& target) {
    const fs::path link = shift_ == Shift::renamed ? root_ / "shifting" : work_ / "via";
    if (shift_ == Shift::renamed) {
        fs::rename(link, root_ / "shifted");
        Snapshot moved;
        for (const auto& [path, entry] : before) {
            moved[path.rfind("shifting", 0) == 0 ? "shifted" + path.substr(8) : path] = entry;
        }
        before = std::move(moved);
        target = "shifted" + target.substr(8);
        mayRefuse_ = "was moved or removed meanwhile";  // the writers name the temporary file by its old path
    }
    if (shift_ == Shift::repointed || swapped_) {
        fs::create_directory_symlink(shift_ == Shift::renamed ? "decoy" : "../decoy", link.string() + ".new");
        owned(link.string() + ".new");
        fs::rename(link.string() + ".new", link);
        before[link.lexically_relative(root_).string()] = snapshot(root_).at(link.lexically_relative(root_).string());
    }
}

std::string Case::nameShape(const std::string& prefix, const std::string& extension) {
    const std::string longest(255 - prefix.size() - extension.size(), 'L');  // the longest a folder allows
    const std::string shapes[] = {"with space",
                                  "it's \"quoted\"",
                                  "new\nline\nset output 'victim.txt'",
                                  "-dash",
                                  "bytes\xff\xfe\x80",
                                  longest,
                                  "out",
                                  "out"};
    return prefix + shapes[pick(8)] + extension;
}

// Sets up one output's file-system situation and notes the refusal it calls for; answers the
// path to give the tool.
std::string Case::prepareOutput(const std::string& extension, int index) {
    // Half the outputs are ordinary files (absent, regular, private), so that many cases get as
    // far as the commit; the other half draw any situation.
    // An output whose folder moves is an ordinary file too.
    const bool shifts = index == 0 && shift_ != Shift::none;
    const auto situation = shifts || chance(0.5) ? static_cast<Situation>(std::array{0, 1, 4}[pick(3)])
                                                 : static_cast<Situation>(pick(static_cast<int>(Situation::count)));
    const std::string name = nameShape(std::to_string(index), extension);
    const auto& drawn = situations[static_cast<int>(situation)];
    const std::string what = "output " + std::to_string(index) + ": " + drawn.name;
    note(what);
    if (const char* words = runUid_ == 0 ? drawn.refusalAsRoot : drawn.refusalAsUser) {
        refusals_.push_back({what, words, drawn.status});
    }
    const fs::path elsewhere = root_ / "elsewhere";
    const std::string number = std::to_string(index);
    fs::path path = !shifts ? work_ / name : root_ / (shift_ == Shift::renamed ? "shifting" : "aim") / name;
    if (shifts) {
        ownedFile(root_ / "decoy" / name, "a decoy in the way");
        fs::create_directory_symlink("../aim", work_ / "via");
        owned(work_ / "via");
    }
    const std::string earlier = "earlier bytes of output " + number + " " + std::to_string(seed_);
    switch (situation) {
    case Situation::absent:
    case Situation::count:
        break;
    case Situation::regular:
    case Situation::readOnly:
    case Situation::privateFile:
        ownedFile(path, earlier);
        chmod(path.c_str(), situation == Situation::readOnly      ? 0444
                            : situation == Situation::privateFile ? 0600
                                                                  : 0644);
        break;
    case Situation::othersFile:
        writeFile(path, earlier);
        chmod(path.c_str(), 0644);
        if (lchown(path.c_str(), stranger, stranger) != 0) {
            skipped_ = std::string("another user's file (cannot give it away: ") + std::strerror(errno) + ")";
        }
        break;
    case Situation::hardLink:
        ownedFile(elsewhere / ("hard" + number), earlier);
        fs::create_hard_link(elsewhere / ("hard" + number), path);
        break;
    case Situation::symlink:
        ownedFile(elsewhere / ("linked" + number + extension), earlier);
        fs::create_symlink(elsewhere / ("linked" + number + extension), path);
        owned(path);
        break;
    case Situation::dangling:
        fs::create_symlink("../elsewhere/missing" + number + extension, path);
        owned(path);
        break;
    case Situation::folder:
        fs::create_directory(path);
        owned(path);
        break;
    case Situation::device:
        if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
            fs::create_symlink("/dev/null", path);  // a device all the same, reached through a link
        }
        break;
    case Situation::fifo:
        mkfifo(path.c_str(), 0666);
        owned(path);
        break;
    case Situation::readOnlyFolder:
    case Situation::fullDisk: {
        const bool full = situation == Situation::fullDisk;
        const fs::path folder = root_ / ((full ? "full" : "locked") + number);
        fs::create_directory(folder);
        if (full && mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=192k,mode=0777") != 0) {
            skipped_ = std::string("full file system (cannot mount one: ") + std::strerror(errno) + ")";
            break;
        }
        if (full) {
            mounts_.push_back(folder.string());
        }
        path = folder / name;
        if (chance(0.5)) ownedFile(path, earlier);
        if (full) {
            // Filled up to the last block.
            std::ofstream filler(folder / "filler", std::ios::binary);
            const std::string block(4096, 'F');
            while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {}
        } else {
            owned(folder);
            chmod(folder.c_str(), 0555);
        }
        break;
    }
    }
    // Given relative to the tool's working folder, or absolute.
    if (shift_ == Shift::repointed && shifts) {
        return chance(0.5) ? "./via/" + name : (work_ / "via" / name).string();
    }
    if (chance(0.5) && path.parent_path() == work_) {
        return "./" + path.filename().string();
    }
    return path.string();
}

// Checks how the run ended against how it must: the refusals drawn (and the misdeed if it
// fired, already among them) and the signal. Counts the ending in `result`.
void Case::judge(const ToolRun& run, bool sent, bool markedBefore, bool calledAfter, int signal, Result& result) {
    const char* signalName = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
    const bool exited1 = !run.signalled && run.status == 1;
    const bool interrupted = sent && exited1 && contains(run.err, std::string("interrupted by ") + signalName);
    const bool diedBySignal = sent && run.signalled && run.status == 128 + signal;
    bool refused = false;
    std::string whys;
    for (const Refusal& refusal : refusals_) {
        refused = refused || (!run.signalled && run.status == refusal.status && contains(run.err, refusal.words));
        whys += (whys.empty() ? "" : ", ") + refusal.why + " (\"" + refusal.words + "\")";
    }
    const bool mustFail = !refusals_.empty();
    const bool mayFail = !mayRefuse_.empty() && exited1 && contains(run.err, mayRefuse_);
    bool right = mustFail ? refused : (!run.signalled && run.status == 0) || mayFail;
    std::string expected =
        mustFail ? "a refusal for " + whys : "success" + (mayRefuse_.empty() ? "" : " or \"" + mayRefuse_ + "\"");
    if (sent && calledAfter) {
        // The plug-in was called after the signal was sent: the work had not answered yet, and
        // the tool looks at its interruption flag after the answer and before it puts anything
        // in place. So it must not succeed, nor die by a signal it catches; a refusal the case
        // calls for may still come first (--strict's is told before the interruption).
        right = interrupted || refused;
        expected = "an interruption (the plug-in was called after the signal)" + (mustFail ? " or " + expected : "");
    } else if (sent) {
        // The signal came after the plug-in's last call or before its first: the tool may have
        // looked at its flag for the last time already (the case's own ending), or not
        // (interrupted), and, when no call had been noted yet, the signal may have come before
        // the tool catches signals at all (death by the signal).
        right = right || interrupted || (diedBySignal && !markedBefore);
        expected += " or an interruption";
    }
    result.ending = run.status == 0 && !run.signalled ? Ending::succeeded
                    : interrupted || diedBySignal     ? Ending::interrupted
                                                      : Ending::failed;
    if (!right) {
        result.ending = Ending::wrong;
        // The tool's own line is the last; the plug-in's chatter comes before it.
        const std::string lines = run.err.substr(0, run.err.find_last_not_of('\n') + 1);
        const std::string lastLine = lines.substr(lines.find_last_of('\n') + 1);
        result.violations.push_back("expected " + expected + ", but " +
                                    (run.signalled ? std::string("it died by ") + strsignal(run.status - 128)
                                                   : "it exited " + std::to_string(run.status) +
                                                         (lastLine.empty() ? "" : ": ") + printable(lastLine)));
    }
}

// A locale that writes numbers with decimal commas, made once for this run where the system has
// the sources (Debian's `locales`): the folder to name in LOCPATH, or empty where none can be made.
const std::string& decimalCommaLocales() {
    static const std::string folder = [] {
        const fs::path into = fs::temp_directory_path() / ("quorvel-fuzz-" + std::to_string(getpid())) / "locales";
        fs::create_directories(into);
        const std::string command = "localedef -i de_DE -f UTF-8 '" + (into / "de_DE.UTF-8").string() + "' 2>/dev/null";
        return std::system(command.c_str()) == 0 ? into.string() : std::string();
    }();
    return folder;
}

Result Case::run() {
    Result result;
    const fs::path base = fs::temp_directory_path() / ("quorvel-fuzz-" + std::to_string(getpid()));
    root_ = base / std::to_string(seed_);
    // The tool's streams and the plug-in's marks, outside the folder the case watches.
    const fs::path logs = base / ("logs-" + std::to_string(seed_));
    fs::remove_all(root_);
    work_ = root_ / "work";
    const fs::path tmp = root_ / "tmp";
    const fs::path moved = root_ / "moved";
    const fs::path aim = root_ / "aim", shifting = root_ / "shifting", decoy = root_ / "decoy";
    for (const fs::path& folder : {work_, tmp, moved, root_ / "elsewhere", logs, aim, shifting, decoy}) {
        fs::create_directories(folder);
    }
    runUid_ = geteuid() == 0 && chance(0.35) ? nobody : geteuid();
    note(runUid_ == 0 ? "as root" : "as user " + std::to_string(runUid_));
    const fs::path mark = logs / "mark";
    writeFile(mark, "");
    for (const fs::path& path : {root_, work_, tmp, moved, root_ / "elsewhere", mark, aim, shifting, decoy}) {
        owned(path);
    }
    chmod(base.c_str(), 0755);

    // The input: short, so that a case takes little time.
    const fs::path input = root_ / "in.wav";
    writeAudio(input, 600 + pick(3000), 0.6F, 8000);
    owned(input);
    ownedFile(work_ / "victim.txt", "a user's thesis");

    // The plug-in's behaviour, its calls noted in the mark file.
    std::vector<std::string> behaviour;
    std::string trigger;  // the mark line of the call that fires the misdeed, "load" as it loads
    // One of the misdeeds from kill-group on in 30% of the cases; in the others crash, exit or
    // abort in 10% each, hang in 3%, none in the rest.
    const bool later = chance(0.3);
    int misdeed = later ? firstLoadable + pick(static_cast<int>(std::size(misdeeds)) - firstLoadable) : pick(10);
    const bool hangs = misdeed == 3 && chance(0.3);
    if (!later && (misdeed > 3 || (misdeed == 3 && !hangs))) {
        misdeed = -1;
    }
    const std::string misdeedName = misdeed >= 0 ? misdeeds[misdeed].name : "";
    if (later && chance(0.5)) {
        trigger = "load";
        behaviour.push_back(misdeedName + "@load");
    } else if (misdeed >= 0) {
        const bool atBlock = chance(0.7);
        const int at = pick(6);
        trigger = (atBlock ? "block " : "request ") + std::to_string(at);
        behaviour.push_back(misdeedName + (atBlock ? "@block:" : "@request:") + std::to_string(at));
    }
    if (chance(0.3)) behaviour.push_back("chdir:" + moved.string());
    bool nan = false;
    const bool alters = chance(0.2);  // the plug-in's output is not its input
    if (alters) {
        nan = chance(0.5);
        behaviour.push_back(nan ? "nan" : "loud");
    }
    // (Not with a plug-in holding the output's lock: it would hang in its own chatter.)
    if (chance(0.15) && misdeedName != "stdio-lock") behaviour.push_back("chatty");
    const int slowMs = chance(0.15) ? 1 + pick(20) : 0;
    if (slowMs > 0) behaviour.push_back("slow:" + std::to_string(slowMs));
    if (chance(0.1)) behaviour.push_back("latency:" + std::to_string(pick(300)));
    std::string hostile;
    for (const std::string& item : behaviour) {
        hostile += (hostile.empty() ? "" : ",") + item;
    }
    note("plug-in: " + (hostile.empty() ? std::string("sound") : hostile));
    hostile += ",mark-requests,mark:" + mark.string();

    // The user moving output 0's folder while the plug-in is held in its process call 1.
    if (chance(0.15)) {
        shift_ = chance(0.5) ? Shift::renamed : Shift::repointed;
        swapped_ = shift_ == Shift::renamed && chance(0.5);
        note(shift_ == Shift::repointed ? "the link on the way to output 0 re-pointed mid-render"
                                        : std::string("output 0's folder renamed mid-render") +
                                              (swapped_ ? ", a link to a decoy in its place" : ""));
        hostile += ",hold:" + (logs / "go").string();
    }

    // The user's own settings, which must change no number and no picture of the tool's: a
    // ~/.gnuplot that bends the axes and then waits for a key, and numbers with decimal commas.
    if (chance(0.15)) {
        fs::create_directories(logs / "home");
        writeFile(logs / "home" / ".gnuplot", "set logscale y\nset decimalsign ','\npause -1\n");
        userEnvironment_.emplace_back("HOME", (logs / "home").string());
        note("a ~/.gnuplot that waits for a key");
    }
    if (chance(0.15)) {
        if (decimalCommaLocales().empty()) {
            skipped_ = "a locale of decimal commas (localedef cannot make one here)";
        }
        userEnvironment_.insert(
            userEnvironment_.end(),
            {{"LOCPATH", decimalCommaLocales()}, {"LC_ALL", "de_DE.UTF-8"}, {"LANG", "de_DE.UTF-8"}});
        note("a locale of decimal commas");
    }

    // The command.
    std::vector<std::string> args{options_.tool, "render", options_.plugin, "-i", input.string()};
    const char* extensions[] = {".wav", ".aiff", ".flac", ".caf"};
    const std::string audioExtension = extensions[pick(4)];
    args.insert(args.end(), {"-o", prepareOutput(audioExtension, 0)});
    if (chance(0.25)) {
        const char* pictures[] = {".png", ".svg", ".pdf"};
        args.insert(args.end(), {"--plot", prepareOutput(pictures[pick(3)], 1)});
    }
    const char* encodings[] = {"pcm16", "pcm24", "float", "double"};
    if (chance(0.5)) {
        const int encoding = pick(4);
        args.insert(args.end(), {"--encoding", encodings[encoding]});
        if (audioExtension == ".flac" && encoding >= 2) {
            refusals_.push_back({"FLAC cannot store floats", "cannot store", 2});
        }
    }
    if (chance(0.3)) args.insert(args.end(), {"--precision", "64"});
    if (shift_ != Shift::none) {
        // Blocks short enough that the plug-in is called more than once.
        args.insert(args.end(), {"--block", std::to_string(64 + pick(129))});
    } else if (chance(0.3)) {
        // A slow plug-in gets blocks long enough to end in seconds.
        const int smallest = slowMs > 0 ? 64 : 1;
        args.insert(args.end(), {"--block", std::to_string(smallest + pick(2049 - smallest))});
    }
    if (chance(0.2)) {
        args.push_back("--strict");
        if (nan) {
            refusals_.push_back({"--strict with NaN output", "--strict refuses"});
        }
    }
    if (chance(0.15)) args.insert(args.end(), {"--tail", "0.1"});
    if (chance(0.2)) automate(args);
    if (chance(0.2)) settle(args);
    // A short call limit where the plug-in may hang, a long one elsewhere, so that a busy
    // machine never turns a sound call into a hang.
    const int timeout = hangs ? 2 : 30;
    args.insert(args.end(), {"--timeout", std::to_string(timeout)});
    std::string commandText;
    for (const std::string& arg : args) {
        commandText += " '" + printable(arg) + "'";
    }
    note("command:" + commandText);

    // The interruption: after a delay, or once the plug-in has noted so many calls.
    int signal = 0;
    bool toGroup = false;
    int delayMs = 0;
    int atMarks = 0;
    if (chance(0.25)) {
        const int signals[] = {SIGINT, SIGTERM, SIGHUP};
        signal = signals[pick(3)];
        toGroup = chance(0.5);
        if (chance(0.5)) {
            atMarks = 1 + pick(8);
        } else {
            delayMs = pick(hangs ? 1200 : 400);
        }
        note(std::string("signal ") + strsignal(signal) + (toGroup ? " to the group" : " to the tool") +
             (atMarks > 0 ? " at the plug-in's call " + std::to_string(atMarks)
                          : " after " + std::to_string(delayMs) + " ms"));
    }
    if (!skipped_.empty()) {
        result.ending = Ending::skipped;
        result.skipped = skipped_;
    } else {
        Snapshot before = snapshot(root_);
        // The files the tool may change: the final targets of the named outputs as the render
        // starts (folders through links too), when it succeeds.
        std::vector<std::string> targets;
        for (std::size_t k = 0; k < args.size(); ++k) {
            if (args[k] == "-o" || args[k] == "--plot") {
                const fs::path named = args[k + 1][0] == '/' ? fs::path(args[k + 1]) : work_ / args[k + 1].substr(2);
                const fs::path final = followLinks(named);
                targets.push_back((fs::weakly_canonical(final.parent_path()) / final.filename())
                                      .lexically_relative(fs::weakly_canonical(root_))
                                      .string());
            }
        }
        // The standard input: lines in a pipe, which must all be there after the run. Its
        // descriptor, copied up to number 11, is what the tool inherits besides: a supervised
        // process holding them would have none to spare under the plug-in's lower-files.
        int standardInput[2] = {-1, -1};
        const std::string lines = "the first line of the user's loop\nthe second\n";
        if (pipe(standardInput) != 0 ||
            write(standardInput[1], lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) {
            std::perror("pipe");
        }
        close(standardInput[1]);
        std::vector<int> leaked;
        for (int copy = standardInput[0]; copy >= 0 && copy < 11;) {
            copy = dup(standardInput[0]);
            leaked.push_back(copy);
        }
        // Ended within its limits: the call limit, where the plug-in hangs, and the grace
        // period; and a margin for a busy machine, so that this bound only ever fails a case.
        auto environment = userEnvironment_;
        environment.insert(environment.end(), {{"QUORVEL_HOSTILE", hostile}, {"TMPDIR", tmp.string()}});
        const Launch launch{.words = args,
                            .folder = work_,
                            .environment = environment,
                            .user = runUid_ != geteuid() ? std::optional(runUid_) : std::nullopt,
                            .inputDescriptor = standardInput[0],
                            .logs = logs / "tool",
                            .bound = std::chrono::seconds(timeout + graceSeconds + 20)};
        Started started(launch);
        const auto start = std::chrono::steady_clock::now();
        bool sent = false;
        bool markedBefore = false;  // the plug-in had noted a call before the signal
        int marksAtSignal = 0;
        bool shifted = false;
        while (!started.ended() && std::chrono::steady_clock::now() - start < launch.bound) {
            if (shift_ != Shift::none && !shifted && contains("\n" + readFile(mark), "\nblock 1\n")) {
                shift(before, targets[0]);
                shifted = true;
                writeFile(logs / "go", "");
            }
            if (signal != 0 && !sent) {
                const int marks = lineCount(readFile(mark));
                if (atMarks > 0 ? marks >= atMarks
                                : std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(delayMs)) {
                    started.signal(signal, toGroup);
                    sent = true;
                    markedBefore = marks > 0;
                    marksAtSignal = lineCount(readFile(mark));
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const ToolRun run = started.finish();
        note(signal != 0 && !sent ? "the tool ended before the signal" : "");
        note(shift_ != Shift::none && !shifted ? "the tool ended before the folder moved" : "");
        note(run.signalled ? std::string("died by ") + strsignal(run.status - 128)
                           : "exit status " + std::to_string(run.status));
        const auto violation = [&result](const std::string& text) { result.violations.push_back(text); };
        if (run.overran) {
            violation("the tool outlived its limits, " + std::to_string(launch.bound.count()) + " s, and was killed");
        }
        // No process is left behind (gnuplot, the supervised work, what the plug-in started).
        if (!descendantsEnded(std::chrono::seconds(5))) {
            violation("a process the tool started is left after it ended");
        }
        if (!sent && contains(run.err, "interrupted by")) {
            violation("the tool told an interruption the case did not send");
        }
        int unread = 0;
        if (ioctl(standardInput[0], FIONREAD, &unread) != 0 || unread != static_cast<int>(lines.size())) {
            violation("the tool's standard input was read: " + std::to_string(unread) + " of " +
                      std::to_string(lines.size()) + " bytes are left");
        }
        for (const int descriptor : leaked) {
            close(descriptor);
        }
        close(standardInput[0]);
        const std::string marks = readFile(mark);
        if (misdeed >= 0 && misdeeds[misdeed].words != nullptr &&
            (trigger == "load" || contains("\n" + marks, "\n" + trigger + "\n"))) {
            refusals_.push_back({"the plug-in's " + behaviour[0] + " fired", misdeeds[misdeed].words});
        }
        judge(run, sent, markedBefore, sent && lineCount(marks) > marksAtSignal, signal, result);

        const Snapshot after = snapshot(root_);
        const bool success = run.status == 0 && !run.signalled;
        if (const std::string left = temporaryFilesIn(root_); !left.empty()) {
            violation("a temporary file is left:" + left);
        }
        for (const auto& [path, entry] : after) {
            const auto earlier = before.find(path);
            const bool isNew = earlier == before.end();
            if (!isNew && earlier->second == entry) {
                continue;
            }
            if (!success || std::find(targets.begin(), targets.end(), path) == targets.end()) {
                violation((isNew ? "a new file appeared: " : "a file changed: ") + printable(path));
            } else if (!isNew && (entry.kind != 'f' || entry.mode != earlier->second.mode ||
                                  entry.uid != earlier->second.uid || entry.gid != earlier->second.gid)) {
                violation("a replaced file lost its kind, owner or mode: " + printable(path));
            }
        }
        for (const auto& [path, entry] : before) {
            if (after.count(path) == 0) {
                violation("a file disappeared: " + printable(path));
            }
        }
        for (std::size_t k = 0; success && k < targets.size(); ++k) {
            const fs::path target = root_ / targets[k];
            struct stat info {};
            if (stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
                violation("a named output is missing: " + printable(target.string()));
                continue;
            }
            if (before.count(targets[k]) == 0 && (info.st_mode & 07777) != 0644) {
                violation("a new output's mode is not the umask's: " + printable(target.string()));
            }
            try {
                if (k > 0) {
                    if (const std::string problem = pictureFileProblem(target.string(), pictureFormatFor(target));
                        !problem.empty()) {
                        violation("the plot is incomplete: " + problem);
                    }
                    continue;
                }
                if (!alters) {
                    // Passed through: the input's samples, and the tail's silence after them.
                    const std::vector<float> in = readAudio(input);
                    const std::vector<float> out = readAudio(target);
                    bool same = out.size() >= in.size();
                    for (std::size_t n = 0; same && n < out.size(); ++n) {
                        same = std::abs(out[n] - (n < in.size() ? in[n] : 0.0F)) <= 1e-4F;
                    }
                    if (!same) {
                        violation("the output's samples are not the input's");
                    }
                }
                const StoredAudio stored = measureSoundFile(target.string());
                const std::optional<Summary> summary = summaryOf(run.out);
                if (!summary) {
                    violation("no summary line");
                } else if (std::abs(summary->peak - stored.peak) > 1e-6 || summary->nonFinite != stored.nonFinite) {
                    violation("the summary does not match the file: " + run.out);
                }
                if (stored.frames <= 0) {
                    violation("the output holds no frames");
                }
            } catch (const std::exception& error) {
                violation(std::string("the output cannot be read: ") + error.what());
            }
        }
        if (!result.violations.empty() || options_.verbose) {
            result.violations.push_back("plug-in calls noted:" + std::to_string(lineCount(marks)) +
                                        "; error stream: " + printable(run.err));
        }
    }
    for (const std::string& mounted : mounts_) {
        umount2(mounted.c_str(), MNT_DETACH);
    }
    fs::remove_all(logs);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TOOL PLUGIN [--seed S] [--cases N] [--keep] [--verbose]\n", argv[0]);
        return 2;
    }
    Options options;
    options.tool = fs::absolute(argv[1]).string();
    options.plugin = fs::absolute(argv[2]).string();
    for (int k = 3; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--seed" && k + 1 < argc) {
            options.seed = std::strtoull(argv[++k], nullptr, 10);
        } else if (arg == "--cases" && k + 1 < argc) {
            options.cases = std::strtol(argv[++k], nullptr, 10);
        } else if (arg == "--keep") {
            options.keep = true;
        } else if (arg == "--replay" && k + 1 < argc) {
            options.replay = argv[++k];
        } else if (arg == "--verbose") {
            options.verbose = true;
        }
    }
    if (geteuid() != 0) {
        std::printf(
            "file_safety_fuzz: not root: other users' files and the full file system are skipped where the "
            "system does not allow them, and the tool runs as this user only\n");
    }
    umask(022);  // new outputs must get 0644
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    long counts[5] = {};  // by Ending
    long asNobody = 0;
    long violated = 0;
    std::map<std::string, long> skipped;
    const auto start = std::chrono::steady_clock::now();
    for (long n = 0; n < options.cases; ++n) {
        const std::uint64_t seed = options.seed + static_cast<std::uint64_t>(n);
        Case one(options, seed);
        Result result = one.run();
        ++counts[static_cast<int>(result.ending)];
        if (result.ending == Ending::skipped) {
            ++skipped[result.skipped];
        } else if (one.asNobody()) {
            ++asNobody;
        }
        const bool failed = result.violations.size() > (options.verbose && result.ending != Ending::skipped ? 1U : 0U);
        if (failed || options.verbose) {
            std::printf("%s case %" PRIu64 ": %s\n", failed ? "FAILED" : "ok", seed,
                        printable(one.description()).c_str());
            for (const std::string& text : result.violations) {
                std::printf("    %s\n", text.c_str());
            }
            if (failed) {
                ++violated;
                if (options.replay.empty()) {
                    std::printf("    replay: %s '%s' '%s' --seed %" PRIu64 " --cases 1 --verbose --keep\n",
                                fs::absolute(argv[0]).c_str(), options.tool.c_str(), options.plugin.c_str(), seed);
                } else {
                    std::printf("    replay: %s %" PRIu64 " --verbose --keep\n", options.replay.c_str(), seed);
                }
            }
            std::fflush(stdout);
        }
        if (!options.keep) {
            std::error_code ignored;
            fs::remove_all(one.root(), ignored);
        }
    }
    std::error_code ignored;
    if (!options.keep) {
        fs::remove_all(fs::temp_directory_path() / ("quorvel-fuzz-" + std::to_string(getpid())), ignored);
    }
    // A batch in which nothing succeeded tests nothing of the commit: the cases or the tool are wrong.
    const long succeeded = counts[static_cast<int>(Ending::succeeded)];
    if (options.cases >= 50 && succeeded == 0) {
        std::printf("FAILED: no case of %ld succeeded\n", options.cases);
        ++violated;
    }
    std::string skippedText;
    for (const auto& [what, count] : skipped) {
        skippedText += (skippedText.empty() ? " (" : ", ") + std::to_string(count) + " " + what;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("file_safety_fuzz: %ld cases from seed %" PRIu64
                " in %.1f s: %ld succeeded, %ld failed as required, %ld interrupted, %ld ran as nobody, "
                "%ld skipped%s%s; %ld violated an invariant\n",
                options.cases, options.seed, seconds, succeeded, counts[static_cast<int>(Ending::failed)],
                counts[static_cast<int>(Ending::interrupted)], asNobody, counts[static_cast<int>(Ending::skipped)],
                skippedText.c_str(), skippedText.empty() ? "" : ")", violated);
    return violated == 0 ? 0 : 1;
}
