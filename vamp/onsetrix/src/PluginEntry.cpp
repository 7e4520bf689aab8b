/*
 * Hands a Vamp host the descriptor of the single plug-in, at index 0; any other index gets null,
 * ending enumeration.
 */
#include "OnsetrixOld.h"

#include <vamp-sdk/PluginAdapter.h>
#include <vamp/vamp.h>

// The library's only export (see onsetrix1.map).
extern "C" __attribute__((visibility("default"))) const VampPluginDescriptor*
vampGetPluginDescriptor(unsigned int version, unsigned int index)
{
    if (version < 1 || index != 0)
        return nullptr;
    static Vamp::PluginAdapter<OnsetrixOld> adapter;
    return adapter.getDescriptor();
}
