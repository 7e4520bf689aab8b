#pragma once

#include "plugin/messages/PluginHostNotification.h"

// Base of the notifications that carry one bool value.
class SetBoolValueNotification : public PluginHostNotification {
protected:
    explicit SetBoolValueNotification(bool value);
    explicit SetBoolValueNotification(base::core::InputStream& in);

public:
    void appendArguments(base::core::StringBuilder& builder) const override;
    void writeTo(base::core::OutputStream& out) const override;

    bool getValue() const { return _value; }

private:
    bool _value;
};
