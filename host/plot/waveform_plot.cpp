/*
 * Summarises rendered audio for a picture and has gnuplot draw it. WaveformSummary is fed block by
 * block through onBlock: traces 0 and 1 are the input's two sides, 2 and 3 the output's. Each
 * frame widens the min/max band of its time column and fills a short close-up window in the
 * middle. plotWaveforms runs only after the last block: it turns dataLines and closeUpLines into
 * inline gnuplot data, pipes the script to gnuplot, checks the returned bytes with pictureProblem
 * and writes them into an existing file. pictureFileProblem runs the same check on a file already
 * on disk.
 */
#include "host/plot/waveform_plot.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif
#include <cerrno>
#include <cstring>

#include "host/loader/path_text.h"
#include "host/loader/usage_error.h"
#include "host/plot/subprocess.h"

namespace quorvel::host {

// framesPerColumn rounds up so that the columns cover every frame: 48000 frames over 1000 columns
// give (48000 + 999) / 1000 = 48. Zero frames count as one, which gives 1. The output position
// starts at minus the latency, so the first `outputLatency` output frames are skipped and the
// output lines up with the input: a latency of 64 starts it at -64.
WaveformSummary::WaveformSummary(std::int64_t totalFrames, double sampleRate, int columns, std::int64_t outputLatency)
    : sampleRate_(sampleRate),
      totalFrames_(totalFrames),
      framesPerColumn_(std::max<std::int64_t>(1, (std::max<std::int64_t>(totalFrames, 1) + columns - 1) / columns)),
      closeUpStart_(totalFrames / 2),
      // At least two frames, so that even a file at a very low rate has a line to draw.
      closeUpLength_(std::max<std::int64_t>(2, static_cast<std::int64_t>(sampleRate * 0.03))),
      outputPosition_(-std::max<std::int64_t>(0, outputLatency)) {
    // A close-up that would run past the end starts earlier, and one longer than the whole
    // stops at its end.
    closeUpStart_ = std::max<std::int64_t>(0, std::min(closeUpStart_, totalFrames - closeUpLength_));
    // For 1000 frames and a 1440-frame close-up (0.03 s at 48000 Hz), the start becomes max(0,
    // min(500, -440)) = 0 and the length becomes 1000.
    closeUpLength_ = std::max<std::int64_t>(0, std::min(closeUpLength_, totalFrames - closeUpStart_));
    // NaN marks a close-up value no block filled, such as the right side of a mono file or output
    // frames never reached.
    closeUp_.assign(static_cast<std::size_t>(closeUpLength_) * traces, std::numeric_limits<double>::quiet_NaN());
}

// `position` is advanced for every frame, skipped ones included, so the next block goes on where
// this one stopped. Only the first two channels are read; a missing one contributes NaN.
template <typename Sample>
void WaveformSummary::addTraces(int first, const Sample* const* channels, int channelCount, std::int32_t frameCount,
                                std::int64_t& position) {
    const Sample* pair[2] = {channelCount > 0 ? channels[0] : nullptr, channelCount > 1 ? channels[1] : nullptr};
    for (std::int32_t k = 0; k < frameCount; ++k, ++position) {
        if (position < 0 || position >= totalFrames_) {
            continue;
        }
        // Columns grow on demand: at 48 frames per column, frame 100 falls into column 2.
        const auto index = static_cast<std::size_t>(position / framesPerColumn_);
        if (index >= columns_.size()) {
            columns_.resize(index + 1);
        }
        Column& column = columns_[index];
        for (int side = 0; side < 2; ++side) {
            const int t = first + side;
            const double value =
                pair[side] != nullptr ? static_cast<double>(pair[side][k]) : std::numeric_limits<double>::quiet_NaN();
            // The first value seeds both bounds, so a band starts from real data and not from
            // zero.
            if (!column.seen[t]) {
                column.low[t] = column.high[t] = value;
                column.seen[t] = true;
            } else {
                column.low[t] = std::min(column.low[t], value);
                column.high[t] = std::max(column.high[t], value);
            }
            // NaN and infinite values are left out of the peak, which sets the plot's vertical
            // range.
            if (std::isfinite(value)) {
                peak_ = std::max(peak_, std::abs(value));
            }
            if (position >= closeUpStart_ && position < closeUpStart_ + closeUpLength_) {
                closeUp_[static_cast<std::size_t>(position - closeUpStart_) * traces + t] = value;
            }
        }
    }
}

// Defined here rather than in the header, so both sample types used by onBlock are instantiated
// explicitly.
template void WaveformSummary::addTraces(int, const float* const*, int, std::int32_t, std::int64_t&);
template void WaveformSummary::addTraces(int, const double* const*, int, std::int32_t, std::int64_t&);

void WaveformSummary::onBlock(const float* const* inputs, int inputCount, const float* const* outputs, int outputCount,
                              std::int32_t frameCount) {
    // Input and output keep separate positions, because the output's starts behind by the latency.
    addTraces(0, inputs, inputCount, frameCount, inputPosition_);
    addTraces(2, outputs, outputCount, frameCount, outputPosition_);
}

void WaveformSummary::onBlock(const double* const* inputs, int inputCount, const double* const* outputs,
                              int outputCount, std::int32_t frameCount) {
    addTraces(0, inputs, inputCount, frameCount, inputPosition_);
    addTraces(2, outputs, outputCount, frameCount, outputPosition_);
}

namespace {

// Appends `value` with `digits` as printf's %.*f (fixed) or %.*g (general) would in the C
// locale, whatever locale the process is in: gnuplot reads a decimal point only.
void appendNumber(std::string& line, double value, std::chars_format form, int digits, char after = ' ') {
    // If to_chars fails, nothing is appended, but the separator still is, so the columns of the
    // line stay aligned.
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, form, digits);
    line.append(text, error == std::errc() ? end : text);
    line += after;
}

}  // namespace

