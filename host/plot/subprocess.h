// Running a helper program (gnuplot): its input given through a pipe, its output and complaints
// collected through pipes, so that no file of the tool's is named on its command line.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quorvel::host {

struct ProgramResult {
    bool started = false;     // false when the program could not be run at all
    int exitCode = -1;        // 128 + the signal when a signal ended it
    std::string output;       // what it wrote to its standard output
    std::string errorOutput;  // what it wrote to its error stream
    std::string stopped;      // why the watch ended it ("it took more than 60 s", or the reason given), else empty
    bool timedOut = false;    // the watch's clock ended it
};

// What may end a program before it is done: the tool's own clock and the tool's interruption.
struct ProgramWatch {
    double seconds = 0;  // the longest the program may take; 0 for no limit
    // Asked while the program runs: a reason to end it now (an interruption), or empty to go on.
    std::function<std::string()> stopReason;
};

// Main thread. Runs `program` (looked up on the PATH the tool was started with, whatever a
// plug-in set since, and started without running fork handlers) with `arguments`, `input`
// written to its standard input, and waits for it. The program ends with the process that
// started it (on Linux it is killed when its parent dies), so that no orphan of an interrupted
// or crashed run goes on working. On POSIX, when `watch` runs out or gives a reason to stop,
// the program is killed and the result's `stopped` says why; on Windows the watch is not kept
// (the program runs to its end).
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input = {}, const ProgramWatch& watch = {});

}  // namespace quorvel::host
