#pragma once

#include <cstdint>
#include <vector>

#include "base/core/InputStream.h"
#include "base/core/Object.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"

class PluginUndoTarget;

// The change that leads from one undo state to the next, as stored in the history
// file: an int32 type id, then the body of that type, all big endian. Immutable once
// recorded (the recording may still update a change it is building).
class PluginUndoStateChange : public base::core::Object {
public:
    // Stored type ids.
    static constexpr int32_t SET_PARAMETER_VALUE = 0;
    static constexpr int32_t COMPLETE_STATE = 1;
    static constexpr int32_t COMPOSITE = 2;
    static constexpr int32_t DELTA = 3;

    // State and delta byte blocks larger than this are refused when read (they could
    // not be held by a 32-bit process beside everything else).
    static constexpr int32_t MAX_STORED_BYTES = 1 << 29;
    // Changes nest through composites and the nested change of a complete state; the
    // writer never goes beyond two levels, and deeper nesting in a file is refused
    // before it can exhaust the reader's stack.
    static constexpr int32_t MAX_NESTING_LEVEL = 8;

    ~PluginUndoStateChange() override = default;

    virtual bool isCompleteState() const { return false; }
    // A plug-in supplied delta at any depth.
    virtual bool containsDelta() const = 0;
    virtual int32_t getTypeId() const = 0;
    virtual bool canApplyDeltasToUndoToPreviousState() const = 0;
    virtual void applyDeltasToUndoToPreviousState(PluginUndoTarget& instance) = 0;
    virtual bool canApplyDeltasToRedoFromPreviousState() const { return true; }
    virtual void applyDeltasToRedoFromPreviousState(PluginUndoTarget& instance) = 0;
    // The type id, then the body.
    virtual void write(base::core::OutputStream& out) const;
    // The body only: the factory has read the type id. `nestingLevel` is this
    // change's depth below the record (0 for the record's own change).
    virtual void read(base::core::InputStream& in, int32_t nestingLevel) = 0;

    // Reads a type id and the body of a change of that type.
    // base::core::IOException "Invalid change type id" for an unknown id.
    static base::core::SmartPtr<PluginUndoStateChange> readChange(base::core::InputStream& in);
    static base::core::SmartPtr<PluginUndoStateChange> readChange(base::core::InputStream& in, int32_t nestingLevel);

protected:
    virtual void writeBody(base::core::OutputStream& out) const = 0;

    // A stored size field and that many bytes. A size the stream can be seen not to
    // hold ends the read before anything is allocated; otherwise room grows with the
    // bytes actually read.
    static void readByteBlock(base::core::InputStream& in, int32_t size, std::vector<uint8_t>& bytes);
    static void writeByteBlock(base::core::OutputStream& out, std::vector<uint8_t> const& bytes);
};
