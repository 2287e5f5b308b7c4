// A broken test plug-in whose chunks re-express its orientation in other values but lose half a
// turn on the way: the sound changes; the validator must fail its chunk state by the sound.
#include "tests/host/minimal_plugin.h"

extern "C" EffectRecord* VSTPluginMain(HostCallback host) {
    Faults faults;
    faults.dropsHalfTurn = true;
    Quirks quirks;
    quirks.reexpressedTurn = true;
    return createMinimalEffect(host, faults, quirks);
}
