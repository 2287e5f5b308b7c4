// A broken test plug-in that declares four outputs and writes two; the validator must fail it,
// naming the first output it leaves as the host's buffer held it.
#include "tests/host/minimal_plugin.h"

extern "C" EffectRecord* VSTPluginMain(HostCallback host) {
    Faults faults;
    faults.leavesOutputsUnwritten = true;
    return createMinimalEffect(host, faults);
}
