/*
 * Answers card enumeration from alsa-lib's control interface unless another source is installed.
 * The handle from openControl travels as void* and is cast back to snd_ctl_t* by the other calls,
 * so it must come from this same source and end in closeControl.
 */
#include "AlsaCardSource.h"

#include <alsa/asoundlib.h>

#include <atomic>

namespace qel::preferences {
namespace {

class AlsaLibCardSource final : public AlsaCardSource {
public:
    int nextCard(int& card) override { return snd_card_next(&card); }

    int openControl(std::string const& name, void*& control) override
    {
        snd_ctl_t* handle = nullptr;
        int err = snd_ctl_open(&handle, name.c_str(), 0);
        // Written even when the open fails, so callers must judge by the result code, not by the
        // handle.
        control = handle;
        return err;
    }

    void closeControl(void* control) override { snd_ctl_close(static_cast<snd_ctl_t*>(control)); }

    int getCardInfo(void* control, CardInfo& info) override
    {
        snd_ctl_card_info_t* cardInfo = nullptr;
        snd_ctl_card_info_alloca(&cardInfo);
        int err = snd_ctl_card_info(static_cast<snd_ctl_t*>(control), cardInfo);
        if (err >= 0) {
            // These strings live in cardInfo, which is on this stack frame, so they are copied out
            // before returning.
            info.name = snd_ctl_card_info_get_name(cardInfo);
            info.driver = snd_ctl_card_info_get_driver(cardInfo);
            info.components = snd_ctl_card_info_get_components(cardInfo);
        }
        return err;
    }

    int nextPcmDevice(void* control, int& device) override
    {
        return snd_ctl_pcm_next_device(static_cast<snd_ctl_t*>(control), &device);
    }

    int getPlaybackPcmInfo(void* control, int device, PcmInfo& info) override
    {
        snd_pcm_info_t* pcmInfo = nullptr;
        snd_pcm_info_alloca(&pcmInfo);
        // Device, subdevice and stream select what the query describes, so they are set before it.
        snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(device));
        snd_pcm_info_set_subdevice(pcmInfo, 0);
        snd_pcm_info_set_stream(pcmInfo, SND_PCM_STREAM_PLAYBACK);
        int err = snd_ctl_pcm_info(static_cast<snd_ctl_t*>(control), pcmInfo);
        if (err >= 0) {
            info.name = snd_pcm_info_get_name(pcmInfo);
            info.subdeviceName = snd_pcm_info_get_subdevice_name(pcmInfo);
        }
        return err;
    }
};

AlsaLibCardSource gAlsaLibCardSource;
std::atomic<AlsaCardSource*> gInstalledSource{nullptr};

} // namespace

AlsaCardSource& AlsaCardSource::get()
{
    // One load serves both the test and the dereference, so an install of null in between cannot
    // yield a null reference.
    AlsaCardSource* installed = gInstalledSource.load();
    return installed != nullptr ? *installed : gAlsaLibCardSource;
}

void AlsaCardSource::install(AlsaCardSource* source)
{
    gInstalledSource.store(source);
}

} // namespace qel::preferences
