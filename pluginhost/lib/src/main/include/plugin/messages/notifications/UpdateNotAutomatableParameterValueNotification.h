#pragma once

#include <cstdint>

#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"

// A new value of a parameter that has no entry in the instance's parameter list, so
// that the engine cannot automate it: the plug-in's own index and the normalized
// value, which travels as a float.
class UpdateNotAutomatableParameterValueNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(UpdateNotAutomatableParameterValueNotification)

public:
    UpdateNotAutomatableParameterValueNotification(int32_t pluginParameterIndex, float normalizedValue);
    explicit UpdateNotAutomatableParameterValueNotification(base::core::InputStream& in);

    void fields(MessageFields& f) override
    {
        f("_pluginParameterIndex", _pluginParameterIndex);
        f("_normalizedValue", _normalizedValue);
    }
    void dispatchTo(PluginHostNotificationListener& listener) override;

    int32_t getPluginParameterIndex() const { return _pluginParameterIndex; }
    float getNormalizedValue() const { return _normalizedValue; }

private:
    int32_t _pluginParameterIndex;
    float _normalizedValue;
};
