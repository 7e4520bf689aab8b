// ClapPluginInstance's parameters: the list, values and texts on the main thread, the
// immutable table the audio thread reads, indications, and the host's params callbacks.
#include "clap/ClapPluginInstance.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "base/core/Exception.h"
#include "base/core/StringBuilder.h"
#include "clap/ClapEventQueue.h"
#include "clap/ClapParameterValues.h"
#include "clap/ClapPlugin.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginParameterInfo.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

// Keeps the plug-in's parameters in three linked forms: its descriptions in mParamInfos by plug-in
// position, the instance's parameter list whose mPluginIndex points into them, and a
// ParameterTable by list index for the audio thread. scanParameters builds the first two,
// updateParameterInfos refreshes single entries, and publishParameterTable derives the third as a
// new object, so a reader of the old table is not disturbed. Values are normalized on the way in
// from the plug-in and denormalized before it is asked for a text. The params callbacks either
// announce a change, clear references or lead to flushParameters, which collects value changes
// while the plug-in is inactive.
constexpr uint32_t FLUSH_QUEUE_CAPACITY = 4096;
constexpr uint32_t FLUSH_QUEUE_OFFSETS = 128;
constexpr uint32_t FLUSH_MAX_EVENT_SIZE = 1024;

// A plug-in's zero-terminated UTF-8 within `capacity` bytes; empty when it is not UTF-8.
String decodeUtf8(char const* text, size_t capacity)
{
    size_t const length = strnlen(text, capacity);
    try {
        return String(text, static_cast<int>(length));
    } catch (base::core::Exception const&) {
        return String();
    }
}

} // namespace

// --- Parameters ---------------------------------------------------------------------------------------------

ClapEventConversion::ParameterRange const* ClapPluginInstance::ParameterTable::findByListIndex(uint32_t listIndex) const
{
    // Both vectors have the same size, so one bounds check covers them. An entry without a
    // description gives null rather than a default range, and the pointer is good only as long as
    // the table is held.
    return listIndex < mByListIndex.size() && mHasDescription[listIndex] ? &mByListIndex[listIndex] : nullptr;
}

// The three outputs are written only on success. The id map holds just entries that have a range,
// so the index found needs no further check.
bool ClapPluginInstance::ParameterTable::findById(clap_id id, int32_t& listIndex, double& minimum,
                                                  double& maximum) const
{
    auto const found = mListIndexById.find(id);
    if (found == mListIndexById.end()) {
        return false;
    }
    ClapEventConversion::ParameterRange const& parameter = mByListIndex[static_cast<size_t>(found->second)];
    listIndex = found->second;
    minimum = parameter.minimum;
    maximum = parameter.maximum;
    return true;
}

// The table is filled completely before it is stored, and this method does not touch it
// afterwards; a change to the parameters means publishing another one.
void ClapPluginInstance::publishParameterTable()
{
    auto table = std::make_shared<ParameterTable>();
    std::vector<SmartPtr<PluginParameterInfo>> const& parameters = getParameters();
    table->mByListIndex.resize(parameters.size());
    table->mHasDescription.resize(parameters.size(), false);
    for (size_t listIndex = 0; listIndex < parameters.size(); ++listIndex) {
        // List index and plug-in position can differ, because scanParameters leaves some positions
        // out of the list. An entry at list index 1 with mPluginIndex 2 takes its range from
        // mParamInfos[2] but is stored in slot 1.
        int32_t const position = parameters[listIndex]->mPluginIndex;
        if (position < 0 || static_cast<size_t>(position) >= mParamInfos.size()) {
            // The slot stays in place with mHasDescription false, so the entries after it keep
            // their list indexes.
            continue;
        }
        table->mByListIndex[listIndex] =
            ClapEventConversion::ParameterRange::of(mParamInfos[static_cast<size_t>(position)]);
        table->mHasDescription[listIndex] = true;
        table->mListIndexById.emplace(parameters[listIndex]->mId, static_cast<int32_t>(listIndex));
    }
    mParameterTable.store(std::move(table));
    // Raised after the store, with release order: process() loads the version with acquire and
    // then the table, so a new version guarantees a table at least that new. The other way round,
    // the audio thread could note the new version with the old table and keep it until the next
    // change.
    mParameterTableVersion.fetch_add(1, std::memory_order_release);
}

