// The parameter half of the instance: descriptions, the value cache, the plug-in's
// edit gestures and the instance state snapshot.
#include <cmath>

#include "base/core/StringBuilder.h"
#include "base/core/System.h"
#include "plugin/instance/PluginInstance.h"
#include "plugin/instance/PluginParameterInfo.h"
#include "plugin/messages/notifications/BeginOrEndEditParameterNotification.h"
#include "plugin/messages/notifications/SuggestRemoteControlsPageNotification.h"
#include "plugin/messages/notifications/UpdateParameterNotification.h"
#include "plugin/undo/PluginUndoHistory.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

// An empty text counts as blank because the loop never runs. Only space, tab, newline and carriage
// return are skipped, so " \t" is blank while " a" is not.
bool isBlankText(String const& text)
{
    for (unsigned int i = 0; i < text.getLength(); ++i) {
        auto const c = text.getCharAt(i);
        if (c != U' ' && c != U'\t' && c != U'\n' && c != U'\r') {
            return false;
        }
    }
    return true;
}

} // namespace

// --- Descriptions -----------------------------------------------------------------------------

SmartPtr<PluginParameterInfo> PluginInstance::createParameterInfo(int32_t pluginIndex, uint32_t id)
{
    // The new object carries only its identity; updateParameterInfos fills in the description
    // before anyone else sees it.
    SmartPtr<PluginParameterInfo> parameter(new PluginParameterInfo(*this, pluginIndex, id));
    updateParameterInfos(*parameter);
    return parameter;
}

// Overwrites the descriptive fields only. The id, the list index and mIsBeingEdited stay as they
// are, so refreshing a description in the middle of an edit gesture does not lose the gesture.
void PluginInstance::updateParameterInfo(PluginParameterInfo& parameter, String const& name, String const& shortName,
                                         String const& group, String const& units, bool isReadOnly, bool isAutomatable,
                                         bool isToggle, bool isStepped, int32_t minValue, int32_t maxValue,
                                         double defaultValue, std::vector<String> valueTexts)
{
    // Only the length is tested: with id 7 an empty name becomes "Param 7", while a name made of
    // spaces is kept.
    parameter.mName = name.getLength() == 0 ? String(StringBuilder("Param ").append(parameter.mId)) : name;
    parameter.mShortName = shortName;
    parameter.mGroup = group;
    parameter.mUnits = units;
    parameter.mIsReadOnly = isReadOnly;
    parameter.mIsAutomatable = isAutomatable;
    parameter.mIsToggle = isToggle;
    parameter.mIsStepped = isStepped;
    parameter.mMinValue = minValue;
    parameter.mMaxValue = maxValue;
    parameter.mDefaultValue = defaultValue;
    // A blank entry inside the list is a step without a text; only the tail goes.
    while (!valueTexts.empty() && isBlankText(valueTexts.back())) {
        // Example: {"Off", "", "On", "", " "} ends as {"Off", "", "On"}. The entries that stay
        // keep their index, and a list of nothing but blanks ends up empty.
        valueTexts.pop_back();
    }
    parameter.mValueTexts = std::move(valueTexts);
}

// Takes a position in mParameters, which is neither the plug-in's index nor the parameter id. The
// list keeps ownership, so the returned pointer must not be deleted; a position outside the list
// gives null.
PluginParameterInfo* PluginInstance::getParameter(int32_t listPosition) const
{
    if (listPosition < 0 || static_cast<std::size_t>(listPosition) >= mParameters.size()) {
        return nullptr;
    }
    return mParameters[static_cast<std::size_t>(listPosition)].get();
}

// --- Values -------------------------------------------------------------------------------------

double PluginInstance::getCachedParameterValue(uint32_t id)
{
    auto const found = mParameterValueCache.find(id);
    if (found != mParameterValueCache.end()) {
        return found->second;
    }
    // A miss asks the plug-in once and keeps the answer, already forced into 0..1. Later calls
    // return that number until something overwrites it or updateParameterValuesFromPlugin empties
    // the cache.
    double const value = getValidatedParameterValue(id);
    mParameterValueCache[id] = value;
    return value;
}

// Stores the value as given: no range check, no undo entry and no notification, so those are up to
// the caller.
void PluginInstance::setCachedParameterValue(uint32_t id, double value)
{
    mParameterValueCache[id] = value;
}

double PluginInstance::getValidatedParameterValue(uint32_t id)
{
    double const value = getParameterValue(id);
    // Written as a test for the valid range, both ends included, so that NaN fails it too and gets
    // reported. After the report the caller still gets a usable number: 1.2 becomes 1.0 and -0.1
    // becomes 0.0.
    if (value >= 0.0 && value <= 1.0) {
        return value;
    }
    pluginMisbehaving(mInvalidNormalizedValueReported,
                      String(StringBuilder("Plug-in returned invalid noramlized value for parameter with id ")
                                 .append(id)
                                 .append(": ")
                                 .append(value)));
    return value > 1.0 ? 1.0 : 0.0; // NaN compares false: 0.0
}

void PluginInstance::parameterIsModulated(uint32_t id, double value)
{
    // Every modulated id is read back from the plug-in after each values-changed
    // report: ids from the wire that name nothing would grow that work without end.
    if (findParameterById(id) == nullptr) {
        return;
    }
    // A set, so reporting the same id twice adds no second read-back. The id stays until
    // parameterIsNoLongerModulated removes it.
    mModulatedParameterIds.insert(id);
    mParameterValueCache[id] = value;
}

