#pragma once

#include "base/core/Object.h"

class PluginAudioContext;
class PluginIOState;

// A plug-in format's companion to an audio context: keeps the format's own bus
// structures pointing into the context's channel tables. The audio context owns it.
class PluginNativeAudioContext : public base::core::Object {
public:
    // Attaches itself to the state's audio context, replacing a previous one.
    explicit PluginNativeAudioContext(PluginIOState& state);

    // Audio thread, on every binding to a new block.
    virtual void bindBusBuffers() = 0;

    PluginIOState& getIOState() const { return mState; }
    PluginAudioContext* getAudioContext() const { return mAudioContext; }

private:
    PluginIOState& mState;               // not owned
    PluginAudioContext* mAudioContext;   // not owned: it owns this object
};
