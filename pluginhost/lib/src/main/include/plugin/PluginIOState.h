/*
 * Groups counted references to input and output buses with one counted audio context. The two bus
 * lists are handed out by reference, so callers fill them in place, while the context is replaced
 * only through its setter.
 */
#pragma once

#include <vector>

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "plugin/PluginAudioBus.h"

class PluginAudioContext;

// An instance's bus snapshot and the audio context made for it.
class PluginIOState : public base::core::Object {
public:
    PluginIOState() = default;
    ~PluginIOState() override;

    std::vector<base::core::SmartPtr<PluginAudioBus>>& getInputBuses() { return mInputBuses; }
    std::vector<base::core::SmartPtr<PluginAudioBus>>& getOutputBuses() { return mOutputBuses; }
    std::vector<base::core::SmartPtr<PluginAudioBus>> const& getInputBuses() const { return mInputBuses; }
    std::vector<base::core::SmartPtr<PluginAudioBus>> const& getOutputBuses() const { return mOutputBuses; }

    // The raw pointer adds no reference, so it stays good only while this state or another holder
    // keeps the context.
    PluginAudioContext* getAudioContext() const { return mAudioContext.get(); }
    void setAudioContext(base::core::SmartPtr<PluginAudioContext> const& context);

private:
    std::vector<base::core::SmartPtr<PluginAudioBus>> mInputBuses;
    std::vector<base::core::SmartPtr<PluginAudioBus>> mOutputBuses;
    base::core::SmartPtr<PluginAudioContext> mAudioContext;
};
