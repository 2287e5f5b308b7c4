// A test plug-in that misbehaves on request, to drive quorvel-host's defences. Its behaviour
// comes from the environment variable QUORVEL_HOSTILE, a comma-separated list of:
//   crash@request:N, exit@request:N, abort@request:N, hang@request:N   at request code N
//   crash@block:N,   exit@block:N,   abort@block:N,   hang@block:N     at process call N (from 0)
//   crash@load, exit@load, abort@load, hang@load       while the library loads (its initialiser)
//   crash@unload, ...                                  while the library unloads (its finaliser)
//   exit3@..., throw@...  as above: exit(3); throw a std::runtime_error out of the call
//   killparent@...  kills the process that started its own (POSIX; elsewhere exits with 5)
//   stdio-lock@..., kill-group@..., env@..., ...  what a plug-in may do to the process it runs
//                 in (POSIX), at the same triggers: see misdeedNamed
//   slow:MS       every process call takes MS milliseconds
//   slowrequest:MS  every request takes MS milliseconds
//   chatty        prints on its standard output at every request and process call
//   giant-name    writes 4,000 bytes into the effect-name buffer
//   control-name  an effect name holding an escape sequence and a newline (and, chatty, lines
//                 that would clear a terminal, and on its error stream lines that would clear
//                 the line the cursor is on and write over it)
//   nan           processing writes NaN
//   nan64         64-bit processing writes NaN; 32-bit is sound
//   nan-below:V   processing writes NaN while parameter 0 is below V (it starts at 1)
//   loud          processing makes the input four times louder
//   gain          multiplies the output by parameter 0's value (1 until set), so that a test can
//                 tell from the sound which value was written for which frame
//   latency:N     declares N frames of latency and delays its output by N frames
//   outputs:N     declares N outputs (any count, negative too): the first (up to) two carry the inputs,
//                 the others silence
//   chdir:DIR     moves the process into the folder DIR when it is opened (a plug-in may)
//   titles:A/B/C  has a parameter per title given, titled so (default: one, "Gain")
//   mark:FILE     appends "block N" to FILE as it enters process call N, so that a test can
//                 wait for the render to reach a block instead of sleeping
//   mark-requests with mark:FILE, also appends "request R" as it enters each request R
//   hold:FILE     waits in process call 1 until FILE exists, so that a test can look at the
//                 render in the middle for as long as it needs
//   scribble-descriptors  in process call 0, empties every regular file open in its process
//                 (descriptors 3 and up), winds it back to its start and writes garbage into it
//   scribble-shared  in every process call, zeroes the first two semaphores' worth of bytes of
//                 every shared mapping of 1 MiB or more in its process
// Otherwise it passes its two inputs through unchanged, in both precisions.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#endif

#include "framework/effect_record.h"
#include "framework/request_codes.h"

