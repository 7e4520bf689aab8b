#pragma once

#include "engine/EngineApi.h"

namespace qel::core {

// The parts of the engine's transport that audio devices drive.
class ENGINE_API TransportNode {
public:
    virtual ~TransportNode();
    virtual void transportStarted();
    virtual void transportStopped();
    virtual void transportLocated();
};

class ENGINE_API Transport {
public:
    virtual ~Transport();
    virtual void doRequestTransportStop();
};

} // namespace qel::core
