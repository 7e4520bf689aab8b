// ClapPluginInstance's editor: the plug-in's "clap.gui" through the X11 window API,
// embedded into the instance's editor window or floating in a window of its own, and
// the host's clap_host_gui callbacks.
#include <string>

#include "base/core/StringBuilder.h"
#include "clap/ClapPluginInstance.h"
#include "plugin/host/PluginHost.h"
#include "plugin/window/PluginWindow.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

// Checks the upper bound while the values are still unsigned: a plug-in that reports 4294967295
// would otherwise come out of the cast as -1. Once both sides are at or below MAX_SIZE the casts
// keep their value, and PluginWindow::isValidSize() has the last word.
bool isValidPluginSize(uint32_t width, uint32_t height)
{
    return width <= static_cast<uint32_t>(PluginWindow::MAX_SIZE) &&
           height <= static_cast<uint32_t>(PluginWindow::MAX_SIZE) &&
           PluginWindow::isValidSize(static_cast<int32_t>(width)) &&
           PluginWindow::isValidSize(static_cast<int32_t>(height));
}

} // namespace

// The gate before calls through mGui: one missing function makes the whole gui unusable, so
// callers need not test single pointers. set_parent and set_transient are not covered here, which
// is why attachEditor() and openFloatingEditor() test those themselves.
bool ClapPluginInstance::isGuiUsable() const
{
    clap_plugin_gui const* gui = mGui;
    return mPlugin != nullptr && gui != nullptr && gui->is_api_supported != nullptr &&
           gui->get_preferred_api != nullptr && gui->create != nullptr && gui->destroy != nullptr &&
           gui->set_scale != nullptr && gui->get_size != nullptr && gui->can_resize != nullptr &&
           gui->get_resize_hints != nullptr && gui->adjust_size != nullptr && gui->set_size != nullptr &&
           gui->suggest_title != nullptr && gui->show != nullptr && gui->hide != nullptr;
}

// Asks the plug-in once and caches both answers. While the gui is not usable nothing is marked as
// probed, so a call that comes too early does no harm and a later one asks again.
void ClapPluginInstance::probeGuiApis()
{
    if (mGuiApisProbed || !isGuiUsable()) {
        return;
    }
    // The last argument selects the floating form. Both forms are asked about, since a plug-in may
    // support one without the other.
    mGuiEmbeddedSupported = mGui->is_api_supported(mPlugin, CLAP_WINDOW_API_X11, false);
    mGuiFloatingSupported = mGui->is_api_supported(mPlugin, CLAP_WINDOW_API_X11, true);
    mGuiApisProbed = true;
}

// Needs both tests: the cached flags tell which forms are supported, isGuiUsable() whether the
// function table can be called now.
bool ClapPluginInstance::hasEditor()
{
    probeGuiApis();
    return isGuiUsable() && (mGuiEmbeddedSupported || mGuiFloatingSupported);
}

// The plug-in's own preference wins. The API name it writes to `api` is not looked at; the
// floating flag alone counts.
bool ClapPluginInstance::prefersFloatingEditor()
{
    probeGuiApis();
    if (!isGuiUsable()) {
        return false;
    }
    char const* api = nullptr;
    bool floating = false;
    if (mGui->get_preferred_api(mPlugin, &api, &floating)) {
        return floating;
    }
    // Without a stated preference, floating is chosen just when it is the sole supported form;
    // with both supported the answer is embedded.
    return mGuiFloatingSupported && !mGuiEmbeddedSupported;
}

bool ClapPluginInstance::isEditorResizable()
{
    return isGuiUsable() && mGui->can_resize(mPlugin);
}

// Width and height are in-out values, overwritten on success alone, so on false the caller still
// holds the size it asked for. Negative sizes are refused up front because the unsigned cast would
// turn -1 into 4294967295.
bool ClapPluginInstance::constrainEditorSize(int32_t& width, int32_t& height)
{
    if (!isGuiUsable() || width < 0 || height < 0) {
        return false;
    }
    uint32_t adjustedWidth = static_cast<uint32_t>(width);
    uint32_t adjustedHeight = static_cast<uint32_t>(height);
    // A size the window could not take counts as no answer.
    if (!mGui->adjust_size(mPlugin, &adjustedWidth, &adjustedHeight) ||
        !isValidPluginSize(adjustedWidth, adjustedHeight)) {
        return false;
    }
    width = static_cast<int32_t>(adjustedWidth);
    height = static_cast<int32_t>(adjustedHeight);
    return true;
}

// On false the three outputs stay untouched. On true the ratio is written even when
// preserveAspectRatio is false: hints of 16 by 0 give false with a denominator of 0, so test the
// flag before dividing.
bool ClapPluginInstance::getEditorResizeHints(bool& preserveAspectRatio, uint32_t& numerator, uint32_t& denominator)
{
    if (!isGuiUsable()) {
        return false;
    }
    clap_gui_resize_hints hints{};
    if (!mGui->get_resize_hints(mPlugin, &hints)) {
        return false;
    }
    // A ratio with a zero side is no ratio at all.
    preserveAspectRatio =
        hints.preserve_aspect_ratio && hints.aspect_ratio_width != 0 && hints.aspect_ratio_height != 0;
    numerator = hints.aspect_ratio_width;
    denominator = hints.aspect_ratio_height;
    return true;
}

