#pragma once

#include <cstdint>

#include "base/core/String.h"
#include "plugin/messages/PluginHostRequest.h"
#include "plugin/messages/PluginInstanceRequest.h"
#include "plugin/messages/requests/SetPluginStringValueRequest.h"

// The engine opens, shows, hides, retitles and closes an instance's editor with these;
// none expects a reply.

// Opens the editor: embedded in a window of ours placed over or inside the engine's
// user interface, or floating when the plug-in prefers its own window. The position
// and the size are on the wire only when known.
class OpenGUIRequest : public PluginInstanceRequest {
    PLUGIN_HOST_REQUEST_TYPE(OpenGUIRequest)

public:
    // What the engine sends for an unknown position and size.
    static constexpr int32_t UNKNOWN_SIZE = -1;

    using PluginInstanceRequest::PluginInstanceRequest;

    void appendArguments(base::core::StringBuilder& builder) const override;
    void readFrom(base::core::InputStream& in) override;
    void writeTo(base::core::OutputStream& out) const override;
    void runOnPluginInstance(PluginInstance& instance) override;

    // Only the low 32 bits name a window: X window ids are 32-bit.
    uint32_t getParentWindowId() const { return static_cast<uint32_t>(static_cast<uint64_t>(_parentWindowHandle)); }

    int64_t _parentWindowHandle = 0;
    base::core::String _windowTitle;
    bool _isWindowPositionKnown = false;
    int32_t _x = 0;
    int32_t _y = 0;
    bool _isWindowSizeKnown = false;
    int32_t _width = UNKNOWN_SIZE;
    int32_t _height = UNKNOWN_SIZE;
    double _displayScalingFactor = 1.0;
    int32_t _displayX = 0;
    int32_t _displayY = 0;
    int32_t _displayWidth = 0;
    int32_t _displayHeight = 0;
};

// Maps a hidden embedded editor again; a floating editor has no window of ours.
class ShowGUIRequest : public PluginInstanceRequest {
    PLUGIN_HOST_REQUEST_TYPE(ShowGUIRequest)

public:
    using PluginInstanceRequest::PluginInstanceRequest;
    void runOnPluginInstance(PluginInstance& instance) override;
};

class HideGUIRequest : public PluginInstanceRequest {
    PLUGIN_HOST_REQUEST_TYPE(HideGUIRequest)

public:
    using PluginInstanceRequest::PluginInstanceRequest;
    void runOnPluginInstance(PluginInstance& instance) override;
};

// Closes whatever editor there is and tells the engine the window closed, also when
// there was none: the engine's editor state follows the notification.
class CloseGUIRequest : public PluginInstanceRequest {
    PLUGIN_HOST_REQUEST_TYPE(CloseGUIRequest)

public:
    using PluginInstanceRequest::PluginInstanceRequest;
    void runOnPluginInstance(PluginInstance& instance) override;
};

// The title of the embedded editor's window; dropped while there is none (an editor
// opened later brings its own title).
class SetWindowTitleRequest : public SetPluginStringValueRequest {
    PLUGIN_HOST_REQUEST_TYPE(SetWindowTitleRequest)

public:
    using SetPluginStringValueRequest::SetPluginStringValueRequest;
    void applyValue(PluginInstance& instance, base::core::String const& value) override;
};

// The engine's application window became active or inactive. Accepted; the host has
// nothing to do about it.
class ActivateAppGUIRequest : public PluginHostRequest {
    PLUGIN_HOST_REQUEST_TYPE(ActivateAppGUIRequest)

public:
    using PluginHostRequest::PluginHostRequest;
    void run(PluginHost&) override {}
};

class DeactivateAppGUIRequest : public PluginHostRequest {
    PLUGIN_HOST_REQUEST_TYPE(DeactivateAppGUIRequest)

public:
    using PluginHostRequest::PluginHostRequest;
    void run(PluginHost&) override {}
};
