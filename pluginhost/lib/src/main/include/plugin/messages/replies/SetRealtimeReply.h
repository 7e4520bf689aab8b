#pragma once

#include "plugin/messages/PluginHostReply.h"

// Confirms SetRealtimeRequest; nothing follows the reply framing.
class SetRealtimeReply : public PluginHostReply {
public:
    char const* getTypeName() const override { return "SetRealtimeReply"; }
};
