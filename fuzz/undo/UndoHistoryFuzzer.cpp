// An undo history file as an instance finds it when it is created: loaded (verified
// and cut back to its last complete record), every state's record read back from its
// offset and applied, then one more state appended. The file with that state must load
// again with it.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "FuzzSupport.h"
#include "base/core/Exception.h"
#include "base/core/String.h"
#include "plugin/undo/CompletePluginUndoStateChange.h"
#include "plugin/undo/PluginUndoHistory.h"
#include "plugin/undo/PluginUndoTarget.h"
#include "plugin/undo/SetParameterValueChange.h"

namespace {

using base::core::SmartPtr;
using base::core::String;

class QuietTarget : public PluginUndoTarget {
public:
    void updateParameterDueToUndoOrRedo(uint32_t, double) override {}
    void checkUndoDeltaFormatSupported(int32_t) override {}
    void askPluginToApplyUndoDelta(uint8_t const*, uint32_t, int32_t) override {}
    void askPluginToApplyRedoDelta(uint8_t const*, uint32_t, int32_t) override {}
    void saveState(base::core::OutputStream&) override {}
    void loadState(base::core::InputStream&) override {}
    std::set<uint32_t> const& getModulatedParameterIds() const override { return mModulated; }
    double getCachedParameterValue(uint32_t) override { return 0.0; }
    void setCachedParameterValue(uint32_t, double) override {}
    void parameterValuesChanged() override {}
    bool getParameterNameForUndo(uint32_t, String&) override { return false; }
    int32_t getUndoDeltaFormatVersion() const override { return 0; }
    bool areUndoDeltasPersistent() const override { return false; }
    void suppressCompleteStateFor(int32_t) override {}
    void processPluginStateChanges() override {}
    void notifyStartedMakingUndoableChange() override {}
    void notifyMadeUndoableChange(String const&, uint32_t, uint32_t) override {}
    void notifyCanceledUndoableChange() override {}

private:
    std::set<uint32_t> mModulated;
};

void visit(PluginUndoState& state, QuietTarget& target, PluginUndoState*& last)
{
    last = &state;
    try {
        SmartPtr<PluginUndoStateData> record = state.loadStateData();
        if (record) {
            PluginUndoStateChange& change = *record->getChange();
            if (change.canApplyDeltasToRedoFromPreviousState()) {
                change.applyDeltasToRedoFromPreviousState(target);
            }
            if (change.canApplyDeltasToUndoToPreviousState()) {
                change.applyDeltasToUndoToPreviousState(target);
            }
        }
    } catch (base::core::Exception const&) {
        // A record that no longer reads back is an error the instance reports.
    }
    for (SmartPtr<PluginUndoState> const& child : state.getChildren()) {
        visit(*child, target, last);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    // The history files are closed before the exit handler removes the file.
    char const* path = fuzzsupport::temporaryFile("undo.history");
    FILE* file = fopen(path, "wb");
    if (file == nullptr || fwrite(data, 1, size, file) != size || fclose(file) != 0) {
        abort();
    }
    QuietTarget target;
    uint32_t appendedId = 0;
    {
        SmartPtr<PluginUndoHistory> history = PluginUndoHistory::create(&target, String("fuzz"), String(path));
        if (!history) {
            return 0; // refused with its reason logged
        }
        PluginUndoState* last = nullptr;
        for (SmartPtr<PluginUndoState> const& root : history->getRootStates()) {
            visit(*root, target, last);
        }
        SmartPtr<PluginUndoStateChange> change;
        if (last == nullptr) {
            change = new CompletePluginUndoStateChange(std::vector<uint8_t>{1, 2, 3}, {});
        } else {
            change = new SetParameterValueChange(7, 0.25, 0.75);
        }
        history->setCurrentState(last);
        PluginUndoState* added = history->addState(change);
        PluginUndoHistory::waitForUndoWriterThread();
        if (added == nullptr || history->hasWriteFailed()) {
            return 0; // out of ids, or the file could not be written: logged
        }
        appendedId = added->getId();
    }
    PluginUndoHistory::waitForUndoWriterThread();
    SmartPtr<PluginUndoHistory> again = PluginUndoHistory::create(&target, String("fuzz"), String(path));
    if (!again || again->findState(appendedId) == nullptr) {
        fprintf(stderr, "The appended state %u does not load again\n", appendedId);
        abort();
    }
    again = nullptr;
    PluginUndoHistory::waitForUndoWriterThread();
    return 0;
}
