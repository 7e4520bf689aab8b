#pragma once

#include <cstdint>

#include "plugin/messages/PluginHostNotification.h"

// Base of the notifications about one entry of the instance's parameter list; the
// index is the entry's position in that list.
class ParameterNotification : public PluginHostNotification {
protected:
    explicit ParameterNotification(int32_t parameterIndex);
    explicit ParameterNotification(base::core::InputStream& in);

public:
    void fields(MessageFields& f) override { f("_parameterIndex", _parameterIndex); }

    int32_t getParameterIndex() const { return _parameterIndex; }

private:
    int32_t _parameterIndex;
};
