#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "base/core/FlagScope.h"
#include "base/core/String.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginInstance.h"
#include "plugin/messages/notifications/PluginWindowClosedNotification.h"
#include "plugin/messages/notifications/PluginWindowMovedNotification.h"
#include "plugin/messages/notifications/PluginWindowRaisedByUserNotification.h"
#include "plugin/messages/notifications/PluginWindowSizedNotification.h"
#include "plugin/window/PluginWindow.h"
#include "plugin/window/XcbPluginWindow.h"

using base::core::FlagScope;
using base::core::String;

namespace {

constexpr int32_t DEFAULT_EDITOR_WIDTH = 400;
constexpr int32_t DEFAULT_EDITOR_HEIGHT = 300;
char const* const NO_INITIAL_SIZE = "Could not get initial size of plugin before opening window";

bool isValidEditorSize(int32_t width, int32_t height)
{
    return PluginWindow::isValidSize(width) && PluginWindow::isValidSize(height);
}

// X positions are 16-bit; the engine's and the display's numbers may be anything.
int32_t toWindowCoordinate(int64_t value)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
}

// The start of a side of `size` centred in a display side; a window larger than the
// display starts at the display's edge.
int32_t centred(int32_t displayStart, int32_t displaySize, int32_t size)
{
    return toWindowCoordinate(int64_t{displayStart} + std::max<int64_t>(0, (int64_t{displaySize} - size) / 2));
}

// The plug-in's own editor size, taken only when both sides are usable window sides.
bool getUsablePluginSize(PluginInstance& instance, int32_t& width, int32_t& height)
{
    int32_t askedWidth = 0;
    int32_t askedHeight = 0;
    if (!instance.getPluginSize(askedWidth, askedHeight) || !isValidEditorSize(askedWidth, askedHeight)) {
        return false;
    }
    width = askedWidth;
    height = askedHeight;
    return true;
}

} // namespace

void PluginInstance::openGUI(uint32_t parentWindow, String const& title, bool positionKnown, int32_t x, int32_t y,
                             bool sizeKnown, int32_t width, int32_t height, double scaleFactor, int32_t displayX,
                             int32_t displayY, int32_t displayWidth, int32_t displayHeight)
{
    // A second open would make the plug-in create a second editor over the first.
    if (mEditorWindow || mFloatingEditorOpen) {
        return;
    }
    if (prefersFloatingEditor()) {
        // No embedded editor in its place when the plug-in cannot open its own.
        if (openFloatingEditor(parentWindow)) {
            mFloatingEditorOpen = true;
            setFloatingEditorTitle(title);
            showEditor();
            mEditorHidden = false;
        }
        return;
    }
    openEditor(parentWindow, title, positionKnown, x, y, sizeKnown, width, height, scaleFactor, displayX, displayY,
               displayWidth, displayHeight);
}

void PluginInstance::openEditor(uint32_t parentWindow, String const& title, bool positionKnown, int32_t x, int32_t y,
                                bool sizeKnown, int32_t width, int32_t height, double scaleFactor, int32_t displayX,
                                int32_t displayY, int32_t displayWidth, int32_t displayHeight)
{
    if (mEditorWindow || mFloatingEditorOpen || !hasEditor()) {
        return;
    }
    FlagScope const opening(mOpeningEditor);
    if (!createEditor()) {
        return;
    }
    bool const resizable = isEditorResizable();
    // Window reports made while we set the window up are ours, not the user's; the
    // flag is down again on every way out, or a failed open would silence the next
    // editor's moves.
    FlagScope const setup(mEditorWindowSetup);
    if (!std::isfinite(scaleFactor) || scaleFactor <= 0.0) {
        scaleFactor = 1.0;
    }
    if (shouldSetEditorContentScaleFactor()) {
        setEditorContentScaleFactor(scaleFactor);
    }

    int32_t editorWidth = DEFAULT_EDITOR_WIDTH;
    int32_t editorHeight = DEFAULT_EDITOR_HEIGHT;
    bool sizeIsKnown = false;
    // A size outside the window limits counts as no size at all.
    if (sizeKnown && resizable && isValidEditorSize(width, height)) {
        int32_t constrainedWidth = width;
        int32_t constrainedHeight = height;
        editorWidth = width;
        editorHeight = height;
        if (constrainEditorSize(constrainedWidth, constrainedHeight) &&
            isValidEditorSize(constrainedWidth, constrainedHeight)) {
            editorWidth = constrainedWidth;
            editorHeight = constrainedHeight;
            sizeIsKnown = true;
        }
    }
    if (!sizeIsKnown) {
        sizeIsKnown = getUsablePluginSize(*this, editorWidth, editorHeight);
        if (!sizeIsKnown) {
            logError(NO_INITIAL_SIZE);
        }
    }

    int32_t const windowX = positionKnown ? toWindowCoordinate(x) : centred(displayX, displayWidth, editorWidth);
    int32_t const windowY = positionKnown ? toWindowCoordinate(y) : centred(displayY, displayHeight, editorHeight);
    std::unique_ptr<XcbPluginWindow> window =
        XcbPluginWindow::create(*mHost, *this, parentWindow, windowX, windowY, editorWidth, editorHeight, scaleFactor);
    if (!window) {
        closeEditor();
        return;
    }
    mEditorWindow = std::move(window);

    // The plug-in may close its editor from inside any of the calls below, and with it
    // the window: then there is nothing left to set up or to close.
    auto abandon = [this] {
        closeEditor();
        mEditorWindow.reset();
    };
    if (shouldSetEditorContentScaleFactor()) {
        setEditorContentScaleFactor(static_cast<double>(mEditorWindow->getScaleFactor()));
    }
    if (!mEditorWindow) {
        return;
    }
    bool const attached = attachEditor();
    if (!mEditorWindow) {
        return;
    }
    if (!attached || !mEditorWindow->findPluginWindow()) {
        abandon();
        return;
    }

    mEditorWindowSetup = true;
    bool sizeApplied = false;
    if (resizable && sizeIsKnown) {
        sizeApplied = resizePlugin(mEditorWindow->getWidth(), mEditorWindow->getHeight());
    }
    if (!mEditorWindow) {
        return;
    }
    if (!resizable || !sizeIsKnown || !sizeApplied) {
        if (!getUsablePluginSize(*this, editorWidth, editorHeight)) {
            logError(NO_INITIAL_SIZE);
            abandon();
            return;
        }
        resizeEditorWindow(editorWidth, editorHeight);
        resizePlugin(editorWidth, editorHeight);
        if (!mEditorWindow) {
            return;
        }
        if (!positionKnown) {
            mEditorWindow->setPosition(centred(displayX, displayWidth, mEditorWindow->getWidth()),
                                       centred(displayY, displayHeight, mEditorWindow->getHeight()));
        }
    }
    if (resizable) {
        applyEditorResizeHints();
    }
    if (!mEditorWindow) {
        return;
    }
    mEditorWindow->setTitle(title);
    mEditorWindow->show();
    showEditor();
    mEditorHidden = false;
}

