// The parameters and programs of a VST3 instance, the MIDI tables the engine's events
// are mapped through, and the processor-to-editor updates' main-thread end.
#include "vst3/Vst3PluginInstance.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>

#include "base/core/StringBuilder.h"
#include "base/core/System.h"
#include "plugin/host/PluginHost.h"
#include "plugin/messages/notifications/UpdateNotAutomatableParameterValueNotification.h"
#include "plugin/messages/notifications/UpdateParameterNotification.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Builds the instance's view of the plug-in's parameters and moves values between plug-in, engine
// and editor. scanParameters sorts each position into the automatable list, the not automatable
// list or the MIDI tables, and parameterListRebuilt derives the lookups by list index. A position
// is the plug-in's own index, an id its lasting name, and the maps between them must come from the
// same scan. On the audio side, updates are pushed into mProcessorToEditorUpdates by position; the
// main thread drains them into publishParameterUpdate, which informs engine and controller.
bool isAutomatable(int32 flags)
{
    // All three flags are masked and compared at once, so a parameter that can be automated but is
    // also read-only or hidden does not pass.
    return (flags & (ParameterInfo::kCanAutomate | ParameterInfo::kIsReadOnly | ParameterInfo::kIsHidden)) ==
           ParameterInfo::kCanAutomate;
}

} // namespace

// --- Parameters and programs ------------------------------------------------------------------------------------

bool Vst3PluginInstance::readParameterInfo(int32_t position, ParameterInfo& info)
{
    // Cleared first, so a failed call does not leave an earlier parameter's data in info. A
    // missing controller takes the same failure path with kNotInitialized.
    info = ParameterInfo{};
    tresult const result = mController ? mController->getParameterInfo(position, info) : kNotInitialized;
    if (result != kResultOk) {
        pluginMisbehaving(mParameterInfoFailedReported, String(StringBuilder("IEditController::getParameterInfo(")
                                                                   .append(position)
                                                                   .append(") failed with error code: ")
                                                                   .append(static_cast<int32_t>(result))));
        return false;
    }
    return true;
}

// Several controllers and channels may point to one id, so both tables are searched to the end.
// erase returns the following entry, which keeps the iteration valid while entries are removed.
void Vst3PluginInstance::removeFromMidiTables(uint32_t id)
{
    for (auto entry = mMidiControllerParameters.begin(); entry != mMidiControllerParameters.end();) {
        entry = entry->second == id ? mMidiControllerParameters.erase(entry) : std::next(entry);
    }
    for (int32_t& special : mMidiSpecialParameters) {
        if (special == static_cast<int32_t>(id)) {
            special = -1;
        }
    }
}

