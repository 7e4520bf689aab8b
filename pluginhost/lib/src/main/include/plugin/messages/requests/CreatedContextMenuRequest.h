#pragma once

#include "base/core/SmartPtr.h"
#include "plugin/messages/ContextMenuInfo.h"
#include "plugin/messages/SynchronousReplyToPluginNotificationRequest.h"

// The engine's entries for the parameter menu the host asked for. It always holds a
// menu; one without entries has no items.
class CreatedContextMenuRequest : public SynchronousReplyToPluginNotificationRequest {
    PLUGIN_HOST_REQUEST_TYPE(CreatedContextMenuRequest)

public:
    explicit CreatedContextMenuRequest(PluginHostProxyHandler* handler = nullptr)
        : SynchronousReplyToPluginNotificationRequest(handler), mMenu(new ContextMenuInfo())
    {
    }
    // Shares the menu: the waiting host thread of an in-process host gets this object.
    CreatedContextMenuRequest(int32_t instanceId, base::core::SmartPtr<ContextMenuInfo> const& menu,
                              PluginHostProxyHandler* handler = nullptr)
        : SynchronousReplyToPluginNotificationRequest(handler), mMenu(menu)
    {
        setPluginInstanceId(instanceId);
    }

    void readFrom(base::core::InputStream& in) override;
    void writeTo(base::core::OutputStream& out) const override;
    void runOnPluginInstance(PluginInstance&) override {}
    base::core::SmartPtr<base::core::Object> getReplyObject() override;

    base::core::SmartPtr<ContextMenuInfo> const& getMenu() const { return mMenu; }

private:
    base::core::SmartPtr<ContextMenuInfo> mMenu;
};
