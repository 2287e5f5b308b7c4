// A broken test plug-in that reads each input up to the block size told at activation, past
// the frames of a shorter call; the validator must fail it, naming the input and how far.
#include "tests/host/minimal_plugin.h"

extern "C" EffectRecord* VSTPluginMain(HostCallback host) {
    Faults faults;
    faults.readsPastFrames = true;
    return createMinimalEffect(host, faults);
}
