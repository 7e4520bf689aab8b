// Note names, remote-control pages and voice info: the plug-in announces a change from any
// thread; the data is read on the main thread and the instance model sends it on.
#include <cstring>
#include <functional>

#include "base/core/StringBuilder.h"
#include "clap/ClapPluginInstance.h"
#include "plugin/host/PluginHost.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

// Caches the plug-in's note names, reads its remote-control pages on request, and turns its change
// callbacks into main-thread work. readNoteNames validates what the plug-in lists and stores it in
// mNoteNames under one packed number per channel and key; getNoteName searches that map from the
// exact pair towards the wildcards, and triggers the first read itself. Remote-control pages are
// not cached, so a caller of getRemoteControlsPages asks the plug-in each time. The host callbacks
// hand their work to onMainThread, which keeps the map on a single thread without a lock.
constexpr int32_t MAX_KEY = 127;
constexpr int32_t MAX_CHANNEL = 127;

// Packs a pair into one map key, with -1 as the wildcard for either part. Adding 1 moves key into
// 0 to 128, hence 129 slots per channel: channel 0, key 60 gives 129 + 61 = 190, and the double
// wildcard gives 0. The key must be in range, since key 128 on channel 0 would give 258, the same
// as channel 1 with key -1.
uint32_t noteNameKey(int32_t channel, int32_t key)
{
    return static_cast<uint32_t>((channel + 1) * 129 + (key + 1));
}

// Empty or only tabs, line feeds, carriage returns and spaces.
bool isBlank(char const* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        // strchr also matches the terminating zero of its set, so a zero byte would pass as blank;
        // the caller therefore passes a length that ends before the terminator.
        if (std::strchr("\t\n\r ", text[i]) == nullptr) {
            return false;
        }
    }
    return true;
}

// strnlen stops at the field's capacity, so a field the plug-in filled without a terminator is not
// read past its end.
String decodeField(char const* field, size_t capacity)
{
    return decodePluginString(field, static_cast<int32_t>(strnlen(field, capacity)));
}

// Runs the work now on the main thread; from any other thread the call is reported as
// made on the wrong thread and the work is posted there, holding the instance. Posted
// work finding the instance shut down is dropped: the engine forgot it.
void onMainThread(clap_host const* host, char const* name, std::function<void(ClapPluginInstance&)>&& work)
{
    auto* instance = host != nullptr ? static_cast<ClapPluginInstance*>(host->host_data) : nullptr;
    if (instance == nullptr) {
        return;
    }
    // On the main thread the work is finished before the plug-in's callback returns; otherwise the
    // callback returns first and the work runs later.
    if (instance->checkMainThread(name)) {
        work(*instance);
        return;
    }
    SmartPtr<ClapPluginInstance> self(instance);
    instance->getPluginHost()->postToMainThread([self, work = std::move(work)] {
        if (self->getState() != PluginInstance::STATE_SHUT_DOWN) {
            work(*self);
        }
    });
}

} // namespace

// The result serves as loop limit and as reserve size, so an absurd count from the plug-in can
// neither run the loop nor grow the vector beyond the maximum. The caller passes the flag that
// belongs to its own kind of list.
uint32_t ClapPluginInstance::boundedCount(uint32_t count, uint32_t maximum, char const* what,
                                          std::atomic<bool>& reported)
{
    if (count <= maximum) {
        return count;
    }
    pluginMisbehaving(reported, String(StringBuilder("Plugin reported too many ")
                                           .append(what)
                                           .append(": ")
                                           .append(count)
                                           .append(", only the first ")
                                           .append(maximum)
                                           .append(" are read")));
    return maximum;
}

// Both callbacks below call this for the report alone and go on whatever it returns.
bool ClapPluginInstance::checkRemoteControlsUsable(char const* call)
{
    if (mRemoteControls != nullptr && mRemoteControls->count != nullptr && mRemoteControls->get != nullptr) {
        return true;
    }
    pluginMisbehaving(mRemoteControlsUnusableReported,
                      String(StringBuilder(call).append(
                          "() was called but the clap_plugin_remote_controls is not defined or it is partially "
                          "defined")));
    return false;
}