void ClapPluginInstance::closeEditor()
{
    setFloatingEditorOpen(false);
    // The flag is cleared before destroy(), so a callback the plug-in makes from inside destroy()
    // finds no open gui, and a nested closeEditor() does not destroy it twice.
    if (mGuiCreated) {
        mGuiCreated = false;
        if (mGui != nullptr && mPlugin != nullptr) {
            mGui->destroy(mPlugin);
        }
    }
    // Comes after destroy() because an embedded gui sits inside this window, whose id
    // attachEditor() handed to the plug-in.
    deleteEditorWindow();
}

// mGuiCreated is tested as well because CLAP ties hide() and show() to a gui that exists, between
// create() and destroy().
void ClapPluginInstance::hideEditor()
{
    if (isGuiUsable() && mGuiCreated) {
        mGui->hide(mPlugin);
    }
}

void ClapPluginInstance::showEditor()
{
    if (isGuiUsable() && mGuiCreated) {
        mGui->show(mPlugin);
    }
}

// Creates the embedded form; attachEditor() gives it its parent afterwards. mGuiCreated takes over
// the result, so after a failed create() closeEditor() has nothing to destroy.
bool ClapPluginInstance::createEditor()
{
    if (!isGuiUsable()) {
        return false;
    }
    mGuiCreated = mGui->create(mPlugin, CLAP_WINDOW_API_X11, false);
    return mGuiCreated;
}

void ClapPluginInstance::setEditorContentScaleFactor(double factor)
{
    // An exact comparison suffices: it filters repeats of the same factor, so set_scale() is
    // called for a change alone.
    if (factor == mEditorScaleFactor) {
        return;
    }
    mEditorScaleFactor = factor;
    if (isGuiUsable()) {
        mGui->set_scale(mPlugin, factor);
    }
}

bool ClapPluginInstance::getPluginSize(int32_t& width, int32_t& height)
{
    uint32_t pluginWidth = 0;
    uint32_t pluginHeight = 0;
    // The order matters: get_size() fills the two values that isValidPluginSize() then reads. A
    // size out of range counts as a failure and leaves the caller's values alone.
    if (!isGuiUsable() || !mGui->get_size(mPlugin, &pluginWidth, &pluginHeight) ||
        !isValidPluginSize(pluginWidth, pluginHeight)) {
        return false;
    }
    width = static_cast<int32_t>(pluginWidth);
    height = static_cast<int32_t>(pluginHeight);
    return true;
}

// The editor window must exist before this call, since its id becomes the parent.
bool ClapPluginInstance::attachEditor()
{
    PluginWindow* window = getEditorWindow();
    if (!isGuiUsable() || mGui->set_parent == nullptr || window == nullptr) {
        return false;
    }
    clap_window parent{};
    // clap_window holds a union; `api` tells the plug-in which member to read, so it must match
    // the x11 field set next.
    parent.api = CLAP_WINDOW_API_X11;
    parent.x11 = window->getWindowId();
    return mGui->set_parent(mPlugin, &parent);
}

// The floating counterpart of createEditor(). It creates the gui without showing it.
bool ClapPluginInstance::openFloatingEditor(uint32_t parentWindow)
{
    if (!isGuiUsable() || !mGui->create(mPlugin, CLAP_WINDOW_API_X11, true)) {
        return false;
    }
    mGuiCreated = true;
    // Being transient for the parent is optional: without set_transient, or if it fails, the
    // floating editor still counts as opened.
    if (mGui->set_transient != nullptr) {
        clap_window parent{};
        parent.api = CLAP_WINDOW_API_X11;
        parent.x11 = parentWindow;
        mGui->set_transient(mPlugin, &parent);
    }
    return true;
}

void ClapPluginInstance::setFloatingEditorTitle(String const& title)
{
    if (isGuiUsable()) {
        mGui->suggest_title(mPlugin, title.getStdString().c_str());
    }
}

bool ClapPluginInstance::resizePlugin(int32_t width, int32_t height)
{
    return applyGuiResizeRequest(width, height);
}

// Tells the plug-in alone and leaves the editor window as it is, unlike applyGuiResizeRequest().
void ClapPluginInstance::setEditorSize(int32_t width, int32_t height)
{
    if (isGuiUsable() && width >= 0 && height >= 0) {
        mGui->set_size(mPlugin, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    }
}

// Serves both resizePlugin() and the plug-in's own request_resize(). A plug-in that cannot be
// resized is not sent set_size(); the window then simply takes the given size and the result is
// true.
bool ClapPluginInstance::applyGuiResizeRequest(int32_t width, int32_t height)
{
    bool result = true;
    if (isGuiUsable() && mGui->can_resize(mPlugin)) {
        result = mGui->set_size(mPlugin, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    }
    resizeEditorWindow(width, height);
    return result;
}

// --- The clap_host_gui callbacks ----------------------------------------------------------------------

void ClapPluginInstance::clapGuiResizeHintsChanged(clap_host const* host)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr) {
        return;
    }
    // The posted lambda copies this counted reference, which keeps the instance alive until the
    // main thread has run it.
    SmartPtr<ClapPluginInstance> self(instance);
    if (instance->isMainThread()) {
        instance->applyEditorResizeHints();
    } else {
        instance->getPluginHost()->postToMainThread([self] { self->applyEditorResizeHints(); });
    }
}

