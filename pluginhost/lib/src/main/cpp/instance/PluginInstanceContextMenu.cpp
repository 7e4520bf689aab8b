#include "plugin/instance/PluginInstance.h"

#include "plugin/host/PluginHost.h"
#include "plugin/messages/ContextMenuInfo.h"
#include "plugin/messages/notifications/ParameterContextMenuNotifications.h"

using base::core::SmartPtr;

SmartPtr<ContextMenuInfo> PluginInstance::createParameterContextMenu(int32_t parameterIndex)
{
    if (mHandler == nullptr || !mCreationFinished.load()) {
        // The notification would be dropped: nothing would ever answer.
        return nullptr;
    }
    // Opened before sending: the engine may answer before this thread waits.
    mHost->openSynchronousAnswerSlot();
    try {
        sendNotification(new CreateParameterContextMenuNotification(parameterIndex));
    } catch (...) {
        mHost->closeSynchronousAnswerSlot(); // nothing asked, nothing to wait for
        throw;
    }
    SmartPtr<base::core::Object> const answer = mHost->waitForSynchronousAnswer();
    return SmartPtr<ContextMenuInfo>(dynamic_cast<ContextMenuInfo*>(answer.get()));
}
