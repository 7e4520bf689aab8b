#pragma once

#include <cstdint>

#include "base/core/InputStream.h"
#include "base/core/Object.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "plugin/undo/PluginUndoStateChange.h"

// One record of an undo history file: the state it creates, the state it was
// reached from (0 for a new root) and the change between them. Layout: int32
// version, uint32 state id, uint32 previous state id, the change; big endian.
class PluginUndoStateData : public base::core::Object {
public:
    // Written; 1 is read the same way.
    static constexpr int32_t FORMAT_VERSION = 2;

    PluginUndoStateData() = default;
    PluginUndoStateData(uint32_t stateId, uint32_t previousStateId,
                        base::core::SmartPtr<PluginUndoStateChange> const& change)
        : mStateId(stateId), mPreviousStateId(previousStateId), mChange(change)
    {
    }

    virtual void write(base::core::OutputStream& out) const;
    // base::core::IOException on a version other than 1 or 2, a bad change, or the
    // end of the stream.
    void read(base::core::InputStream& in);

    uint32_t getStateId() const { return mStateId; }
    uint32_t getPreviousStateId() const { return mPreviousStateId; }
    PluginUndoStateChange* getChange() const { return mChange.get(); }

private:
    uint32_t mStateId = 0;
    uint32_t mPreviousStateId = 0; // 0: the record starts a root
    base::core::SmartPtr<PluginUndoStateChange> mChange;
};
