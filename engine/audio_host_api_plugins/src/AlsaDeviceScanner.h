#pragma once

#include <alsa/asoundlib.h>

#include <functional>

#include "AlsaDeviceInfos.h"
#include "base/core/String.h"

namespace qel::preferences {

// Enumerates the ALSA PCM devices and probes what they support. Runs on whatever thread
// scans; slow (every device is opened in both directions).
class AlsaDeviceScanner {
public:
    // Receives (display name, id, ALSA name); returning false ends the enumeration.
    using PcmDeviceCallback =
        std::function<bool(base::core::String const&, base::core::String const&, base::core::String const&)>;

    static void forEachAlsaPcmDevice(PcmDeviceCallback const& callback);

    // Probes one device and appends what it found to `infos`; always returns true.
    static bool probeDevice(AlsaDeviceInfos& infos, base::core::String const& displayName, base::core::String const& id,
                            base::core::String const& alsaName);

    // Opens `alsaName`, closing `pcm` first when it is open; a busy device is tried once
    // more with open mode 256. Throws base::core::IOException.
    static void openAlsaPcm(snd_pcm_t*& pcm, base::core::String const& alsaName, snd_pcm_stream_t stream);

    // "ALSA: error: snd_pcm_open("<name>"): <error text>".
    static base::core::String pcmOpenErrorMessage(base::core::String const& alsaName, int error);

    static constexpr int kProbedRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
    static constexpr int kMinProbedBlockSize = 32;
    static constexpr int kMaxProbedBlockSize = 2048;
    static constexpr unsigned kMaxChannels = 1024;
};

} // namespace qel::preferences
