// The one place where the tool writes files for the user (rendered audio, pictures). Every
// rule that keeps the user's files safe is enforced here, and nowhere else:
//
// - Paths are made absolute when an output is added, before any plug-in runs: a plug-in may
//   change the working folder of the process it runs in, and a relative name would then point
//   elsewhere.
// - Symbolic links are followed to their final target, a dangling one included: the link stays
//   a link, and the file it names is the one written (created when it does not exist yet).
// - The final target is absent or a regular file; a folder, device, pipe or socket is refused,
//   and so is the file the tool's own standard output or error stream goes to.
// - A target is refused when the user the tool runs as (its real user, as the shell's `>`
//   checks) may not write it, or may not create files in its folder.
// - The content goes to a temporary file in the target's own folder, named by an absolute path,
//   created exclusively (never an existing file or link) and readable by its owner only while it
//   is written, so that a private target is never exposed.
// - Before the rename the temporary file gets the replaced file's owner, group, mode and
//   extended attributes (a new file gets the mode the user's umask gives). A target whose owner
//   the tool could not keep is refused when it is added, before any work.
// - The outputs of one command are committed together or not at all: every temporary file is
//   written and checked first, then each is swapped with its target; when a later swap fails,
//   the earlier ones are swapped back, so every target again holds its old bytes.
// - Every temporary file is removed when it is not committed (an error, an interruption, a
//   plug-in's crash in the supervised work), and the tool never removes or alters a file it did
//   not create.
// - Each target's folder is opened once, when the output is added, and the set's own steps (the
//   temporary file's creation, the checks on the target, the swap, every removal) act through
//   that handle, by names in the folder, never by the folder's path. When the user renames the
//   folder, or re-points a symbolic link on the way to it, while the plug-in runs, the set's
//   files go with the folder: on failure the temporary file is removed from the folder where it
//   now is, on success the output is committed in that folder (where the target now is, which
//   is what renaming a folder asks for), and nothing is left in the old place or the new. The
//   writers (libsndfile, gnuplot, and the check of the written file) are given the temporary
//   file's path as it was when added: where the folder has moved by the time they open or read
//   it, they fail, and the render is refused, told as the folder's move, with the moved target
//   as it was.
//   On Windows the steps still act by the paths resolved when the output was added: there a
//   folder moved during the render makes the commit fail, and its temporary file stays in it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::host {

class OutputSet {
public:
    OutputSet() = default;
    // Removes every temporary file that commit() did not put in place.
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    // Main thread, before any work. Resolves `target` (made absolute, links followed), checks
    // it by the rules above and creates its empty temporary file. `what` names the file in
    // messages ("the output", "the plot"). Answers the output's index. Throws HostError saying
    // why it cannot; nothing is created then.
    std::size_t add(const std::string& target, const std::string& what);

    // The absolute path of output `index`'s temporary file, where its content is written (from
    // any process or thread; the file exists until commit() or the destructor).
    const std::string& temporaryPath(std::size_t index) const { return outputs_.at(index).temporary; }
    // The final file output `index` replaces or creates, absolute, links followed.
    const std::filesystem::path& target(std::size_t index) const { return outputs_.at(index).target; }

    // What becomes of output `index`'s target when the set is not committed, for messages:
    // "was left as it was" where it existed when added, else "was not written".
    std::string fateUncommitted(std::size_t index) const {
        return outputs_.at(index).existed ? "was left as it was" : "was not written";
    }

    // Main thread, when a writer failed with `failure`. Where that names an output's temporary
    // file whose folder is no longer at the path it had when added (moved, renamed or removed
    // meanwhile), by which the writer could not reach it, throws HostError saying so plainly:
    // the set then writes nothing, and the folder, wherever it is, keeps what it held. Returns
    // otherwise (and always on Windows).
    void checkFoldersInPlace(const std::string& failure) const;

    // Answers an empty text when the temporary file at the given path holds a complete output,
    // else why not ("the PNG picture ends before its last chunk").
    using Check = std::function<std::string(const std::string& temporaryPath)>;

    // Main thread. Checks every output with `checks[index]` (an empty function accepts), gives
    // each temporary file its target's owner, mode and extended attributes, flushes it to disk,
    // then puts all of them in place. Throws HostError when any step fails; every target then
    // holds what it held before and no temporary file is left. `deliver`, when given, runs once
    // every output is in place (what the user is told of them, which must not come earlier),
    // while the files they replaced are still kept: when it throws, those are put back, and its
    // exception is thrown on, its message ending with what became of the targets.
    void commit(const std::vector<Check>& checks = {}, const std::function<void()>& deliver = {});

private:
    // An open folder, closed with the set (POSIX; on Windows it holds nothing).
    class Folder {
    public:
        Folder() = default;
        explicit Folder(int descriptor) : descriptor_(descriptor) {}
        Folder(Folder&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
        Folder& operator=(Folder&& other) noexcept;
        Folder(const Folder&) = delete;
        Folder& operator=(const Folder&) = delete;
        ~Folder();
        int descriptor() const { return descriptor_; }

    private:
        int descriptor_ = -1;
    };
    struct Output {
        std::string what;
        std::string named;             // as the user gave it, for messages
        std::filesystem::path target;  // absolute, links followed, when added
        Folder folder;                 // the target's folder, through which the set acts
        std::string name;              // the target's name in its folder
        std::string temporary;         // absolute, when added (for the writers)
        std::string temporaryName;     // in the folder
        std::string backupName;        // while committing: the old target's bytes, in the folder
        bool existed = false;          // the target existed when the output was added
        bool placed = false;           // commit() put the temporary file in place
        bool replacedForGood = false;  // it replaced the earlier target without a second name for it
    };
    // Puts back what the outputs placed so far replaced; answers where an old file could not be
    // put back and is kept instead (empty when every one was).
    std::string rollBack();

    std::vector<Output> outputs_;
    bool committed_ = false;
};

// Main thread. Checks that `path` may be written as `what` ("the output", "the plot"): its
// final target (links followed) is absent or a regular file, and none of `protectedFiles`
// (pairs of a role and a path, e.g. {"the input", "in.wav"}). Files that exist are compared by
// identity (device and inode), so that symbolic and hard links and bind mounts count; "-" and
// "/dev/stdin" are the file the standard input is open on, whatever path led to it. A file
// that does not exist yet is compared by its final path (the plot named as the output).
// Throws UsageError naming the conflict, as the command line named the wrong file: also when
// the file is the one the tool's standard output or error stream goes to (`> log.txt`,
// /dev/stdout), which would lose the tool's lines.
void checkOutputPath(const std::string& path, const std::string& what,
                     const std::vector<std::pair<std::string, std::string>>& protectedFiles);

// The final file `path` names: made absolute, symbolic links followed to the end, a dangling
// link to the file it would create. Answers `path` made absolute when a link loops.
std::filesystem::path finalTarget(const std::string& path);

}  // namespace quorvel::host
