/*
 * Asks the listener to clear the references to a parameter, with separate flags for modulations
 * and automations.
 */
#include "plugin/messages/notifications/ClearParameterReferencesNotification.h"

// The two flags are neighbours of the same type, so swapped arguments would compile without an
// error.
ClearParameterReferencesNotification::ClearParameterReferencesNotification(int32_t parameterIndex,
                                                                           bool clearModulations, bool clearAutomations)
    : ParameterNotification(parameterIndex), _clearModulations(clearModulations), _clearAutomations(clearAutomations)
{
}

ClearParameterReferencesNotification::ClearParameterReferencesNotification(base::core::InputStream& in)
    : ParameterNotification(in)
{
    readFields(in);
}

void ClearParameterReferencesNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onClearParameterReferences(*this);
}
