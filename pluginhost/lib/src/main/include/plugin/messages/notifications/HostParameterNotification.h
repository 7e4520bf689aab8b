#pragma once

#include <cstdint>

#include "plugin/messages/PluginHostNotification.h"

// Base of the notifications about a parameter of the mixer channel the plug-in sits
// on: 0 volume, 1 pan, 2 mute, 3 solo, 4 to 11 the levels of sends 0 to 7. The id
// prints unsigned.
class HostParameterNotification : public PluginHostNotification {
protected:
    explicit HostParameterNotification(int32_t hostParameterId);
    explicit HostParameterNotification(base::core::InputStream& in);

public:
    void fields(MessageFields& f) override { f("_hostParameterId", _hostParameterId, FieldForm::PrintedUnsigned); }

    int32_t getHostParameterId() const { return _hostParameterId; }

private:
    int32_t _hostParameterId;
};
