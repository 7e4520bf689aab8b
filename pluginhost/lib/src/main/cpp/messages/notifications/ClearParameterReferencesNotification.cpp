#include "plugin/messages/notifications/ClearParameterReferencesNotification.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

ClearParameterReferencesNotification::ClearParameterReferencesNotification(int32_t parameterIndex,
                                                                           bool clearModulations, bool clearAutomations)
    : ParameterNotification(parameterIndex), _clearModulations(clearModulations), _clearAutomations(clearAutomations)
{
}

ClearParameterReferencesNotification::ClearParameterReferencesNotification(base::core::InputStream& in)
    : ParameterNotification(in), _clearModulations(in.readBool()), _clearAutomations(in.readBool())
{
}

void ClearParameterReferencesNotification::appendArguments(base::core::StringBuilder& builder) const
{
    ParameterNotification::appendArguments(builder);
    builder.appendArgument("_clearModulations", _clearModulations);
    builder.appendArgument("_clearAutomations", _clearAutomations);
}

void ClearParameterReferencesNotification::writeTo(base::core::OutputStream& out) const
{
    ParameterNotification::writeTo(out);
    out.writeBool(_clearModulations);
    out.writeBool(_clearAutomations);
}

void ClearParameterReferencesNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onClearParameterReferences(*this);
}
