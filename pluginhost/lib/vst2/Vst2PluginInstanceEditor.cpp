// Vst2PluginInstance's editor: the plug-in's own editor inside the instance's X11
// editor window, its idle time on the host's tick, and the keys handed to it.
#include "vst2/Vst2PluginInstance.h"

#include "base/core/StringBuilder.h"
#include "plugin/window/PluginWindow.h"

using base::core::String;
using base::core::StringBuilder;

namespace {

// The host's modifier bits (as the editor window sets them) and the VST ones.
constexpr uint16_t HOST_SHIFT = 1 << 0;
constexpr uint16_t HOST_COMMAND = 1 << 1;
constexpr uint16_t HOST_ALT = 1 << 3;
constexpr int32_t MODIFIER_SHIFT = 1;
constexpr int32_t MODIFIER_ALTERNATE = 2;
constexpr int32_t MODIFIER_CONTROL = 8;

} // namespace

bool Vst2PluginInstance::hasEditor()
{
    return mEffect != nullptr && (mEffect->flags & effFlagsHasEditor) != 0;
}

bool Vst2PluginInstance::supportsEditorDpiScaling()
{
    return canDo("supportsViewDpiScaling") == 1;
}

bool Vst2PluginInstance::getPluginSize(int32_t& width, int32_t& height)
{
    width = 0;
    height = 0;
    ERect* rect = nullptr;
    dispatch(effEditGetRect, 0, 0, &rect);
    if (rect != nullptr) {
        // The sides are 16-bit; their differences are not.
        width = int32_t{rect->right} - int32_t{rect->left};
        height = int32_t{rect->bottom} - int32_t{rect->top};
    }
    if (PluginWindow::isValidSize(width) && PluginWindow::isValidSize(height)) {
        return true;
    }
    logError(String(StringBuilder("vstGetGUISize returned invalid size: ").append(width).append(", ").append(height)));
    return false;
}

bool Vst2PluginInstance::attachEditor()
{
    PluginWindow* window = getEditorWindow();
    if (window == nullptr || mEffect == nullptr) {
        return false;
    }
    // Whatever the plug-in answers: many answer 0 for an editor they did open.
    dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(window->getWindowId())));
    return true;
}

void Vst2PluginInstance::closeEditor()
{
    if (getEditorWindow() == nullptr) {
        return;
    }
    // The plug-in lets its own window go while ours, its parent, still exists.
    dispatch(effEditClose);
    deleteEditorWindow();
}

void Vst2PluginInstance::onMainThreadIdle()
{
    PluginInstance::onMainThreadIdle();
    if (needsIdle()) {
        dispatch(effIdle);
    }
    if (getEditorWindow() != nullptr) {
        dispatch(effEditIdle);
    }
}

void Vst2PluginInstance::onEditorIdle()
{
    if (getEditorWindow() != nullptr) {
        dispatch(effEditIdle);
    }
}

int32_t Vst2PluginInstance::vstModifiers(uint16_t modifiers)
{
    int32_t bits = 0;
    if ((modifiers & HOST_SHIFT) != 0) {
        bits |= MODIFIER_SHIFT;
    }
    if ((modifiers & HOST_ALT) != 0) {
        bits |= MODIFIER_ALTERNATE;
    }
    if ((modifiers & HOST_COMMAND) != 0) {
        bits |= MODIFIER_CONTROL;
    }
    return bits;
}

bool Vst2PluginInstance::onEditorKeyDown(uint16_t key, int16_t, uint16_t modifiers)
{
    return dispatch(effEditKeyDown, key, 0, nullptr, static_cast<float>(vstModifiers(modifiers))) != 0;
}

bool Vst2PluginInstance::onEditorKeyUp(uint16_t key, int16_t, uint16_t modifiers)
{
    return dispatch(effEditKeyUp, key, 0, nullptr, static_cast<float>(vstModifiers(modifiers))) != 0;
}
