/*
 * Switches computer keyboard note input for the whole host, not per instance.
 */
#include "plugin/messages/requests/SetIsComputerKeyboardNoteInputEnabledRequest.h"

#include "plugin/host/PluginHost.h"

void SetIsComputerKeyboardNoteInputEnabledRequest::run(PluginHost& host)
{
    host.setComputerKeyboardNoteInputEnabled(mEnabled);
}
