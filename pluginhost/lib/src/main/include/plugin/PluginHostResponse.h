#pragma once

#include "base/core/Object.h"

// A reply or notification that the host sends to the engine. The message classes
// derive from it; the host core only queues responses on a connection handler and
// sends them in batches. Its printed form (asString) is the message's own.
class PluginHostResponse : public base::core::Object {
public:
    virtual bool isReply() const = 0;
};
