/*
 * Lists the sound cards with their PCM devices and builds a record of what each device supports.
 * forEachAlsaPcmDevice walks cards and devices through AlsaCardSource and hands a display name, an
 * id and an ALSA name to its callback. probeDevice takes three such strings, opens the PCM once
 * per direction through probeStream, merges both results with combine and adds one record to the
 * list it was given. A direction that fails is logged and counts as having no channels, so one bad
 * device does not end a scan. Nothing is kept between calls.
 */
#include "AlsaDeviceScanner.h"

#include <algorithm>
#include <map>
#include <string>

#include "AlsaCardSource.h"
#include "AlsaLog.h"
#include "base/core/Exception.h"
#include "base/core/IOException.h"
#include "base/core/StringBuilder.h"
#include "engine/core/BlockSizes.h"

namespace qel::preferences {

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

constexpr int kOpenModeRetryWhenBusy = 256;

// Counts names the way the display names number them: the first holder of a name gets 0
// (shown without a number), later ones 2, 3 and so on.
int countName(std::map<std::string, int>& counts, std::string const& name)
{
    // A name not seen before enters the map as 0, so three holders of one name get 0, 2 and 3; 1
    // is never returned.
    int seen = ++counts[name];
    return seen == 1 ? 0 : seen;
}

struct StreamProbe {
    std::vector<int> rates;
    std::vector<int> blockSizes;
};

// Frees the parameters and closes the PCM of one probe, also when it fails.
struct ProbeResources {
    snd_pcm_t* pcm = nullptr;
    snd_pcm_hw_params_t* params = nullptr;
    ~ProbeResources()
    {
        if (params != nullptr) {
            snd_pcm_hw_params_free(params);
        }
        if (pcm != nullptr) {
            snd_pcm_close(pcm);
        }
    }
};

// Writes `channels` before the later steps that can still throw, so a caller that catches must
// reset it.
StreamProbe probeStream(String const& alsaName, snd_pcm_stream_t stream, std::int32_t& channels)
{
    StreamProbe probe;
    ProbeResources resources;
    AlsaDeviceScanner::openAlsaPcm(resources.pcm, alsaName, stream);
    int err = snd_pcm_hw_params_malloc(&resources.params);
    if (err < 0) {
        throwAlsaError("snd_pcm_hw_params_malloc", err);
    }
    // Copied only now that the open and the allocation have filled both fields; taken earlier they
    // would be null.
    snd_pcm_t* pcm = resources.pcm;
    snd_pcm_hw_params_t* params = resources.params;
    if ((err = snd_pcm_hw_params_any(pcm, params)) < 0) {
        throwAlsaError("snd_pcm_hw_params_any", err);
    }
    unsigned maxChannels = 0;
    if ((err = snd_pcm_hw_params_get_channels_max(params, &maxChannels)) < 0) {
        throwAlsaError("snd_pcm_hw_params_get_channels", err);
    }
    // The cap is applied while the value is still unsigned, so a huge maximum reported by a
    // plug-in cannot turn negative in the cast.
    channels = static_cast<std::int32_t>(std::min(maxChannels, AlsaDeviceScanner::kMaxChannels));
    for (int rate : AlsaDeviceScanner::kProbedRates) {
        // Testing does not narrow `params`, so each rate is judged against the full configuration
        // space. The probed rates ascend, which keeps the list sorted as combine needs it.
        if (snd_pcm_hw_params_test_rate(pcm, params, static_cast<unsigned>(rate), 0) == 0) {
            probe.rates.push_back(rate);
        }
    }
    // From here on a block size counts only if the device can run it with exactly two periods. A
    // device that refuses two periods fails this whole direction.
    if ((err = snd_pcm_hw_params_set_periods(pcm, params, 2, 0)) < 0) {
        throwAlsaError("snd_pcm_hw_params_set_periods", err);
    }
    for (int size = AlsaDeviceScanner::kMinProbedBlockSize; size <= AlsaDeviceScanner::kMaxProbedBlockSize; ++size) {
        if (engine::core::isSupportedBlockSize(size) &&
            snd_pcm_hw_params_test_period_size(pcm, params, static_cast<snd_pcm_uframes_t>(size), 0) >= 0) {
            probe.blockSizes.push_back(size);
        }
    }
    return probe;
}

// The capture list, the playback list, or what both have when both have something.
std::vector<int> combine(std::vector<int> const& capture, std::vector<int> const& playback)
{
    // An empty list puts no limit on the other direction. With both filled, {44100, 48000} and
    // {48000, 96000} give {48000}, and lists with nothing in common give an empty result. Both
    // inputs must be sorted ascending.
    if (capture.empty()) {
        return playback;
    }
    if (playback.empty()) {
        return capture;
    }
    std::vector<int> both;
    std::set_intersection(capture.begin(), capture.end(), playback.begin(), playback.end(), std::back_inserter(both));
    return both;
}

} // namespace

String AlsaDeviceScanner::pcmOpenErrorMessage(String const& alsaName, int error)
{
    StringBuilder message;
    message.append("ALSA: error: snd_pcm_open(\"").append(alsaName).append("\"): ").append(snd_strerror(error));
    return String(message);
}

void AlsaDeviceScanner::openAlsaPcm(snd_pcm_t*& pcm, String const& alsaName, snd_pcm_stream_t stream)
{
    // The handle passed in must be null or open, since any other value would be closed here.
    if (pcm != nullptr) {
        snd_pcm_close(pcm);
        pcm = nullptr;
    }
    std::string name = alsaName.getStdString();
    int err = snd_pcm_open(&pcm, name.c_str(), stream, 0);
    // The second result replaces the first, so an exception carries the error of the last attempt.
    if (err == -EBUSY) {
        err = snd_pcm_open(&pcm, name.c_str(), stream, kOpenModeRetryWhenBusy);
    }
    if (err < 0) {
        // Left null so that the caller's cleanup does not close a PCM that never opened.
        pcm = nullptr;
        throw base::core::IOException(pcmOpenErrorMessage(alsaName, err));
    }
}

