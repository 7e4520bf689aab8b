#pragma once

#include <cstdint>
#include <set>

#include "base/core/String.h"

namespace base::core {
class InputStream;
class OutputStream;
} // namespace base::core

// What an undo history and its changes ask of the instance whose history they are:
// saving and loading the plug-in's state, the values and names of its parameters,
// its delta support and telling the engine of the change being made. The plug-in
// instance implements it; keeping it this narrow lets the history be driven and tested
// without a whole instance, and keeps the history below the engine connection and its
// messages. Main thread only.
class PluginUndoTarget {
public:
    virtual ~PluginUndoTarget() = default;

    // Records the value that undo or redo gave the parameter and tells the engine;
    // the plug-in itself is not called.
    virtual void updateParameterDueToUndoOrRedo(uint32_t parameterId, double value) = 0;
    // Throws base::core::IOException when the plug-in cannot take deltas of this
    // format version.
    virtual void checkUndoDeltaFormatSupported(int32_t formatVersion) = 0;
    // Hand a stored delta back to the plug-in; failures are exceptions.
    virtual void askPluginToApplyUndoDelta(uint8_t const* delta, uint32_t size, int32_t formatVersion) = 0;
    virtual void askPluginToApplyRedoDelta(uint8_t const* delta, uint32_t size, int32_t formatVersion) = 0;

    // The plug-in's whole state; failures are base::core::Exception (or anything the
    // plug-in code throws, when loading).
    virtual void saveState(base::core::OutputStream& out) = 0;
    virtual void loadState(base::core::InputStream& in) = 0;
    // The parameters the application modulates, whose values a complete state keeps.
    virtual std::set<uint32_t> const& getModulatedParameterIds() const = 0;
    virtual double getCachedParameterValue(uint32_t id) = 0;
    virtual void setCachedParameterValue(uint32_t id, double value) = 0;
    // All values are read from the plug-in again.
    virtual void parameterValuesChanged() = 0;
    // The name a change of this parameter is shown with; false when the instance has
    // no description of it.
    virtual bool getParameterNameForUndo(uint32_t id, base::core::String& name) = 0;
    virtual int32_t getUndoDeltaFormatVersion() const = 0;
    virtual bool areUndoDeltasPersistent() const = 0;
    // Reports of the plug-in that ask for a complete state are not heeded for this long.
    virtual void suppressCompleteStateFor(int32_t milliseconds) = 0;
    virtual void processPluginStateChanges() = 0;

    // The engine is told of the change being made: once when it opens, then either
    // that it became the state `changeId` reached from `fromChangeId` (0 for a new
    // root) under `changeName` (empty when it has none), or that it was canceled (when
    // nothing was recorded, or when a restore waited for its end).
    virtual void notifyStartedMakingUndoableChange() = 0;
    virtual void notifyMadeUndoableChange(base::core::String const& changeName, uint32_t changeId,
                                          uint32_t fromChangeId) = 0;
    virtual void notifyCanceledUndoableChange() = 0;
};
