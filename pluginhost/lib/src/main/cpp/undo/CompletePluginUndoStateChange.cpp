/*
 * Stores a plug-in's whole state as bytes, with the values of its modulated parameters and,
 * optionally, the change that led to it. The nested change lets redo go by deltas from the
 * previous state, and the delta queries are passed on to it. read and writeBody mirror each other
 * field by field, so order and widths have to change together.
 */
#include "plugin/undo/CompletePluginUndoStateChange.h"

#include "base/core/Assert.h"
#include "base/core/IOException.h"
#include "plugin/undo/PluginUndoTarget.h"

using base::core::IOException;

bool CompletePluginUndoStateChange::containsDelta() const
{
    return mNestedChange && mNestedChange->containsDelta();
}

void CompletePluginUndoStateChange::applyDeltasToUndoToPreviousState(PluginUndoTarget&)
{
    ILLEGAL_STATE("applyDeltasToUndoToPreviousState should be overridden in canApplyDeltasToUndoToPreviousState returns true");
}

bool CompletePluginUndoStateChange::canApplyDeltasToRedoFromPreviousState() const
{
    return mNestedChange && mNestedChange->canApplyDeltasToRedoFromPreviousState();
}

void CompletePluginUndoStateChange::applyDeltasToRedoFromPreviousState(PluginUndoTarget& instance)
{
    // Only reached after canApplyDeltasToRedoFromPreviousState, which needs a nested change.
    if (mNestedChange) {
        mNestedChange->applyDeltasToRedoFromPreviousState(instance);
    }
}

void CompletePluginUndoStateChange::read(base::core::InputStream& in, int32_t nestingLevel)
{
    int32_t const size = in.readInt32BE();
    if (size < 0) {
        throw IOException("Negative state size store in plug-in undo history");
    }
    // The size comes from the file, so it is bounded before it decides how much is read.
    if (size > MAX_STORED_BYTES) {
        throw IOException("Huge state size stored in plug-in undo history");
    }
    readByteBlock(in, size, mStateBytes);
    // No room is taken by the count: it comes from the file.
    int32_t const count = in.readInt32BE();
    for (int32_t i = 0; i < count; ++i) {
        uint32_t const parameterId = static_cast<uint32_t>(in.readInt32BE());
        double const value = in.readDoubleBE();
        // Values are appended, so read expects an object that holds none yet.
        mModulatedValues.push_back({parameterId, value});
    }
    if (in.readBool()) {
        mNestedChange = readChange(in, nestingLevel + 1);
    }
}

void CompletePluginUndoStateChange::writeBody(base::core::OutputStream& out) const
{
    writeByteBlock(out, mStateBytes);
    out.writeInt32BE(static_cast<int32_t>(mModulatedValues.size()));
    for (ModulatedValue const& modulated : mModulatedValues) {
        out.writeInt32BE(static_cast<int32_t>(modulated.parameterId));
        out.writeDoubleBE(modulated.value);
    }
    // read() relies on this flag to know whether another change follows.
    out.writeBool(static_cast<bool>(mNestedChange));
    if (mNestedChange) {
        mNestedChange->write(out);
    }
}
