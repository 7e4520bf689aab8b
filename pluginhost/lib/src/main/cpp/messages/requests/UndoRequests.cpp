#include "plugin/messages/requests/UndoRequests.h"

#include "plugin/PluginInstance.h"

void RestorePluginUndoStateRequest::applyValue(PluginInstance& instance, int32_t value)
{
    base::core::String error;
    if (instance.restoreUndoState(static_cast<uint32_t>(value), error)) {
        replyVoid();
    } else {
        replyWithError(error);
    }
}

#define APPLY_WHEN_WANTED(Class, Argument, setter)                                                             \
    void Class::applyValue(PluginInstance& instance, Argument value)                                           \
    {                                                                                                          \
        if (instance.wantsUndoContextUpdates()) {                                                              \
            instance.setter(value);                                                                            \
        }                                                                                                      \
    }

APPLY_WHEN_WANTED(SetUndoNameRequest, base::core::String const&, setUndoName)
APPLY_WHEN_WANTED(SetCanUndoRequest, bool, setCanUndo)
APPLY_WHEN_WANTED(SetRedoNameRequest, base::core::String const&, setRedoName)
APPLY_WHEN_WANTED(SetCanRedoRequest, bool, setCanRedo)

#undef APPLY_WHEN_WANTED
