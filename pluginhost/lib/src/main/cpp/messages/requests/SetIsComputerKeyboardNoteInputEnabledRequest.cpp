#include "plugin/messages/requests/SetIsComputerKeyboardNoteInputEnabledRequest.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "plugin/PluginHost.h"

void SetIsComputerKeyboardNoteInputEnabledRequest::run(PluginHost& host)
{
    host.setComputerKeyboardNoteInputEnabled(mEnabled);
}

void SetIsComputerKeyboardNoteInputEnabledRequest::readFrom(base::core::InputStream& in)
{
    mEnabled = in.readBool();
}

void SetIsComputerKeyboardNoteInputEnabledRequest::writeTo(base::core::OutputStream& out) const
{
    out.writeBool(mEnabled);
}
