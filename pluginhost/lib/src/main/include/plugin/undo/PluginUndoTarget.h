#pragma once

#include <cstdint>

// What the undo changes ask of the instance whose history they belong to when they
// are undone or redone. The plug-in instance implements it; keeping it this narrow
// lets the stored changes be applied and tested without a whole instance.
// Main thread only.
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
};