void Vst3PluginInstance::scanParameters()
{
    // Everything keyed by position or id is emptied first, since the plug-in may have renumbered
    // its parameters since the last scan.
    mParameterIndexById.clear();
    mParameterIdsByIndex.clear();
    mNotAutomatableParameters.clear();
    // 2.
    int32_t count = mController ? mController->getParameterCount() : 0;
    // The plug-in's count sizes the vectors and bounds the loops below, so it is brought into the
    // range 0 to MAX_PARAMETERS before its first use.
    if (count < 0) {
        logError(String(StringBuilder("Plugin ").append(getName()).append(" reported invalid parameter count: ").append(count)));
        count = 0;
    } else if (count > MAX_PARAMETERS) {
        logError(String(StringBuilder("Plugin ")
                            .append(getName())
                            .append(" reports more parameter than Tonvik can manage: ")
                            .append(count)
                            .append(". Shrinking the parameter count to: ")
                            .append(MAX_PARAMETERS)));
        count = MAX_PARAMETERS;
    }
    // 3.
    mParameterIdsByIndex.assign(count, 0);
    // The last sent values start at 0.0, so a not automatable parameter that still stands at 0 is
    // not reported as changed.
    mNotAutomatableValues.assign(count, 0.0);
    setPluginParameterCount(count);
    // 4. The MIDI mapping tables.
    mMidiControllerParameters.clear();
    // Entries 0 to 15 hold the channel pressure parameter of each channel and 16 to 31 the pitch
    // bend parameter; -1 means that none is assigned.
    std::fill(std::begin(mMidiSpecialParameters), std::end(mMidiSpecialParameters), -1);
    mPitchBendIsAutomatable = false;
    std::set<uint32_t> midiMapped;
    if (mMidiMapping && mComponent) {
        int32 const buses = std::min<int32>(mComponent->getBusCount(kEvent, kInput), MAX_MIDI_MAPPING_BUSES);
        for (int32 bus = 0; bus < buses; ++bus) {
            for (int16 channel = 0; channel < 16; ++channel) {
                // Controllers 0 to 127 are followed by aftertouch at 128 and pitch bend at 129, so
                // each bus costs 16 * 130 = 2080 queries. The bus count is capped to bound this.
                for (CtrlNumber controller = 0; controller <= kPitchBend; ++controller) {
                    ParamID id = 0;
                    if (mMidiMapping->getMidiControllerAssignment(bus, channel, controller, id) != kResultOk) {
                        continue;
                    }
                    midiMapped.insert(id);
                    // The lookup tables serve the first bus only. Ids mapped on other buses are
                    // still remembered in midiMapped, which decides below how their parameters are
                    // listed.
                    if (bus != 0) {
                        continue;
                    }
                    if (controller < 128) {
                        // The key holds the channel in the high byte and the controller in the low
                        // one: channel 2, controller 7 gives 2 * 256 + 7 = 519.
                        // getMidiControllerParameter must build it the same way.
                        mMidiControllerParameters[static_cast<uint16_t>(channel * 256 + controller)] = id;
                    } else if (controller == kAfterTouch) {
                        mMidiSpecialParameters[channel] = static_cast<int32_t>(id);
                    } else {
                        mMidiSpecialParameters[16 + channel] = static_cast<int32_t>(id);
                    }
                }
            }
        }
    }
    // 5. Over the clamped count: a plug-in's count is not a loop bound of its own.
    for (int32_t position = 0; position < count; ++position) {
        ParameterInfo info;
        if (!readParameterInfo(position, info) || (info.flags & ParameterInfo::kCanAutomate) == 0) {
            continue;
        }
        // Only the pitch bend half of the table is searched. One match is enough, and it must be
        // known before the next pass, which then leaves all MIDI-mapped parameters unlisted.
        if (std::any_of(mMidiSpecialParameters + 16, mMidiSpecialParameters + 32,
                        [&](int32_t id) { return id != -1 && static_cast<uint32_t>(id) == info.id; })) {
            mPitchBendIsAutomatable = true;
            break;
        }
    }
    // 6.
    readProgramListInfo();
    // 7.
    std::set<uint32_t> duplicates;
    for (int32_t position = 0; position < count; ++position) {
        ParameterInfo info;
        if (!readParameterInfo(position, info)) {
            continue;
        }
        uint32_t const id = info.id;
        bool firstPosition = true;
        // The first position of an id is recorded here. A later one replaces it only if it becomes
        // the listed parameter, which is settled at the end of this pass.
        if (mParameterIndexById.count(id) != 0) {
            duplicates.insert(id);
            firstPosition = false;
        } else {
            mParameterIndexById[id] = position;
        }
        mParameterIdsByIndex[position] = id;
        bool const automatable = isAutomatable(info.flags);
        bool const programChange =
            mProgramListId != -1 && info.unitId == 0 && (info.flags & ParameterInfo::kIsProgramChange) != 0;
        if (midiMapped.count(id) != 0) {
            // These stay MIDI parameters: they go into neither parameter list, though their id and
            // position are already recorded above.
            if (mPitchBendIsAutomatable || !automatable || programChange) {
                continue;
            }
            pluginMisbehaving(mAutomatableMidiParameterReported,
                              String(StringBuilder("Listed an automatable parameter as a MIDI parameter: ParamID = ")
                                         .append(static_cast<unsigned int>(id))
                                         .append(" index = ")
                                         .append(position)));
            // Here the parameter is treated as automatable after all, so its MIDI assignment is
            // withdrawn. Erasing the id from the set also stops a later position with the same id
            // from being reported again.
            midiMapped.erase(id);
            removeFromMidiTables(id);
        }
        // Bypass parameters land here even when they can be automated. No parameter object is
        // made; getNotAutomatableParameterValues polls them through this list.
        if ((info.flags & ParameterInfo::kIsBypass) != 0 || (!automatable && !programChange)) {
            mNotAutomatableParameters.emplace_back(position, id);
            continue;
        }
        SmartPtr<PluginParameterInfo> parameter(new PluginParameterInfo(*this, position, id));
        updateParameterInfos(*parameter);
        if (programChange) {
            // The first program change parameter found is kept for program selection. Later ones
            // are only tracked among the not automatable parameters, where this one is entered
            // too.
            if (!mProgramChangeParameter) {
                mProgramChangeParameter = parameter;
            }
            mNotAutomatableParameters.emplace_back(position, id);
            continue;
        }
        // An earlier position with this id is already in the list, and the list must not hold an
        // id twice: parameterListRebuilt gives out separate queues only while ids are distinct.
        if (findParameterById(id) != nullptr) {
            continue;
        }
        addParameter(parameter);
        // The id was seen before but its earlier position was not listed. With ids 5 (hidden) at
        // position 1 and 5 (automatable) at position 4, the index now moves from 1 to 4 and the
        // entry for position 1 leaves the not automatable list.
        if (!firstPosition) {
            mParameterIndexById[id] = position;
            removeFromMidiTables(id);
            auto const first = std::find_if(mNotAutomatableParameters.begin(), mNotAutomatableParameters.end(),
                                            [id](auto const& entry) { return entry.second == id; });
            if (first != mNotAutomatableParameters.end()) {
                mNotAutomatableParameters.erase(first);
            }
        }
    }
    // 8.
    chooseParamUpdateQueue(mProcessorToEditorUpdates, static_cast<uint32_t>(mParameterIdsByIndex.size()));
    // Computed last, once the tables and lists of this scan are filled.
    mEngineEventsHaveEffects.store(engineEventsHaveEffects(), std::memory_order_relaxed);
    // 9.
    if (getPluginHost()->isTracing()) {
        logMessage(base::core::LogSeverity::Trace, String(StringBuilder("Parameter count: ")
                                                              .append(static_cast<int32_t>(getParameters().size()))
                                                              .append(" Plugin parameter count: ")
                                                              .append(count)));
    }
    // 10.
    if (!duplicates.empty()) {
        StringBuilder message(
            "Multiple definitions of parameters with the same parameter id were found for the following parameter ids: ");
        bool first = true;
        for (uint32_t id : duplicates) {
            if (!first) {
                message.append(", ");
            }
            message.append(static_cast<unsigned int>(id));
            first = false;
        }
        pluginMisbehaving(mDuplicateParameterIdsReported, String(message));
    }
}

