/*
 * Holds a snapshot of an instance: parameters with value and text, parameters touched by undo or
 * redo, values that cannot be automated, program names and a few flags. It is filled either from a
 * live instance, through the add, take and set methods, or from a stream that writeTo produced.
 * The stream has no field tags, so the reading constructor and writeTo must handle the same fields
 * in the same order and with the same types. Taking a snapshot also changes the instance, since
 * its set of undo and redo ids is emptied.
 */
#include "plugin/instance/PluginInstanceState.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "plugin/instance/PluginInstance.h"
#include "plugin/instance/PluginParameterInfo.h"

PluginInstanceState::PluginInstanceState(base::core::InputStream& in)
{
    // Each list is preceded by its count. A count of zero or less reads no entries, and reading
    // goes on with the next field.
    int32_t const parameterCount = in.readInt32();
    for (int32_t i = 0; i < parameterCount; ++i) {
        // Value and text are read into locals first because C++ does not fix the order in which
        // constructor arguments are evaluated; three reads in one call could take the fields in
        // the wrong order.
        double const value = in.readDouble();
        base::core::String const text = in.readBinaryString();
        mParameterStates.emplace_back(new PluginParameterState(value, text, PluginParameterInfo::read(in)));
    }
    int32_t const undoRedoCount = in.readInt32();
    for (int32_t i = 0; i < undoRedoCount; ++i) {
        mUndoRedoParameterIndices.push_back(in.readInt32());
    }
    // The flag tells whether the block follows at all. When it is false the pointer stays null,
    // which is different from a block with zero pairs.
    if (in.readBool()) {
        NotAutomatableParameterValues::Values values;
        int32_t const pairCount = in.readInt32();
        for (int32_t i = 0; i < pairCount; ++i) {
            // Read on its own line for the same reason: the index must leave the stream before its
            // float.
            int32_t const pluginIndex = in.readInt32();
            values.emplace_back(pluginIndex, in.readFloat());
        }
        mNotAutomatableParameterValues = new NotAutomatableParameterValues(std::move(values));
    }
    int32_t const programCount = in.readInt32();
    for (int32_t i = 0; i < programCount; ++i) {
        mPrograms.emplace_back(new Program(in.readBinaryString()));
    }
    mSupportsMpe = in.readBool();
    mSupportsNoteExpressions = in.readBool();
    mUsesMpe = in.readBool();
    mUndoRestoreInProgress = in.readBool();
}

PluginInstanceState::PluginInstanceState(PluginInstance& instance)
{
    // Texts and names asked of the plug-in here are no modification of it. A snapshot
    // taken inside another host change (creation, a preset load) leaves that change
    // in progress, also when the plug-in throws.
    struct HostChange {
        PluginInstance& instance;
        bool const wasInProgress;
        // The earlier state is noted in the initializer, before beginHostChange runs in the body;
        // read later, it would no longer tell whether this snapshot started the change.
        explicit HostChange(PluginInstance& changed) : instance(changed), wasInProgress(changed.isHostChangeInProgress())
        {
            instance.beginHostChange();
        }
        ~HostChange()
        {
            if (!wasInProgress) {
                instance.endHostChange();
            }
        }
    } const hostChange(instance);

    // Copied: a plug-in asked for a text must not change the list being walked.
    std::vector<base::core::SmartPtr<PluginParameterInfo>> const parameters = instance.getParameters();
    for (base::core::SmartPtr<PluginParameterInfo> const& parameter : parameters) {
        // Comes from the cache when it can, so a value already known is not asked of the plug-in
        // again.
        double const value = instance.getCachedParameterValue(parameter->mId);
        addParameterState(value, instance.getParameterValueText(*parameter), parameter);
    }
    // Passes the instance's own set, which gets emptied, so the next snapshot lists only ids added
    // after this one.
    takeUndoRedoParameters(instance.getUndoRedoParameterIds(),
                           [&instance](uint32_t id) -> PluginParameterInfo const* { return instance.findParameterById(id); });
    setNotAutomatableParameterValues(instance.getNotAutomatableParameterValues());
    int32_t const programCount = instance.getProgramCount();
    for (int32_t program = 0; program < programCount; ++program) {
        addProgram(instance.getProgramName(program));
    }
    setFlags(instance.supportsMpe(), instance.supportsNoteExpressions(), instance.usesMpe(),
             instance.isRestoringFromUndo());
}

PluginInstanceState::~PluginInstanceState() = default;

// Any change to the order or type of a field here needs the same change in the stream constructor,
// or all later fields are misread.
void PluginInstanceState::writeTo(base::core::OutputStream& out) const
{
    out.writeInt32(static_cast<int32_t>(mParameterStates.size()));
    for (base::core::SmartPtr<PluginParameterState> const& state : mParameterStates) {
        out.writeDouble(state->getValue());
        out.writeBinaryString(state->getValueText());
        state->getParameterInfo().write(out);
    }
    out.writeInt32(static_cast<int32_t>(mUndoRedoParameterIndices.size()));
    for (int32_t index : mUndoRedoParameterIndices) {
        out.writeInt32(index);
    }
    // Written even when there are no values, since the reader expects this flag before the program
    // count.
    out.writeBool(mNotAutomatableParameterValues != nullptr);
    if (mNotAutomatableParameterValues != nullptr) {
        NotAutomatableParameterValues::Values const& values = mNotAutomatableParameterValues->getValues();
        out.writeInt32(static_cast<int32_t>(values.size()));
        for (auto const& [pluginIndex, value] : values) {
            out.writeInt32(pluginIndex);
            out.writeFloat(value);
        }
    }
    out.writeInt32(static_cast<int32_t>(mPrograms.size()));
    for (base::core::SmartPtr<Program> const& program : mPrograms) {
        out.writeBinaryString(program->getName());
    }
    out.writeBool(mSupportsMpe);
    out.writeBool(mSupportsNoteExpressions);
    out.writeBool(mUsesMpe);
    out.writeBool(mUndoRestoreInProgress);
}

void PluginInstanceState::addParameterState(double value, base::core::String const& valueText,
                                            base::core::SmartPtr<PluginParameterInfo> const& parameterInfo)
{
    mParameterStates.emplace_back(new PluginParameterState(value, valueText, parameterInfo));
}

// Turns ids into list indices, the form that goes into the stream. An id that no longer names a
// parameter is skipped: if 5 sits at list index 2 and 9 is gone, {5, 9} yields just 2.
void PluginInstanceState::takeUndoRedoParameters(std::set<uint32_t>& ids, FindParameter const& findParameter)
{
    for (uint32_t id : ids) {
        if (PluginParameterInfo const* info = findParameter(id)) {
            mUndoRedoParameterIndices.push_back(info->mListIndex);
        }
    }
    // Skipped ids go too, so they are not looked up again for the next snapshot.
    ids.clear();
}

void PluginInstanceState::setNotAutomatableParameterValues(
    base::core::SmartPtr<NotAutomatableParameterValues> const& values)
{
    // Shares the object instead of copying it; null is allowed and makes writeTo store just a
    // false.
    mNotAutomatableParameterValues = values;
}

void PluginInstanceState::addProgram(base::core::String const& name)
{
    mPrograms.emplace_back(new Program(name));
}

void PluginInstanceState::setFlags(bool supportsMpe, bool supportsNoteExpressions, bool usesMpe,
                                   bool undoRestoreInProgress)
{
    mSupportsMpe = supportsMpe;
    mSupportsNoteExpressions = supportsNoteExpressions;
    mUsesMpe = usesMpe;
    mUndoRestoreInProgress = undoRestoreInProgress;
}
