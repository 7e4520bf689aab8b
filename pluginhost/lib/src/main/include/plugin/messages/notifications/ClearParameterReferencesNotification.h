/*
 * Adds two independent flags to the parameter index of its base class, so one message can name
 * either kind of reference or both.
 */
#pragma once

#include <cstdint>

#include "plugin/messages/PluginHostNotificationListener.h"
#include "plugin/messages/notifications/ParameterNotification.h"

// The plug-in asks the engine to forget its modulations and (or) its automation of
// a parameter.
class ClearParameterReferencesNotification : public ParameterNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(ClearParameterReferencesNotification)

public:
    // The two bools sit side by side and a swap still compiles: (5, true, false) drops the
    // modulations of parameter 5 and leaves its automation.
    ClearParameterReferencesNotification(int32_t parameterIndex, bool clearModulations, bool clearAutomations);
    explicit ClearParameterReferencesNotification(base::core::InputStream& in);

    void fields(MessageFields& f) override
    {
        // Visits the base first, since this override hides its index field.
        ParameterNotification::fields(f);
        f("_clearModulations", _clearModulations);
        f("_clearAutomations", _clearAutomations);
    }
    void dispatchTo(PluginHostNotificationListener& listener) override;

    bool clearModulations() const { return _clearModulations; }
    bool clearAutomations() const { return _clearAutomations; }

private:
    bool _clearModulations;
    bool _clearAutomations;
};
