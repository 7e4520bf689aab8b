#pragma once

// The VST2 metadata record belongs to the VST2 adapter; this name stays for the tests
// that still reach it here.
#include "vst2/Vst2PluginMetadata.h"