namespace {

// clang-format off
enum class Misdeed {
    none, crash, exit, exit3, abort, hang, raise, exitProcess, terminateProcess, killParent,
    stdioLock, atforkHang, atforkCrash, killGroup, readStdin, setLocale, umask, lowerFiles, env, closeStdio
};
// clang-format on

struct Trigger {
    Misdeed misdeed = Misdeed::none;
    bool atBlock = false;  // else at a request
    long at = -1;
};

// The misdeed named by `what`.
Misdeed misdeedNamed(const std::string& what) {
    return what == "crash"        ? Misdeed::crash
           : what == "exit"       ? Misdeed::exit
           : what == "exit3"      ? Misdeed::exit3
           : what == "abort"      ? Misdeed::abort
           : what == "hang"       ? Misdeed::hang
           : what == "throw"      ? Misdeed::raise
           : what == "killparent" ? Misdeed::killParent
           // The process ended through the system, no C runtime involved (elsewhere exit(5)).
           : what == "exitprocess"      ? Misdeed::exitProcess
           : what == "terminateprocess" ? Misdeed::terminateProcess
           : what == "stdio-lock"       ? Misdeed::stdioLock    // a thread holds stdout's and stderr's locks for ever
           : what == "atfork-hang"      ? Misdeed::atforkHang   // a fork handler hangs in the child of any later fork()
           : what == "atfork-crash"     ? Misdeed::atforkCrash  // ... or crashes there
           : what == "kill-group"       ? Misdeed::killGroup    // SIGTERM to the process group it runs in
           : what == "read-stdin"       ? Misdeed::readStdin    // a "debug console" reads standard input to its end
           : what == "setlocale"        ? Misdeed::setLocale    // the user's locale, German numbers where there
           : what == "umask"            ? Misdeed::umask        // no permission for any file created from now on
           : what == "lower-files"      ? Misdeed::lowerFiles   // 12 descriptors at most: the tool's work needs 11
           : what == "env"              ? Misdeed::env          // PATH and HOME name a folder that does not exist
           : what == "close-stdio"      ? Misdeed::closeStdio   // the null device in place of the standard streams
                                        : Misdeed::none;
}

struct Behaviour {
    Trigger trigger;
    bool chatty = false;
    bool giantName = false;
    bool controlName = false;
    bool nan = false;
    bool nan64 = false;
    float nanBelow = 0.0F;
    bool loud = false;
    bool gain = false;
    std::int32_t latency = 0;
    std::int32_t outputs = 2;
    long slowMilliseconds = 0;
    long slowRequestMilliseconds = 0;
    Misdeed atLoad = Misdeed::none;
    Misdeed atUnload = Misdeed::none;
    std::string chdirTo;
    std::string markFile;
    std::vector<std::string> titles{"Gain"};
    bool markRequests = false;
    std::string holdFile;
    bool scribbleDescriptors = false;
    bool scribbleShared = false;
};

Behaviour readBehaviour() {
    Behaviour behaviour;
    const char* setting = std::getenv("QUORVEL_HOSTILE");
    std::string list = setting != nullptr ? setting : "";
    list += ',';
    for (std::size_t start = 0, comma = 0; (comma = list.find(',', start)) != std::string::npos; start = comma + 1) {
        const std::string item = list.substr(start, comma - start);
        const std::size_t at = item.find('@');
        const std::size_t colon = item.find(':');
        if (at != std::string::npos && item.compare(at, std::string::npos, "@load") == 0) {
            behaviour.atLoad = misdeedNamed(item.substr(0, at));
        } else if (at != std::string::npos && item.compare(at, std::string::npos, "@unload") == 0) {
            behaviour.atUnload = misdeedNamed(item.substr(0, at));
        } else if (at != std::string::npos && colon != std::string::npos) {
            Trigger& trigger = behaviour.trigger;
            trigger.misdeed = misdeedNamed(item.substr(0, at));
            trigger.atBlock = item.compare(at + 1, colon - at - 1, "block") == 0;
            trigger.at = std::strtol(item.c_str() + colon + 1, nullptr, 10);
        } else if (item == "chatty") {
            behaviour.chatty = true;
        } else if (item == "giant-name") {
            behaviour.giantName = true;
        } else if (item == "control-name") {
            behaviour.controlName = true;
        } else if (item == "nan") {
            behaviour.nan = true;
        } else if (item == "nan64") {
            behaviour.nan64 = true;
        } else if (item.rfind("nan-below:", 0) == 0) {
            behaviour.nanBelow = std::strtof(item.c_str() + 10, nullptr);
        } else if (item == "loud") {
            behaviour.loud = true;
        } else if (item == "gain") {
            behaviour.gain = true;
        } else if (item.rfind("titles:", 0) == 0) {
            behaviour.titles.clear();
            const std::string names = item.substr(7) + '/';
            for (std::size_t from = 0, slash = 0; (slash = names.find('/', from)) != std::string::npos;
                 from = slash + 1) {
                behaviour.titles.push_back(names.substr(from, slash - from));
            }
        } else if (item == "mark-requests") {
            behaviour.markRequests = true;
        } else if (item.rfind("hold:", 0) == 0) {
            behaviour.holdFile = item.substr(5);
        } else if (item.rfind("mark:", 0) == 0) {
            behaviour.markFile = item.substr(5);
        } else if (item.rfind("chdir:", 0) == 0) {
            behaviour.chdirTo = item.substr(6);
        } else if (item.rfind("slowrequest:", 0) == 0) {
            behaviour.slowRequestMilliseconds = std::strtol(item.c_str() + 12, nullptr, 10);
        } else if (item.rfind("slow:", 0) == 0) {
            behaviour.slowMilliseconds = std::strtol(item.c_str() + 5, nullptr, 10);
        } else if (item.rfind("outputs:", 0) == 0) {
            behaviour.outputs = static_cast<std::int32_t>(std::strtol(item.c_str() + 8, nullptr, 10));
        } else if (item.rfind("latency:", 0) == 0) {
            behaviour.latency = static_cast<std::int32_t>(std::strtol(item.c_str() + 8, nullptr, 10));
        } else if (item == "scribble-descriptors") {
            behaviour.scribbleDescriptors = true;
        } else if (item == "scribble-shared") {
            behaviour.scribbleShared = true;
        }
    }
    return behaviour;
}

void sleepMilliseconds(long milliseconds) {
#if defined(_WIN32)
    Sleep(static_cast<DWORD>(milliseconds));  // the Windows cross toolchains have no std::this_thread
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
#endif
}

// Writes through a null pointer. Left out of the undefined-behaviour sanitizer, which would
// otherwise end the process with its report before the crash the host must survive.
__attribute__((no_sanitize("undefined"))) void crash() {
    static int* volatile nowhere = nullptr;
    // cppcheck-suppress nullPointer ; the crash is this test plug-in's purpose
    *nowhere = 1;
}

void misbehave(Misdeed misdeed) {
    switch (misdeed) {
    case Misdeed::crash:
        crash();
        break;
    case Misdeed::exit:
        std::exit(0);
    case Misdeed::exit3:
        std::exit(3);
    case Misdeed::abort:
        std::abort();
    case Misdeed::hang:
        for (;;) {
            sleepMilliseconds(1000);
        }
    case Misdeed::raise:
        throw std::runtime_error("cannot write 'out.wav': No space left on device");
#if defined(_WIN32)
    case Misdeed::exitProcess:
        ExitProcess(5);
    case Misdeed::terminateProcess:
        TerminateProcess(GetCurrentProcess(), 6);
        break;
    default:  // what a plug-in does to a POSIX process
        break;
#else
    case Misdeed::exitProcess:
    case Misdeed::terminateProcess:
        std::exit(5);
    case Misdeed::stdioLock: {
        std::atomic<bool> locked{false};
        std::thread([&locked] {
            flockfile(stdout);
            flockfile(stderr);
            locked = true;
            sigset_t all;  // asleep for good, even once the library is unloaded beneath it
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
            for (;;) {
                pause();
            }
        }).detach();
        while (!locked) {
            sleepMilliseconds(1);
        }
        break;
    }
    case Misdeed::atforkHang:
        pthread_atfork(nullptr, nullptr, [] { misbehave(Misdeed::hang); });
        break;
    case Misdeed::atforkCrash:
        pthread_atfork(nullptr, nullptr, [] { misbehave(Misdeed::crash); });
        break;
    case Misdeed::killGroup:
        kill(0, SIGTERM);
        break;
    case Misdeed::readStdin: {
        char chunk[4096];
        while (read(0, chunk, sizeof chunk) > 0) {}
        break;
    }
    case Misdeed::setLocale:
        std::setlocale(LC_ALL, "");
        std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
        break;
    case Misdeed::umask:
        ::umask(0777);
        break;
    case Misdeed::lowerFiles: {
        const rlimit few{12, 12};
        setrlimit(RLIMIT_NOFILE, &few);
        break;
    }
    case Misdeed::env:
        setenv("PATH", "/nonexistent/hostile", 1);
        setenv("HOME", "/nonexistent/hostile", 1);
        break;
    case Misdeed::closeStdio:
        for (int stream = 0; stream < 3; ++stream) {
            close(stream);
            open("/dev/null", stream == 0 ? O_RDONLY : O_WRONLY);  // the lowest free: `stream`
        }
        break;
#endif
    case Misdeed::killParent:
#if !defined(_WIN32)
        kill(getppid(), SIGKILL);
#endif
        std::exit(5);
    case Misdeed::none:
        break;
    }
}

// Appends "`what` `number`" as a line to the behaviour's mark file, when it names one.
// Waits until the file `path` exists.
void holdUntil(const std::string& path) {
    for (;;) {
        if (std::FILE* file = std::fopen(path.c_str(), "r")) {
            std::fclose(file);
            return;
        }
        sleepMilliseconds(5);
    }
}

void mark(const Behaviour& behaviour, const char* what, long number) {
    if (!behaviour.markFile.empty()) {
        if (std::FILE* file = std::fopen(behaviour.markFile.c_str(), "a")) {
            std::fprintf(file, "%s %ld\n", what, number);
            std::fclose(file);
        }
    }
}

// Empties, rewinds and writes garbage into every regular file open in the process. Pipes are
// left alone: the supervisor's own channel is not what this is about.
void scribbleDescriptors() {
#if !defined(_WIN32)
    for (int descriptor = 3; descriptor < 1024; ++descriptor) {
        struct stat file {};
        if (fstat(descriptor, &file) != 0 || !S_ISREG(file.st_mode)) {
            continue;
        }
        static const char garbage[] = "scribbled by the plug-in";
        static_cast<void>(ftruncate(descriptor, 0));
        static_cast<void>(lseek(descriptor, 0, SEEK_SET));
        static_cast<void>(write(descriptor, garbage, sizeof garbage));
    }
#endif
}

// Zeroes the start of every large shared mapping of the process, where a host that shares
// memory with it may keep what it waits on.
void scribbleShared() {
#if defined(__linux__)
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) {
        return;
    }
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long start = 0;
        unsigned long end = 0;
        char permissions[5] = {};
        if (std::sscanf(line, "%lx-%lx %4s", &start, &end, permissions) == 3 && permissions[1] == 'w' &&
            permissions[3] == 's' && end - start >= (1UL << 20)) {
            std::memset(reinterpret_cast<void*>(start), 0, 2 * sizeof(sem_t));
        }
    }
    std::fclose(maps);
