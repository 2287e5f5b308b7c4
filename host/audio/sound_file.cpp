#include "host/audio/sound_file.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// libsndfile's wide-path opening, declared where windows.h came first.
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#include <sndfile.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "host/audio/sample_measure.h"
#include "host/loader/path_text.h"
#include "host/loader/usage_error.h"

namespace quorvel::host {

namespace {

#if defined(_WIN32)
// Creates `path` for writing through a descriptor whose file may be deleted while it is open
// (libsndfile's own opening forbids that), so that a tool ended by a plug-in's fault can still
// remove an unfinished output. Answers -1 when it cannot.
int createSharingDeletion(const std::string& path) {
    const HANDLE handle = CreateFileW(pathOf(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
    }
    return descriptor;
}
#endif

// libsndfile writes a PEAK chunk into RF64 files whatever it is told, stamped with the time
// of writing. The stamp is cleared, so that the same audio gives the same bytes. Answers
// whether the file could be read and written back.
bool clearPeakTimeStamp(int descriptor) {
#if defined(_WIN32)
    const auto seek = [descriptor](long at) { return _lseek(descriptor, at, SEEK_SET) == at; };
    const auto transfer = [descriptor](void* bytes, unsigned count, bool writing) -> long {
        return writing ? _write(descriptor, bytes, count) : _read(descriptor, bytes, count);
    };
#else
    const auto seek = [descriptor](long at) { return lseek(descriptor, at, SEEK_SET) == at; };
    const auto transfer = [descriptor](void* bytes, unsigned count, bool writing) -> long {
        return writing ? write(descriptor, bytes, count) : read(descriptor, bytes, count);
    };
#endif
    unsigned char head[512];
    const long got = seek(0) ? transfer(head, sizeof head, false) : -1;
    if (got < 12 || std::memcmp(head, "RF64", 4) != 0) {
        return got >= 0;
    }
    const auto size = static_cast<std::size_t>(got);
    for (std::size_t at = 12; at + 16 <= size;) {
        const std::uint32_t length =
            head[at + 4] | head[at + 5] << 8 | head[at + 6] << 16 | static_cast<std::uint32_t>(head[at + 7]) << 24;
        if (std::memcmp(head + at, "PEAK", 4) == 0) {
            unsigned char zero[4] = {};
            return seek(static_cast<long>(at + 12)) && transfer(zero, 4, true) == 4;
        }
        if (std::memcmp(head + at, "data", 4) == 0 || length > size) {
            break;
        }
        at += 8 + length + (length & 1);
    }
    return true;
}

std::string extensionOf(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    const std::size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return extension;
}

// The major formats this libsndfile knows, in its own order.
std::vector<SF_FORMAT_INFO> majorFormats() {
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    std::vector<SF_FORMAT_INFO> formats(static_cast<std::size_t>(std::max(count, 0)));
    for (int k = 0; k < count; ++k) {
        formats[static_cast<std::size_t>(k)].format = k;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &formats[static_cast<std::size_t>(k)], sizeof(SF_FORMAT_INFO));
    }
    return formats;
}

// The usual extensions of the major formats this libsndfile writes, as ".wav, .aiff, ...".
std::string knownExtensions() {
    std::vector<std::string> extensions;
    for (const SF_FORMAT_INFO& info : majorFormats()) {
        if (info.extension != nullptr &&
            std::find(extensions.begin(), extensions.end(), info.extension) == extensions.end()) {
            extensions.emplace_back(info.extension);
        }
    }
    std::string list;
    for (const std::string& extension : extensions) {
        list += (list.empty() ? "." : ", .") + extension;
    }
    return list;
}

// The major format whose usual extension is `extension`, as libsndfile lists them; 0 if none.
// Also the other names people give such files: .aif, and .ogg as well as the .oga this
// libsndfile lists for Ogg (where the build has Ogg).
int majorFormatFor(const std::string& extension) {
    struct Alias {
        const char* extension;
        int format;
    };
    static constexpr Alias aliases[] = {{"aif", SF_FORMAT_AIFF}, {"ogg", SF_FORMAT_OGG}, {"oga", SF_FORMAT_OGG}};
    const std::vector<SF_FORMAT_INFO> formats = majorFormats();
    for (const Alias& alias : aliases) {
        if (extension == alias.extension &&
            std::any_of(formats.begin(), formats.end(),
                        [&](const SF_FORMAT_INFO& info) { return info.format == alias.format; })) {
            return alias.format;
        }
    }
    for (const SF_FORMAT_INFO& info : formats) {
        if (info.extension != nullptr && extension == info.extension) {
            return info.format;
        }
    }
    return 0;
}

int subtypeOf(SampleEncoding encoding) {
    switch (encoding) {
    case SampleEncoding::float64:
        return SF_FORMAT_DOUBLE;
    case SampleEncoding::pcm16:
        return SF_FORMAT_PCM_16;
    case SampleEncoding::pcm24:
        return SF_FORMAT_PCM_24;
    case SampleEncoding::float32:
        break;
    }
    return SF_FORMAT_FLOAT;
}

std::string subtypeName(int subtype) {
    switch (subtype) {
    case SF_FORMAT_PCM_16:
        return "16-bit integer";
    case SF_FORMAT_PCM_24:
        return "24-bit integer";
    case SF_FORMAT_FLOAT:
        return "32-bit float";
    case SF_FORMAT_DOUBLE:
        return "64-bit float";
    case SF_FORMAT_VORBIS:
        return "Vorbis";
    default:
        return "libsndfile subtype " + std::to_string(subtype);
    }
}

// The frames the header of an opened file promises. libsndfile counts only the frames a cut-off
// file holds, and notes the audio chunk's promised and real sizes in its log
// ("data : 38400 (should be 30400)"); the promise is the held frames scaled by their ratio.
std::int64_t promisedFramesOf(SNDFILE* file, std::int64_t frames) {
    std::vector<char> log(16384);
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    const std::string text(log.data());
    for (const char* chunk : {"data : ", "SSND : "}) {
        const std::size_t at = text.find(chunk);
        if (at == std::string::npos) {
            continue;
        }
        const char* start = text.c_str() + at + std::strlen(chunk);
        char* end = nullptr;
        const long long claimed = std::strtoll(start, &end, 10);
        const char* should = " (should be ";
        if (end == start || std::strncmp(end, should, std::strlen(should)) != 0) {
            continue;
        }
        const long long real = std::strtoll(end + std::strlen(should), nullptr, 10);
        if (real > 0 && claimed > real) {
            return std::llround(static_cast<double>(frames) * static_cast<double>(claimed) / static_cast<double>(real));
        }
    }
    return frames;
}

// libsndfile's reason for a failure, as one line.
std::string reason(SNDFILE* file) {
    std::string text = sf_strerror(file);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    return text;
}

// Opens the sound file at `path` (UTF-8; "-" the standard input) for reading; null when
// libsndfile cannot.
SNDFILE* openToRead(const std::string& path, SF_INFO& info) {
#if defined(_WIN32)
    if (path != "-") {
        return sf_wchar_open(pathOf(path).c_str(), SFM_READ, &info);
    }
#endif
    return sf_open(path.c_str(), SFM_READ, &info);
}

}  // namespace

#if defined(_WIN32)
class SoundFileReader::Stream {};
#else
// A stream (a pipe, a FIFO, a terminal, a socket) as libsndfile's virtual I/O reads it, so that
// waiting for bytes can be given up: the descriptor is polled in slices, and once `stopped`
// answers true a read answers what it has, which libsndfile takes as the end of the input.
//
// libsndfile seeks while it reads a header, back to the start among others, and where it can
// seek it also looks past the audio for chunks after it. The bytes read until the file is open
// are kept, so that it may seek back among them; a seek beyond what was read is refused, as a
// stream cannot seek, so that opening never waits for the audio it would skip. Once the file
// is open, only the bytes not yet handed over are kept.
class SoundFileReader::Stream {
public:
    Stream(int descriptor, std::function<bool()> stopped) : descriptor_(descriptor), stopped_(std::move(stopped)) {}
    ~Stream() { close(descriptor_); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    static SF_VIRTUAL_IO calls() {
        SF_VIRTUAL_IO io{};
        // Its length is unknown; libsndfile then trusts the header's sizes, as it does for a pipe.
        io.get_filelen = [](void* /*self*/) -> sf_count_t { return SF_COUNT_MAX; };
        io.seek = [](sf_count_t offset, int whence, void* self) {
            return static_cast<Stream*>(self)->seek(offset, whence);
        };
        io.read = [](void* into, sf_count_t count, void* self) {
            return static_cast<Stream*>(self)->read(into, count);
        };
        io.write = [](const void* /*from*/, sf_count_t /*count*/, void* /*self*/) -> sf_count_t { return 0; };
        io.tell = [](void* self) { return static_cast<Stream*>(self)->position_; };
        return io;
    }

    // The file is open: the bytes before the reading position are not needed any more.
    void opened() {
        kept_.erase(kept_.begin(), kept_.begin() + (position_ - keptFrom_));
        keptFrom_ = position_;
        opening_ = false;
    }

private:
    sf_count_t seek(sf_count_t offset, int whence) {
        const sf_count_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? position_ + offset : -1;
        if (target < keptFrom_ || target > taken()) {
            return -1;
        }
        position_ = target;
        return position_;
    }

    // libsndfile takes a short answer for the end of the input: every byte asked for is waited
    // for, unless the input ends, fails or is given up first.
    sf_count_t read(void* into, sf_count_t count) {
        auto* bytes = static_cast<unsigned char*>(into);
        sf_count_t done = 0;
        if (position_ < taken()) {
            done = std::min(count, taken() - position_);
            std::memcpy(bytes, kept_.data() + (position_ - keptFrom_), static_cast<std::size_t>(done));
            position_ += done;
            if (!opening_ && position_ == taken()) {
                kept_.clear();
                keptFrom_ = position_;
            }
        }
        while (done < count && !ended_) {
            const sf_count_t got = receive(bytes + done, count - done);
            if (opening_) {
                kept_.insert(kept_.end(), bytes + done, bytes + done + got);
            } else {
                keptFrom_ += got;
            }
            done += got;
            position_ += got;
        }
        return done;
    }

    // Up to `count` bytes from the descriptor, waited for; 0, and the stream ended, at its end,
    // on an error, or once stopped.
    sf_count_t receive(unsigned char* into, sf_count_t count) {
        constexpr int sliceMilliseconds = 50;
        for (;;) {
            if (stopped_ && stopped_()) {
                break;
            }
            pollfd ready{descriptor_, POLLIN, 0};
            const int polled = poll(&ready, 1, sliceMilliseconds);
            if (polled < 0 && errno != EINTR) {
                break;
            }
            if (polled <= 0) {
                continue;
            }
            const ssize_t got = ::read(descriptor_, into, static_cast<std::size_t>(count));
            if (got > 0) {
                return got;
            }
            if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                break;
            }
        }
        ended_ = true;
        return 0;
    }

