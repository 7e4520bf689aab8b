#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "plugin/instance/NotAutomatableParameterValues.h"
#include "plugin/instance/PluginParameterState.h"
#include "plugin/instance/Program.h"

namespace base::core {
class InputStream;
class OutputStream;
} // namespace base::core

class PluginInstance;

// What the engine needs to know of an instance's parameters and programs: every
// parameter with its value, text and description, the parameters whose values undo
// or redo set without a notification, the values of parameters that cannot be
// automated, the program names and four flags. Carried by the creation reply, the
// ready-to-restart reply and UpdateAllParametersNotification.
//
// The host builds one on the main thread (the add/set operations, in the order of
// the form) and does not change it once a response holds it; a client end reads
// one on its response thread.
class PluginInstanceState : public base::core::Object {
public:
    using ParameterStates = std::vector<base::core::SmartPtr<PluginParameterState>>;
    using Programs = std::vector<base::core::SmartPtr<Program>>;
    // The description an undo-redo parameter id names in the instance, or null.
    using FindParameter = std::function<PluginParameterInfo const*(uint32_t id)>;

    // No parameters, programs or not-automatable values; every flag false.
    PluginInstanceState() = default;
    // Reads the binary form. Counts of 0 or less give empty lists; nothing is
    // reserved by a count read off the stream.
    explicit PluginInstanceState(base::core::InputStream& in);
    // The snapshot of a live instance, main thread. Asks the plug-in for values, texts
    // and program names as a change of the host's own; takes the instance's undo-redo
    // ids. Exceptions of the plug-in's adapter pass on.
    explicit PluginInstanceState(PluginInstance& instance);
    ~PluginInstanceState() override;

    // int32 parameter count, per parameter a double value, a string text and the
    // description's form; int32 undo-redo count and the list positions; a bool that
    // tells whether not-automatable values follow, then int32 pair count and
    // {int32 plug-in index, float value} pairs; int32 program count and the names;
    // the bools supports MPE, supports note expressions, uses MPE and undo restore in
    // progress.
    virtual void writeTo(base::core::OutputStream& out) const;

    void addParameterState(double value, base::core::String const& valueText,
                           base::core::SmartPtr<PluginParameterInfo> const& parameterInfo);
    // Appends the list positions of the parameters that `ids` name, in increasing id
    // order, skipping ids that name no description any more, and empties `ids`: each
    // id is reported by exactly one snapshot.
    void takeUndoRedoParameters(std::set<uint32_t>& ids, FindParameter const& findParameter);
    // Null when the plug-in reports none.
    void setNotAutomatableParameterValues(base::core::SmartPtr<NotAutomatableParameterValues> const& values);
    void addProgram(base::core::String const& name);
    void setFlags(bool supportsMpe, bool supportsNoteExpressions, bool usesMpe, bool undoRestoreInProgress);
    void setUndoRestoreInProgress(bool inProgress) { mUndoRestoreInProgress = inProgress; }

    ParameterStates const& getParameterStates() const { return mParameterStates; }
    std::vector<int32_t> const& getUndoRedoParameterIndices() const { return mUndoRedoParameterIndices; }
    NotAutomatableParameterValues const* getNotAutomatableParameterValues() const
    {
        return mNotAutomatableParameterValues.get();
    }
    Programs const& getPrograms() const { return mPrograms; }
    bool supportsMpe() const { return mSupportsMpe; }
    bool supportsNoteExpressions() const { return mSupportsNoteExpressions; }
    bool usesMpe() const { return mUsesMpe; }
    bool isUndoRestoreInProgress() const { return mUndoRestoreInProgress; }

private:
    ParameterStates mParameterStates; // in list order
    std::vector<int32_t> mUndoRedoParameterIndices;
    base::core::SmartPtr<NotAutomatableParameterValues> mNotAutomatableParameterValues;
    Programs mPrograms; // in index order
    bool mSupportsMpe = false;
    bool mSupportsNoteExpressions = false;
    bool mUsesMpe = false;
    bool mUndoRestoreInProgress = false; // the undo history is restoring a state
};
