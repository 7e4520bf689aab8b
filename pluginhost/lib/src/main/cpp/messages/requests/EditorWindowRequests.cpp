/*
 * Passes editor window operations on to the plug-in instance: opening, showing, hiding, closing
 * and retitling. Opening is the only one here with its own stream format, in which position and
 * size are each preceded by a flag and left out when unknown.
 */
#include "plugin/messages/requests/EditorWindowRequests.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "plugin/instance/PluginInstance.h"

void OpenGUIRequest::appendArguments(base::core::StringBuilder& builder) const
{
    PluginInstanceRequest::appendArguments(builder);
    // The cast gives the builder a plain integer type for the handle.
    builder.appendArgument("_parentWindowHandle", static_cast<long long>(_parentWindowHandle));
    builder.appendArgument("_windowTitle", _windowTitle);
    builder.appendArgument("_isWindowPositionKnown", _isWindowPositionKnown);
    builder.appendArgument("_x", _x);
    builder.appendArgument("_y", _y);
    builder.appendArgument("_isWindowSizeKnown", _isWindowSizeKnown);
    builder.appendArgument("_width", _width);
    builder.appendArgument("_height", _height);
    builder.appendArgument("_displayScalingFactor", _displayScalingFactor);
    builder.appendArgument("_displayX", _displayX);
    builder.appendArgument("_displayY", _displayY);
    builder.appendArgument("_displayWidth", _displayWidth);
    builder.appendArgument("_displayHeight", _displayHeight);
}

void OpenGUIRequest::readFrom(base::core::InputStream& in)
{
    // Reads in the exact order of writeTo. Each flag decides whether two more integers follow, so
    // one missed or extra read would shift all later fields.
    PluginInstanceRequest::readFrom(in);
    _parentWindowHandle = in.readInt64();
    _windowTitle = in.readBinaryString();
    _isWindowPositionKnown = in.readBool();
    // Reset first, so an object that is read into again keeps no earlier position.
    _x = 0;
    _y = 0;
    if (_isWindowPositionKnown) {
        _x = in.readInt32();
        _y = in.readInt32();
    }
    _isWindowSizeKnown = in.readBool();
    // An absent size becomes UNKNOWN_SIZE, while an absent position becomes 0, which is also a
    // valid coordinate; only _isWindowPositionKnown tells the two apart.
    _width = UNKNOWN_SIZE;
    _height = UNKNOWN_SIZE;
    if (_isWindowSizeKnown) {
        _width = in.readInt32();
        _height = in.readInt32();
    }
    _displayScalingFactor = in.readDouble();
    _displayX = in.readInt32();
    _displayY = in.readInt32();
    _displayWidth = in.readInt32();
    _displayHeight = in.readInt32();
}

void OpenGUIRequest::writeTo(base::core::OutputStream& out) const
{
    PluginInstanceRequest::writeTo(out);
    out.writeInt64(_parentWindowHandle);
    out.writeBinaryString(_windowTitle);
    out.writeBool(_isWindowPositionKnown);
    // For a position of 10, 20 and an unknown size the stream holds true, 10, 20, false, and then
    // the scaling factor.
    if (_isWindowPositionKnown) {
        out.writeInt32(_x);
        out.writeInt32(_y);
    }
    out.writeBool(_isWindowSizeKnown);
    if (_isWindowSizeKnown) {
        out.writeInt32(_width);
        out.writeInt32(_height);
    }
    out.writeDouble(_displayScalingFactor);
    out.writeInt32(_displayX);
    out.writeInt32(_displayY);
    out.writeInt32(_displayWidth);
    out.writeInt32(_displayHeight);
}

void OpenGUIRequest::runOnPluginInstance(PluginInstance& instance)
{
    // The flags travel with the values, so the instance can tell a real position of 0, 0 from an
    // unknown one.
    instance.openGUI(getParentWindowId(), _windowTitle, _isWindowPositionKnown, _x, _y, _isWindowSizeKnown, _width,
                     _height, _displayScalingFactor, _displayX, _displayY, _displayWidth, _displayHeight);
}

void ShowGUIRequest::runOnPluginInstance(PluginInstance& instance)
{
    instance.showEditorWindow();
}

void HideGUIRequest::runOnPluginInstance(PluginInstance& instance)
{
    instance.hideEditorWindow();
}

void CloseGUIRequest::runOnPluginInstance(PluginInstance& instance)
{
    // Tells the instance that its window is closed, a separate call from the hiding above.
    instance.editorWindowClosed();
}

void SetWindowTitleRequest::applyValue(PluginInstance& instance, base::core::String const& value)
{
    // Set without comparing it with the present title.
    instance.setWindowTitle(value);
}
