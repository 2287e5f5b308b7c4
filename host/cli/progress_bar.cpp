/*
 * Draws a text progress bar on the error stream and erases it again; update() throttles redraws by
 * the steady clock, while clear() and the destructor blank the line and mark it hidden, so that
 * other output never lands mid-bar.
 */
#include "host/cli/progress_bar.h"

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace quorvel::host {

namespace {

bool errorStreamIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

constexpr auto delayBeforeShowing = std::chrono::milliseconds(500);
constexpr auto redrawInterval = std::chrono::milliseconds(100);
constexpr int barWidth = 40;

}  // namespace

ProgressBar::ProgressBar(std::int64_t total)
    : total_(total), terminal_(errorStreamIsTerminal()), start_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() {
    clear();
}

void ProgressBar::clear() {
    if (shown_) {
        // Writes barWidth + 16 spaces, more than the 47 characters a drawn bar takes, then returns
        // to the line's start.
        std::fprintf(stderr, "\r%*s\r", barWidth + 16, "");
        std::fflush(stderr);
        shown_ = false;
    }
}

void ProgressBar::update(std::int64_t done) {
    if (!terminal_ || total_ <= 0) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < delayBeforeShowing || now - lastDrawn_ < redrawInterval) {
        return;
    }
    // Done at or past the total shows as full; for example, 3 of 8 gives 0.375, 15 filled marks
    // and 37%.
    const double fraction = done >= total_ ? 1.0 : static_cast<double>(done) / static_cast<double>(total_);
    const int filled = static_cast<int>(fraction * barWidth);
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                 std::string(barWidth - filled, '.').c_str(), static_cast<int>(fraction * 100.0));
    std::fflush(stderr);
    shown_ = true;
    lastDrawn_ = now;
}

}  // namespace quorvel::host
