#pragma once

#include "plugin/plugins/PluginException.h"

// A file that is not a plug-in of the format that tried to load it. Has no clone of
// its own: a clone is a plain PluginException with error code 0.
class NotAPluginException : public PluginException {
public:
    NotAPluginException() : PluginException("Not a plug-in file") {}

    int32_t getErrorCode() const override { return 1; }
};
