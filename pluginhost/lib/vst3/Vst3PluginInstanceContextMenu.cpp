// Parameter context menus and debug actions of a VST3 instance: the host's part of a
// parameter's menu comes from the engine, asked on the main thread; plug-in threads
// wait for it.
#include <algorithm>
#include <cstdint>

#include "plugin/host/PluginHost.h"
#include "plugin/instance/MainThreadWait.h"
#include "plugin/instance/PluginParameterInfo.h"
#include "plugin/messages/ContextMenuInfo.h"
#include "plugin/messages/notifications/ParameterContextMenuNotifications.h"
#include "plugin/window/PluginWindow.h"
#include "vst3/Vst3ParameterContextMenu.h"
#include "vst3/Vst3PluginInstance.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

int32_t clampedSum(int32_t a, int32_t b)
{
    return static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(a) + b, INT32_MIN, INT32_MAX));
}

// Releases the menu a debug action made, as a plug-in would.
struct MenuReference {
    Vst3ParameterContextMenu* menu;
    ~MenuReference()
    {
        if (menu != nullptr) {
            menu->release();
        }
    }
};

} // namespace

Vst3ParameterContextMenu* Vst3PluginInstance::createParameterContextMenu(uint32_t id)
{
    if (!isMainThread()) {
        // The wait always ends: work dropped unrun (the host going away) or an instance
        // shutting down (terminate may join this thread) answers without a menu.
        SmartPtr<Vst3PluginInstance> const self(this);
        return MainThreadWait::runOnMainThreadAndWait<Vst3ParameterContextMenu*>(
            *getPluginHost(), getWaitingPluginThreads(), [self, id]() -> Vst3ParameterContextMenu* {
                // Once shut down the waiter may have had its answer: a menu made now would
                // have no owner.
                return self->isShuttingDown() ? nullptr : self->createParameterContextMenu(id);
            });
    }
    auto* const menu = new Vst3ParameterContextMenu(*this, id);
    PluginParameterInfo const* const parameter = isShuttingDown() ? nullptr : findParameterById(id);
    if (parameter != nullptr) {
        // Without an engine (or once shut down) nothing would answer: the menu stays empty.
        SmartPtr<ContextMenuInfo> const info = PluginInstance::createParameterContextMenu(parameter->mListIndex);
        if (info != nullptr) {
            menu->addEngineItems(*info);
        }
    }
    return menu;
}

Steinberg::Vst::IContextMenu* Vst3PluginInstance::createParameterContextMenu(Steinberg::IPlugView*,
                                                                             Steinberg::Vst::ParamID id)
{
    return createParameterContextMenu(static_cast<uint32_t>(id));
}

void Vst3PluginInstance::showParameterContextMenu(uint32_t id, int32_t x, int32_t y)
{
    PluginParameterInfo const* parameter = findParameterById(id);
    if (parameter == nullptr) {
        return;
    }
    if (PluginWindow* const window = getEditorWindow()) {
        int32_t windowX = 0;
        int32_t windowY = 0;
        window->getPosition(windowX, windowY);
        x = clampedSum(x, windowX);
        y = clampedSum(y, windowY);
    }
    sendNotification(new ShowParameterContextMenuNotification(parameter->mListIndex, x, y));
}

void Vst3PluginInstance::invokeClientParameterAction(uint32_t id, int32_t action)
{
    SmartPtr<Vst3PluginInstance> const self(this);
    getPluginHost()->runOnMainThread([self, id, action] {
        if (self->isShuttingDown()) {
            return;
        }
        if (PluginParameterInfo const* parameter = self->findParameterById(id)) {
            self->sendNotification(new InvokeParameterMenuItemActionNotification(parameter->mListIndex, action));
        }
    });
}

void Vst3PluginInstance::invokeDebugAction(String const& name)
{
    bool const show = name == String("show-first-param-context-menu");
    bool const invoke = name == String("invoke-first-item-in-first-param-context-menu");
    if (!show && !invoke) {
        PluginInstance::invokeDebugAction(name);
        return;
    }
    if (getParameters().empty()) {
        return;
    }
    MenuReference const reference{createParameterContextMenu(getParameters().front()->mId)};
    if (reference.menu == nullptr) {
        return;
    }
    if (show) {
        reference.menu->popup(0, 0);
        return;
    }
    Steinberg::Vst::ParamID id = 0;
    int32_t action = 0;
    if (reference.menu->getHostAction(0, id, action)) {
        invokeClientParameterAction(id, action);
    }
}
