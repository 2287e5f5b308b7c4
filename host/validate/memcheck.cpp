#include "host/validate/memcheck.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace quorvel::host::memcheck {

namespace {

struct Frame {
    std::string ip, obj, fn, dir, file, line;
};

struct Error {
    std::string kind;
    std::string what;
    std::string auxwhat;
    std::vector<std::vector<Frame>> stacks;  // the error's own, then the block's (alloc'd, free'd)
};

std::string unescaped(const std::string& text) {
    static const std::pair<const char*, char> entities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    std::string plain;
    for (std::size_t at = 0; at < text.size();) {
        bool replaced = false;
        for (const auto& [entity, character] : entities) {
            if (text.compare(at, std::char_traits<char>::length(entity), entity) == 0) {
                plain += character;
                at += std::char_traits<char>::length(entity);
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            plain += text[at++];
        }
    }
    return plain;
}

// The text of the first <tag> element within [from, to) of `xml`, unescaped; `end` is set past
// its closing tag. Empty, with `end` at npos, when there is none.
std::string element(const std::string& xml, const std::string& tag, std::size_t from, std::size_t to,
                    std::size_t* end = nullptr) {
    const std::string open = "<" + tag + ">";
    const std::string close = "</" + tag + ">";
    const std::size_t start = xml.find(open, from);
    const std::size_t stop = start == std::string::npos ? start : xml.find(close, start);
    if (stop == std::string::npos || stop > to) {
        if (end != nullptr) {
            *end = std::string::npos;
        }
        return {};
    }
    if (end != nullptr) {
        *end = stop + close.size();
    }
    return xml.substr(start + open.size(), stop - start - open.size());
}

Error parseError(const std::string& xml, std::size_t from, std::size_t to) {
    Error error;
    error.kind = element(xml, "kind", from, to);
    error.what = unescaped(element(xml, "what", from, to));
    if (error.what.empty()) {
        error.what = unescaped(element(xml, "text", from, to));  // <xwhat><text>
    }
    error.auxwhat = unescaped(element(xml, "auxwhat", from, to));
    for (std::size_t at = from; at < to;) {
        std::size_t stackEnd = 0;
        const std::string stack = element(xml, "stack", at, to, &stackEnd);
        if (stackEnd == std::string::npos) {
            break;
        }
        std::vector<Frame>& frames = error.stacks.emplace_back();
        for (std::size_t in = 0; in < stack.size();) {
            std::size_t frameEnd = 0;
            const std::string text = element(stack, "frame", in, stack.size(), &frameEnd);
            if (frameEnd == std::string::npos) {
                break;
            }
            const auto field = [&text](const char* tag) { return unescaped(element(text, tag, 0, text.size())); };
            frames.push_back({field("ip"), field("obj"), field("fn"), field("dir"), field("file"), field("line")});
            in = frameEnd;
        }
        at = stackEnd;
    }
    return error;
}

bool sameFile(const std::string& object, const std::string& plugin) {
    return !object.empty() && object == plugin;
}

bool inPlugin(const std::vector<Frame>& frames, const std::string& plugin) {
    for (const Frame& frame : frames) {
        if (sameFile(frame.obj, plugin)) {
            return true;
        }
    }
    return false;
}

// "keepHistory<float> (minimal_plugin.cpp:176)", or the address and library without symbols.
std::string place(const Frame& frame) {
    std::string text = frame.fn.empty() ? frame.ip : frame.fn;
    if (!frame.file.empty()) {
        text += " (" + frame.file + (frame.line.empty() ? "" : ":" + frame.line) + ")";
    } else if (!frame.obj.empty()) {
        text += " (in " + std::filesystem::path(frame.obj).filename().string() + ")";
    }
    return text;
}

// The plug-in's frame that names the place best: the first in its own code rather than in a
// system header inlined into it; null when no frame is the plug-in's.
const Frame* pluginFrame(const std::vector<Frame>& frames, const std::string& plugin) {
    const Frame* first = nullptr;
    for (const Frame& frame : frames) {
        if (!sameFile(frame.obj, plugin)) {
            continue;
        }
        if (frame.dir.rfind("/usr/include", 0) != 0) {
            return &frame;
        }
        first = first == nullptr ? &frame : first;
    }
    return first;
}

std::string condensed(const Error& error, const std::string& plugin) {
    std::string line = error.what;
    if (!error.stacks.empty() && !error.stacks.front().empty()) {
        const std::vector<Frame>& frames = error.stacks.front();
        const Frame* own = pluginFrame(frames, plugin);
        if (own == nullptr || sameFile(frames.front().obj, plugin)) {
            line += " in " + place(own == nullptr ? frames.front() : *own);
        } else {
            line += " in " + (frames.front().fn.empty() ? frames.front().ip : frames.front().fn) + " called from " +
                    place(*own);
        }
    }
    std::string block = error.auxwhat;
    if (block.rfind("Address ", 0) == 0 && block.find(" is ") != std::string::npos) {
        block = block.substr(block.find(" is ") + 4);
    }
    if (!block.empty()) {
        line += ", " + block;
        if (error.stacks.size() > 1) {
            if (const Frame* site = pluginFrame(error.stacks[1], plugin); site != nullptr) {
                line += " by " + place(*site);
            }
        }
    }
    return line;
}

}  // namespace

bool Run::started() const {
    return report().find("<valgrindoutput>") != std::string::npos;
}

std::string Run::finding(const std::string& pluginPath) const {
    return pluginError(report(), pluginPath);
}

std::string pluginError(const std::string& xml, const std::string& pluginPath) {
    std::error_code failed;
    const std::filesystem::path canonical = std::filesystem::canonical(pluginPath, failed);
    const std::string plugin = failed ? pluginPath : canonical.string();
    std::string first;
    int count = 0;
    for (std::size_t at = xml.find("<error>"); at != std::string::npos; at = xml.find("<error>", at + 1)) {
        const std::size_t end = xml.find("</error>", at);
        if (end == std::string::npos) {
            break;  // cut short: the process ended while valgrind wrote it
        }
        const Error error = parseError(xml, at, end);
        if (error.kind.rfind("Leak_", 0) == 0) {
            continue;
        }
        bool blamed = !error.stacks.empty() && inPlugin(error.stacks.front(), plugin);
        for (std::size_t k = 1; k < error.stacks.size() && !blamed; ++k) {
            blamed = inPlugin(error.stacks[k], plugin);
        }
        if (blamed && count++ == 0) {
            first = condensed(error, plugin);
        }
    }
    if (count > 1) {
        first += " (the first of " + std::to_string(count) + " errors of the plug-in)";
    }
    return first;
}

#if defined(__linux__)

std::string unavailable(std::string& program) {
    if (!freshProcesses()) {
        return "the tool cannot start itself again under valgrind here";
    }
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t start = 0; start <= folders.size();) {
        std::size_t end = folders.find(':', start);
        end = end == std::string::npos ? folders.size() : end;
        const std::string folder = end == start ? "." : folders.substr(start, end - start);
        const std::string candidate = folder + "/valgrind";
        if (access(candidate.c_str(), X_OK) == 0) {
            std::error_code failed;
            const std::filesystem::path absolute = std::filesystem::absolute(candidate, failed);
            program = failed ? candidate : absolute.string();
            return {};
        }
        start = end + 1;
    }
    return "valgrind is not installed (no 'valgrind' on PATH)";
}