void PluginInstance::applyEditorResizeHints()
{
    bool preserve = false;
    uint32_t numerator = 0;
    uint32_t denominator = 0;
    if (mEditorWindow && getEditorResizeHints(preserve, numerator, denominator)) {
        // A side beyond int32 reads as negative, which the window takes as no ratio.
        mEditorWindow->setAspectRatio(preserve, static_cast<int32_t>(numerator), static_cast<int32_t>(denominator));
    }
}

void PluginInstance::resizeEditorWindow(int32_t width, int32_t height)
{
    if (!mEditorWindow) {
        return;
    }
    FlagScope const resizing(mResizingEditorWindow);
    mEditorWindow->resize(width, height);
}

void PluginInstance::showEditorWindow()
{
    if (!mEditorWindow || !mEditorHidden) {
        return;
    }
    {
        FlagScope const setup(mEditorWindowSetup);
        mEditorWindow->show();
    }
    mEditorHidden = false;
    showEditor();
}

void PluginInstance::hideEditorWindow()
{
    if (!mEditorWindow || mEditorHidden) {
        return;
    }
    mEditorHidden = true;
    mEditorWindow->hide();
    hideEditor();
}

void PluginInstance::editorWindowMoved(int32_t x, int32_t y)
{
    if (mEditorWindowSetup || mEditorHidden) {
        return;
    }
    sendNotification(new PluginWindowMovedNotification(x, y));
}

void PluginInstance::editorWindowResized(int32_t width, int32_t height)
{
    if (!isValidEditorSize(width, height) || mEditorWindowSetup) {
        return;
    }
    // The X server answers a resize of ours long after resizeEditorWindow returned; the
    // window knows the configure event of the size it asked for.
    bool const byHost = mResizingEditorWindow || (mEditorWindow && mEditorWindow->isReportingOwnResize());
    if (!byHost) {
        setEditorSize(width, height);
    }
    if (isEditorResizable()) {
        sendNotification(new PluginWindowSizedNotification(width, height, !byHost));
    }
}

void PluginInstance::editorWindowRaisedByUser()
{
    sendNotification(new PluginWindowRaisedByUserNotification());
}

// --- Editor -------------------------------------------------------------------------------------

void PluginInstance::editorWindowClosed()
{
    closeEditor();
    sendNotification(new PluginWindowClosedNotification());
}

XcbPluginWindow* PluginInstance::getWindow() const
{
    return dynamic_cast<XcbPluginWindow*>(mEditorWindow.get());
}

void PluginInstance::setEditorWindow(std::unique_ptr<PluginWindow> window)
{
    mEditorWindow = std::move(window);
}

void PluginInstance::deleteEditorWindow()
{
    mEditorWindow.reset();
}

bool PluginInstance::ownsWindow(uint32_t windowId) const
{
    return mEditorWindow != nullptr && mEditorWindow->ownsWindow(windowId);
}

void PluginInstance::setWindowTitle(String const& title)
{
    // A floating editor is titled only when it opens.
    if (mEditorWindow) {
        mEditorWindow->setTitle(title);
    }
}
