#pragma once

#include "plugin/messages/PluginHostReply.h"

// A reply that only confirms: nothing follows the reply framing.
class PluginHostVoidReply : public PluginHostReply {
public:
    char const* getTypeName() const override { return "PluginHostVoidReply"; }
};
