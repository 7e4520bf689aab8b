#include "plugin/messages/notifications/ParameterContextMenuNotifications.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

void CreateParameterContextMenuNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onCreateParameterContextMenu(*this);
}

ShowParameterContextMenuNotification::ShowParameterContextMenuNotification(int32_t parameterIndex, int32_t screenX,
                                                                           int32_t screenY)
    : ParameterNotification(parameterIndex), _screenX(screenX), _screenY(screenY)
{
}

ShowParameterContextMenuNotification::ShowParameterContextMenuNotification(base::core::InputStream& in)
    : ParameterNotification(in), _screenX(in.readInt32()), _screenY(in.readInt32())
{
}

void ShowParameterContextMenuNotification::appendArguments(base::core::StringBuilder& builder) const
{
    ParameterNotification::appendArguments(builder);
    builder.appendArgument("_screenX", _screenX);
    builder.appendArgument("_screenY", _screenY);
}

void ShowParameterContextMenuNotification::writeTo(base::core::OutputStream& out) const
{
    ParameterNotification::writeTo(out);
    out.writeInt32(_screenX);
    out.writeInt32(_screenY);
}

void ShowParameterContextMenuNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onShowParameterContextMenu(*this);
}

InvokeParameterMenuItemActionNotification::InvokeParameterMenuItemActionNotification(int32_t parameterIndex,
                                                                                     int32_t actionId)
    : ParameterNotification(parameterIndex), _actionId(actionId)
{
}

InvokeParameterMenuItemActionNotification::InvokeParameterMenuItemActionNotification(base::core::InputStream& in)
    : ParameterNotification(in), _actionId(in.readInt32())
{
}

void InvokeParameterMenuItemActionNotification::appendArguments(base::core::StringBuilder& builder) const
{
    ParameterNotification::appendArguments(builder);
    builder.appendArgument("_actionId", _actionId);
}

void InvokeParameterMenuItemActionNotification::writeTo(base::core::OutputStream& out) const
{
    ParameterNotification::writeTo(out);
    out.writeInt32(_actionId);
}

void InvokeParameterMenuItemActionNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onInvokeParameterMenuItemAction(*this);
}
