#pragma once

#include "base/core/Exception.h"
#include "base/core/String.h"

// The failure of plug-in loading and of plug-in calls. The error code travels to the
// engine with the message (the metadata service sends both).
class PluginException : public base::core::Exception {
public:
    explicit PluginException(base::core::String const& message) : base::core::Exception(message) {}

    base::core::Exception* clone() const override;
    virtual int32_t getErrorCode() const { return 0; }
};