// Demands the functions that the scan, value and text methods need, all together. flush is not
// among them and is tested by flushParameters itself.
bool ClapPluginInstance::hasUsableParams() const
{
    return mPlugin != nullptr && mParams != nullptr && mParams->count != nullptr && mParams->get_info != nullptr &&
           mParams->get_value != nullptr && mParams->value_to_text != nullptr && mParams->text_to_value != nullptr;
}

void ClapPluginInstance::scanParameters()
{
    queryPluginExtensions();
    if (!hasUsableParams()) {
        return;
    }
    uint32_t count = mParams->count(mPlugin);
    if (count > MAX_PARAMETERS) {
        logError(String(StringBuilder("Plugin ")
                            .append(getName())
                            .append(" reports more parameter than Tonvik can manage: ")
                            .append(count)
                            .append(". Shrinking the parameter count to: ")
                            .append("65535")));
        count = MAX_PARAMETERS;
    }
    setPluginParameterCount(static_cast<int32_t>(count));
    // Sized to the full count, with a slot even for positions that are skipped below, so that an
    // index into mParamInfos is the plug-in's own position.
    mParamInfos.resize(count);
    std::unordered_set<clap_id> seen;
    for (uint32_t position = 0; position < count; ++position) {
        if (!mParams->get_info(mPlugin, position, &mParamInfos[position])) {
            continue;
        }
        clap_id const id = mParamInfos[position].id;
        // The first position with an id gets the list entry and later ones are dropped, because
        // lookups by id can lead to one parameter only.
        if (!seen.insert(id).second) {
            pluginMisbehaving(mDuplicateParameterIdReported,
                              String(StringBuilder("The param id ").append(id).append(" is not unique")));
            continue;
        }
        addParameter(createParameterInfo(static_cast<int32_t>(position), id));
    }
}

