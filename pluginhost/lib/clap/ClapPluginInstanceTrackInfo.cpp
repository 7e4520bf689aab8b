// The mixer channel an instance sits on, read by the plug-in through track info, and
// its place in the project, handed to the plug-in's project-location extension.
#include <cstring>
#include <string>
#include <vector>

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "clap/ClapPluginInstance.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

// Compared for equality in trackInfoFlags, not as bits to be combined, although they are powers of
// two.
constexpr int32_t RETURN_CHANNEL = 1;
constexpr int32_t BUS_CHANNEL = 2;
constexpr int32_t MASTER_CHANNEL = 4;

// Adds at most one role flag to the common ones. A purpose outside the three constants, such as 0
// or the sum 3, falls to the default and yields the common flags alone.
uint64_t trackInfoFlags(int32_t purpose)
{
    // These three flags are set for every channel, so clapTrackInfoGet has to fill name, colour,
    // channel count and port type on each successful call.
    uint64_t flags = CLAP_TRACK_INFO_HAS_TRACK_NAME | CLAP_TRACK_INFO_HAS_TRACK_COLOR | CLAP_TRACK_INFO_HAS_AUDIO_CHANNEL;
    switch (purpose) {
    case RETURN_CHANNEL:
        return flags | CLAP_TRACK_INFO_IS_FOR_RETURN_TRACK;
    case BUS_CHANNEL:
        return flags | CLAP_TRACK_INFO_IS_FOR_BUS;
    case MASTER_CHANNEL:
        return flags | CLAP_TRACK_INFO_IS_FOR_MASTER;
    default:
        return flags;
    }
}

} // namespace

// Copies as much of the UTF-8 text as fits and ends it with a zero byte, without splitting a
// character. With capacity 4 and the bytes 61 62 C3 A9, length starts at 3; byte 3 (A9) is a
// continuation byte, so length drops to 2, where C3 begins a character, and "ab" is written.
void ClapPluginInstance::copyUtf8(char* target, size_t capacity, std::string const& text)
{
    // With no room even for the terminator nothing is written; capacity - 1 would otherwise wrap
    // round to a huge number.
    if (capacity == 0) {
        return;
    }
    size_t length = text.size();
    if (length > capacity - 1) {
        length = capacity - 1;
        // Back to the first byte of the character that no longer fits.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    std::memcpy(target, text.data(), length);
    target[length] = '\0';
}

// Answers the plug-in from the channel values the instance holds at this moment. On a false return
// info is left untouched, since both refusals come before the first write to it.
bool ClapPluginInstance::clapTrackInfoGet(clap_host const* host, clap_track_info* info)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr || info == nullptr) {
        return false;
    }
    SmartPtr<ClapPluginInstance> keep(instance);
    if (!instance->isMainThread()) {
        instance->pluginMisbehaving(instance->mTrackInfoOffMainReported,
                                    String("clap_track_info.get() must be called on the main thread"));
        return false;
    }
    int32_t const color = instance->getChannelColor();
    info->flags = trackInfoFlags(instance->getChannelPurpose());
    copyUtf8(info->name, sizeof info->name, instance->getChannelName().getStdString());
    info->color.alpha = 255;
    // The colour is packed as red, green, blue from bit 16 down, and each cast keeps the low eight
    // bits: 0xFF8040 gives 255, 128 and 64. Bits 24 to 31 are dropped, which is why alpha is set
    // to a constant above.
    info->color.red = static_cast<uint8_t>(color >> 16);
    info->color.green = static_cast<uint8_t>(color >> 8);
    info->color.blue = static_cast<uint8_t>(color);
    info->audio_channel_count = 2;
    info->audio_port_type = CLAP_PORT_STEREO;
    return true;
}

void ClapPluginInstance::trackInfoChanged()
{
    // The query comes before the test because the test reads the extension pointer.
    queryPluginExtensions();
    if (mTrackInfo != nullptr && mTrackInfo->changed != nullptr) {
        mTrackInfo->changed(mPlugin);
    }
}

void ClapPluginInstance::setChannelPurpose(int32_t purpose)
{
    // The base class takes the new value before the plug-in is notified, because the plug-in may
    // call clapTrackInfoGet from inside changed() and should read the new purpose. The name and
    // colour setters below keep the same order.
    PluginInstance::setChannelPurpose(purpose);
    trackInfoChanged();
}

void ClapPluginInstance::setChannelName(String const& name)
{
    PluginInstance::setChannelName(name);
    trackInfoChanged();
}

void ClapPluginInstance::setChannelColor(int32_t color)
{
    PluginInstance::setChannelColor(color);
    trackInfoChanged();
}

bool ClapPluginInstance::wantsPluginProjectLocation()
{
    queryPluginExtensions();
    return mProjectLocation != nullptr && mProjectLocation->set != nullptr;
}

void ClapPluginInstance::setPluginProjectLocation(std::vector<PluginProjectLocationElement> const& elements)
{
    // This also guards the call at the end, which uses mProjectLocation and its set without
    // testing them again.
    if (!wantsPluginProjectLocation()) {
        return;
    }
    std::vector<clap_project_location_element> path;
    path.reserve(elements.size());
    for (PluginProjectLocationElement const& element : elements) {
        clap_project_location_element& target = path.emplace_back();
        // Clears what the assignments below leave alone, such as the bytes of id and name after
        // their terminators, so no stale memory reaches the plug-in.
        std::memset(&target, 0, sizeof target);
        target.flags = (element.index != -1 ? uint32_t(CLAP_PROJECT_LOCATION_HAS_INDEX) : 0u) |
                       (element.hasColor ? uint32_t(CLAP_PROJECT_LOCATION_HAS_COLOR) : 0u);
        target.kind = element.kind;
        // The engine's elements say nothing of a track's kind.
        target.track_kind = 0;
        // An index of -1 turns into 0xFFFFFFFF here; the plug-in knows to ignore it because
        // HAS_INDEX is missing from the flags. The colour is likewise copied even when HAS_COLOR
        // is not set.
        target.index = static_cast<uint32_t>(element.index);
        copyUtf8(target.id, sizeof target.id, element.id.getStdString());
        copyUtf8(target.name, sizeof target.name, element.name.getStdString());
        // The engine's colour array is ordered alpha, red, green, blue.
        target.color.alpha = element.color[0];
        target.color.red = element.color[1];
        target.color.green = element.color[2];
        target.color.blue = element.color[3];
    }
    // The array belongs to this method and is gone once it returns, so the pointer is good only
    // during the call. An empty list is still passed on, with a count of 0.
    mProjectLocation->set(mPlugin, path.data(), static_cast<uint32_t>(path.size()));
}
