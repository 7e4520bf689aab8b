#include "plugin/messages/requests/BeginOrEndTouchParameterFromApplicationRequest.h"

#include "plugin/instance/PluginInstance.h"
#include "plugin/undo/PluginUndoHistory.h"

void BeginOrEndTouchParameterFromApplicationRequest::runOnPluginInstance(PluginInstance& instance)
{
    // The parameter is not used: the touch groups whatever changes meanwhile.
    if (PluginUndoHistory* const history = instance.getUndoHistory()) {
        if (_isBegin) {
            history->beginEdit();
        } else {
            history->endEdit();
        }
    }
}
