#pragma once

#include <utility>

#include "plugin/undo/PluginUndoStateChange.h"

// A delta the plug-in supplied for one of its own changes; only the plug-in can
// apply it, in the format version it was made with.
class PluginDeltaChange : public PluginUndoStateChange {
public:
    PluginDeltaChange() = default;
    PluginDeltaChange(std::vector<uint8_t> delta, int32_t formatVersion, bool canUndo)
        : mDelta(std::move(delta)), mFormatVersion(formatVersion), mCanUndo(canUndo)
    {
    }

    bool containsDelta() const override { return true; }
    int32_t getTypeId() const override { return DELTA; }
    bool canApplyDeltasToUndoToPreviousState() const override { return mCanUndo; }
    void applyDeltasToUndoToPreviousState(PluginUndoTarget& instance) override;
    void applyDeltasToRedoFromPreviousState(PluginUndoTarget& instance) override;
    void read(base::core::InputStream& in, int32_t nestingLevel) override;

    std::vector<uint8_t> const& getDelta() const { return mDelta; }
    int32_t getFormatVersion() const { return mFormatVersion; }
    bool canUndo() const { return mCanUndo; }

protected:
    void writeBody(base::core::OutputStream& out) const override;

private:
    std::vector<uint8_t> mDelta;
    int32_t mFormatVersion = 0;
    bool mCanUndo = false;
};