// Asks the plug-in again for one parameter and passes the result to its list entry. The entry's
// mPluginIndex must lie within mParamInfos, otherwise nothing happens.
void ClapPluginInstance::updateParameterInfos(PluginParameterInfo& parameter)
{
    if (!hasUsableParams() || parameter.mPluginIndex < 0 ||
        static_cast<size_t>(parameter.mPluginIndex) >= mParamInfos.size()) {
        return;
    }
    clap_param_info& info = mParamInfos[static_cast<size_t>(parameter.mPluginIndex)];
    clap_param_info scratch{};
    // Read into a scratch copy so that a failing call cannot leave a half-written description
    // behind; the earlier one then stays and is used for the rest of the method.
    if (mParams->get_info(mPlugin, static_cast<uint32_t>(parameter.mPluginIndex), &scratch)) {
        info = scratch;
    }
    bool const stepped = (info.flags & CLAP_PARAM_IS_STEPPED) != 0;
    // Only a stepped range of exactly 0 to 1 is a toggle; a stepped range of 0 to 2 is not, and
    // neither is a continuous one of 0 to 1.
    bool const toggle = stepped && info.min_value == 0.0 && info.max_value == 1.0;
    // A bypass parameter keeps the defaults it was made with.
    if ((info.flags & CLAP_PARAM_IS_BYPASS) != 0) {
        return;
    }
    std::vector<String> valueNames;
    if (stepped) {
        for (double value : ClapParameterValues::valueNamePoints(info)) {
            char text[32] = {};
            if (mParams->value_to_text(mPlugin, info.id, value, text, sizeof text)) {
                valueNames.push_back(ClapPlugin::decodeText(text, sizeof text));
            } else {
                // An empty name holds the place of a point without text, so that the names after
                // it still match their points.
                valueNames.emplace_back();
            }
        }
    }
    String const name = ClapPlugin::decodeText(info.name, sizeof info.name);
    // The limits are passed as integers in the plug-in's own range, while the default is passed
    // normalized.
    updateParameterInfo(parameter, name, name, String(), String(), (info.flags & CLAP_PARAM_IS_READONLY) != 0,
                        (info.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0, toggle, stepped,
                        ClapParameterValues::toInt32(info.min_value), ClapParameterValues::toInt32(info.max_value),
                        ClapParameterValues::normalize(info.default_value, info), std::move(valueNames));
    parameter.mIsModulatable = (info.flags & CLAP_PARAM_IS_MODULATABLE) != 0;
    // Polyphonic modulation needs a way to single out a note: a note id is enough alone, while key
    // and channel count only together.
    parameter.mIsPolyModulatable =
        (info.flags & CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID) != 0 ||
        ((info.flags & CLAP_PARAM_IS_MODULATABLE_PER_KEY) != 0 && (info.flags & CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL) != 0);
}

// Takes the description from mParamInfos while the parameter list is valid and otherwise searches
// the plug-in's positions. Callers must have passed hasUsableParams, since mParams is used here
// unchecked; info is written only when the result is true.
bool ClapPluginInstance::findDescription(uint32_t id, clap_param_info& info)
{
    if (isParameterListValid()) {
        if (PluginParameterInfo* parameter = findParameterById(id)) {
            size_t const position = static_cast<size_t>(parameter->mPluginIndex);
            // A negative mPluginIndex has become a huge number in position; the sign is tested
            // first, so such an entry is never used as an index.
            if (parameter->mPluginIndex >= 0 && position < mParamInfos.size()) {
                info = mParamInfos[position];
                return true;
            }
        }
    }
    // get_info is addressed by position: search the positions for the id.
    uint32_t const count = std::min(mParams->count(mPlugin), MAX_PARAMETERS);
    for (uint32_t position = 0; position < count; ++position) {
        clap_param_info scratch{};
        // get_info fills the scratch for each position tried, so the caller's info is not
        // overwritten by descriptions of other parameters.
        if (mParams->get_info(mPlugin, position, &scratch) && scratch.id == id) {
            info = scratch;
            return true;
        }
    }
    return false;
}

// Unusable extension, unknown id and a refused get_value all give 0.0, which a caller cannot tell
// from a real normalized 0.0.
double ClapPluginInstance::getParameterValue(uint32_t id)
{
    queryPluginExtensions();
    if (!hasUsableParams()) {
        return 0.0;
    }
    clap_param_info info{};
    // The description is needed for its range: get_value delivers a plain value, which means
    // nothing to the caller until it is normalized.
    if (!findDescription(id, info)) {
        return 0.0;
    }
    double value = 0.0;
    if (!mParams->get_value(mPlugin, id, &value)) {
        return 0.0;
    }
    return ClapParameterValues::normalize(value, info);
}

// Text the plug-in cannot interpret gives the parameter's default, whereas an unusable extension
// or a position without a description gives 0.0.
double ClapPluginInstance::getParameterValueFromText(PluginParameterInfo& parameter, String const& text)
{
    queryPluginExtensions();
    if (!hasUsableParams()) {
        return 0.0;
    }
    std::string const utf8 = text.getStdString();
    double value = 0.0;
    if (!mParams->text_to_value(mPlugin, parameter.mId, utf8.c_str(), &value)) {
        return parameter.mDefaultValue;
    }
    size_t const position = static_cast<size_t>(parameter.mPluginIndex);
    if (parameter.mPluginIndex < 0 || position >= mParamInfos.size()) {
        return 0.0;
    }
    return ClapParameterValues::normalize(value, mParamInfos[position]);
}

String ClapPluginInstance::getParameterValueText(PluginParameterInfo& parameter)
{
    return getParameterValueTextForValue(parameter, getValidatedParameterValue(parameter.mId));
}

// Takes a normalized value and turns it into the plug-in's range first, because value_to_text
// expects a plain one. An empty string stands for any failure.
String ClapPluginInstance::getParameterValueTextForValue(PluginParameterInfo& parameter, double value)
{
    queryPluginExtensions();
    size_t const position = static_cast<size_t>(parameter.mPluginIndex);
    if (!hasUsableParams() || parameter.mPluginIndex < 0 || position >= mParamInfos.size()) {
        return String();
    }
    double const plain = ClapParameterValues::denormalize(value, mParamInfos[position]);
    char text[256] = {};
    if (!mParams->value_to_text(mPlugin, parameter.mId, plain, text, sizeof text)) {
        return String();
    }
    // Ends the text even if the plug-in filled all 256 bytes, at the cost of the last one.
    text[sizeof text - 1] = 0;
    return decodeUtf8(text, sizeof text);
}

void ClapPluginInstance::setParameterMappingIndication(uint32_t id, bool mapped, uint8_t red, uint8_t green,
                                                       uint8_t blue, String const& label, String const& description)
{
    queryPluginExtensions();
    // Both functions are required although only one is called here; an extension offering half of
    // them is treated as absent.
    if (mPlugin == nullptr || mParamIndication == nullptr || mParamIndication->set_mapping == nullptr ||
        mParamIndication->set_automation == nullptr) {
        return;
    }
    // The order is alpha, red, green, blue, so the leading 255 makes the colour opaque.
    clap_color const color{255, red, green, blue};
    // These strings are named locals because the plug-in receives pointers into them, which must
    // stay valid until set_mapping returns.
    std::string const labelText = label.getStdString();
    std::string const descriptionText = description.getStdString();
    mParamIndication->set_mapping(mPlugin, id, mapped, &color, labelText.c_str(), descriptionText.c_str());
}

void ClapPluginInstance::setParameterAutomationIndication(uint32_t id, int32_t automationState, uint8_t red,
                                                          uint8_t green, uint8_t blue)
{
    queryPluginExtensions();
    if (mPlugin == nullptr || mParamIndication == nullptr || mParamIndication->set_mapping == nullptr ||
        mParamIndication->set_automation == nullptr) {
        return;
    }
    clap_color const color{255, red, green, blue};
    // The state is passed on without translation, so the caller must already use the numbering of
    // CLAP's automation states.
    mParamIndication->set_automation(mPlugin, id, static_cast<uint32_t>(automationState), &color);
}

void ClapPluginInstance::clapParamsRescan(clap_host const* host, clap_param_rescan_flags flags)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr) {
        return;
    }
    instance->checkMainThread("clap_host_params.rescan");
    // CLAP_PARAM_RESCAN_ALL takes precedence: combined with the values flag, it leads to
    // parameterListChanged alone. Flags with none of the tested bits do nothing.
    if ((flags & CLAP_PARAM_RESCAN_ALL) != 0) {
        int32_t const state = instance->getState();
        if (state == STATE_ACTIVE || state == STATE_PROCESSING) {
            // The audio thread keeps reading the table of the list it was given.
            instance->pluginMisbehaving(instance->mRescanAllWhileActiveReported,
                                        "plugin called clap_host_params.rescan(CLAP_PARAM_RESCAN_ALL) while activated");
        }
        instance->parameterListChanged();
    } else if ((flags & (CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_TEXT | CLAP_PARAM_RESCAN_INFO)) != 0) {
        instance->parameterValuesChanged();
    }
}

