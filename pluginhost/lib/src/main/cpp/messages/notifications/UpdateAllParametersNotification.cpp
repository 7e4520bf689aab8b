/*
 * Carries a whole plug-in instance state, shared through a smart pointer or rebuilt from a stream,
 * to the listener's onUpdateAllParameters.
 */
#include "plugin/messages/notifications/UpdateAllParametersNotification.h"

#include "base/core/OutputStream.h"

UpdateAllParametersNotification::UpdateAllParametersNotification(base::core::SmartPtr<PluginInstanceState> const& state)
    : mState(state)
{
}

UpdateAllParametersNotification::UpdateAllParametersNotification(base::core::InputStream& in)
    : PluginHostNotification(in), mState(new PluginInstanceState(in))
{
}

void UpdateAllParametersNotification::writeTo(base::core::OutputStream& out) const
{
    // The base part goes first because the stream constructor builds the base before it reads the
    // state. The state must not be null here.
    PluginHostNotification::writeTo(out);
    mState->writeTo(out);
}

void UpdateAllParametersNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onUpdateAllParameters(*this);
}
