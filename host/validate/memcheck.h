// validate --memcheck: each check's process is the tool's program started again under valgrind's
// memcheck, which writes its findings as XML to a descriptor the tool reads once the check has
// ended. The first error that is the plug-in's fails the check, in valgrind's own words.
#pragma once

#include <string>

#include "host/supervision/isolation.h"

namespace quorvel::host::memcheck {

// Why the checks cannot run under memcheck here ("valgrind is not installed: no 'valgrind' on
// PATH"), or empty when they can, answering the valgrind program found in `program`.
std::string unavailable(std::string& program);

// One check's run under memcheck.
class Run {
public:
    // Main thread. Makes the descriptor valgrind writes its report to; the run is unusable
    // (see process()) when it cannot.
    explicit Run(const std::string& valgrind);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // How the check's process is started: under valgrind, with memcheck's report going to this
    // run's descriptor. Empty (not wanted) when the descriptor could not be had.
    const FreshProcess& process() const { return process_; }

    // After the check: the first of valgrind's errors that is the plug-in's (see pluginError()),
    // or empty.
    std::string finding(const std::string& pluginPath) const;
    // After the check: whether valgrind started and wrote its report's head.
    bool started() const;

private:
    std::string report() const;  // what valgrind wrote so far

    int descriptor_ = -1;
    FreshProcess process_;
};

// The first error in valgrind's XML report `xml` that is the plug-in's at `pluginPath`, in one
// line, with how many more there were: "Invalid read of size 4 in keepHistory<float>
// (minimal_plugin.cpp:176), 0 bytes after a block of size 184 alloc'd by resizeHistory
// (minimal_plugin.cpp:154)". An error is the plug-in's when one of the frames of its stack lies
// in the plug-in's library (the plug-in's code, or a library function it called), or when the
// block it touched was allocated or freed there; an error of the tool's own code, on its own
// blocks, is never blamed on the plug-in. Leaks are not counted. Empty when there is none.
std::string pluginError(const std::string& xml, const std::string& pluginPath);

}  // namespace quorvel::host::memcheck