void ClapPluginInstance::clapParamsClear(clap_host const* host, clap_id id, clap_param_clear_flags flags)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr) {
        return;
    }
    instance->checkMainThread("clap_host_params.clear");
    // CLAP_PARAM_CLEAR_ALL turns on both, while the modulations flag alone gives true here and
    // false for automations.
    bool const modulations = (flags & (CLAP_PARAM_CLEAR_ALL | CLAP_PARAM_CLEAR_MODULATIONS)) != 0;
    bool const automations = (flags & (CLAP_PARAM_CLEAR_ALL | CLAP_PARAM_CLEAR_AUTOMATIONS)) != 0;
    SmartPtr<ClapPluginInstance> self(instance);
    // The parameter list belongs to the main thread.
    instance->runOnMainThread([self, id, modulations, automations] {
        // The id is looked up when the work runs, not when the plug-in calls: the list may have
        // changed in between, and an id no longer in it is ignored.
        if (PluginParameterInfo* parameter = self->findParameterById(id)) {
            self->clearParameterReferences(parameter->mPluginIndex, modulations, automations);
        }
    });
}

void ClapPluginInstance::clapParamsRequestFlush(clap_host const* host)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr) {
        return;
    }
    // Tested before the state, since a request from inside process() would otherwise pass as an
    // ordinary one from an active plug-in.
    if (instance->isMarkedAudioThread()) {
        instance->pluginMisbehaving(
            instance->mFlushOnAudioThreadReported,
            "plugin called clap_host_params.request_flush() on the AudioThread which implies that the plugin is "
            "either being called in clap_plugin.process() or being called by clap_plugin_params.flush().");
        return;
    }
    switch (instance->getState()) {
    case STATE_ACTIVE:
    case STATE_PROCESSING:
        // An active plug-in can hand over its changes in process(), so a process call is requested
        // instead of a flush.
        clapRequestProcess(host);
        break;
    case STATE_INACTIVE:
        if (instance->isMainThread()) {
            instance->flushParameters();
        } else {
            SmartPtr<ClapPluginInstance> self(instance);
            // Posts the whole request again rather than the flush, so the state is examined afresh
            // on the main thread: if the instance was activated meanwhile it gets a process
            // request, and if it was shut down nothing happens. The SmartPtr keeps mHost alive
            // until then.
            instance->getPluginHost()->postToMainThread([self] { clapParamsRequestFlush(&self->mHost); });
        }
        break;
    default: // shut down
        break;
    }
}

