#pragma once

#include "plugin/messages/PluginHostNotification.h"

// Base of the notifications that carry one bool value.
class SetBoolValueNotification : public PluginHostNotification {
protected:
    explicit SetBoolValueNotification(bool value);
    explicit SetBoolValueNotification(base::core::InputStream& in);

public:
    void fields(MessageFields& f) override { f("_value", _value); }

    bool getValue() const { return _value; }

private:
    bool _value;
};
