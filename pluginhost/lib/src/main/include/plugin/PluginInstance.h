#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "plugin/Plugin.h"
#include "plugin/messages/requests/PluginProjectLocationElement.h"

class PluginHost;
class PluginIOState;
class XcbPluginWindow;

// One hosted plug-in instance, the format-independent base of the three format
// adapters. The host core needs only what is declared here: the lifecycle calls
// made by PluginHost, the idle tick, and the hooks of the X event dispatch.
// Main thread unless said otherwise.
class PluginInstance : public base::core::Object {
public:
    PluginInstance(PluginHost* host, Plugin* plugin, int32_t instanceId)
        : mHost(host), mPlugin(plugin), mInstanceId(instanceId)
    {
    }
    ~PluginInstance() override = default;

    // Stops processing, closes the editor, deactivates and shuts the plug-in down.
    virtual void shutdownInstance() = 0;
    // The 40 ms idle work; the tick calls it only once creation has finished.
    virtual void onMainThreadIdle() {}
    virtual bool supportsEditorDpiScaling() { return false; }
    // The Caps Lock state of every key event that reaches the editor.
    virtual void capsLockStateChanged(bool capsLockOn) {}
    // The window manager asked to close the editor window.
    virtual void editorWindowClosed() {}
    // Makes the format's native audio context, which attaches itself to the state's
    // audio context.
    virtual void createNativeAudioContext(PluginIOState& state) {}

    // Null while the editor is closed.
    virtual XcbPluginWindow* getWindow() const { return nullptr; }

    // Turns the changes announced since the last call into notifications; requests
    // call it around their work. Sets mProcessingStateChanges while it runs.
    virtual void processPluginStateChanges() {}
    bool isProcessingStateChanges() const { return mProcessingStateChanges; }

    // Instance services of the host control requests; nothing by default.
    virtual void invokeDebugAction(base::core::String const& name) {}
    virtual void setPluginProjectLocation(std::vector<PluginProjectLocationElement> const& elements) {}
    virtual void fetchMiniCurveDisplayData() {}
    virtual void setMiniCurveDisplayIsObserved(bool observed) {}

    PluginHost* getPluginHost() const { return mHost; }
    Plugin* getPlugin() const { return mPlugin.get(); }
    int32_t getInstanceId() const { return mInstanceId; }

    // Set once the initial notifications are out; read by the idle tick. Any thread.
    bool isCreationFinished() const { return mCreationFinished.load(); }
    void setCreationFinished() { mCreationFinished.store(true); }

protected:
    bool mProcessingStateChanges = false;

private:
    PluginHost* const mHost; // not counted: the host outlives its instances
    base::core::SmartPtr<Plugin> const mPlugin;
    int32_t const mInstanceId;
    std::atomic<bool> mCreationFinished{false};
};
