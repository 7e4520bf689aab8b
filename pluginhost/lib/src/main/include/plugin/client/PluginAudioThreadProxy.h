#pragma once

#include <cstdint>

#include "base/core/InputStream.h"
#include "base/core/NamedServerPipe.h"
#include "base/core/Object.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"

// The client end of one remote audio thread's worker pipe. The response thread fills
// the streams once the host has connected; from then on one client audio thread at a
// time uses them, between binding a context and unbinding it.
class PluginAudioThreadProxy : public base::core::Object {
public:
    PluginAudioThreadProxy(base::core::SmartPtr<base::core::NamedServerPipe> serverPipe, int32_t index)
        : mServerPipe(std::move(serverPipe)), mIndex(index)
    {
    }

    base::core::SmartPtr<base::core::NamedServerPipe> mServerPipe; // released at shutdown
    int32_t const mIndex;
    base::core::SmartPtr<base::core::InputStream> mInputStream;   // none until connected
    base::core::SmartPtr<base::core::OutputStream> mOutputStream; // none until connected
};
