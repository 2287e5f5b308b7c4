#include "host/cli/atomic_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "host/loader/host_error.h"
#include "host/loader/path_text.h"
#include "host/loader/plugin_info.h"
#include "host/loader/usage_error.h"
#include "host/supervision/isolation.h"

namespace quorvel::host {

namespace fs = std::filesystem;

namespace {

// Symbolic links followed before a chain counts as a loop (the system's own limit).
constexpr int maxLinkHops = 40;
// The bytes of the target's name kept in a temporary name, so that the temporary name stays
// within the longest name a folder allows (255 bytes) whatever the target is called.
constexpr std::size_t keptNameBytes = 180;

std::string quote(const std::string& path) {
    return "'" + printableText(path) + "'";
}

std::string systemReason(int error) {
    return std::generic_category().message(error);
}

// The file `name` in an output's folder. On POSIX every step acts through the folder's
// descriptor, wherever the folder is by then; on Windows through the folder's path as it was
// resolved when the output was added.
struct InFolder {
    int folder = -1;
    const fs::path& path;
    fs::path file(const std::string& name) const { return path / pathOf(name); }
};

// Creates `name` only if nothing of that name exists yet (never following a link), readable
// and writable by its owner only; answers whether it did, errno saying why not.
bool createPrivateFile(const InFolder& in, const std::string& name) {
#if defined(_WIN32)
    const int file = _wopen(in.file(name).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (file < 0) {
        return false;
    }
    _close(file);
#else
    const int file = openat(in.folder, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0) {
        return false;
    }
    close(file);
#endif
    return true;
}

// Gives `from` the name `to` as a second name, failing when `to` exists; errno says why.
bool linkFile(const InFolder& in, const std::string& from, const std::string& to) {
#if defined(_WIN32)
    if (CreateHardLinkW(in.file(to).c_str(), in.file(from).c_str(), nullptr) == 0) {
        errno = GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : EPERM;
        return false;
    }
    return true;
#else
    return linkat(in.folder, from.c_str(), in.folder, to.c_str(), 0) == 0;
#endif
}

// Renames `from` over `to`, replacing a file of that name in one step; errno says why not.
bool replaceFile(const InFolder& in, const std::string& from, const std::string& to) {
#if defined(_WIN32)
    if (MoveFileExW(in.file(from).c_str(), in.file(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ==
        0) {
        errno = EACCES;
        return false;
    }
    return true;
#else
    return renameat(in.folder, from.c_str(), in.folder, to.c_str()) == 0;
#endif
}

void removeFile(const InFolder& in, const std::string& name) {
    if (name.empty()) {
        return;
    }
#if defined(_WIN32)
    std::error_code ignored;
    fs::remove(in.file(name), ignored);
#else
    unlinkat(in.folder, name.c_str(), 0);
#endif
    forgetTemporaryFile(textOf(in.file(name)));
}

#if defined(_WIN32)
// Whether Windows takes `name` for a device whatever folder it is in: CON, PRN, AUX, NUL,
// COM0-9 or LPT0-9 (and the superscript digits), in any case, with any extension and trailing
// dots or spaces.
bool isDeviceName(const std::string& name) {
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) {
        stem.pop_back();
    }
    for (char& c : stem) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" || stem == "CONOUT$") {
        return true;
    }
    const std::string head = stem.substr(0, 3);
    const std::string digit = stem.substr(std::min<std::size_t>(3, stem.size()));
    return (head == "COM" || head == "LPT") && ((digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') ||
                                                digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3");
}
#endif

// A name for a temporary file of this run beside the target `name`.
std::string temporaryNameFor(const std::string& name, const char* kind) {
    static std::atomic<unsigned> counter{0};
    static const unsigned long long seed = []() {
        std::random_device device;
        return (static_cast<unsigned long long>(device()) << 32U) ^ device() ^
               static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    }();
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".quorvel-%s-%llx-%u.tmp", kind, seed, counter++);
    // Cut at a character's start: a name is UTF-8, and half a character names no file on Windows.
    std::size_t kept = std::min(name.size(), keptNameBytes);
    while (kept > 0 && kept < name.size() && (static_cast<unsigned char>(name[kept]) & 0xC0U) == 0x80U) {
        --kept;
    }
    return "." + name.substr(0, kept) + suffix;
}

#if !defined(_WIN32)
// Copies the extended attributes of the target `name` (ACLs, labels, user attributes) to the
// open file `to`, each one the system lets this user set; others are left out. They are read
// through the target itself where this user may open it for reading, else by the path it had
// when the output was added.
void copyExtendedAttributes(const InFolder& in, const std::string& name, const fs::path& added, int to) {
    const int from = openat(in.folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    const auto list = [&](char* names, std::size_t size) {
        return from >= 0 ? flistxattr(from, names, size) : listxattr(added.c_str(), names, size);
    };
    const auto get = [&](const char* attribute, char* value, std::size_t size) {
        return from >= 0 ? fgetxattr(from, attribute, value, size) : getxattr(added.c_str(), attribute, value, size);
    };
    const ssize_t size = list(nullptr, 0);
    std::vector<char> names(size > 0 ? static_cast<std::size_t>(size) : 0);
    const ssize_t listed = size > 0 ? list(names.data(), names.size()) : 0;
    std::size_t at = 0;
    while (listed > 0 && at < static_cast<std::size_t>(listed)) {
        const char* attribute = names.data() + at;
        at += std::strlen(attribute) + 1;
        const ssize_t length = get(attribute, nullptr, 0);
        if (length < 0) {
            continue;
        }
        std::vector<char> value(static_cast<std::size_t>(length) + 1);
        const ssize_t got = get(attribute, value.data(), value.size());
        if (got >= 0) {
            fsetxattr(to, attribute, value.data(), static_cast<std::size_t>(got), 0);
        }
    }
    if (from >= 0) {
        close(from);
    }
}

// Whether `path` names the standard input, compared as the file it is open on.
bool isStandardInput(const std::string& path) {
    return path == "-" || path == "/dev/stdin";
}
#endif

}  // namespace

fs::path finalTarget(const std::string& path) {
    std::error_code error;
    fs::path current = fs::absolute(pathOf(path), error);
    if (error) {
        current = pathOf(path);
    }
    for (int hop = 0; hop < maxLinkHops; ++hop) {
        if (!fs::is_symlink(fs::symlink_status(current, error))) {
            break;
        }
        const fs::path named = fs::read_symlink(current, error);
        if (error) {
            break;
        }
        current = named.is_absolute() ? named : current.parent_path() / named;
    }
    // The folder written to is the real one, whatever links lead to it.
    const fs::path folder = fs::canonical(current.parent_path(), error);
    return error ? current.lexically_normal() : folder / current.filename();
}

void checkOutputPath(const std::string& path, const std::string& what,
                     const std::vector<std::pair<std::string, std::string>>& protectedFiles) {
    const fs::path target = finalTarget(path);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(target, error);
    if (fs::is_symlink(status)) {
        throw UsageError(what + " " + quote(path) + " is a chain of symbolic links that does not end");
    }
    if (fs::exists(status)) {
        if (fs::is_directory(status)) {
            throw UsageError(what + " " + quote(path) + " is a folder; name a file");
        }
        if (!fs::is_regular_file(status)) {
            throw UsageError(what + " " + quote(path) +
                             " is not a regular file (a device or pipe); write to a file and copy it there");
        }
#if !defined(_WIN32)
        // The file the tool's own lines go to (`> log.txt`, /dev/stdout) would be replaced
        // under them, and lose them.
        struct stat output {};
        struct stat stream {};
        for (const auto& [descriptor, name] :
             {std::pair{STDOUT_FILENO, "standard output"}, {STDERR_FILENO, "error stream"}}) {
            if (stat(target.c_str(), &output) == 0 && fstat(descriptor, &stream) == 0 &&
                output.st_dev == stream.st_dev && output.st_ino == stream.st_ino) {
                throw UsageError(what + " " + quote(path) + " is the file the tool's " + name +
                                 " goes to; choose another name");
            }
        }
#endif
    }
    for (const auto& [role, other] : protectedFiles) {
        if (other.empty()) {
            continue;
        }
#if defined(_WIN32)
        // No inode numbers here: the system compares the two files it opens.
        const fs::path otherTarget = finalTarget(other);
        const bool same = fs::exists(target, error) && fs::exists(otherTarget, error)
                              ? fs::equivalent(target, otherTarget, error)
                              : target == otherTarget;
#else
        struct stat output {};
        struct stat read {};
        const bool outputExists = stat(target.c_str(), &output) == 0;
        const bool otherExists =
            isStandardInput(other) ? fstat(STDIN_FILENO, &read) == 0 : stat(other.c_str(), &read) == 0;
        const bool same = outputExists && otherExists ? output.st_dev == read.st_dev && output.st_ino == read.st_ino
                                                      : !isStandardInput(other) && target == finalTarget(other);
#endif
        if (same) {
            std::string message = what;
            message += " " + quote(path) + " is " + role + "; choose another name";
            throw UsageError(message);
        }
    }
}

OutputSet::Folder& OutputSet::Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        Folder closed(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

OutputSet::Folder::~Folder() {
#if !defined(_WIN32)
    if (descriptor_ >= 0) {
        close(descriptor_);
    }
#endif
}

std::size_t OutputSet::add(const std::string& target, const std::string& what) {
    checkOutputPath(target, what, {});
    Output output;
    output.what = what;
    output.named = target;
    output.target = finalTarget(target);
    output.name = textOf(output.target.filename());
    if (output.name.empty() || output.name == "." || output.name == "..") {
        throw HostError(what + " " + quote(target) + " names no file");
    }
    const fs::path folder = output.target.parent_path();
    InFolder in{-1, folder};
    const auto noFolder = [&]() {
        return HostError("cannot write " + quote(target) + ": the folder " + quote(textOf(folder)) + " does not exist");
    };
#if defined(_WIN32)
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        throw noFolder();
    }
    if (isDeviceName(output.name)) {
        throw HostError(what + " " + quote(target) + " names a device on Windows (CON, PRN, AUX, NUL, COM1-9 or " +
                        "LPT1-9, whatever the extension); choose another name");
    }
    output.existed = fs::exists(output.target, error);
    if (output.existed) {
        // Refused now, as the commit would be, rather than after the whole render.
        const DWORD attributes = GetFileAttributesW(output.target.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            throw HostError("cannot write " + quote(target) +
                            ": it is read-only (its read-only attribute is set; it was left as it is)");
        }
        // Opened as the commit replaces it: a program holding it open without sharing its
        // deletion keeps it from being replaced.
        const HANDLE held =
            CreateFileW(output.target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            throw HostError("cannot write " + quote(target) + ": " +
                            (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION
                                 ? std::string("another program has it open; close it there and try again")
                                 : "it cannot be replaced (Windows error " + std::to_string(code) + ")") +
                            "; it was left as it is");
        }
        CloseHandle(held);
    }
#else
    // The folder is opened once; from here on the set finds its files through it.
#if defined(O_PATH)
    output.folder = Folder(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
#else
    output.folder = Folder(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
#endif
    if (output.folder.descriptor() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            throw noFolder();
        }
        throw HostError("cannot write " + quote(target) + ": its folder " + quote(textOf(folder)) +
                        " cannot be opened (" + systemReason(errno) + ")");
    }
    in.folder = output.folder.descriptor();
    struct stat replaced {};
    output.existed = fstatat(in.folder, output.name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0;
    // The tool's real user, as the shell checks before it opens a file for `>`.
    if (output.existed && faccessat(in.folder, output.name.c_str(), W_OK, 0) != 0) {
        throw HostError("cannot write " + quote(target) + ": " + systemReason(errno) +
                        " (it is read-only for this user; it was left as it is)");
    }
    if (faccessat(in.folder, ".", W_OK | X_OK, 0) != 0) {
        throw HostError("cannot write " + quote(target) + ": its folder " + quote(textOf(folder)) +
                        " does not let this user create files (" + systemReason(errno) +
                        "), and the output is only ever put in place whole");
    }
#endif
    for (unsigned attempt = 0; attempt < 100 && output.temporaryName.empty(); ++attempt) {
        const std::string candidate = temporaryNameFor(output.name, "new");
        if (createPrivateFile(in, candidate)) {
            output.temporaryName = candidate;
        } else if (errno != EEXIST) {
            throw HostError("cannot write " + quote(target) + ": " + systemReason(errno));
        }
    }
    if (output.temporaryName.empty()) {
        throw HostError("cannot write " + quote(target) + ": no free temporary name in its folder");
    }
    output.temporary = textOf(in.file(output.temporaryName));
    registerTemporaryFile(output.temporary);
#if !defined(_WIN32)
    // The owner is tried now, so that a target whose owner cannot be kept is refused before
    // any work rather than replaced by a file of another owner.
    if (output.existed && (replaced.st_uid != geteuid() || replaced.st_gid != getegid()) &&
        fchownat(in.folder, output.temporaryName.c_str(), replaced.st_uid, replaced.st_gid, AT_SYMLINK_NOFOLLOW) != 0) {
        const int reason = errno;
        removeFile(in, output.temporaryName);
        throw HostError("cannot write " + quote(target) + ": its owner or group could not be kept (" +
                        systemReason(reason) + "); it was left as it is");
    }
#endif
    outputs_.push_back(std::move(output));
    return outputs_.size() - 1;
}

void OutputSet::checkFoldersInPlace(const std::string& failure) const {
#if !defined(_WIN32)
    for (const Output& output : outputs_) {
        if (failure.find(output.temporary) == std::string::npos) {
            continue;
        }
        struct stat opened {};
        struct stat named {};
        const fs::path folder = output.target.parent_path();
        if (fstat(output.folder.descriptor(), &opened) == 0 &&
            (stat(folder.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)) {
            throw HostError(quote(output.named) + " was not written: its folder " + quote(textOf(folder)) +
                            " was moved or removed meanwhile (the folder, wherever it is now, keeps what it held)");
        }
    }
#else
    (void)failure;
#endif
}

OutputSet::~OutputSet() {
    if (!committed_) {
        for (const Output& output : outputs_) {
            const InFolder in{output.folder.descriptor(), output.target.parent_path()};
            removeFile(in, output.temporaryName);
            removeFile(in, output.backupName);
        }
    }
}

std::string OutputSet::rollBack() {
    std::string kept;
    for (Output& output : outputs_) {
        if (!output.placed) {
            continue;
        }
        const fs::path folder = output.target.parent_path();
        const InFolder in{output.folder.descriptor(), folder};
        if (!output.backupName.empty()) {
            // The old file's second name goes back over the target. Where even that fails, the
            // second name is kept: it holds the user's bytes, and is never removed.
            if (!replaceFile(in, output.backupName, output.name)) {
                kept +=
                    "; the earlier " + quote(output.named) + " is kept as " + quote(textOf(in.file(output.backupName)));
            }
            forgetTemporaryFile(textOf(in.file(output.backupName)));
            output.backupName.clear();
        } else if (output.replacedForGood) {
            kept += "; " + quote(output.named) +
                    " was replaced all the same (its file system could not keep the earlier one)";
        } else {
            // The target did not exist: the file put there is the tool's own.
            removeFile(in, output.name);
        }
        output.placed = false;
    }
    return kept;
}

void OutputSet::commit(const std::vector<Check>& checks, const std::function<void()>& deliver) {
    // Everything is written: each output is checked and given its target's properties.
    for (std::size_t index = 0; index < outputs_.size(); ++index) {
        Output& output = outputs_[index];
        if (index < checks.size() && checks[index]) {
            const std::string problem = checks[index](output.temporary);
            if (!problem.empty()) {
                throw HostError(output.what + " " + quote(output.named) + " was not written whole (" + problem +
                                "); every file was left as it was");
            }
        }
#if !defined(_WIN32)
        const InFolder in{output.folder.descriptor(), output.target.parent_path()};
        const int file = openat(in.folder, output.temporaryName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (file < 0) {
            throw HostError("cannot write " + quote(output.named) + ": " + systemReason(errno));
        }
        struct stat replaced {};
        bool ok = true;
        if (fstatat(in.folder, output.name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISREG(replaced.st_mode)) {
                close(file);
                throw HostError(quote(output.named) + " is no longer a regular file; every file was left as it was");
            }
            ok = (fchown(file, replaced.st_uid, replaced.st_gid) == 0 || replaced.st_uid == geteuid()) &&
                 fchmod(file, replaced.st_mode & 07777) == 0;
            copyExtendedAttributes(in, output.name, output.target, file);
        } else {
            const mode_t mask = umask(0);
            umask(mask);
            ok = fchmod(file, 0666 & ~mask) == 0;
        }
        const int reason = errno;
        ok = ok && fsync(file) == 0;
        if (close(file) != 0 || !ok) {
            throw HostError("cannot write " + quote(output.named) + ": " + systemReason(ok ? errno : reason) +
                            "; every file was left as it was");
        }
#else
        std::error_code error;
        if (fs::exists(output.target, error) && !fs::is_regular_file(output.target, error)) {
            throw HostError(quote(output.named) + " is no longer a regular file; every file was left as it was");
        }
        // The replaced file's hidden, system and archive attributes go to the file that replaces it.
        const DWORD attributes = GetFileAttributesW(output.target.c_str());
        constexpr DWORD carried = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & carried) != 0 &&
            SetFileAttributesW(pathOf(output.temporary).c_str(), attributes & carried) == 0) {
            throw HostError("cannot write " + quote(output.named) +
                            ": its attributes could not be kept (Windows error " + std::to_string(GetLastError()) +
                            "); every file was left as it was");
        }
#endif
    }
    // Then everything is put in place. Every output but the last (the last too, when there is
    // something to deliver) keeps a second name for the file it replaces, so that a later
    // failure can put the old file back.
    for (std::size_t index = 0; index < outputs_.size(); ++index) {
        Output& output = outputs_[index];
        const InFolder in{output.folder.descriptor(), output.target.parent_path()};
        const bool last = index + 1 == outputs_.size();
        bool ok = false;
        int reason = 0;
#if defined(_WIN32)
        std::error_code error;
        const bool exists = fs::exists(output.target, error);
#else
        struct stat replaced {};
        const bool exists = fstatat(in.folder, output.name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0;
#endif
        if (exists) {
            if (!last || deliver) {
                for (unsigned attempt = 0; attempt < 100 && output.backupName.empty(); ++attempt) {
                    const std::string candidate = temporaryNameFor(output.name, "old");
                    if (linkFile(in, output.name, candidate)) {
                        output.backupName = candidate;
                        registerTemporaryFile(textOf(in.file(candidate)));
                    } else if (errno != EEXIST) {
                        break;
                    }
                }
            }
            if (last || !output.backupName.empty()) {
                // (The last without a second name where the file system has no hard links.)
                ok = replaceFile(in, output.temporaryName, output.name);
                output.replacedForGood = ok && output.backupName.empty();
            }
            reason = errno;
        } else {
            // A new file: linked into place, which fails rather than replace a file of that name
            // that appeared meanwhile; renamed where the file system has no hard links.
            ok = linkFile(in, output.temporaryName, output.name);
            reason = errno;
            if (ok) {
                removeFile(in, output.temporaryName);
            } else if (reason != EEXIST) {
                ok = replaceFile(in, output.temporaryName, output.name);
                reason = errno;
            }
        }
        if (!ok) {
            const std::string kept = rollBack();
            throw HostError("cannot put " + quote(output.named) + " in place: " + systemReason(reason) +
                            (kept.empty() ? "; every file was left as it was" : kept));
        }
        output.placed = true;
        forgetTemporaryFile(output.temporary);
    }
    if (deliver) {
        try {
            deliver();
        } catch (const HostError& error) {
            const std::string kept = rollBack();
            throw HostError(error.what() + (kept.empty() ? std::string("; every file was left as it was") : kept));
        } catch (...) {
            rollBack();
            throw;
        }
    }
    committed_ = true;
    for (Output& output : outputs_) {
        removeFile({output.folder.descriptor(), output.target.parent_path()}, output.backupName);
        output.backupName.clear();
    }
}

}  // namespace quorvel::host
