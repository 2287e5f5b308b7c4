// A broken test plug-in that reads one sample past its history block in every process call, a
// read that never crashes; validate --memcheck must fail it with valgrind's words.
#include "tests/host/minimal_plugin.h"

extern "C" EffectRecord* VSTPluginMain(HostCallback host) {
    Faults faults;
    faults.readsPastHistory = true;
    return createMinimalEffect(host, faults);
}