Run::Run(const std::string& valgrind) {
    // Not closed on exec: the check's process inherits it and valgrind writes to it.
    descriptor_ = memfd_create("quorvel-memcheck", 0);
    if (descriptor_ < 0) {
        return;
    }
    process_.wanted = true;
    process_.descriptors = {descriptor_};
    // Leaks are not looked for (a plug-in's memory at exit is no fault of a check); uses of
    // uninitialised values are not followed, which halves the time; no debugger server, which
    // would leave its pipes in the temporary folder. valgrind takes the place of glibc's
    // allocator beneath the tool's own malloc, not of that malloc itself (its default for a
    // program that defines one): the tool's malloc counts the plug-in's allocations for the
    // no-allocation check. Threads take turns fairly, so that a second thread's parameter writes
    // land during process calls as threaded-params needs (valgrind runs one thread at a time).
    process_.launcher = {valgrind,
                         "--tool=memcheck",
                         "--xml=yes",
                         "--xml-fd=" + std::to_string(descriptor_),
                         "--leak-check=no",
                         "--undef-value-errors=no",
                         "--num-callers=40",
                         "--vgdb=no",
                         "--fair-sched=yes",
                         "--soname-synonyms=somalloc=nosuchlib",
                         "--child-silent-after-fork=yes"};
}

Run::~Run() {
    if (descriptor_ >= 0) {
        close(descriptor_);
    }
}

std::string Run::report() const {
    struct stat status {};
    if (descriptor_ < 0 || fstat(descriptor_, &status) != 0 || status.st_size <= 0) {
        return {};
    }
    std::string xml(static_cast<std::size_t>(status.st_size), '\0');
    const ssize_t got = pread(descriptor_, xml.data(), xml.size(), 0);
    xml.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return xml;
}

#else

std::string unavailable(std::string& /*program*/) {
    return "valgrind's memcheck is not available on this system";
}

Run::Run(const std::string& /*valgrind*/) {}
Run::~Run() = default;

std::string Run::report() const {
    return {};
}

#endif

}  // namespace quorvel::host::memcheck
