/*
 * Turns changes into bytes and back. A stored change is a type id followed by the body its class
 * writes; reading creates the class that the id names and lets it read its own body, passing the
 * nesting level along. Byte blocks are refused above a size limit when written, and read without
 * trusting the stated size with a large allocation.
 */
#include "plugin/undo/PluginUndoStateChange.h"

#include <algorithm>

#include "base/core/EOSException.h"
#include "base/core/IOException.h"
#include "plugin/undo/CompletePluginUndoStateChange.h"
#include "plugin/undo/CompositePluginUndoStateChange.h"
#include "plugin/undo/PluginDeltaChange.h"
#include "plugin/undo/SetParameterValueChange.h"

using base::core::IOException;
using base::core::SmartPtr;

void PluginUndoStateChange::write(base::core::OutputStream& out) const
{
    out.writeInt32BE(getTypeId());
    writeBody(out);
}

SmartPtr<PluginUndoStateChange> PluginUndoStateChange::readChange(base::core::InputStream& in)
{
    return readChange(in, 0);
}

SmartPtr<PluginUndoStateChange> PluginUndoStateChange::readChange(base::core::InputStream& in, int32_t nestingLevel)
{
    // The outermost change has level 0, and MAX_NESTING_LEVEL itself is still accepted. The limit
    // keeps damaged data from driving the recursion until the stack runs out.
    if (nestingLevel > MAX_NESTING_LEVEL) {
        throw IOException("Changes nested too deeply in plug-in undo history");
    }
    int32_t const typeId = in.readInt32BE();
    SmartPtr<PluginUndoStateChange> change;
    switch (typeId) {
    case SET_PARAMETER_VALUE:
        change = new SetParameterValueChange();
        break;
    case COMPLETE_STATE:
        change = new CompletePluginUndoStateChange();
        break;
    case COMPOSITE:
        change = new CompositePluginUndoStateChange();
        break;
    case DELTA:
        change = new PluginDeltaChange();
        break;
    default:
        // No body length is stored, so an unknown change cannot be skipped and reading has to
        // stop.
        throw IOException("Invalid change type id");
    }
    change->read(in, nestingLevel);
    return change;
}

// Reads the bytes only: the length that writeByteBlock puts in front must already have been read
// and is passed as size.
void PluginUndoStateChange::readByteBlock(base::core::InputStream& in, int32_t size, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    uint32_t const count = static_cast<uint32_t>(size);
    if (in.canGetLength() && in.canGetPosition()) {
        uint32_t const position = in.getPosition();
        uint32_t const length = in.getLength();
        // The first test keeps the unsigned subtraction from wrapping. With length 100 and
        // position 90, a count of 10 passes and 11 throws before any memory is taken.
        if (position > length || count > length - position) {
            throw base::core::EOSException();
        }
        bytes.resize(count);
        in.readReqBytes(bytes.data(), count);
        return;
    }
    // A stream that cannot tell what it holds: grow with what arrives.
    constexpr uint32_t CHUNK = 1u << 20;
    // A wrong size thus costs at most one chunk beyond what arrived. A block of 2.5 MiB is read as
    // 1, 1 and 0.5 MiB.
    while (bytes.size() < count) {
        size_t const offset = bytes.size();
        uint32_t const chunk = std::min<uint32_t>(CHUNK, count - static_cast<uint32_t>(offset));
        bytes.resize(offset + chunk);
        in.readReqBytes(bytes.data() + offset, chunk);
    }
}

void PluginUndoStateChange::writeByteBlock(base::core::OutputStream& out, std::vector<uint8_t> const& bytes)
{
    // A record the reader refuses would end every later load at this record, and cut
    // off all records after it.
    if (bytes.size() > static_cast<size_t>(MAX_STORED_BYTES)) {
        throw IOException("State too large to store in plug-in undo history");
    }
    out.writeInt32BE(static_cast<int32_t>(bytes.size()));
    out.writeBytes(bytes);
}
