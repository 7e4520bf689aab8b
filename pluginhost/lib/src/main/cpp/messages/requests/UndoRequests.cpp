/*
 * Restores an instance's undo state and keeps it informed of the undo and redo names and
 * availability. Restoring answers with success or an error text; the four context updates are
 * dropped unless the instance wants them.
 */
#include "plugin/messages/requests/UndoRequests.h"

#include "plugin/instance/PluginInstance.h"

void RestorePluginUndoStateRequest::applyValue(PluginInstance& instance, int32_t value)
{
    // Filled by restoreUndoState for the error reply. The id is passed on as unsigned, so -1
    // becomes 4294967295.
    base::core::String error;
    if (instance.restoreUndoState(static_cast<uint32_t>(value), error)) {
        replyVoid();
    } else {
        replyWithError(error);
    }
}

void SetUndoNameRequest::applyValue(PluginInstance& instance, base::core::String const& value)
{
    if (instance.wantsUndoContextUpdates()) {
        instance.setUndoName(value);
    }
}

void SetCanUndoRequest::applyValue(PluginInstance& instance, bool value)
{
    if (instance.wantsUndoContextUpdates()) {
        instance.setCanUndo(value);
    }
}

void SetRedoNameRequest::applyValue(PluginInstance& instance, base::core::String const& value)
{
    if (instance.wantsUndoContextUpdates()) {
        instance.setRedoName(value);
    }
}

void SetCanRedoRequest::applyValue(PluginInstance& instance, bool value)
{
    if (instance.wantsUndoContextUpdates()) {
        instance.setCanRedo(value);
    }
}
