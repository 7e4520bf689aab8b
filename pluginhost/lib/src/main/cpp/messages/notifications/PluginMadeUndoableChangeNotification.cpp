#include "plugin/messages/notifications/PluginMadeUndoableChangeNotification.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

PluginMadeUndoableChangeNotification::PluginMadeUndoableChangeNotification(base::core::String const& changeName,
                                                                           uint32_t changeId, uint32_t fromChangeId)
    : _changeName(changeName), _changeId(changeId), _fromChangeId(fromChangeId)
{
}

PluginMadeUndoableChangeNotification::PluginMadeUndoableChangeNotification(base::core::InputStream& in)
    : PluginHostNotification(in)
    , _changeName(in.readBinaryString())
    , _changeId(static_cast<uint32_t>(in.readInt32()))
    , _fromChangeId(static_cast<uint32_t>(in.readInt32()))
{
}

void PluginMadeUndoableChangeNotification::appendArguments(base::core::StringBuilder& builder) const
{
    builder.appendArgument("_changeName", _changeName);
    builder.appendArgument("_changeId", static_cast<unsigned int>(_changeId));
    builder.appendArgument("_fromChangeId", static_cast<unsigned int>(_fromChangeId));
}

void PluginMadeUndoableChangeNotification::writeTo(base::core::OutputStream& out) const
{
    PluginHostNotification::writeTo(out);
    out.writeBinaryString(_changeName);
    out.writeInt32(static_cast<int32_t>(_changeId));
    out.writeInt32(static_cast<int32_t>(_fromChangeId));
}

void PluginMadeUndoableChangeNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onPluginMadeUndoableChange(*this);
}
