#pragma once

#include <cstdint>

#include "plugin/messages/PluginHostNotification.h"

// Base of the notifications that carry one int32 value.
class SetInt32ValueNotification : public PluginHostNotification {
protected:
    explicit SetInt32ValueNotification(int32_t value);
    explicit SetInt32ValueNotification(base::core::InputStream& in);

public:
    void fields(MessageFields& f) override { f("_value", _value); }

    int32_t getValue() const { return _value; }

private:
    int32_t _value;
};
