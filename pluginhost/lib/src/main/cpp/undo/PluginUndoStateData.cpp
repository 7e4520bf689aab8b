/*
 * Stores a state's record as format version, state id, previous state id and change, in an order
 * that write and read must share.
 */
#include "plugin/undo/PluginUndoStateData.h"

#include "base/core/IOException.h"

void PluginUndoStateData::write(base::core::OutputStream& out) const
{
    out.writeInt32BE(FORMAT_VERSION);
    out.writeInt32BE(static_cast<int32_t>(mStateId));
    out.writeInt32BE(static_cast<int32_t>(mPreviousStateId));
    mChange->write(out);
}

void PluginUndoStateData::read(base::core::InputStream& in)
{
    int32_t const version = in.readInt32BE();
    // Both versions are read with the same layout.
    if (version != 1 && version != 2) {
        throw base::core::IOException("Unsupported format version stored for change in plug-in undo history");
    }
    mStateId = static_cast<uint32_t>(in.readInt32BE());
    mPreviousStateId = static_cast<uint32_t>(in.readInt32BE());
    mChange = PluginUndoStateChange::readChange(in);
}