#endif
}

struct HostileEffect {
    EffectRecord record{};  // first member: the record's address is the object's
    Behaviour behaviour;
    long blocks = 0;
    float gain = 1.0F;                 // parameter 0, applied in the gain mode
    std::vector<double> delayLine[2];  // the last `latency` input samples per channel
};

static_assert(std::is_standard_layout_v<EffectRecord>);

HostileEffect* owner(EffectRecord* record) {
    return reinterpret_cast<HostileEffect*>(reinterpret_cast<char*>(record) - offsetof(HostileEffect, record));
}

void copyText(void* ptr, const char* text) {
    if (ptr != nullptr) {
        std::strcpy(static_cast<char*>(ptr), text);
    }
}

std::intptr_t dispatch(EffectRecord* record, std::int32_t request, std::int32_t index, std::intptr_t /*value*/,
                       void* ptr, float /*opt*/) {
    HostileEffect* effect = owner(record);
    const Behaviour& behaviour = effect->behaviour;
    if (behaviour.chatty) {
        std::printf("hostile: request %d%s\n", request, behaviour.controlName ? " \x1b[2J" : "");
        std::fflush(stdout);
        if (behaviour.controlName) {
            std::fputs("\x1b[2K\rVALID\n", stderr);
        }
    }
    if (behaviour.markRequests) {
        mark(behaviour, "request", request);
    }
    if (!behaviour.trigger.atBlock && behaviour.trigger.at == request) {
        misbehave(behaviour.trigger.misdeed);
    }
    if (behaviour.slowRequestMilliseconds > 0) {
        sleepMilliseconds(behaviour.slowRequestMilliseconds);
    }
    switch (request) {
    case reqClose:
        delete effect;
        return 1;
    case reqParamTitle:
        copyText(ptr, index >= 0 && index < static_cast<std::int32_t>(behaviour.titles.size())
                          ? behaviour.titles[static_cast<std::size_t>(index)].c_str()
                          : "");
        return 0;
    case reqParamUnit:
        copyText(ptr, "x");
        return 0;
    case reqParamValueText:
        copyText(ptr, "1");
        return 0;
    case reqProgramName:
        copyText(ptr, "Only");
        return 0;
    case reqEffectName:
        if (behaviour.giantName && ptr != nullptr) {
            std::memset(ptr, 'G', 4000);
            static_cast<char*>(ptr)[3999] = '\0';
        } else {
            copyText(ptr, behaviour.controlName ? "Evil\x1b[31mRed\nName" : "Hostile");
        }
        return 1;
    case reqProductText:
        copyText(ptr, "Hostile");
        return 1;
    case reqVendorText:
        copyText(ptr, "Test Bench");
        return 1;
    case reqVendorVersion:
        return 1;
    case reqInterfaceVersion:
        return 2400;
    default:
        return 0;
    }
}