// Reached only for an inactive instance on the main thread, where it may use the parameter list
// and mParamInfos directly.
void ClapPluginInstance::flushParameters()
{
    if (mPlugin == nullptr || mParams == nullptr || mParams->flush == nullptr) {
        return;
    }
    // Nothing is put into the input queue: the plug-in gets an empty list and the call serves only
    // to collect its output.
    ClapEventQueue input(FLUSH_QUEUE_CAPACITY, FLUSH_QUEUE_OFFSETS, FLUSH_MAX_EVENT_SIZE);
    ClapEventQueue output(FLUSH_QUEUE_CAPACITY, FLUSH_QUEUE_OFFSETS, FLUSH_MAX_EVENT_SIZE);
    mParams->flush(mPlugin, input.getInputEvents(), output.getGrowingOutputEvents());
    for (uint32_t i = 0; i < output.size(); ++i) {
        clap_event_header const* header = output.get(i);
        // The space comes first because a type number has a meaning only within its event space,
        // and the size must cover the whole struct before the header is cast to it.
        if (header->space_id != CLAP_CORE_EVENT_SPACE_ID || header->type != CLAP_EVENT_PARAM_VALUE ||
            header->size < sizeof(clap_event_param_value)) {
            continue;
        }
        auto const* event = reinterpret_cast<clap_event_param_value const*>(header);
        PluginParameterInfo* parameter = findParameterById(event->param_id);
        // The 0 for an unknown parameter merely avoids a null access; the next test rejects that
        // case before position is used.
        size_t const position = parameter != nullptr ? static_cast<size_t>(parameter->mPluginIndex) : 0;
        if (parameter == nullptr || parameter->mPluginIndex < 0 || position >= mParamInfos.size()) {
            continue;
        }
        // The event carries a plain value, which is normalized with the description at the
        // parameter's plug-in position, not at its list index.
        pluginChangedNormalizedValue(parameter->mPluginIndex, event->param_id,
                                     ClapParameterValues::normalize(event->value, mParamInfos[position]));
    }
}
