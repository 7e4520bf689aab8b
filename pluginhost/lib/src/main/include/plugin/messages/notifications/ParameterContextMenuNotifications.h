#pragma once

#include <cstdint>

#include "plugin/messages/PluginHostNotificationListener.h"
#include "plugin/messages/notifications/ParameterNotification.h"

// Asks the engine for its entries for a parameter's menu. The asking thread waits
// for the answer, so this one leaves at once with everything queued before it.
class CreateParameterContextMenuNotification : public ParameterNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(CreateParameterContextMenuNotification)

public:
    explicit CreateParameterContextMenuNotification(int32_t parameterIndex) : ParameterNotification(parameterIndex) {}
    explicit CreateParameterContextMenuNotification(base::core::InputStream& in) : ParameterNotification(in)
    {
        readFields(in);
    }

    void dispatchTo(PluginHostNotificationListener& listener) override;
};

// Asks the engine to pop up its own menu for a parameter at a screen position.
class ShowParameterContextMenuNotification : public ParameterNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(ShowParameterContextMenuNotification)

public:
    ShowParameterContextMenuNotification(int32_t parameterIndex, int32_t screenX, int32_t screenY);
    explicit ShowParameterContextMenuNotification(base::core::InputStream& in);

    void fields(MessageFields& f) override
    {
        ParameterNotification::fields(f);
        f("_screenX", _screenX);
        f("_screenY", _screenY);
    }
    void dispatchTo(PluginHostNotificationListener& listener) override;

    int32_t getScreenX() const { return _screenX; }
    int32_t getScreenY() const { return _screenY; }

private:
    int32_t _screenX;
    int32_t _screenY;
};

// The user picked one of the engine's entries in the plug-in's menu.
class InvokeParameterMenuItemActionNotification : public ParameterNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(InvokeParameterMenuItemActionNotification)

public:
    InvokeParameterMenuItemActionNotification(int32_t parameterIndex, int32_t actionId);
    explicit InvokeParameterMenuItemActionNotification(base::core::InputStream& in);

    void fields(MessageFields& f) override
    {
        ParameterNotification::fields(f);
        f("_actionId", _actionId);
    }
    void dispatchTo(PluginHostNotificationListener& listener) override;

    int32_t getActionId() const { return _actionId; }

private:
    int32_t _actionId;
};