void Vst3PluginInstance::parameterListRebuilt()
{
    // Follows the order of the parameter list, so entry i gives the plug-in's position for list
    // index i. It has to be rebuilt whenever that list changes.
    mPluginIndexByListIndex.clear();
    for (SmartPtr<PluginParameterInfo> const& parameter : getParameters()) {
        mPluginIndexByListIndex.push_back(parameter->mPluginIndex);
    }
    // The fills give each entry a queue of its own only while no two entries share an id
    // (the list is built so); else they search the changes for the id.
    std::unordered_set<uint32_t> ids;
    bool distinct = true;
    for (SmartPtr<PluginParameterInfo> const& parameter : getParameters()) {
        distinct = distinct && ids.insert(parameter->mId).second;
    }
    // An empty vector is the sign that ids are not distinct, and the fills then search by id.
    mRecordQueues.assign(distinct ? mPluginIndexByListIndex.size() : 0, RecordQueue{});
}

void Vst3PluginInstance::updateParameterInfos(PluginParameterInfo& parameter)
{
    ParameterInfo info;
    if (!readParameterInfo(parameter.mPluginIndex, info)) {
        return;
    }
    int32_t const steps = info.stepCount;
    std::vector<String> texts;
    if (steps > 0) {
        // Both ends are included: 4 steps ask for 0, 0.25, 0.5, 0.75 and 1, which makes five
        // texts. The divisor stays the full step count, so above MAX_VALUE_TEXTS only the lowest
        // values get a text.
        for (int32_t k = 0; k <= std::min(steps, MAX_VALUE_TEXTS); ++k) {
            String128 text = {};
            if (mController->getParamStringByValue(info.id, static_cast<double>(k) / steps, text) == kResultOk) {
                texts.push_back(fromString128(text));
            } else {
                // An empty text holds the place, so that the index in the vector still equals the
                // step.
                texts.push_back(String());
            }
        }
    }
    bool const readOnly = (info.flags & ParameterInfo::kIsReadOnly) != 0;
    updateParameterInfo(parameter, fromString128(info.title), fromString128(info.shortTitle), String(),
                        fromString128(info.units), readOnly,
                        (info.flags & ParameterInfo::kCanAutomate) != 0 && !readOnly, steps == 1, steps > 1, 0,
                        std::max(steps, 0), info.defaultNormalizedValue, std::move(texts));
}

