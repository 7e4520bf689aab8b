/*
 * Tells a listener whether a display exists at all; the curves themselves travel in
 * MiniCurveDisplayDataNotification.
 */
#pragma once

#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"

// Whether the plug-in offers a mini curve display. Not printed.
class HasMiniCurveDisplayNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(HasMiniCurveDisplayNotification)

public:
    explicit HasMiniCurveDisplayNotification(bool hasDisplay);
    explicit HasMiniCurveDisplayNotification(base::core::InputStream& in);

    void fields(MessageFields& f) override { f("_hasDisplay", _hasDisplay, FieldForm::NotPrinted); }
    void dispatchTo(PluginHostNotificationListener& listener) override;

    bool hasDisplay() const { return _hasDisplay; }

private:
    // Left uninitialised by the declaration, so a new constructor has to give it a value, as
    // reading it earlier is undefined.
    bool _hasDisplay;
};
