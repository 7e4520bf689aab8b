/*
 * Gives undo tests short builders for changes and records, and a target that writes down what
 * those changes ask of it. A test nests builders to form a history, runs changes against a
 * RecordingUndoTarget, then compares its journals. The target's public fields serve both ways:
 * some are set beforehand to choose answers and failures, others are read afterwards as results.
 */
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/core/SmartPtr.h"
#include "plugin/undo/CompletePluginUndoStateChange.h"
#include "plugin/undo/CompositePluginUndoStateChange.h"
#include "plugin/undo/PluginDeltaChange.h"
#include "plugin/undo/PluginUndoStateData.h"
#include "plugin/undo/PluginUndoTarget.h"
#include "plugin/undo/SetParameterValueChange.h"

// Enough for this header, which only names the type inside a SmartPtr reference; the source file
// includes the full class.
class PluginHostNotification;

namespace undotest {

using base::core::SmartPtr;

inline SmartPtr<PluginUndoStateChange> parameter(uint32_t id, double oldValue, double newValue)
{
    // The raw pointer converts to the returned SmartPtr, here and in the builders below, so
    // callers have nothing to delete.
    return new SetParameterValueChange(id, oldValue, newValue);
}

// The characters of state become the state bytes without a terminator: "S5" gives two bytes.
// Without the last argument the nested change is set to null.
inline SmartPtr<PluginUndoStateChange> complete(std::string const& state,
                                                std::vector<CompletePluginUndoStateChange::ModulatedValue> modulated = {},
                                                SmartPtr<PluginUndoStateChange> const& nested = nullptr)
{
    // Held by its concrete type until the nested change is set, then returned as the base type.
    SmartPtr<CompletePluginUndoStateChange> change(
        new CompletePluginUndoStateChange(std::vector<uint8_t>(state.begin(), state.end()), std::move(modulated)));
    change->setNestedChange(nested);
    return change;
}

inline SmartPtr<PluginUndoStateChange> composite(std::vector<SmartPtr<PluginUndoStateChange>> changes)
{
    return new CompositePluginUndoStateChange(std::move(changes));
}

inline SmartPtr<PluginUndoStateChange> delta(std::vector<uint8_t> bytes, int32_t version, bool canUndo)
{
    return new PluginDeltaChange(std::move(bytes), version, canUndo);
}

// A previousId of 0 marks a root in goldenHistoryRecords; otherwise it is the id of the record
// this one follows.
inline SmartPtr<PluginUndoStateData> record(uint32_t id, uint32_t previousId, SmartPtr<PluginUndoStateChange> change)
{
    return new PluginUndoStateData(id, previousId, change);
}

// The records of data/undo/history.bin: every change kind, a branch, a complete state
// with a nested composite and a second root.
std::vector<SmartPtr<PluginUndoStateData>> goldenHistoryRecords();

std::string recordBytes(PluginUndoStateData const& record);
// The name is taken relative to UNDO_TEST_DATA_DIR.
std::string goldenFile(char const* name);

// Journals what the changes ask of their instance.
class RecordingUndoTarget : public PluginUndoTarget {
public:
    void updateParameterDueToUndoOrRedo(uint32_t parameterId, double value) override;
    void checkUndoDeltaFormatSupported(int32_t formatVersion) override;
    void askPluginToApplyUndoDelta(uint8_t const* delta, uint32_t size, int32_t formatVersion) override;
    void askPluginToApplyRedoDelta(uint8_t const* delta, uint32_t size, int32_t formatVersion) override;

    // The plug-in's state is mState; saving or loading it fails when asked to.
    void saveState(base::core::OutputStream& out) override;
    void loadState(base::core::InputStream& in) override;
    std::set<uint32_t> const& getModulatedParameterIds() const override { return mModulatedIds; }
    // Reading an unknown id gives 0.0 and also inserts it, so mCachedValues can grow through reads
    // alone.
    double getCachedParameterValue(uint32_t id) override { return mCachedValues[id]; }
    void setCachedParameterValue(uint32_t id, double value) override;
    void parameterValuesChanged() override { mCalls.push_back("values changed"); }
    bool getParameterNameForUndo(uint32_t id, base::core::String& name) override;
    // This and the other plain getters answer from fields and leave no trace in mCalls.
    int32_t getUndoDeltaFormatVersion() const override { return mDeltaFormatVersion; }
    bool areUndoDeltasPersistent() const override { return mDeltasPersistent; }
    void suppressCompleteStateFor(int32_t milliseconds) override;
    void processPluginStateChanges() override { mCalls.push_back("process state changes"); }
    // Journalled as the type name of the notification the instance sends, for a made
    // change with its name and ids.
    void notifyStartedMakingUndoableChange() override;
    void notifyMadeUndoableChange(base::core::String const& changeName, uint32_t changeId,
                                  uint32_t fromChangeId) override;
    void notifyCanceledUndoableChange() override;
    void journal(SmartPtr<PluginHostNotification> const& notification);

    // One list for all journalled requests, in call order, so a test can check that a format check
    // came before the delta it guards. Notifications are kept apart, so their order relative to
    // these calls is not recorded.
    std::vector<std::string> mCalls;
    std::vector<std::string> mNotifications;
    // The one version the check refuses. With the default of -1, versions from 0 up pass.
    int32_t mRefusedFormatVersion = -1;
    // What saveState writes; a successful loadState replaces it.
    std::string mState = "STATE";
    bool mSaveFails = false;
    bool mLoadFails = false;
    std::set<uint32_t> mModulatedIds;
    std::map<uint32_t, double> mCachedValues;
    // Filled by the test; an id missing here makes getParameterNameForUndo return false.
    std::map<uint32_t, std::string> mParameterNames;
    int32_t mDeltaFormatVersion = 0;
    bool mDeltasPersistent = true;
};

} // namespace undotest
