/*
 * Carries a parameter's value after an undo or redo as a notification type of its own, without the
 * time that UpdateParameterNotification holds.
 */
#pragma once

#include <cstdint>

#include "plugin/messages/PluginHostNotificationListener.h"
#include "plugin/messages/notifications/ParameterNotification.h"

// An undo or redo set a parameter of the plug-in to this normalized value.
class UpdateParameterValueDueToUndoOrRedoNotification : public ParameterNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(UpdateParameterValueDueToUndoOrRedoNotification)

public:
    UpdateParameterValueDueToUndoOrRedoNotification(int32_t parameterIndex, double value);
    explicit UpdateParameterValueDueToUndoOrRedoNotification(base::core::InputStream& in);

    void fields(MessageFields& f) override
    {
        // The base's fields are visited before the value; swapping the two calls changes the field
        // order of the message.
        ParameterNotification::fields(f);
        f("_value", _value);
    }
    void dispatchTo(PluginHostNotificationListener& listener) override;

    double getValue() const { return _value; }

private:
    double _value;
};