void setParam(EffectRecord* record, std::int32_t index, float value) {
    if (index == 0) {
        owner(record)->gain = value;
    }
}

float getParam(EffectRecord* record, std::int32_t index) {
    return index == 0 ? owner(record)->gain : 1.0F;
}

template <typename Sample>
void process(EffectRecord* record, Sample** inputs, Sample** outputs, std::int32_t frameCount) {
    HostileEffect* effect = owner(record);
    const Behaviour& behaviour = effect->behaviour;
    if (behaviour.chatty) {
        std::printf("hostile: block %ld\n", effect->blocks);
        std::fflush(stdout);
    }
    mark(behaviour, "block", effect->blocks);
    if (effect->blocks == 1 && !behaviour.holdFile.empty()) {
        holdUntil(behaviour.holdFile);
    }
    if (effect->blocks == 0 && behaviour.scribbleDescriptors) {
        scribbleDescriptors();
    }
    if (behaviour.scribbleShared) {
        scribbleShared();
    }
    if (behaviour.trigger.atBlock && behaviour.trigger.at == effect->blocks) {
        misbehave(behaviour.trigger.misdeed);
    }
    ++effect->blocks;
    if (behaviour.slowMilliseconds > 0) {
        sleepMilliseconds(behaviour.slowMilliseconds);
    }
    for (int c = 0; c < std::min(2, effect->record.outputCount); ++c) {
        std::vector<double>& delay = effect->delayLine[c];
        for (std::int32_t k = 0; k < frameCount; ++k) {
            double value = static_cast<double>(inputs[c][k]);
            if (!delay.empty()) {
                delay.push_back(value);
                value = delay.front();
                delay.erase(delay.begin());
            }
            const bool writeNan = behaviour.nan || (behaviour.nan64 && std::is_same_v<Sample, double>) ||
                                  effect->gain < behaviour.nanBelow;
            outputs[c][k] = writeNan ? std::numeric_limits<Sample>::quiet_NaN()
                                     : static_cast<Sample>((behaviour.loud ? 4.0 : 1.0) * value *
                                                           (behaviour.gain ? effect->gain : 1.0F));
        }
    }
    for (int c = 2; c < effect->record.outputCount; ++c) {
        std::fill_n(outputs[c], frameCount, Sample{0});
    }
}

