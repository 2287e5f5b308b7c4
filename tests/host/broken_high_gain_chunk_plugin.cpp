// A broken test plug-in whose chunks restore its gain except above 0.75, which a few random
// values reach; the validator's default run must fail it, naming the seed that replays it.
#include "tests/host/minimal_plugin.h"

extern "C" EffectRecord* VSTPluginMain(HostCallback host) {
    Faults faults;
    faults.chunkPrograms = true;
    faults.refusesHighGains = true;
    return createMinimalEffect(host, faults);
}
