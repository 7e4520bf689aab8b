#pragma once

#include <cstdint>

#include "base/core/String.h"

// What an editor window needs of the instance that owns it: the name its errors are
// logged under, the plug-in's say on resizing, and where the window's moves, resizes
// and activation are reported. The plug-in instance implements it; keeping it this
// narrow lets the window live below the instance model. The owner deletes its window,
// never the other way round.
//
// Main thread only: the window calls it from the X event dispatch, the idle tick and
// the editor requests.
class PluginWindowOwner {
public:
    virtual base::core::String const& getDisplayName() const = 0;
    // Asked again at every size change: a plug-in may change its mind.
    virtual bool isEditorResizable() = 0;
    // Turns a size into one the plug-in's editor accepts; false leaves it as it is.
    virtual bool constrainEditorSize(int32_t& width, int32_t& height) = 0;
    // A move or resize the user or the window manager made, and activation by the user.
    virtual void editorWindowMoved(int32_t x, int32_t y) = 0;
    virtual void editorWindowResized(int32_t width, int32_t height) = 0;
    virtual void editorWindowRaisedByUser() = 0;

protected:
    ~PluginWindowOwner() = default;
};
