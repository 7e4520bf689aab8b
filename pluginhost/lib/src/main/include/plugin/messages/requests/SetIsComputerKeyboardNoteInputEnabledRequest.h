#pragma once

#include "plugin/messages/PluginHostRequest.h"

// Switches whether letter keys pressed in editor windows go to the workstation's
// window (computer-keyboard note input) instead of the plug-in. Prints no argument.
class SetIsComputerKeyboardNoteInputEnabledRequest : public PluginHostRequest {
    PLUGIN_HOST_REQUEST_TYPE(SetIsComputerKeyboardNoteInputEnabledRequest)

public:
    using PluginHostRequest::PluginHostRequest;

    void run(PluginHost& host) override;
    void fields(MessageFields& f) override { f("_enabled", mEnabled, FieldForm::NotPrinted); }

    bool isEnabled() const { return mEnabled; }
    void setEnabled(bool enabled) { mEnabled = enabled; }

private:
    bool mEnabled = false;
};