void AlsaDeviceScanner::forEachAlsaPcmDevice(PcmDeviceCallback const& callback)
{
    AlsaCardSource& source = AlsaCardSource::get();
    std::map<std::string, int> cardNameCounts;
    int card = -1;
    while (source.nextCard(card) >= 0 && card >= 0) {
        std::string controlName = "hw:" + std::to_string(card);
        void* control = nullptr;
        int err = source.openControl(controlName, control);
        if (err < 0) {
            logAlsaCallError("snd_ctl_open()", err);
            continue;
        }
        AlsaCardSource::CardInfo cardInfo;
        if ((err = source.getCardInfo(control, cardInfo)) < 0) {
            logAlsaCallError("snd_ctl_card_info()", err);
            source.closeControl(control);
            continue;
        }
        // Counted only after the card info was read, so a card that cannot be queried uses up no
        // number.
        int cardNumber = countName(cardNameCounts, cardInfo.name);
        // Starts empty for each card, so equal PCM names are numbered within their card only.
        std::map<std::string, int> pcmNameCounts;
        bool goOn = true;
        int device = -1;
        while (goOn && source.nextPcmDevice(control, device) >= 0 && device >= 0) {
            AlsaCardSource::PcmInfo pcmInfo;
            if ((err = source.getPlaybackPcmInfo(control, device, pcmInfo)) < 0) {
                logAlsaCallError("snd_ctl_pcm_info()", err);
                continue;
            }
            int pcmNumber = countName(pcmNameCounts, pcmInfo.name);

            StringBuilder alsaName;
            alsaName.append("hw:").append(card).append(",").append(device);

            StringBuilder displayName;
            displayName.append(cardInfo.name);
            // Two cards "X" that each have a PCM "Y" become "X / Y" and "X [2] / Y".
            if (cardNumber > 1) {
                displayName.append(" [").append(cardNumber).append("]");
            }
            if (!pcmInfo.name.empty()) {
                displayName.append(" / ").append(pcmInfo.name);
            } else if (!pcmInfo.subdeviceName.empty()) {
                displayName.append(" / ").append(pcmInfo.subdeviceName);
            }
            if (pcmNumber > 1) {
                displayName.append(" [").append(pcmNumber).append("]");
            }

            // The card index is left out of the id because ALSA can hand out indexes differently
            // after a restart or replug. Cards of the same name differ by their running number,
            // which depends on the order of enumeration.
            StringBuilder id;
            id.append(cardInfo.name).append(";").append(pcmInfo.name).append(";").append(cardInfo.components);
            id.append(";").append(cardInfo.driver).append(";").append(cardNumber).append(";").append(device);

            goOn = callback(String(displayName), String(id), String(alsaName));
        }
        // Closed before the early return, so a callback that ends the enumeration leaks no control
        // handle.
        source.closeControl(control);
        if (!goOn) {
            return;
        }
    }
}

bool AlsaDeviceScanner::probeDevice(AlsaDeviceInfos& infos, String const& displayName, String const& id,
                                    String const& alsaName)
{
    logAlsaInfo(String(StringBuilder().append("scanning: ").append(alsaName)));
    SmartPtr<AlsaDeviceInfo> info(new AlsaDeviceInfo(displayName.trim(), id, alsaName));

    StreamProbe probes[2];
    // Index 0 is capture and 1 is playback, as in `probes`; each row points at the channel field
    // its probe fills in.
    struct Direction {
        snd_pcm_stream_t stream;
        std::int32_t* channels;
        char const* failure;
    } const directions[2] = {
        {SND_PCM_STREAM_CAPTURE, &info->mInputChannels, "Error scanning ALSA input device metadata for device "},
        {SND_PCM_STREAM_PLAYBACK, &info->mOutputChannels, "Error scanning ALSA output device metadata for device "},
    };
    for (int d = 0; d < 2; ++d) {
        try {
            probes[d] = probeStream(alsaName, directions[d].stream, *directions[d].channels);
        } catch (base::core::Exception const& e) {
            // The probe may have stored a channel count before it threw; without the reset the
            // failed direction would still look usable.
            probes[d] = StreamProbe();
            *directions[d].channels = 0;
            logAlsaError(String(StringBuilder().append(directions[d].failure).append(alsaName).append(": ").append(e.getMessage())));
        }
    }

    for (int rate : combine(probes[0].rates, probes[1].rates)) {
        info->mSampleRates.push_back(rate);
    }
    std::vector<int> blockSizes = combine(probes[0].blockSizes, probes[1].blockSizes);
    // Also reached when both directions failed or share no size, for example 64 only against 128
    // only; the record then offers 256 alone.
    if (blockSizes.empty()) {
        logAlsaError(String("Could not find any supported block sizes for ALSA device"));
        info->mBlockSizes = {256};
        info->mDefaultBlockSize = 256;
    } else {
        info->mBlockSizes.assign(blockSizes.begin(), blockSizes.end());
        auto large = std::find_if(blockSizes.begin(), blockSizes.end(), [](int size) { return size >= 256; });
        // The smallest size from 256 up: {64, 128, 512} gives 512, while {64, 128} gives -1.
        info->mDefaultBlockSize = large == blockSizes.end() ? -1 : *large;
    }
    // Added even with no channels in either direction; AlsaIoDevice::open refuses such a device
    // later.
    infos.add(info);
    return true;
}

} // namespace qel::preferences
