/*
 * Undoes or redoes a parameter change by handing the target the stored old or new value, so
 * neither direction needs the parameter's present value.
 */
#include "plugin/undo/SetParameterValueChange.h"

#include "plugin/undo/PluginUndoTarget.h"

void SetParameterValueChange::applyDeltasToUndoToPreviousState(PluginUndoTarget& instance)
{
    instance.updateParameterDueToUndoOrRedo(mParameterId, mOldValue);
}

void SetParameterValueChange::applyDeltasToRedoFromPreviousState(PluginUndoTarget& instance)
{
    instance.updateParameterDueToUndoOrRedo(mParameterId, mNewValue);
}

void SetParameterValueChange::read(base::core::InputStream& in, int32_t)
{
    // The id travels as a signed number with the same bits, so ids above 2147483647 survive the
    // round trip.
    mParameterId = static_cast<uint32_t>(in.readInt32BE());
    mOldValue = in.readDoubleBE();
    mNewValue = in.readDoubleBE();
}

void SetParameterValueChange::writeBody(base::core::OutputStream& out) const
{
    out.writeInt32BE(static_cast<int32_t>(mParameterId));
    out.writeDoubleBE(mOldValue);
    out.writeDoubleBE(mNewValue);
}
