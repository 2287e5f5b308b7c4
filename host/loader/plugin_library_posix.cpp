#include <dlfcn.h>
#include <sys/stat.h>

#include "host/loader/plugin_call.h"
#include "host/loader/plugin_library.h"

namespace quorvel::host {

PluginLibrary::PluginLibrary(const std::string& path) {
    // Loading runs the library's initialisers, unloading its finalisers: both are plug-in code.
    // RTLD_LOCAL keeps one plug-in's symbols away from the next one's.
    // A pipe would block the loader's read for ever and a device has no end: only a regular
    // file (links followed) is handed to it.
    const std::string file = explicitFilePath(path);
    struct stat info {};
    if (stat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        error_ = path + (S_ISDIR(info.st_mode) ? " is a folder" : " is not a regular file (a pipe or device)");
        return;
    }
    const PluginCall loading;
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        error_ = reason != nullptr ? reason : "cannot load " + path;
    }
}

PluginLibrary::~PluginLibrary() {
    if (handle_ != nullptr) {
        const PluginCall unloading;
        dlclose(handle_);
    }
}

void* PluginLibrary::symbol(const char* name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

}  // namespace quorvel::host
