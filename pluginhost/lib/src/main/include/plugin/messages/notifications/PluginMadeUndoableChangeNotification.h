#pragma once

#include <cstdint>

#include "base/core/String.h"
#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"

// An undoable change ended as a new state of the instance's undo history, made from
// the state it names (0: from no state).
class PluginMadeUndoableChangeNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(PluginMadeUndoableChangeNotification)

public:
    PluginMadeUndoableChangeNotification(base::core::String const& changeName, uint32_t changeId, uint32_t fromChangeId);
    explicit PluginMadeUndoableChangeNotification(base::core::InputStream& in);

    void fields(MessageFields& f) override
    {
        f("_changeName", _changeName);
        f("_changeId", _changeId);
        f("_fromChangeId", _fromChangeId);
    }
    void dispatchTo(PluginHostNotificationListener& listener) override;

    base::core::String const& getChangeName() const { return _changeName; }
    uint32_t getChangeId() const { return _changeId; }
    uint32_t getFromChangeId() const { return _fromChangeId; }

private:
    base::core::String _changeName;
    uint32_t _changeId;
    uint32_t _fromChangeId;
};