double Vst3PluginInstance::getParameterValue(uint32_t id)
{
    return mController ? mController->getParamNormalized(id) : 0.0;
}

String Vst3PluginInstance::getParameterValueText(PluginParameterInfo& parameter)
{
    if (!mController) {
        return String();
    }
    return getParameterValueTextForValue(parameter, mController->getParamNormalized(parameter.mId));
}

String Vst3PluginInstance::getParameterValueTextForValue(PluginParameterInfo& parameter, double value)
{
    String128 text = {};
    if (!mController || mController->getParamStringByValue(parameter.mId, value, text) != kResultOk) {
        return String();
    }
    return fromString128(text);
}

void Vst3PluginInstance::handlePluginChangedNormalizedValue(int32_t pluginIndex, uint32_t id, double value)
{
    PluginInstance::handlePluginChangedNormalizedValue(pluginIndex, id, value);
    // A position without a listed parameter has no list index to report under, so the engine is
    // told by plug-in position instead.
    if (findParameterByPluginIndex(pluginIndex) == nullptr) {
        sendNotification(new UpdateNotAutomatableParameterValueNotification(pluginIndex, static_cast<float>(value)));
    }
}

SmartPtr<NotAutomatableParameterValues> Vst3PluginInstance::getNotAutomatableParameterValues()
{
    NotAutomatableParameterValues::Values changed;
    for (auto const& [position, id] : mNotAutomatableParameters) {
        if (position < 0 || static_cast<size_t>(position) >= mNotAutomatableValues.size()) {
            continue;
        }
        double const value = getValidatedParameterValue(id);
        double& last = mNotAutomatableValues[position];
        // NaN differs from everything, itself included, so a parameter that stays NaN is sent on
        // every call.
        if (value != last || std::isnan(value) || std::isnan(last)) {
            changed.emplace_back(position, static_cast<float>(value));
            last = value;
        }
    }
    // Null tells the caller that nothing changed since the last call.
    if (changed.empty()) {
        return nullptr;
    }
    return SmartPtr<NotAutomatableParameterValues>(new NotAutomatableParameterValues(std::move(changed)));
}

int32_t Vst3PluginInstance::getProgramCount()
{
    return mProgramChangeParameter && mProgramListId != -1 ? mProgramChangeParameter->mMaxValue : 0;
}

String Vst3PluginInstance::getProgramName(int32_t program)
{
    if (mProgramListId == -1) {
        return String();
    }
    String128 name = {};
    // An empty name counts as missing, and the numbered name below is used; it counts from 1, so
    // program 0 becomes "Program 1".
    if (mUnitInfo && mUnitInfo->getProgramName(mProgramListId, program, name) == kResultOk && name[0] != 0) {
        return fromString128(name);
    }
    return String(StringBuilder("Program ").append(program + 1));
}

void Vst3PluginInstance::setCurrentProgram(int32_t program)
{
    if (mProgramChangeParameter && program >= 0 && program < getProgramCount()) {
        // The program is stored before the flag, so a thread that sees the flag set also finds
        // this program or a newer one.
        mPendingProgram.store(program);
        mProgramChangePending.store(true);
    }
}

void Vst3PluginInstance::queueProgramChange(int32_t program)
{
    // Off the process call the change waits for the next block, as a program set does:
    // the input changes belong to the audio thread.
    setCurrentProgram(program);
}

void Vst3PluginInstance::queueProgramChange(int32_t index, int32_t sampleOffset)
{
    if (!mProgramChangeParameter || index < 0 || index >= getProgramCount()) {
        return;
    }
    // The check above guarantees a maximum of at least 1, so the division is defined. With a
    // maximum of 4, index 2 becomes the normalized value 0.5.
    double const value = std::clamp(static_cast<double>(index) / mProgramChangeParameter->mMaxValue, 0.0, 1.0);
    int32 queueIndex = 0;
    if (Vst3ParamValueQueue* queue = mInputParameterChanges->addQueue(mProgramChangeParameter->mId, queueIndex)) {
        int32 pointIndex = 0;
        queue->addPoint(sampleOffset, value, pointIndex);
    }
    // The editor's controller does not see the queued input change, so the value is sent to it as
    // well, without a notification to the engine.
    pushParameterUpdate(mProgramChangeParameter->mPluginIndex, value, false);
    parameterValuesChanged();
}

