/*
 * Answers the context menu calls a plug-in makes to its host for a parameter. Populate fetches the
 * host's menu on the main thread and copies it into the plug-in's builder through a visitor,
 * perform passes a chosen item's action id on, and popup has the menu shown at a position.
 * Populate and popup wait for the main thread's result, while perform does not. The callbacks hold
 * a reference to the instance, and the main thread work looks the parameter up by id there,
 * because the messages need its list index.
 */
#include <algorithm>
#include <cstdint>
#include <string>

#include "clap/ClapPluginInstance.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/MainThreadWait.h"
#include "plugin/instance/PluginParameterInfo.h"
#include "plugin/messages/ContextMenuInfo.h"
#include "plugin/messages/notifications/ParameterContextMenuNotifications.h"
#include "plugin/window/PluginWindow.h"

using base::core::SmartPtr;
using MainThreadWait::runOnMainThreadAndWait;

namespace {

// Translates each visited menu item into the matching CLAP struct and hands it to the builder. The
// structs point into local strings, so a string must outlive its add call. The builder is held by
// reference and must outlive the visitor.
class ClapContextMenuItemInfoVisitor : public ContextMenuItemInfoVisitor {
public:
    explicit ClapContextMenuItemInfoVisitor(clap_context_menu_builder const& builder) : mBuilder(builder) {}

    void visitAction(ActionContextMenuItemInfo& item) override
    {
        // The text lives only for the call.
        std::string const label = item.getLabel().getStdString();
        // The action id set here is what the plug-in gives back to clapContextMenuPerform when the
        // user picks the item.
        clap_context_menu_entry const entry{label.c_str(), item.isEnabled(), static_cast<clap_id>(item.getActionId())};
        add(CLAP_CONTEXT_MENU_ITEM_ENTRY, &entry);
    }

    void visitToggle(ToggleContextMenuItemInfo& item) override
    {
        std::string const label = item.getLabel().getStdString();
        clap_context_menu_check_entry const entry{label.c_str(), item.isEnabled(), item.isChecked(),
                                                  static_cast<clap_id>(item.getActionId())};
        add(CLAP_CONTEXT_MENU_ITEM_CHECK_ENTRY, &entry);
    }

    // A separator has no data, hence the null item.
    void visitSeparator(SeparatorContextMenuItemInfo&) override { add(CLAP_CONTEXT_MENU_ITEM_SEPARATOR, nullptr); }

    void visitTitle(TitleContextMenuItemInfo& item) override
    {
        std::string const title = item.getTitle().getStdString();
        clap_context_menu_item_title const entry{title.c_str(), item.isEnabled()};
        add(CLAP_CONTEXT_MENU_ITEM_TITLE, &entry);
    }

private:
    void add(clap_context_menu_item_kind kind, void const* item)
    {
        // Without an add_item function the items are dropped silently, and populate still returns
        // true.
        if (mBuilder.add_item != nullptr) {
            mBuilder.add_item(&mBuilder, kind, item);
        }
    }