// Each line holds the column's start time, then low and high for each trace. Gnuplot columns 2–3
// are the left input, 4–5 the right input, 6–7 the left output and 8–9 the right output. Column 3
// at 48 frames per column and 48000 Hz starts at 0.003000 s.
std::string WaveformSummary::dataLines() const {
    std::string lines;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        const Column& column = columns_[c];
        const double seconds = static_cast<double>(c) * static_cast<double>(framesPerColumn_) / sampleRate_;
        appendNumber(lines, seconds, std::chars_format::fixed, 6);
        for (int trace = 0; trace < traces; ++trace) {
            appendNumber(lines, column.low[trace], std::chars_format::general, 6);
            appendNumber(lines, column.high[trace], std::chars_format::general, 6, trace + 1 < traces ? ' ' : '\n');
        }
    }
    return lines;
}

// One line per close-up frame: its time in milliseconds, then one value per trace. Frame 24000 at
// 48000 Hz gives 1000.0000.
std::string WaveformSummary::closeUpLines() const {
    std::string lines;
    // Only frames drawn on both sides: a render that ended early leaves the rest out.
    const auto drawn = static_cast<std::size_t>(std::clamp<std::int64_t>(frames() - closeUpStart_, 0, closeUpLength_));
    for (std::size_t k = 0; k < drawn * traces; k += traces) {
        const double milliseconds =
            1000.0 * static_cast<double>(closeUpStart_ + static_cast<std::int64_t>(k / traces)) / sampleRate_;
        appendNumber(lines, milliseconds, std::chars_format::fixed, 4);
        for (int trace = 0; trace < traces; ++trace) {
            appendNumber(lines, closeUp_[k + static_cast<std::size_t>(trace)], std::chars_format::general, 6,
                         trace + 1 < traces ? ' ' : '\n');
        }
    }
    return lines;
}

