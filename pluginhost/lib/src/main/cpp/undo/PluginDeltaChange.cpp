/*
 * Carries a delta made by the plug-in as plain bytes and hands it back for undo or redo. The
 * format version it was recorded in travels with it, in memory and in the file, and is checked
 * before the plug-in sees the bytes.
 */
#include "plugin/undo/PluginDeltaChange.h"

#include "base/core/IOException.h"
#include "plugin/undo/PluginUndoTarget.h"

using base::core::IOException;

void PluginDeltaChange::applyDeltasToUndoToPreviousState(PluginUndoTarget& instance)
{
    // The result is not looked at, so a refusal has to come as an exception to keep the delta from
    // being applied.
    instance.checkUndoDeltaFormatSupported(mFormatVersion);
    instance.askPluginToApplyUndoDelta(mDelta.data(), static_cast<uint32_t>(mDelta.size()), mFormatVersion);
}

void PluginDeltaChange::applyDeltasToRedoFromPreviousState(PluginUndoTarget& instance)
{
    instance.checkUndoDeltaFormatSupported(mFormatVersion);
    instance.askPluginToApplyRedoDelta(mDelta.data(), static_cast<uint32_t>(mDelta.size()), mFormatVersion);
}

void PluginDeltaChange::read(base::core::InputStream& in, int32_t)
{
    int32_t const size = in.readInt32BE();
    // The writer never stores an empty delta.
    if (size <= 0) {
        throw IOException("Negative state size store in plug-in undo history");
    }
    if (size > MAX_STORED_BYTES) {
        throw IOException("Huge state size stored in plug-in undo history");
    }
    readByteBlock(in, size, mDelta);
    mFormatVersion = in.readInt32BE();
    mCanUndo = in.readBool();
}

void PluginDeltaChange::writeBody(base::core::OutputStream& out) const
{
    writeByteBlock(out, mDelta);
    out.writeInt32BE(mFormatVersion);
    out.writeBool(mCanUndo);
}