void ClapPluginInstance::readNoteNames()
{
    // Set before the extension is tested, so a plug-in without note names is not queried again at
    // each getNoteName call.
    mNoteNamesRead = true;
    queryPluginExtensions();
    if (mPlugin == nullptr || mNoteName == nullptr || mNoteName->count == nullptr || mNoteName->get == nullptr) {
        return;
    }
    mNoteNames.clear();
    uint32_t const count =
        boundedCount(mNoteName->count(mPlugin), MAX_NOTE_NAMES, "note names", mTooManyNoteNamesReported);
    mNoteNames.reserve(count);
    for (uint32_t index = 0; index < count; ++index) {
        clap_note_name name{};
        // A refused index is skipped and the later ones are still read, so the map may hold fewer
        // names than count.
        if (!mNoteName->get(mPlugin, index, &name)) {
            continue;
        }
        int32_t const key = name.key;
        int32_t const channel = name.channel;
        // Both ranges must be checked before noteNameKey packs the pair, or an out-of-range key
        // would land on another channel's slot.
        if (key < -1 || key > MAX_KEY) {
            pluginMisbehaving(mInvalidNoteKeyReported,
                              String(StringBuilder("Plugin reported a note name with invalid key: ").append(key)));
            continue;
        }
        if (channel < -1 || channel > MAX_CHANNEL) {
            pluginMisbehaving(
                mInvalidOrBlankNoteNameReported,
                String(StringBuilder("Plugin reported a note name with invalid channel: ").append(channel)));
            continue;
        }
        size_t const length = strnlen(name.name, sizeof(name.name));
        if (isBlank(name.name, length)) {
            pluginMisbehaving(mInvalidOrBlankNoteNameReported, "Plugin reported a blank note name");
            continue;
        }
        // emplace leaves an existing entry alone: when a pair is named twice, the first name stays
        // and the second is only reported.
        auto const inserted =
            mNoteNames.emplace(noteNameKey(channel, key), decodePluginString(name.name, static_cast<int32_t>(length)));
        if (!inserted.second) {
            pluginMisbehaving(mDuplicateNoteNameReported,
                              String(StringBuilder("Plugin defined twice the same note name. key: ")
                                         .append(key)
                                         .append(", channel: ")
                                         .append(channel)));
        }
    }
}

// Looks for the most specific name first. For channel 2, key 60 the order is (2, 60), (-1, 60),
// (2, -1), (-1, -1); an empty string means none of them is named.
String ClapPluginInstance::getNoteName(int32_t channel, int32_t key)
{
    if (!mNoteNamesRead) {
        readNoteNames();
    }
    if (mNoteName == nullptr || mNoteName->count == nullptr || mNoteName->get == nullptr || mNoteNames.empty()) {
        return String();
    }
    auto const find = [this](int32_t c, int32_t k) { return mNoteNames.find(noteNameKey(c, k)); };
    auto found = find(channel, key);
    if (found == mNoteNames.end() && channel != -1) {
        found = find(-1, key);
    }
    // A name for this key on all channels has already been tried, so it wins over a name for all
    // keys of this channel.
    if (found == mNoteNames.end() && key != -1) {
        found = find(channel, -1);
        if (found == mNoteNames.end() && channel != -1) {
            found = find(-1, -1);
        }
    }
    return found != mNoteNames.end() ? found->second : String();
}

// Appends to the caller's vector without clearing it. Pages the plug-in refuses are left out, so a
// record's place in the vector need not be the plug-in's page index; pageId identifies the page.
void ClapPluginInstance::getRemoteControlsPages(std::vector<RemoteControlsPage>& pages)
{
    queryPluginExtensions();
    if (mPlugin == nullptr || mRemoteControls == nullptr || mRemoteControls->count == nullptr ||
        mRemoteControls->get == nullptr) {
        return; // the vector stays as given
    }
    uint32_t const count = boundedCount(mRemoteControls->count(mPlugin), MAX_REMOTE_CONTROLS_PAGES,
                                        "remote controls pages", mTooManyRemoteControlsPagesReported);
    pages.reserve(pages.size() + count);
    for (uint32_t index = 0; index < count; ++index) {
        clap_remote_controls_page page{};
        if (!mRemoteControls->get(mPlugin, index, &page)) {
            continue;
        }
        RemoteControlsPage record;
        record.pageId = static_cast<int32_t>(page.page_id);
        record.pageName = decodeField(page.page_name, sizeof(page.page_name));
        record.sectionName = decodeField(page.section_name, sizeof(page.section_name));
        // Copies the whole fixed array, unused slots included, so that each parameter keeps its
        // position on the page.
        record.parameterIds.assign(std::begin(page.param_ids), std::end(page.param_ids));
        pages.push_back(std::move(record));
    }
}

void ClapPluginInstance::clapNoteNameChanged(clap_host const* host)
{
    onMainThread(host, "clap_host_note_name.changed", [](ClapPluginInstance& instance) {
        // The map is refreshed before the announcement, so a getNoteName call that follows from it
        // finds the new names.
        instance.readNoteNames();
        instance.sendDefineKeyNames();
    });
}

void ClapPluginInstance::clapRemoteControlsChanged(clap_host const* host)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr) {
        return;
    }
    instance->checkRemoteControlsUsable("clap_remote_controls.changed");
    onMainThread(host, "clap_remote_controls.changed",
                 [](ClapPluginInstance& self) { self.sendDefineRemoteControls(); });
}

void ClapPluginInstance::clapRemoteControlsSuggestPage(clap_host const* host, clap_id pageId)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr) {
        return;
    }
    instance->checkRemoteControlsUsable("clap_remote_controls.suggest_page");
    // The page id is captured by value because the work may run after this callback has returned.
    onMainThread(host, "clap_remote_controls.suggest_page", [pageId](ClapPluginInstance& self) {
        self.suggestRemoteControlsPage(static_cast<int32_t>(pageId));
    });
}

void ClapPluginInstance::clapVoiceInfoChanged(clap_host const* host)
{
    onMainThread(host, "clap_host_voice_info.changed", [](ClapPluginInstance& self) { self.updateVoiceInfo(); });
}