namespace {

// A text as a gnuplot single-quoted string. Only printable ASCII is kept (anything else, a
// newline included, becomes '?'), and a quote inside is written twice: whatever the text
// holds, it stays one string of the script.
std::string quoted(const std::string& text) {
    // "it's" becomes 'it''s'. A byte above 0x7F counts as negative on platforms where char is
    // signed, and so becomes '?'.
    std::string result = "'";
    for (const char c : text) {
        const bool printable = c >= ' ' && c <= '~';
        result += printable ? c : '?';
        if (c == '\'') {
            result += '\'';
        }
    }
    return result + "'";
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Writes `bytes` into the existing file `path`, replacing what it holds; throws HostError on any
// failure (a full disk among them).
void writeInto(const std::string& path, const std::string& bytes) {
#if defined(_WIN32)
    // A write error may only surface when the buffer is flushed, so the stream state is checked
    // after close.
    std::ofstream file(pathOf(path), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        throw HostError("cannot write the plot to '" + path + "'");
    }
#else
    // There is no O_CREAT, so the file must already exist. O_NOFOLLOW refuses a symbolic link as
    // the last part of the path.
    const int file = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (file < 0) {
        throw HostError("cannot write the plot: " + std::string(std::strerror(errno)));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(file, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        // A write of zero bytes is reported as a full disk instead of being retried forever.
        if (wrote <= 0) {
            const int reason = wrote < 0 ? errno : ENOSPC;
            close(file);
            throw HostError("cannot write the plot: " + std::string(std::strerror(reason)));
        }
        done += static_cast<std::size_t>(wrote);
    }
    // close can report a write error the file system deferred.
    if (close(file) != 0) {
        throw HostError("cannot write the plot: " + std::string(std::strerror(errno)));
    }
#endif
}

}  // namespace

// The extension is compared in lower case, so "out.PNG" draws a PNG. A path without a known
// extension is a usage error.
PictureFormat pictureFormatFor(const std::string& path) {
    std::string extension = textOf(pathOf(path).extension());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".png") {
        return PictureFormat::png;
    }
    if (extension == ".svg") {
        return PictureFormat::svg;
    }
    if (extension == ".pdf") {
        return PictureFormat::pdf;
    }
    throw UsageError("--plot '" + path + "' names no picture format this tool draws (.png, .svg, .pdf)");
}

// Failures are checked in a fixed order. A stop or timeout comes first, because it explains any
// later failure; then a program that never started, then gnuplot's exit status, then the picture's
// bytes. Only then is the file written.
void plotWaveforms(const WaveformSummary& summary, const std::string& title, const std::string& path,
                   PictureFormat format, double seconds, const std::function<std::string()>& stopReason) {
    if (summary.frames() < 2) {
        throw HostError("--plot has nothing to draw: the rendered audio has " + std::to_string(summary.frames()) +
                        (summary.frames() == 1 ? " frame" : " frames"));
    }
    // The range is symmetric with 5% headroom: a peak of 0.8 gives [-0.840000:0.840000]. Silence
    // gets ±1.
    const double peak = summary.peak() > 0.0 ? summary.peak() * 1.05 : 1.0;
    std::string range = "[";
    appendNumber(range, -peak, std::chars_format::fixed, 6, ':');
    appendNumber(range, peak, std::chars_format::fixed, 6, ']');
    // Inline data blocks keep every value inside the script, so no data file is named.
    std::string script = "$waves << EOD\n" + summary.dataLines() + "EOD\n";
    script += "$closeup << EOD\n" + summary.closeUpLines() + "EOD\n";
    // The array is indexed by the format's value, so its order has to follow PictureFormat's.
    const char* terminals[] = {"pngcairo size 1400,1100", "svg size 1400,1100 dynamic", "pdfcairo size 14in,11in"};
    script += std::string("set terminal ") + terminals[static_cast<int>(format)] + " noenhanced font 'sans,11'\n";
    // No name: the picture comes back through gnuplot's standard output.
    script += "set output\n";
    script += "set multiplot title " + quoted(title) + "\n";
    script += "set grid\nset key top right\nset yrange " + range + "\n";
    script += "set style fill transparent solid 0.55 noborder\n";
    const char* sides[2] = {"left", "right"};
    // The whole file, one side per row: the band between each column's lowest and highest.
    script += "set xlabel 'time (s)'\nset size 1,0.33\n";
    // The two full-length rows sit at heights 0.64 and 0.31, each a third of the page high. The
    // close-ups share the bottom row.
    for (int side = 0; side < 2; ++side) {
        // Side 0 plots data columns 2–3 against 6–7, side 1 plots 4–5 against 8–9, matching the
        // layout of dataLines.
        const int in = 2 + 2 * side;  // data columns of the input's low and high
        const int out = 6 + 2 * side;
        script += std::string("set origin 0,") + (side == 0 ? "0.64" : "0.31") + "\n";
        script += std::string("set ylabel '") + sides[side] + "'\n";
        script += "plot $waves using 1:" + std::to_string(in) + ":" + std::to_string(in + 1) +
                  " with filledcurves lc rgb '#3182bd' title 'input', $waves using 1:" + std::to_string(out) + ":" +
                  std::to_string(out + 1) + " with filledcurves lc rgb '#e6550d' title 'output'\n";
    }
    // The close-ups side by side, sample by sample.
    script += "set xlabel 'time (ms)'\nset size 0.5,0.30\n";
    for (int side = 0; side < 2; ++side) {
        script += std::string("set origin ") + (side == 0 ? "0" : "0.5") + ",0\n";
        script += std::string("set ylabel '") + sides[side] + ", close-up'\n";
        // In the close-up data, columns 2 and 3 are the input's sides and 4 and 5 the output's.
        script += "plot $closeup using 1:" + std::to_string(2 + side) +
                  " with lines lw 1.5 lc rgb '#3182bd' title 'input', $closeup using 1:" + std::to_string(4 + side) +
                  " with lines lw 1.5 lc rgb '#e6550d' title 'output'\n";
    }
    script += "unset multiplot\n";

    // The time limit and stop check go to runProgram, which kills gnuplot when either trips.
    const ProgramResult result = runProgram("gnuplot", {"--default-settings"}, script, {seconds, stopReason});
    if (!result.stopped.empty()) {
        throw HostError(result.timedOut ? "gnuplot could not draw the plot: " + result.stopped : result.stopped);
    }
    if (!result.started) {
        throw HostError("cannot run gnuplot for --plot: " + result.errorOutput +
                        " (install gnuplot, e.g. Debian's gnuplot-nox)");
    }
    if (result.exitCode != 0) {
        std::string reason = result.errorOutput;
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) {
            reason.pop_back();
        }
        // Only the last line of gnuplot's complaints is kept. With no newline, find_last_of gives
        // npos, and npos + 1 wraps to 0, keeping the whole text.
        reason = reason.substr(reason.find_last_of('\n') + 1);
        throw HostError("gnuplot could not draw the plot: " + (reason.empty() ? "it failed" : reason));
    }
    // gnuplot's exit status does not tell a picture cut short: the bytes themselves are checked.
    if (const std::string problem = pictureProblem(result.output, format); !problem.empty()) {
        throw HostError("gnuplot could not draw the plot: " + problem);
    }
    writeInto(path, result.output);
}