void PluginInstance::parameterIsNoLongerModulated(uint32_t id)
{
    // Erasing an id that is not in the set does nothing. The cached value is left alone and lasts
    // until the next write or clear.
    mModulatedParameterIds.erase(id);
}

void PluginInstance::parameterAdjustedFromApplication(uint32_t id, double newValue, double oldValue)
{
    // The old value is needed for the history alone; without a history the cache is still brought
    // up to date.
    if (mUndoHistory) {
        mUndoHistory->addParameterChange(id, newValue, oldValue);
    }
    mParameterValueCache[id] = newValue;
}

void PluginInstance::updateParameterValuesFromPlugin()
{
    // Everything is forgotten, but only modulated parameters are read again right here. The others
    // are fetched by getCachedParameterValue when somebody next asks for them.
    mParameterValueCache.clear();
    for (uint32_t id : mModulatedParameterIds) {
        // Only ids that still name a parameter reach the plug-in (a VST2 plug-in is
        // asked by index).
        if (findParameterById(id) != nullptr) {
            mParameterValueCache[id] = getValidatedParameterValue(id);
        }
    }
    // Stays up until readyToRestartProcessing has rebuilt the parameter list. Meanwhile
    // handlePluginChangedNormalizedValue ignores changes made outside a gesture.
    mParameterValuesChanged = true;
    markUndoNeedsCompleteState();
}

void PluginInstance::suggestRemoteControlsPage(int32_t pageId)
{
    sendNotification(new SuggestRemoteControlsPageNotification(pageId));
}

// --- Edit gestures of the plug-in ------------------------------------------------------------

void PluginInstance::pluginEndEditParameter(int32_t pluginIndex, uint32_t id)
{
    // Tested here because handlePluginEndEditParameter does not look at the preset flag itself.
    if (mLoadingPreset.load()) {
        pluginMisbehaving(mEditDuringPresetLoadReported,
                          String("Plug-in called end edit of parameter while loading a preset"));
        return;
    }
    if (isEditGestureDropped()) {
        return;
    }
    // Both numbers are captured by value and the instance comes in as an argument, so the lambda
    // refers to nothing in this stack frame.
    hop([pluginIndex, id](PluginInstance& instance) { instance.handlePluginEndEditParameter(pluginIndex, id); });
}

void PluginInstance::handlePluginBeginEditParameter(int32_t pluginIndex, uint32_t id)
{
    (void)id;
    if (mLoadingPreset.load()) {
        pluginMisbehaving(mEditDuringPresetLoadReported,
                          String("Plug-in called begin edit of parameter while loading a preset"));
        return;
    }
    // Opened before the lookup, just as handlePluginEndEditParameter closes it before its own
    // lookup. The undo edits therefore stay paired even for an unknown index or a nested begin.
    beginUndoEdit();
    PluginParameterInfo* const parameter = findParameterByPluginIndex(pluginIndex);
    if (parameter == nullptr) {
        return;
    }
    if (parameter->mIsBeingEdited) {
        pluginMisbehaving(mNestedBeginEditReported, String("Sent nested begin parameter edits"));
        return;
    }
    // Set during a host change as well, when only the notification is held back; otherwise the
    // matching end would be reported as having no begin.
    parameter->mIsBeingEdited = true;
    if (!mHostChangeInProgress.load()) {
        sendNotification(new BeginOrEndEditParameterNotification(parameter->mListIndex, true,
                                                                 base::core::getHighResolutionClockTimeNanos()));
    }
}

void PluginInstance::handlePluginChangedNormalizedValue(int32_t pluginIndex, uint32_t id, double value)
{
    if (mLoadingPreset.load() || mHostChangeInProgress.load()) {
        return;
    }
    PluginParameterInfo* const parameter = findParameterByPluginIndex(pluginIndex);
    if (parameter == nullptr) {
        return;
    }
    // Inside a gesture a change passes whatever these flags say. Outside one it passes only when
    // strict gestures are off and neither the values nor the list await a refresh.
    if (!parameter->mIsBeingEdited && (mStrictEditGestures.load() || mParameterValuesChanged || mParameterListChanged)) {
        // Outside a gesture a pending bulk refresh brings the value anyway.
        return;
    }
    // Must come before the cache is written: the old value is taken from the cache, and afterwards
    // old and new would be the same.
    if (mUndoHistory) {
        mUndoHistory->addParameterChange(id, value, getCachedParameterValue(id));
    }
    mParameterValueCache[id] = value;
    // Until creation has finished a change reaches the undo history and the cache, but no
    // notification is sent.
    if (mCreationFinished.load()) {
        sendNotification(
            new UpdateParameterNotification(parameter->mListIndex, value, base::core::getHighResolutionClockTimeNanos()));
    }
}

void PluginInstance::handlePluginEndEditParameter(int32_t pluginIndex, uint32_t id)
{
    (void)id;
    endUndoEdit();
    PluginParameterInfo* const parameter = findParameterByPluginIndex(pluginIndex);
    if (parameter == nullptr) {
        return;
    }
    // An end without a begin has already closed an undo edit above; it is reported here and sends
    // no notification.
    if (!parameter->mIsBeingEdited) {
        pluginMisbehaving(mEndEditWithoutBeginReported, String("Sent end parameter edit without a begin"));
        return;
    }
    // Cleared even when a host change suppresses the notification, or the next begin would count
    // as nested.
    parameter->mIsBeingEdited = false;
    if (!mHostChangeInProgress.load()) {
        sendNotification(new BeginOrEndEditParameterNotification(parameter->mListIndex, false,
                                                                 base::core::getHighResolutionClockTimeNanos()));
    }
}
