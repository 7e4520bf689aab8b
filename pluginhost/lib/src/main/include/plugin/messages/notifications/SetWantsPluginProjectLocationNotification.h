#pragma once

#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"

// Whether the plug-in wants to be told where it sits in the engine's project (the
// engine tells it with SetPluginProjectLocationRequest). Not printed.
class SetWantsPluginProjectLocationNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(SetWantsPluginProjectLocationNotification)

public:
    explicit SetWantsPluginProjectLocationNotification(bool wantsLocation);
    explicit SetWantsPluginProjectLocationNotification(base::core::InputStream& in);

    void fields(MessageFields& f) override { f("_wantsLocation", _wantsLocation, FieldForm::NotPrinted); }
    void dispatchTo(PluginHostNotificationListener& listener) override;

    bool wantsLocation() const { return _wantsLocation; }

private:
    bool _wantsLocation;
};