    clap_context_menu_builder const& mBuilder;
};

// Adds in 64 bits and clamps, as a 32-bit overflow would be undefined: 2147483647 + 10 stays
// 2147483647.
int32_t clampedSum(int32_t a, int32_t b)
{
    int64_t const sum = static_cast<int64_t>(a) + b;
    return static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

} // namespace

bool ClapPluginInstance::clapContextMenuPopulate(clap_host const* host, clap_context_menu_target const* target,
                                                 clap_context_menu_builder const* builder)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr) {
        return false;
    }
    SmartPtr<ClapPluginInstance> keep(instance);
    instance->checkMainThread("clap_host_context_menu.populate");
    // A target other than a parameter has no host items, which counts as success with nothing
    // added.
    if (target == nullptr || target->kind != CLAP_CONTEXT_MENU_TARGET_KIND_PARAM) {
        return true;
    }
    clap_id const id = target->id;
    // The lambda holds its own copy of keep, so the instance lives as long as the queued work
    // does.
    SmartPtr<ContextMenuInfo> const menu = runOnMainThreadAndWait<SmartPtr<ContextMenuInfo>>(
        *instance->getPluginHost(), instance->getWaitingPluginThreads(), [keep, id]() {
            if (keep->isShuttingDown()) {
                return SmartPtr<ContextMenuInfo>();
            }
            PluginParameterInfo const* parameter = keep->findParameterById(id);
            return parameter != nullptr ? keep->createParameterContextMenu(parameter->mListIndex)
                                        : SmartPtr<ContextMenuInfo>();
        });
    // A null menu also results from an unknown parameter id; the closed wait tells the two apart,
    // and the unknown id still returns true.
    if (menu == nullptr && instance->getWaitingPluginThreads().isClosed()) {
        return false; // the instance is going away: the host's items never come
    }
    // The builder is filled after the wait, on the plug-in's calling thread, and never from inside
    // the lambda.
    if (menu != nullptr && builder != nullptr) {
        ClapContextMenuItemInfoVisitor visitor(*builder);
        menu->accept(visitor);
    }
    return true;
}

bool ClapPluginInstance::clapContextMenuPerform(clap_host const* host, clap_context_menu_target const* target,
                                                clap_id actionId)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr) {
        return true;
    }
    SmartPtr<ClapPluginInstance> keep(instance);
    instance->checkMainThread("clap_host_context_menu.perform");
    if (target == nullptr) {
        return true;
    }
    // Copied out because the lambda may run after this call has returned, when the target may be
    // gone.
    clap_id const id = target->id;
    instance->getPluginHost()->runOnMainThread([keep, id, actionId]() {
        if (keep->isShuttingDown()) {
            return;
        }
        if (PluginParameterInfo const* parameter = keep->findParameterById(id)) {
            // The clamp keeps a large unsigned id from turning negative: 3000000000 is sent as
            // 2147483647.
            keep->sendNotification(new InvokeParameterMenuItemActionNotification(
                parameter->mListIndex, static_cast<int32_t>(std::min<uint32_t>(actionId, INT32_MAX))));
        }
    });
    return true;
}

// Says yes for any instance it finds; clapContextMenuPopup can still refuse a particular target.
bool ClapPluginInstance::clapContextMenuCanPopup(clap_host const* host)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr) {
        return false;
    }
    SmartPtr<ClapPluginInstance> keep(instance);
    instance->checkMainThread("clap_host_context_menu.can_popup");
    return true;
}

bool ClapPluginInstance::clapContextMenuPopup(clap_host const* host, clap_context_menu_target const* target,
                                              int32_t /*screenIndex*/, int32_t x, int32_t y)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr) {
        return false;
    }
    SmartPtr<ClapPluginInstance> keep(instance);
    instance->checkMainThread("clap_host_context_menu.popup");
    if (target == nullptr || target->kind != CLAP_CONTEXT_MENU_TARGET_KIND_PARAM) {
        return false;
    }
    clap_id const id = target->id;
    PluginHost& pluginHost = *instance->getPluginHost();
    return runOnMainThreadAndWait<bool>(pluginHost, instance->getWaitingPluginThreads(), [keep, id, x, y]() {
        PluginParameterInfo const* parameter = keep->findParameterById(id);
        PluginWindow* const window = keep->getEditorWindow();
        // The editor window is required because the position is worked out from it; without one
        // the plug-in gets false.
        if (keep->isShuttingDown() || parameter == nullptr || window == nullptr) {
            return false;
        }
        int32_t windowX = 0;
        int32_t windowY = 0;
        window->getPosition(windowX, windowY);
        // The plug-in's coordinates are taken as relative to the window: x 40 in a window at 300
        // gives 340.
        keep->sendNotification(new ShowParameterContextMenuNotification(parameter->mListIndex,
                                                                        clampedSum(x, windowX), clampedSum(y, windowY)));
        return true;
    });
}