    sf_count_t taken() const { return keptFrom_ + static_cast<sf_count_t>(kept_.size()); }

    int descriptor_;
    std::function<bool()> stopped_;
    std::vector<unsigned char> kept_;  // the bytes read from keptFrom_ on
    sf_count_t keptFrom_ = 0;
    sf_count_t position_ = 0;  // where libsndfile reads next
    bool opening_ = true;
    bool ended_ = false;
};
#endif

SoundFileReader::SoundFileReader(const std::string& path) {
    SF_INFO info{};
    file_ = openToRead(path, info);
    if (file_ == nullptr) {
        throw HostError("cannot read '" + path + "': " + reason(nullptr));
    }
    describe(info.channels, info.samplerate, info.frames);
}

SoundFileReader::SoundFileReader(int descriptor, const std::string& path, std::function<bool()> stopped) {
    SF_INFO info{};
#if defined(_WIN32)
    static_cast<void>(stopped);  // a stream is read as a file is, without giving up
    file_ = sf_open_fd(descriptor, SFM_READ, &info, SF_TRUE);
#else
    struct stat status {};
    if (stopped && fstat(descriptor, &status) == 0 && !S_ISREG(status.st_mode)) {
        stream_ = std::make_unique<Stream>(descriptor, std::move(stopped));
        SF_VIRTUAL_IO io = Stream::calls();  // libsndfile keeps a copy
        file_ = sf_open_virtual(&io, SFM_READ, &info, stream_.get());
        if (file_ != nullptr) {
            stream_->opened();
        }
    } else {
        file_ = sf_open_fd(descriptor, SFM_READ, &info, SF_TRUE);
    }
#endif
    if (file_ == nullptr) {
        throw HostError("cannot read '" + path + "': " + reason(nullptr));
    }
    describe(info.channels, info.samplerate, info.frames);
}

void SoundFileReader::describe(int channels, int sampleRate, std::int64_t frames) {
    channels_ = channels;
    sampleRate_ = sampleRate;
    frames_ = frames;
    promisedFrames_ = promisedFramesOf(file_, frames_);
}

SoundFileReader::~SoundFileReader() {
    sf_close(file_);
}

std::int64_t SoundFileReader::read(float* interleaved, std::int64_t count) {
    return sf_readf_float(file_, interleaved, count);
}

std::int64_t SoundFileReader::read(double* interleaved, std::int64_t count) {
    return sf_readf_double(file_, interleaved, count);
}

void requireAudioFormatName(const std::string& path) {
    if (majorFormatFor(extensionOf(path)) == 0) {
        throw UsageError("cannot tell an audio format from the name '" + path + "' (this build writes " +
                         knownExtensions() + ")");
    }
}

void requireEncodingFor(const std::string& path, SampleEncoding encoding) {
    const std::string extension = extensionOf(path);
    SF_INFO info{};
    info.samplerate = 48000;
    info.format = majorFormatFor(extension) | subtypeOf(encoding);
    for (const int channels : {1, 2}) {
        info.channels = channels;
        if (sf_format_check(&info) != 0) {
            return;
        }
    }
    throw UsageError("the ." + extension + " format cannot store " + subtypeName(subtypeOf(encoding)) + " samples");
}

SoundFileWriter::SoundFileWriter(const std::string& path, int channels, int sampleRate, SampleEncoding encoding,
                                 const std::string& formatName, bool exactEncoding)
    : channels_(channels), path_(formatName.empty() ? path : formatName) {
    const std::string& named = formatName.empty() ? path : formatName;
    const std::string extension = extensionOf(named);
    const int major = majorFormatFor(extension);
    if (major == 0) {
        throw HostError("cannot tell an audio format from the name '" + named + "' (this build writes " +
                        knownExtensions() + ")");
    }
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sampleRate;
    const int wanted = subtypeOf(encoding);
    std::vector<int> subtypes{wanted};
    if (!exactEncoding) {
        subtypes.insert(subtypes.end(), {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_VORBIS});
    }
    for (const int subtype : subtypes) {
        info.format = major | subtype;
        if (sf_format_check(&info) != 0) {
            break;
        }
        info.format = 0;
    }
    if (info.format == 0) {
        throw HostError(exactEncoding ? "the ." + extension + " format cannot store " + std::to_string(channels) +
                                            "-channel audio as " + subtypeName(wanted)
                                      : "libsndfile cannot write " + std::to_string(channels) + "-channel audio as ." +
                                            extension);
    }
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    storedFormat_ = subtypeName(subtype);
    clips_ = subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE && subtype != SF_FORMAT_VORBIS;
#if defined(_WIN32)
    descriptor_ = createSharingDeletion(path);
    if (descriptor_ < 0) {
        throw HostError("cannot write '" + path +
                        "': " + std::system_category().message(static_cast<int>(GetLastError())));
    }
    file_ = sf_open_fd(descriptor_, SFM_WRITE, &info, SF_FALSE);
#else
    // The file is the tool's own temporary output: opened, never created, and never through a link.
    descriptor_ = open(path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor_ < 0) {
        throw HostError("cannot write '" + path + "': " + std::strerror(errno));
    }
    file_ = sf_open_fd(descriptor_, SFM_WRITE, &info, SF_FALSE);
#endif
    if (file_ == nullptr) {
        closeDescriptor();
        throw HostError("cannot write '" + path + "': " + reason(nullptr));
    }
    // Integer formats clip loud samples instead of wrapping them around.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // A peak chunk carries the time of writing; without it the same render gives the same bytes.
    sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

SoundFileWriter::~SoundFileWriter() {
    if (file_ != nullptr) {
        sf_close(file_);
    }
    closeDescriptor();
}

void SoundFileWriter::closeDescriptor() {
    if (descriptor_ >= 0) {
#if defined(_WIN32)
        _close(descriptor_);
#else
        close(descriptor_);
#endif
        descriptor_ = -1;
    }
}

namespace {

// Integer encodings have no NaN: converted as it is, NaN becomes negative full scale (a loud
// click, or DC for a run of them). It is stored as silence instead, as the render reports.
template <typename Sample>
const Sample* withoutNaN(const Sample* interleaved, std::int64_t samples, std::vector<Sample>& copy) {
    const Sample* end = interleaved + samples;
    if (std::none_of(interleaved, end, [](Sample value) { return std::isnan(value); })) {
        return interleaved;
    }
    copy.assign(interleaved, end);
    std::replace_if(
        copy.begin(), copy.end(), [](Sample value) { return std::isnan(value); }, Sample{0});
    return copy.data();
}

}  // namespace

void SoundFileWriter::write(const float* interleaved, std::int64_t count) {
    if (clips_) {
        interleaved = withoutNaN(interleaved, count * channels_, floatCopy_);
    }
    if (sf_writef_float(file_, interleaved, count) != count) {
        throw HostError("cannot write '" + path_ + "': " + reason(file_));
    }
}

void SoundFileWriter::write(const double* interleaved, std::int64_t count) {
    if (clips_) {
        interleaved = withoutNaN(interleaved, count * channels_, doubleCopy_);
    }
    if (sf_writef_double(file_, interleaved, count) != count) {
        throw HostError("cannot write '" + path_ + "': " + reason(file_));
    }
}

void SoundFileWriter::finish() {
    SNDFILE* file = file_;
    file_ = nullptr;
    const bool failed =
        (file != nullptr && sf_close(file) != 0) || (descriptor_ >= 0 && !clearPeakTimeStamp(descriptor_));
#if !defined(_WIN32)
    const bool unsaved = descriptor_ >= 0 && (fsync(descriptor_) != 0 || close(descriptor_) != 0);
    descriptor_ = -1;
#else
    const bool unsaved = false;
#endif
    closeDescriptor();
    if (failed || unsaved) {
        throw HostError("cannot finish '" + path_ + "'");
    }
}

StoredAudio measureSoundFile(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = openToRead(path, info);
    if (file == nullptr) {
        throw HostError("cannot read '" + path + "' back: " + reason(nullptr));
    }
    StoredAudio stored;
    stored.channels = info.channels;
    // Read in the stored precision: 32-bit samples (and integers of up to 24 bits, scaled by a
    // power of two) are exactly what they are as floats, and floats are read and measured faster.
    const auto readAll = [&](auto sample, auto read) {
        std::vector<decltype(sample)> samples(static_cast<std::size_t>(16384) *
                                              static_cast<std::size_t>(std::max(info.channels, 1)));
        for (sf_count_t got = 0; (got = read(file, samples.data(), 16384)) > 0;) {
            stored.frames += got;
            const SampleMeasure measure =
                measureSamples(samples.data(), static_cast<std::size_t>(got) * static_cast<std::size_t>(info.channels));
            stored.peak = std::max(stored.peak, measure.peak);
            stored.nonFinite += measure.nonFinite;
        }
    };
    const int encoding = info.format & SF_FORMAT_SUBMASK;
    if (encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_PCM_16 || encoding == SF_FORMAT_PCM_24) {
        readAll(0.0F, sf_readf_float);
    } else {
        readAll(0.0, sf_readf_double);
    }
    sf_close(file);
    return stored;
}

}  // namespace quorvel::host
