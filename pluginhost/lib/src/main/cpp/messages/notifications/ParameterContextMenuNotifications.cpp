/*
 * Three notifications about a parameter's context menu: one to create it, one to show it at a
 * screen position and one to invoke an item by its action id. Each reaches the listener through
 * its own method.
 */
#include "plugin/messages/notifications/ParameterContextMenuNotifications.h"

void CreateParameterContextMenuNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onCreateParameterContextMenu(*this);
}

// All three arguments are int32_t, so the compiler does not notice a wrong order: index, then x,
// then y.
ShowParameterContextMenuNotification::ShowParameterContextMenuNotification(int32_t parameterIndex, int32_t screenX,
                                                                           int32_t screenY)
    : ParameterNotification(parameterIndex), _screenX(screenX), _screenY(screenY)
{
}

ShowParameterContextMenuNotification::ShowParameterContextMenuNotification(base::core::InputStream& in)
    : ParameterNotification(in)
{
    // The position can only be filled here, since the members of this class are set up after the
    // base constructor.
    readFields(in);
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
    : ParameterNotification(in)
{
    // Reads what follows the instance id, which the base constructors have already consumed.
    readFields(in);
}

void InvokeParameterMenuItemActionNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onInvokeParameterMenuItemAction(*this);
}
