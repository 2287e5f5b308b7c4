// A broken test plug-in that writes to a freed heap block after the sample rate goes up and then
// down; the validator must fail it in the rate-changes check, whatever the heap held before.
#include "tests/host/minimal_plugin.h"

extern "C" EffectRecord* VSTPluginMain(HostCallback host) {
    Faults faults;
    faults.freedHistoryAfterRateDrop = true;
    return createMinimalEffect(host, faults);
}
