// quorvel-host: loads a plug-in library of this binary interface and inspects, renders,
// validates or benchmarks it. Usage errors exit 2, failures 1; either is told in one line.
#include <CLI/CLI.hpp>
#if defined(_WIN32)
#include <windows.h>
// After windows.h.
#include <shellapi.h>
#endif

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "host/cli/command_options.h"
#include "host/cli/commands.h"
#include "host/loader/plugin_info.h"
#include "host/loader/usage_error.h"
#include "host/supervision/interruption.h"
#include "host/supervision/isolation.h"
#include "host/supervision/tool_shortage.h"

namespace quorvel::host {
namespace {

// The subcommand named on the command line, or null.
const Subcommand* namedCommand(const std::vector<Subcommand>& commands, int argc, char** argv) {
    for (int k = 1; k < argc; ++k) {
        for (const Subcommand& command : commands) {
            if (command.command->get_name() == argv[k]) {
                return &command;
            }
        }
    }
    return nullptr;
}

std::string commandList(const std::vector<Subcommand>& commands) {
    std::string list;
    for (const Subcommand& command : commands) {
        list += (list.empty() ? "" : ", ") + command.command->get_name();
    }
    return list;
}

// Every usage error is told in this one format: the command it concerns (none before one is
// named), as in every other line of a command, the message, and the help on that usage. The
// message is escaped as a whole: whatever names or lines of files it quotes, it stays one line
// and moves no cursor.
int usageError(const std::string& command, const std::string& message) {
    const std::string tool = command.empty() ? std::string("quorvel-host") : "quorvel-host " + command;
    std::fprintf(stderr, "%s: %s (see %s --help)\n", tool.c_str(), printableText(message).c_str(), tool.c_str());
    return exitUsage;
}

int run(int argc, char** argv, bool worker) {
    // A signal ends the supervised work and lets the command remove its temporary files.
    catchInterruptions();
    CLI::App app{"Loads a plug-in of the Quorvel binary interface and inspects, renders, validates or benchmarks it.",
                 "quorvel-host"};
    app.require_subcommand(1);
    // Arguments starting with a slash are paths, never options, on Windows too.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("quorvel-host ") + QUORVEL_VERSION);
    const std::vector<Subcommand> commands = {addInfoCommand(app), addRenderCommand(app), addValidateCommand(app),
                                              addBenchCommand(app), addSettingsCommand(app)};

    const Subcommand* named = namedCommand(commands, argc, argv);
    if (named == nullptr && argc > 1 && argv[1][0] != '-') {
        return usageError("",
                          std::string("unknown command '") + argv[1] + "'; the commands are " + commandList(commands));
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        return usageError(named != nullptr ? named->command->get_name() : std::string(), error.what());
    }

    for (const Subcommand& command : commands) {
        if (!command.command->parsed()) {
            continue;
        }
        const std::string name = command.command->get_name();
        if (worker) {
            return serveAsWorker(command.work);
        }
        try {
            return command.run();
        } catch (const UsageError& error) {
            return usageError(name, error.what());
        } catch (const std::exception& error) {
            const std::string shortage = toolShortage(error);
            std::fprintf(stderr, "quorvel-host %s: %s\n", name.c_str(),
                         printableText(shortage.empty() ? error.what() : shortageLine(shortage)).c_str());
            return exitFailure;
        }
    }
    return exitUsage;
}

#if defined(_WIN32)
// The command line as UTF-8 texts, taken from the wide command line the system keeps: the
// C runtime's narrow one passes through the code page, which maps a character it lacks to a
// look-alike ("ａ.wav" to "a.wav", a fullwidth backslash to a folder's separator). The tool's
// manifest makes UTF-8 the code page, so that the system's narrow calls and the C runtime take
// these texts as they are; where the system ignores that (Windows before 10 version 1903) only
// ASCII can be trusted through them.
class Utf8CommandLine {
public:
    // Answers why the command line cannot be taken, or an empty text.
    std::string take() {
        int count = 0;
        wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
        if (wide == nullptr) {
            return "cannot read the command line";
        }
        std::string problem;
        for (int k = 0; k < count && problem.empty(); ++k) {
            const int length =
                WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide[k], -1, nullptr, 0, nullptr, nullptr);
            if (length <= 0) {
                problem = "argument " + std::to_string(k) +
                          " holds a character that no file name can carry "
                          "(half of a surrogate pair)";
                break;
            }
            std::string word(static_cast<std::size_t>(length), '\0');
            WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide[k], -1, word.data(), length, nullptr, nullptr);
            word.pop_back();  // the terminating zero
            const bool ascii = std::all_of(word.begin(), word.end(), [](char c) { return (c & 0x80) == 0; });
            if (!ascii && GetACP() != CP_UTF8) {
                problem = "argument " + std::to_string(k) +
                          " holds characters outside ASCII, which this version "
                          "of Windows cannot pass to the system unchanged (it needs Windows 10 version 1903 or later)";
            }
            words_.push_back(std::move(word));
        }
        LocalFree(wide);
        for (std::string& word : words_) {
            pointers_.push_back(word.data());
        }
        pointers_.push_back(nullptr);
        return problem;
    }
    int argc() const { return static_cast<int>(pointers_.size()) - 1; }
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};
#endif

#if !defined(_WIN32)
// A standard descriptor the tool was started without (`>&-`) is opened on the null device:
// else the next file the tool opens (an output's folder, a settings file) would take its
// number, and the tool's own lines would be written into it, or `-i -` would read it.
void openClosedStandardDescriptors() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free number, which is this one while the ones below it are open.
        const int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != descriptor) {
            dup2(opened, descriptor);
            close(opened);
        }
    }
}
#endif

}  // namespace
}  // namespace quorvel::host

int main(int argc, char** argv) {
#if !defined(_WIN32)
    quorvel::host::openClosedStandardDescriptors();
#endif
    int status = quorvel::host::exitFailure;
#if defined(_WIN32)
    quorvel::host::Utf8CommandLine line;
    if (const std::string problem = line.take(); !problem.empty()) {
        std::fprintf(stderr, "quorvel-host: %s; nothing was done\n", problem.c_str());
        return quorvel::host::exitUsage;
    }
    argc = line.argc();
    argv = line.argv();
#endif
    try {
        // A worker process started by the tool itself (where no fork exists) takes its own
        // arguments off first and then parses the tool's command line like the tool did.
        const bool worker = quorvel::host::takeWorkerArguments(argc, argv);
        status = quorvel::host::run(argc, argv, worker);
    } catch (...) {
        std::fprintf(stderr, "quorvel-host: an unexpected error ended the run\n");
    }
    // What a command prints is its result (a JSON report, a table): a standard output that
    // could not take all of it (a full disk, a closed pipe) fails the run instead of leaving a
    // cut-off report behind an exit status of 0.
    std::cout.flush();
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (status == 0 && (!flushed || std::ferror(stdout) != 0 || !std::cout)) {
        std::fprintf(stderr, "quorvel-host: cannot write the standard output: %s\n",
                     flushed ? "a write failed" : std::strerror(error));
        return quorvel::host::exitFailure;
    }
    return status;
}
