#pragma once

#include "base/core/String.h"
#include "plugin/messages/PluginHostReply.h"

// The answer to a request that failed: the framing's bool is false and the body is
// the message as one binary string.
class PluginHostErrorReply : public PluginHostReply {
public:
    explicit PluginHostErrorReply(base::core::String const& errorMessage) : _errorMessage(errorMessage) {}

    // The engine matches this spelling, so it stays.
    char const* getTypeName() const override { return "PluginHostErroyReply"; }
    bool isError() const override { return true; }
    void fields(MessageFields& f) override { f("_errorMessage", _errorMessage); }

    base::core::String const& getErrorMessage() const { return _errorMessage; }

private:
    base::core::String _errorMessage;
};