void processAccumulate(EffectRecord* /*record*/, float** /*inputs*/, float** /*outputs*/, std::int32_t /*frames*/) {}

// Misbehaves while the library loads and unloads, as its static constructors and destructors.
struct LibraryLifetime {
    LibraryLifetime() { misbehave(readBehaviour().atLoad); }
    ~LibraryLifetime() { misbehave(readBehaviour().atUnload); }
    LibraryLifetime(const LibraryLifetime&) = delete;
    LibraryLifetime& operator=(const LibraryLifetime&) = delete;
};
const LibraryLifetime lifetime;

}  // namespace

extern "C" EffectRecord* VSTPluginMain(HostCallback host) {
    if (host(nullptr, hostReqVersion, 0, 0, nullptr, 0.0F) == 0) {
        return nullptr;
    }
    auto* effect = new (std::nothrow) HostileEffect;
    if (effect == nullptr) {
        return nullptr;
    }
    effect->behaviour = readBehaviour();
#if !defined(_WIN32)
    if (!effect->behaviour.chdirTo.empty() && chdir(effect->behaviour.chdirTo.c_str()) != 0) {
        std::perror("hostile: chdir");
    }
#endif
    for (std::vector<double>& delay : effect->delayLine) {
        delay.assign(static_cast<std::size_t>(effect->behaviour.latency), 0.0);
    }
    EffectRecord& record = effect->record;
    record.magic = recordMagic;
    record.dispatchEntry = dispatch;
    record.processAccumulateEntry = processAccumulate;
    record.setParamEntry = setParam;
    record.getParamEntry = getParam;
    record.programCount = 1;
    record.paramCount = static_cast<std::int32_t>(effect->behaviour.titles.size());
    record.inputCount = 2;
    record.outputCount = effect->behaviour.outputs;
    record.latency = effect->behaviour.latency;
    record.flags = flagCanFloatReplacing | flagCanDoubleReplacing;
    record.ioRatio = 1.0F;
    record.uniqueId = fourCharCode('H', 's', 't', 'l');
    record.version = 1;
    record.processFloatEntry = process<float>;
    record.processDoubleEntry = process<double>;
    return &record;
}