void Vst3PluginInstance::publishParameterUpdate(int32_t position, double value, bool notify)
{
    // The position is the plug-in's index, while the engine is addressed by the parameter's list
    // index; the lookup converts one to the other.
    if (PluginParameterInfo* parameter = findParameterByPluginIndex(position)) {
        if (notify) {
            sendNotification(new UpdateParameterNotification(parameter->mListIndex, value,
                                                             base::core::getHighResolutionClockTimeNanos()));
        }
        // While a parameter is being edited its controller holds the value being set, and writing
        // an older one from the processor would pull it back. The engine has already been notified
        // at this point.
        if (parameter->mIsReadOnly || parameter->mIsBeingEdited || !mController) {
            return;
        }
        if (mHostEditing && !parameter->mIsAutomatable) {
            mHostEditing->beginEditFromHost(parameter->mId);
            mController->setParamNormalized(parameter->mId, value);
            mHostEditing->endEditFromHost(parameter->mId);
        } else {
            mController->setParamNormalized(parameter->mId, value);
        }
    } else if (position >= 0 && static_cast<size_t>(position) < mParameterIdsByIndex.size() && mController) {
        mController->setParamNormalized(mParameterIdsByIndex[position], value);
    }
}

void Vst3PluginInstance::deliverProcessorToEditorUpdates()
{
    if (mProcessorToEditorUpdates && mProcessorToEditorUpdates->hasPublished()) {
        // The lambda captures nothing, so the instance travels through the context pointer and is
        // cast back inside.
        mProcessorToEditorUpdates->drain(this, [](void* context, uint32_t index, double value, bool notify) {
            static_cast<Vst3PluginInstance*>(context)->publishParameterUpdate(static_cast<int32_t>(index), value,
                                                                              notify);
        });
    }
}

// --- Parameters: the event conversion's view (audio thread) -----------------------------------------------------

bool Vst3PluginInstance::getMidiControllerParameter(int32_t channel, int32_t controller, uint32_t& id)
{
    // Most plug-ins map no controller: a block of controllers then hashes nothing.
    if (mMidiControllerParameters.empty()) {
        return false;
    }
    auto const found = mMidiControllerParameters.find(static_cast<uint16_t>(channel * 256 + controller));
    if (found == mMidiControllerParameters.end()) {
        return false;
    }
    id = found->second;
    return true;
}

bool Vst3PluginInstance::getChannelPressureParameter(int32_t channel, uint32_t& id)
{
    // The channel is checked before it is used as an index. Pressure uses the first 16 entries;
    // getPitchBendParameter does the same 16 entries further on.
    if (channel < 0 || channel > 15 || mMidiSpecialParameters[channel] == -1) {
        return false;
    }
    id = static_cast<uint32_t>(mMidiSpecialParameters[channel]);
    return true;
}

bool Vst3PluginInstance::getPitchBendParameter(int32_t channel, uint32_t& id)
{
    if (channel < 0 || channel > 15 || mMidiSpecialParameters[16 + channel] == -1) {
        return false;
    }
    id = static_cast<uint32_t>(mMidiSpecialParameters[16 + channel]);
    return true;
}

int32_t Vst3PluginInstance::getParameterIndexForId(uint32_t id)
{
    auto const found = mParameterIndexById.find(id);
    // Returns -1 for an unknown id, which pushParameterUpdate ignores, so the result can be passed
    // on unchecked.
    return found != mParameterIndexById.end() ? found->second : -1;
}

void Vst3PluginInstance::pushParameterUpdate(int32_t position, double value, bool notify)
{
    if (mProcessorToEditorUpdates && position >= 0) {
        mProcessorToEditorUpdates->push(static_cast<uint32_t>(position), value, notify);
    }
}

void Vst3PluginInstance::queueLiveMidiControllerInput(int16_t channel, int16_t controller)
{
    // There is one slot, and the main thread clears the flag only after reading it. Input arriving
    // before that is dropped, which keeps channel and controller from changing under the reader.
    if (mLiveMidiControllerPending.load(std::memory_order_acquire)) {
        return;
    }
    mLiveMidiChannel = channel;
    mLiveMidiController = controller;
    // The release store comes last: a main thread that sees the flag through its acquire load also
    // sees the channel and controller written above.
    mLiveMidiControllerPending.store(true, std::memory_order_release);
}