bool ClapPluginInstance::clapGuiRequestResize(clap_host const* host, uint32_t width, uint32_t height)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr) {
        return false;
    }
    SmartPtr<ClapPluginInstance> self(instance);
    bool const valid = isValidPluginSize(width, height);
    // An invalid size is reported without returning yet, so the gui and thread checks below still
    // run.
    if (!valid) {
        instance->pluginMisbehaving(instance->mResizeOutOfRangeReported,
                                    String(StringBuilder("Plugin called clap_host_gui->request_resize() with an "
                                                         "invalid size: ")
                                               .append(static_cast<int64_t>(width))
                                               .append(" x ")
                                               .append(static_cast<int64_t>(height))));
    }
    // Zero keeps the cast in range for an invalid size; it is not applied, as both uses of w and h
    // depend on `valid`.
    int32_t const w = static_cast<int32_t>(valid ? width : 0);
    int32_t const h = static_cast<int32_t>(valid ? height : 0);
    if (instance->isMainThread()) {
        if (!instance->isGuiUsable() || !instance->mGuiCreated || instance->getEditorWindow() == nullptr) {
            instance->pluginMisbehaving(instance->mResizeWithoutGuiReported,
                                        "Plugin called clap_host_gui->request_resize() but do not have an opened gui");
            return false;
        }
        return valid && instance->applyGuiResizeRequest(w, h);
    }
    // Reported but not refused: a valid size from the audio thread is still posted below.
    if (instance->isMarkedAudioThread()) {
        instance->pluginMisbehaving(instance->mResizeOnAudioThreadReported,
                                    "Plugin called clap_host_gui->request_resize() on the audio thread");
    }
    if (valid) {
        instance->getPluginHost()->postToMainThread([self, w, h] {
            // The editor may have closed, or be a floating one, by the time this runs.
            if (self->isGuiUsable() && self->mGuiCreated && self->getEditorWindow() != nullptr) {
                self->applyGuiResizeRequest(w, h);
            }
        });
    }
    return true;
}

// `report` is true for a direct call on the main thread and false for a posted one.
bool ClapPluginInstance::requestShowOrHide(bool show, bool report)
{
    if (!isGuiUsable() || !mGuiCreated) {
        // A request posted from another thread was already answered: it is dropped silently.
        if (report) {
            pluginMisbehaving(show ? mShowWithoutGuiReported : mHideWithoutGuiReported,
                              show ? "Plugin called clap_host_gui->request_show() but do not have an opened gui"
                                   : "Plugin called clap_host_gui->request_hide() but do not have an opened gui");
        }
        return false;
    }
    if (show) {
        showEditorWindow();
    } else {
        hideEditorWindow();
    }
    return true;
}

bool ClapPluginInstance::clapGuiRequestShow(clap_host const* host)
{
    return requestShowOrHideFrom(fromHost(host), true);
}

bool ClapPluginInstance::clapGuiRequestHide(clap_host const* host)
{
    return requestShowOrHideFrom(fromHost(host), false);
}

// On the main thread the plug-in gets the real outcome. From another thread it gets true before
// the request has run, and the later result is dropped.
bool ClapPluginInstance::requestShowOrHideFrom(ClapPluginInstance* instance, bool show)
{
    if (instance == nullptr) {
        return false;
    }
    SmartPtr<ClapPluginInstance> self(instance);
    if (instance->isMainThread()) {
        return instance->requestShowOrHide(show, true);
    }
    instance->getPluginHost()->postToMainThread([self, show] { self->requestShowOrHide(show, false); });
    return true;
}

void ClapPluginInstance::clapGuiClosed(clap_host const* host, bool wasDestroyed)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr) {
        return;
    }
    SmartPtr<ClapPluginInstance> self(instance);
    instance->runOnMainThread([self, wasDestroyed] {
        // Tested inside the lambda, so the check sees the gui's state at the time the main thread
        // handles the call.
        if (!self->isGuiUsable() || !self->mGuiCreated) {
            self->pluginMisbehaving(self->mClosedWithoutGuiReported,
                                    "Plugin called clap_host_gui->closed() but do not have an opened gui");
            return;
        }
        // When the gui was not destroyed, mGuiCreated stays set here and the editor is marked as
        // hidden.
        if (wasDestroyed) {
            self->editorWindowClosed();
        } else {
            self->markEditorHidden();
        }
    });
}