// Each format is checked at both ends: a known beginning, and a closing mark that a cut-short
// picture lacks.
std::string pictureProblem(const std::string& bytes, PictureFormat format) {
    switch (format) {
    case PictureFormat::png: {
        static const std::string signature("\x89PNG\r\n\x1a\n", 8);
        // The last chunk: zero length, "IEND", and its fixed checksum.
        static const std::string end("\0\0\0\0IEND\xae\x42\x60\x82", 12);
        if (bytes.compare(0, signature.size(), signature) != 0) {
            return "no PNG signature";
        }
        return endsWith(bytes, end) ? "" : "the PNG picture ends before its closing IEND chunk";
    }
    case PictureFormat::svg: {
        // Trailing whitespace is trimmed, so a final newline after </svg> still passes.
        std::string trimmed = bytes;
        while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) {
            trimmed.pop_back();
        }
        if (trimmed.find("<svg") == std::string::npos) {
            return "no svg element";
        }
        return endsWith(trimmed, "</svg>") ? "" : "the SVG picture ends before its closing </svg>";
    }
    case PictureFormat::pdf: {
        if (bytes.compare(0, 5, "%PDF-") != 0) {
            return "no PDF header";
        }
        // Up to 8 bytes may follow the marker, room for a line ending, as in "%%EOF\n" (6 bytes).
        const std::size_t marker = bytes.rfind("%%EOF");
        return marker != std::string::npos && bytes.size() - marker <= 8 ? "" : "the PDF ends before its %%EOF marker";
    }
    }
    return "an unknown picture format";
}

// A file that cannot be opened yields no bytes, so it fails the format's first check, not the
// read-back check.
std::string pictureFileProblem(const std::string& path, PictureFormat format) {
    std::ifstream file(pathOf(path), std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return file.bad() ? "it cannot be read back" : pictureProblem(bytes.str(), format);
}

}  // namespace quorvel::host
