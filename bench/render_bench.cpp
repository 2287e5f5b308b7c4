// How long `quorvel-host render` takes for a long file through Quorvel, beside a plain
// libsndfile copy of the same file in the same run (the floor: reading and writing the samples
// and nothing else), and the tool's time as a multiple of the copy; and beside the same copy
// made durable (flushed to the disk before it ends, as the tool does every output before it
// replaces the target), the floor for a tool that may not lose the user's file.
//
//   quorvel_render_bench [MINUTES]      (default 10: a 10-minute stereo 48 kHz float file)
//
// The file and the outputs go to a fresh folder in the temporary folder, removed at the end.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int rate = 48000;
constexpr int channels = 2;
constexpr sf_count_t chunkFrames = 8192;

SNDFILE* openFile(const fs::path& path, int mode, SF_INFO& info) {
    SNDFILE* file = sf_open(path.c_str(), mode, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), sf_strerror(nullptr));
        std::exit(1);
    }
    return file;
}

void writeInput(const fs::path& path, sf_count_t frames) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = openFile(path, SFM_WRITE, info);
    std::vector<float> chunk(static_cast<std::size_t>(chunkFrames) * channels);
    std::uint32_t noise = 1;
    for (sf_count_t done = 0; done < frames; done += chunkFrames) {
        for (float& sample : chunk) {
            noise = noise * 1664525U + 1013904223U;
            sample = static_cast<float>(noise >> 8) / static_cast<float>(1U << 24) - 0.5F;
        }
        sf_writef_float(file, chunk.data(), std::min(chunkFrames, frames - done));
    }
    sf_close(file);
}

// The floor: the file read and written again as 32-bit float samples, chunk by chunk; then,
// when `durable`, flushed to the disk.
void copyFile(const fs::path& from, const fs::path& to, bool durable = false) {
    SF_INFO in{};
    SNDFILE* source = openFile(from, SFM_READ, in);
    SF_INFO out{};
    out.samplerate = in.samplerate;
    out.channels = in.channels;
    out.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* target = openFile(to, SFM_WRITE, out);
    std::vector<float> chunk(static_cast<std::size_t>(chunkFrames) * in.channels);
    for (sf_count_t got = 0; (got = sf_readf_float(source, chunk.data(), chunkFrames)) > 0;) {
        sf_writef_float(target, chunk.data(), got);
    }
    sf_close(source);
    sf_close(target);
    if (durable) {
        const int descriptor = open(to.c_str(), O_RDONLY);
        if (descriptor < 0 || fsync(descriptor) != 0) {
            std::fprintf(stderr, "cannot flush %s to the disk\n", to.c_str());
            std::exit(1);
        }
        close(descriptor);
    }
}

void runTool(const fs::path& input, const fs::path& output) {
    const pid_t child = fork();
    if (child == 0) {
        freopen("/dev/null", "w", stdout);
        execl(QUORVEL_HOST_PROGRAM, QUORVEL_HOST_PROGRAM, "render", QUORVEL_PLUGIN_FILE, "-i", input.c_str(), "-o",
              output.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "quorvel-host render failed (status %d)\n", status);
        std::exit(1);
    }
}

template <typename Work>
double seconds(Work work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    const auto frames = static_cast<sf_count_t>(std::llround(minutes * 60 * rate));
    const fs::path dir = fs::temp_directory_path() / ("quorvel-render-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path input = dir / "in.wav";
    writeInput(input, frames);
    copyFile(input, dir / "warm.wav");  // the input in the page cache for both
    fs::remove(dir / "warm.wav");
    // Interleaved, so that load from elsewhere on the machine falls on both alike; the fastest
    // of each is kept.
    double tool = HUGE_VAL;
    double copy = HUGE_VAL;
    double durableCopy = HUGE_VAL;
    for (int round = 0; round < 3; ++round) {
        tool = std::min(tool, seconds([&] { runTool(input, dir / "rendered.wav"); }));
        copy = std::min(copy, seconds([&] { copyFile(input, dir / "copied.wav"); }));
        durableCopy = std::min(durableCopy, seconds([&] { copyFile(input, dir / "flushed.wav", true); }));
        for (const char* name : {"rendered.wav", "copied.wav", "flushed.wav"}) {
            fs::remove(dir / name);
        }
    }
    fs::remove_all(dir);
    std::printf("%.1f minutes of stereo %d Hz float audio\n", minutes, rate);
    std::printf("quorvel-host render through quorvel: %7.3f s\n", tool);
    std::printf("plain libsndfile copy:               %7.3f s\n", copy);
    std::printf("the same copy flushed to the disk:   %7.3f s\n", durableCopy);
    std::printf("ratio to the copy:                   %7.2fx\n", tool / copy);
    std::printf("ratio to the flushed copy:           %7.2fx\n", tool / durableCopy);
    return 0;
}
