/*
 * Runs one ALSA device for the engine: it configures a capture and a playback PCM, owns the audio
 * thread and converts samples between the engine's float buffers and the device format. open looks
 * up the device record, builds the channel routing, configures each direction and prepares staging
 * buffers; start then creates the thread. readInput and writeOutput both end in transfer, which
 * works on the mapped ring or on the staging buffers, depending on the access mode chosen in
 * configurePcm. Most state is kept per direction, indexed by kInput and kOutput. The thread has to
 * be joined before PCMs or buffers go away, so open, start, close and the destructor begin with
 * stop.
 */
#include "AlsaIoDevice.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "AlsaCardSource.h"
#include "AlsaDeviceScanner.h"
#include "AlsaLog.h"
#include "AlsaThread.h"
#include "Pcmlink.h"
#include "base/core/IOException.h"
#include "base/core/LockGuard.h"
#include "base/core/StringBuilder.h"
#include "engine/Converters.h"
#include "qel/preferences/AudioHostApi.h"
#include "zuvela/core/ObjectManager.h"

namespace qel::preferences {

using base::core::IOException;
using base::core::LockGuard;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

constexpr std::int64_t kDefaultBlockSize = 256;
constexpr std::int64_t kMaxNearestBlockSize = 2048;
constexpr int kChannelsPerTransferChunk = 8;
// Tried in this order when the settings name no rate; the first one the device accepts wins.
constexpr int kConfigurationRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
// In order of preference. The mapped modes come first because transfer can then convert straight
// into the ring, without a staging buffer.
constexpr snd_pcm_access_t kAccessPreference[] = {SND_PCM_ACCESS_MMAP_INTERLEAVED, SND_PCM_ACCESS_MMAP_NONINTERLEAVED,
                                                  SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_RW_NONINTERLEAVED};
// In order of preference, from float through 32 and packed 24 down to 16 bits. Each entry needs
// its pair in convertersFor; a format without one would be configured, but transfer would deliver
// zeros for input and write no output.
constexpr snd_pcm_format_t kFormatPreference[] = {
    SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S32_LE,  SND_PCM_FORMAT_U32_LE,  SND_PCM_FORMAT_S32_BE, SND_PCM_FORMAT_U32_BE,
    SND_PCM_FORMAT_S24_3LE,  SND_PCM_FORMAT_U24_3LE, SND_PCM_FORMAT_S24_3BE, SND_PCM_FORMAT_U24_3BE, SND_PCM_FORMAT_S16_LE,
    SND_PCM_FORMAT_U16_LE,   SND_PCM_FORMAT_S16_BE,  SND_PCM_FORMAT_U16_BE};

// The USB identifier (components text) of the maker's own audio interface.
constexpr char kOwnInterfaceComponents[] = "USB2b5a:0a01";

// Also false for -1, the value before a mode is chosen. This test decides whether a direction uses
// the mapped ring or a staging buffer.
bool isMmapAccess(int access)
{
    return access == SND_PCM_ACCESS_MMAP_INTERLEAVED || access == SND_PCM_ACCESS_MMAP_NONINTERLEAVED;
}

struct Converters {
    engine::ToIoConverter toIo = nullptr;
    engine::FromIoConverter fromIo = nullptr;
};

// Both pointers are set together or both stay null, which is why transfer tests only one of them.
Converters convertersFor(int format)
{
    switch (format) {
    case SND_PCM_FORMAT_S16_LE: return {engine::convertInt16LEToIo, engine::convertIoToInt16LE};
    case SND_PCM_FORMAT_S16_BE: return {engine::convertInt16BEToIo, engine::convertIoToInt16BE};
    case SND_PCM_FORMAT_U16_LE: return {engine::convertUInt16LEToIo, engine::convertIoToUInt16LE};
    case SND_PCM_FORMAT_U16_BE: return {engine::convertUInt16BEToIo, engine::convertIoToUInt16BE};
    case SND_PCM_FORMAT_S32_LE: return {engine::convertInt32LEToIo, engine::convertIoToInt32LE};
    case SND_PCM_FORMAT_S32_BE: return {engine::convertInt32BEToIo, engine::convertIoToInt32BE};
    case SND_PCM_FORMAT_U32_LE: return {engine::convertUInt32LEToIo, engine::convertIoToUInt32LE};
    case SND_PCM_FORMAT_U32_BE: return {engine::convertUInt32BEToIo, engine::convertIoToUInt32BE};
    case SND_PCM_FORMAT_FLOAT_LE: return {engine::convertFloat32LEToIo, engine::convertIoToFloat32LE};
    case SND_PCM_FORMAT_S24_3LE: return {engine::convertInt24LEToIo, engine::convertIoToInt24LE};
    case SND_PCM_FORMAT_S24_3BE: return {engine::convertInt24BEToIo, engine::convertIoToInt24BE};
    case SND_PCM_FORMAT_U24_3LE: return {engine::convertUInt24LEToIo, engine::convertIoToUInt24LE};
    case SND_PCM_FORMAT_U24_3BE: return {engine::convertUInt24BEToIo, engine::convertIoToUInt24BE};
    default: return {};
    }
}

// "   `-> <label><value>"
template <class Value>
String configurationLine(char const* label, Value value)
{
    StringBuilder line;
    line.append("   `-> ").append(label).append(value);
    return String(line);
}

// Writes an alsa-lib dump to standard error between two marker log lines.
template <class Dump>
void dumpToStandardError(char const* title, Dump const& dump)
{
    logAlsaError(String(title));
    snd_output_t* output = nullptr;
    // The 0 keeps snd_output_close from closing stderr itself.
    if (snd_output_stdio_attach(&output, stderr, 0) >= 0) {
        dump(output);
        snd_output_close(output);
    }
    logAlsaError(String("============================"));
}

} // namespace

// Copies the settings and allocates the parameter structures, but opens no device; a block size of
// 0 in the settings becomes 256.
AlsaIoDevice::AlsaIoDevice(Pcmlink* plugin, qel::engine_configuration::EngineAudioDeviceSettings* settings)
    : mPlugin(plugin),
      mSettings(settings),
      mId(settings->getDeviceId()),
      mName(settings->getName()),
      mSampleRate(settings->getSampleRate()),
      mBlockSize(settings->getBlockSize() == 0 ? kDefaultBlockSize : settings->getBlockSize())
{
    // With a block size of 256 this asks for 1024 frames of input buffer and 512 of output. open
    // replaces these wishes with what the device granted.
    mPeriods[kInput] = 4;
    mPeriods[kOutput] = 2;
    mBufferSizes[kInput] = 4 * mBlockSize;
    mBufferSizes[kOutput] = 2 * mBlockSize;
    for (int direction = 0; direction < 2; ++direction) {
        mAccess[direction] = -1;
        mFormat[direction] = SND_PCM_FORMAT_FLOAT_LE;
        // Allocated once and reused by each open; the destructor frees them.
        snd_pcm_hw_params_malloc(&mHwParams[direction]);
        snd_pcm_sw_params_malloc(&mSwParams[direction]);
    }
}

AlsaIoDevice::~AlsaIoDevice()
{
    // The thread goes first because it works on the PCMs and staging buffers released next.
    stop();
    closePcms();
    releaseStagingBuffers();
    logAlsaError(String("Alsa Io Device destroyed"));
    mHardwareControls = nullptr;
    mDeviceInfo = nullptr;
    mSettings = nullptr;
    for (int direction = 0; direction < 2; ++direction) {
        snd_pcm_hw_params_free(mHwParams[direction]);
        snd_pcm_sw_params_free(mSwParams[direction]);
    }
}

void AlsaIoDevice::closePcms()
{
    // Taken by reference so that the slot itself becomes null and a second call finds nothing to
    // close. No audio thread may be running on the handles.
    for (auto& pcm : mPcm) {
        if (pcm != nullptr) {
            snd_pcm_close(pcm);
            pcm = nullptr;
        }
    }
}

void AlsaIoDevice::releaseStagingBuffers()
{
    for (int direction = 0; direction < 2; ++direction) {
        // clear alone would keep the capacity. The channel pointers refer into the staging memory,
        // so they are dropped along with it.
        mStaging[direction].clear();
        mStaging[direction].shrink_to_fit();
        mChannelPointers[direction].clear();
    }
}

void AlsaIoDevice::open()
{
    // Reopening closes the PCMs a running audio thread is blocked in or about to use.
    stop();
    SmartPtr<AlsaDeviceInfos> devices = mPlugin->getDevices();
    // Looked up by id rather than by ALSA name, since the card index inside the name may have
    // changed; the name to open is taken from the record found.
    SmartPtr<AlsaDeviceInfo> info = devices ? devices->findById(mId) : nullptr;
    if (!info) {
        throw IOException(String(StringBuilder().append("Could not find hardware device for: ").append(mId)));
    }
    mDeviceInfo = info;
    // Set before the routing is built, because updateChannelRouting drops channel numbers that are
    // not below these counts.
    mChannels[kInput] = info->mInputChannels;
    mChannels[kOutput] = info->mOutputChannels;
    {
        LockGuard guard(mLock);
        updateChannelRouting(kOutput);
        updateChannelRouting(kInput);
        mRoutingValid.store(true);
    }

    try {
        // Either direction may be absent, but not both. Input is configured first, so the rate and
        // block size it settles on become the request for output.
        if (mChannels[kInput] > 0) {
            logAlsaError(String(" -- Configuring input PCM"));
            configurePcm(mPcm[kInput], info->mAlsaName, SND_PCM_STREAM_CAPTURE, mHwParams[kInput], mSwParams[kInput],
                         mChannels[kInput], mAccess[kInput], mFormat[kInput], mPeriods[kInput], mBufferSizes[kInput]);
        } else if (mChannels[kOutput] == 0) {
            throw IOException(String("Device has no output and no input configured."));
        } else {
            logAlsaError(String(" -- No input PCM"));
        }
        if (mChannels[kOutput] > 0) {
            logAlsaError(String(" -- Configuring output PCM"));
            configurePcm(mPcm[kOutput], info->mAlsaName, SND_PCM_STREAM_PLAYBACK, mHwParams[kOutput],
                         mSwParams[kOutput], mChannels[kOutput], mAccess[kOutput], mFormat[kOutput], mPeriods[kOutput],
                         mBufferSizes[kOutput]);
        } else {
            logAlsaError(String(" -- No output PCM"));
        }

        // Reads back what ALSA installed, as rate, period and buffer requests may have been
        // adjusted.
        snd_pcm_uframes_t periodSizes[2] = {0, 0};
        for (int direction : {kInput, kOutput}) {
            if (mPcm[direction] == nullptr) {
                continue;
            }
            snd_pcm_uframes_t bufferSize = 0;
            int err = snd_pcm_get_params(mPcm[direction], &bufferSize, &periodSizes[direction]);
            if (err < 0) {
                throwAlsaError("snd_pcm_get_params", err);
            }
            mBufferSizes[direction] = static_cast<std::int64_t>(bufferSize);
            // The last open direction sets this value; the comparison after the loop makes sure
            // that the other one agrees.
            mBlockSize = static_cast<std::int64_t>(periodSizes[direction]);
            unsigned periods = 0;
            int subDirection = 0;
            if ((err = snd_pcm_hw_params_get_periods(mHwParams[direction], &periods, &subDirection)) < 0) {
                throwAlsaError("snd_pcm_hw_params_get_periods", err);
            }
            mPeriods[direction] = periods == 0 ? 2 : static_cast<std::int32_t>(periods);
        }
        // Both directions share one block size, so 256 frames on one side and 512 on the other
        // cannot be served and open fails.
        if (mPcm[kInput] != nullptr && mPcm[kOutput] != nullptr && periodSizes[kInput] != periodSizes[kOutput]) {
            throw IOException(String(StringBuilder()
                                         .append("Different values for period_size in input and output: ")
                                         .append(static_cast<unsigned long>(periodSizes[kInput]))
                                         .append(" != ")
                                         .append(static_cast<unsigned long>(periodSizes[kOutput]))));
        }
        logAlsaError(String(StringBuilder()
                                .append(" -> current period size: ")
                                .append(static_cast<long long>(mBlockSize))
                                .append("\n -> current input buffer size: ")
                                .append(static_cast<long long>(mBufferSizes[kInput]))
                                .append("\n -> current output buffer size: ")
                                .append(static_cast<long long>(mBufferSizes[kOutput]))));

        for (int direction = 0; direction < 2; ++direction) {
            // The width is in bits: 24 for the packed S24_3LE gives 3 bytes, 32 for FLOAT_LE gives
            // 4.
            mBytesPerSample[direction] = snd_pcm_format_physical_width(static_cast<snd_pcm_format_t>(mFormat[direction])) / 8;
            mNeedsStart[direction] = true;
            mOpenBlockSizes[direction] = mBlockSize;
        }

        if (isOwnAudioInterface(info->mAlsaName)) {
            SmartPtr<engine::hardware_integration::HardwareControlsDriver> controls(
                new engine::hardware_integration::HardwareControlsDriver(mPlugin->getAudioHostApi(), info->mAlsaName));
            mHardwareControls = controls;
            mHardwareControls->open();
        }

        releaseStagingBuffers();
        for (int direction = 0; direction < 2; ++direction) {
            // Mapped streams are read and written in the ring itself and need no staging memory.
            if (mChannels[direction] == 0 || isMmapAccess(mAccess[direction])) {
                continue;
            }
            // One period for all channels: 2 channels of 256 frames at 3 bytes per sample take
            // 1536 bytes.
            std::size_t samples = static_cast<std::size_t>(mChannels[direction]) * static_cast<std::size_t>(mBlockSize);
            mStaging[direction].assign(samples * static_cast<std::size_t>(mBytesPerSample[direction]), 0);
            // Zero bytes are not silence in the unsigned formats, whose middle level is half of
            // full scale, so ALSA fills in the proper pattern.
            snd_pcm_format_set_silence(static_cast<snd_pcm_format_t>(mFormat[direction]), mStaging[direction].data(),
                                       static_cast<unsigned>(samples));
            if (mAccess[direction] == SND_PCM_ACCESS_RW_NONINTERLEAVED) {
                // Each channel owns one unbroken region: with 256 frames of 4 bytes, channel 1
                // starts at byte 1024. transfer computes the same layout. The pointers stay valid
                // because the staging buffer is not resized until it is released.
                std::size_t region = static_cast<std::size_t>(mBlockSize) * static_cast<std::size_t>(mBytesPerSample[direction]);
                for (std::int32_t channel = 0; channel < mChannels[direction]; ++channel) {
                    mChannelPointers[direction].push_back(mStaging[direction].data() + region * static_cast<std::size_t>(channel));
                }
            }
        }
        logAlsaInfo(String("open device succeed"));
    } catch (IOException const&) {
        // One direction may already be open when the other fails, so both are closed before the
        // error goes on to the caller.
        closePcms();
        throw;
    }
}

// Opens and configures one direction. Each accepted setting narrows `hwParams`, so later tests see
// only what still fits the earlier choices, and reordering the steps can change the outcome.
// `access`, `format` and `bufferSize` return the result; `periods` is only a request. mSampleRate
// and mBlockSize may change too and then bind the direction configured next.
void AlsaIoDevice::configurePcm(snd_pcm_t*& pcm, String const& alsaName, snd_pcm_stream_t stream,
                                snd_pcm_hw_params_t* hwParams, snd_pcm_sw_params_t* swParams, int channels, int& access,
                                int& format, int& periods, std::int64_t& bufferSize)
{
    if (pcm != nullptr) {
        snd_pcm_close(pcm);
        pcm = nullptr;
    }
    std::string name = alsaName.getStdString();
    int err = snd_pcm_open(&pcm, name.c_str(), stream, 0);
    if (err < 0) {
        // Null tells closePcms that there is nothing to close here.
        pcm = nullptr;
        throw IOException(AlsaDeviceScanner::pcmOpenErrorMessage(alsaName, err));
    }
    if ((err = snd_pcm_hw_params_any(pcm, hwParams)) < 0) {
        throwAlsaError("snd_pcm_hw_params_any", err);
    }

    // A rate of 0 means no preference. The rate found for the first direction is stored in the
    // member, so the second must accept exactly that rate or fail.
    if (mSampleRate != 0) {
        logAlsaInfo(configurationLine("sample rate: ", mSampleRate));
        if ((err = snd_pcm_hw_params_set_rate(pcm, hwParams, static_cast<unsigned>(mSampleRate), 0)) < 0) {
            throwAlsaError("snd_pcm_hw_params_set_rate", err);
        }
    } else {
        for (int rate : kConfigurationRates) {
            err = snd_pcm_hw_params_set_rate(pcm, hwParams, static_cast<unsigned>(rate), 0);
            if (err >= 0) {
                mSampleRate = rate;
                break;
            }
        }
        // Holds the result of the last attempt; after a break it is not negative, so this throws
        // only when the whole list was refused.
        if (err < 0) {
            throwAlsaError("snd_pcm_hw_params_set_rate", err);
        }
        logAlsaInfo(configurationLine("sample rate: ", mSampleRate));
    }

    logAlsaInfo(configurationLine("channel count: ", channels));
    if ((err = snd_pcm_hw_params_set_channels(pcm, hwParams, static_cast<unsigned>(channels))) < 0) {
        throwAlsaError("snd_pcm_hw_params_set_channels", err);
    }

    access = -1;
    for (snd_pcm_access_t candidate : kAccessPreference) {
        // A test leaves `hwParams` unchanged; the choice is fixed only by the set call below.
        if (snd_pcm_hw_params_test_access(pcm, hwParams, candidate) == 0) {
            access = candidate;
            break;
        }
    }
    if (access < 0) {
        throw IOException(String("No supported access"));
    }
    logAlsaInfo(configurationLine("chosen pcm access: ", snd_pcm_access_name(static_cast<snd_pcm_access_t>(access))));
    if ((err = snd_pcm_hw_params_set_access(pcm, hwParams, static_cast<snd_pcm_access_t>(access))) < 0) {
        throwAlsaError("snd_pcm_hw_params_set_access_mode", err);
    }
    if (isMmapAccess(access)) {
        // Abort mode: a signal ends a blocking wait inside alsa-lib's own plug-ins too.
        snd_pcm_nonblock(pcm, 2);
    }

    // None of the listed formats is negative, so -1 can mark that nothing matched.
    format = -1;
    for (snd_pcm_format_t candidate : kFormatPreference) {
        if (snd_pcm_hw_params_test_format(pcm, hwParams, candidate) == 0) {
            format = candidate;
            break;
        }
    }
    if (format < 0) {
        throw IOException(String("No supported format"));
    }
    auto chosenFormat = static_cast<snd_pcm_format_t>(format);
    logAlsaError(String(StringBuilder()
                            .append("   `-> chosen pcm format: ")
                            .append(snd_pcm_format_name(chosenFormat))
                            .append(" (")
                            .append(snd_pcm_format_description(chosenFormat))
                            .append(")")));
    if ((err = snd_pcm_hw_params_set_format(pcm, hwParams, chosenFormat)) < 0) {
        throwAlsaError("snd_pcm_hw_params_set_format", err);
    }

    logAlsaError(configurationLine("requesting period size: ", static_cast<long long>(mBlockSize)));
    // An exact match is tried first; only a refusal leads to the search for the nearest size.
    if (snd_pcm_hw_params_set_period_size(pcm, hwParams, static_cast<snd_pcm_uframes_t>(mBlockSize), 0) < 0) {
        // The search leans upwards for sizes up to 1024 and downwards for larger ones, with the
        // opposite lean as second attempt.
        int firstDirection = mBlockSize <= 1024 ? 1 : -1;
        snd_pcm_uframes_t nearest = static_cast<snd_pcm_uframes_t>(mBlockSize);
        int direction = firstDirection;
        err = snd_pcm_hw_params_set_period_size_near(pcm, hwParams, &nearest, &direction);
        if (err < 0) {
            // The failed call takes both variables by pointer, so they are set afresh for the
            // second attempt.
            nearest = static_cast<snd_pcm_uframes_t>(mBlockSize);
            direction = -firstDirection;
            err = snd_pcm_hw_params_set_period_size_near(pcm, hwParams, &nearest, &direction);
        }
        if (err < 0) {
            throwAlsaError("snd_pcm_hw_params_set_period_size", err);
        }
        // A nearest size of 4096 would be refused here, while 2048 itself still passes.
        if (nearest > static_cast<snd_pcm_uframes_t>(kMaxNearestBlockSize)) {
            throw IOException(String(StringBuilder()
                                         .append("Failed to configure the audio interface with a block size less or equal to ")
                                         .append(static_cast<long long>(kMaxNearestBlockSize))));
        }
        // Stored in the member so that the other direction, when configured after this one, asks
        // for the size granted here.
        mBlockSize = static_cast<std::int64_t>(nearest);
    }
    logAlsaError(configurationLine("using period size: ", static_cast<long long>(mBlockSize)));

    logAlsaError(configurationLine("chosen periods count: ", periods));
    // The result is ignored because the count is a wish; open reads the real number back
    // afterwards.
    snd_pcm_hw_params_set_periods(pcm, hwParams, static_cast<unsigned>(periods), 0);

    logAlsaError(configurationLine("trying buffer size: ", static_cast<long long>(bufferSize)));
    // Computed afresh because the block size may just have changed: 4 periods of 512 give 2048
    // frames, whatever `bufferSize` held. The device may still move the value to one it supports.
    snd_pcm_uframes_t buffer = static_cast<snd_pcm_uframes_t>(periods) * static_cast<snd_pcm_uframes_t>(mBlockSize);
    snd_pcm_hw_params_set_buffer_size_near(pcm, hwParams, &buffer);
    bufferSize = static_cast<std::int64_t>(buffer);
    logAlsaError(configurationLine("using actual buffer size: ", static_cast<long long>(bufferSize)));

    // Installs the configuration gathered so far and prepares the PCM. The software parameters
    // below depend on it, so they have to come later.
    if ((err = snd_pcm_hw_params(pcm, hwParams)) < 0) {
        throwAlsaError("snd_pcm_hw_params", err);
    }
    dumpToStandardError("====== DUMP HW_PARAMS ======", [hwParams](snd_output_t* out) { snd_pcm_hw_params_dump(hwParams, out); });

    // The installed sizes count from here on; the period is also used for the wake-up level below.
    snd_pcm_uframes_t installedBuffer = 0;
    snd_pcm_uframes_t installedPeriod = 0;
    if ((err = snd_pcm_get_params(pcm, &installedBuffer, &installedPeriod)) < 0) {
        throwAlsaError("snd_pcm_get_params", err);
    }
    bufferSize = static_cast<std::int64_t>(installedBuffer);

    if ((err = snd_pcm_sw_params_current(pcm, swParams)) < 0) {
        throwAlsaError("snd_pcm_sw_params_current", err);
    }
    // A threshold of one frame lets playback start by itself with the first frame written.
    // Failures of the individual software settings are logged and setup goes on.
    if ((err = snd_pcm_sw_params_set_start_threshold(pcm, swParams, 1)) < 0) {
        logAlsaCallError("sw_params_set_start_threshold", err);
    }
    // The largest possible value keeps ALSA from stopping the stream by itself on an underrun or
    // overrun.
    if ((err = snd_pcm_sw_params_set_stop_threshold(pcm, swParams, ~snd_pcm_uframes_t(0))) < 0) {
        logAlsaCallError("sw_params_set_stop_threshold", err);
    }
    if ((err = snd_pcm_sw_params_set_silence_threshold(pcm, swParams, 0)) < 0) {
        logAlsaCallError("sw_params_set_silence_threshold", err);
    }
    // A waiting thread is woken only when a whole period can be moved, for example 256 frames, and
    // not for every few frames.
    if ((err = snd_pcm_sw_params_set_avail_min(pcm, swParams, installedPeriod)) < 0) {
        logAlsaCallError("sw_params_set_avail_min", err);
    }
    if (stream == SND_PCM_STREAM_PLAYBACK) {
        // Only playback asks for timestamps. If they cannot be enabled, mApproximateTiming records
        // that; a refused clock type is only logged.
        if ((err = snd_pcm_sw_params_set_tstamp_mode(pcm, swParams, SND_PCM_TSTAMP_ENABLE)) < 0) {
            logAlsaCallError("sw_params_set_tstamp_mode", err);
            mApproximateTiming.store(true);
        }
        if ((err = snd_pcm_sw_params_set_tstamp_type(pcm, swParams, SND_PCM_TSTAMP_TYPE_MONOTONIC)) < 0) {
            logAlsaCallError("sw_params_set_tstamp_type", err);
        }
    }
    dumpToStandardError("====== DUMP SW_PARAMS ======", [swParams](snd_output_t* out) { snd_pcm_sw_params_dump(swParams, out); });
    // The software settings reach the device only with this call, so the dump above shows the
    // requested values.
    if ((err = snd_pcm_sw_params(pcm, swParams)) < 0) {
        throwAlsaError("snd_pcm_sw_params", err);
    }
}

bool AlsaIoDevice::isOwnAudioInterface(String const& alsaName) const
{
    std::string name = alsaName.getStdString();
    // Cuts "hw:1,0" down to "hw:1", the name of the card's control; a name without a comma is kept
    // whole.
    std::string controlName = name.substr(0, name.find(','));
    AlsaCardSource& source = AlsaCardSource::get();
    void* control = nullptr;
    int err = source.openControl(controlName, control);
    if (err < 0) {
        logAlsaCallError("snd_ctl_open()", err);
        return false;
    }
    AlsaCardSource::CardInfo info;
    // The text is compared only if the query succeeded, and it has to match completely; a longer
    // components text does not count.
    bool own = source.getCardInfo(control, info) >= 0 && info.components == kOwnInterfaceComponents;
    source.closeControl(control);
    return own;
}

void AlsaIoDevice::close()
{
    // Joined first, because the thread may be waiting on the PCMs closed next. The staging buffers
    // stay until the next open or the destructor.
    stop();
    closePcms();
    mNeedsStart[kInput] = true;
    mNeedsStart[kOutput] = true;
}

void AlsaIoDevice::start()
{
    // Two threads must never drive one device.
    stop();
    // A stop aborts the PCMs, which leaves a kernel PCM non-blocking: a read or write that
    // has to wait would fail with EAGAIN, which recovery does not handle. Read/write
    // streams block again; mmap streams keep the abort mode that open gave them.
    for (int direction = 0; direction < 2; ++direction) {
        if (mPcm[direction] != nullptr && !isMmapAccess(mAccess[direction])) {
            int err = snd_pcm_nonblock(mPcm[direction], 0);
            if (err < 0) {
                logAlsaCallError("snd_pcm_nonblock", err);
            }
        }
    }
    // A new thread object is made for each start, as stop joins and drops the previous one. It
    // gets a pointer to this device, which therefore has to outlive it.
    mThread = SmartPtr<AlsaThread>(new AlsaThread(this));
    mThread->start();
}

void AlsaIoDevice::stop()
{
    // Without a thread there is nothing to do, so callers need not check first. The audio thread
    // itself must not call this, as it would wait for its own end.
    if (mThread) {
        // Released only once joined: the audio thread looks at it until it ends.
        mThread->stopAndJoin();
        mThread = nullptr;
    }
}

// Rebuilds one direction from the engine's connections as pairs of engine channel id and device
// channel number. Callers hold mLock. With this device's id before the slash, "<id>/3" gives
// device channel 3.
void AlsaIoDevice::updateChannelRouting(Direction direction)
{
    auto& routing = mRouting[direction];
    routing.clear();
    AudioHostApi* api = mPlugin->getAudioHostApi();
    if (api == nullptr) {
        // The list is already empty here, so without a model no channel is routed and input reads
        // as zeros.
        return;
    }
    auto const& connected = direction == kInput ? api->getConnectedInputs() : api->getConnectedOutputs();
    for (auto const& channel : connected) {
        // The last slash separates the number, since the id in front contains card and PCM names
        // that may have slashes of their own.
        unsigned slash = channel.channelId.lastIndexOf(base::core::Char('/'));
        if (slash == String::NOT_FOUND || channel.channelId.substring(0, slash) != mId) {
            continue;
        }
        std::string number = channel.channelId.substring(slash + 1).getStdString();
        char* end = nullptr;
        // strtol sets errno only on failure, so an old value would look like an overflow.
        errno = 0;
        long value = std::strtol(number.c_str(), &end, 10);
        // Refuses empty text, trailing characters as in "3x", overflow, negative numbers and
        // channels the device lacks; with 2 channels only 0 and 1 pass. transfer uses the number
        // as an index without checking it again.
        if (number.empty() || *end != 0 || errno != 0 || value < 0 || value >= mChannels[direction]) {
            continue;
        }
        routing.emplace_back(channel.engineChannelId, static_cast<std::int32_t>(value));
    }
}

void AlsaIoDevice::engineChannelConnectionsChanged()
{
    // A cleared flag means that a rebuild is already waiting, so several changes within one action
    // lead to a single one.
    if (getState() != kActive || !mRoutingValid.load()) {
        return;
    }
    mRoutingValid.store(false);
    // The reference held by the lambda keeps the device alive until the action ends.
    SmartPtr<AlsaIoDevice> self(this);
    zuvela::core::ObjectManager::get(mPlugin->getAudioHostApi()).runAtEndOfCurrentAction([self] {
        // The device may have left the active state in the meantime; a later open rebuilds the
        // routing anyway.
        if (self->getState() != kActive) {
            return;
        }
        LockGuard guard(self->mLock);
        self->updateChannelRouting(kOutput);
        self->updateChannelRouting(kInput);
        self->mRoutingValid.store(true);
    });
}

// Fills one buffer column per entry of `channelIds`; a column whose id has no route to this device
// is set to zero.
void AlsaIoDevice::readInput(engine::AudioBlockBuffer* buffer, std::int32_t const* channelIds, int idCount,
                             int frameCount, int frameOffset)
{
    transfer(kInput, buffer, channelIds, idCount, frameCount, frameOffset);
}

// A column without a route is skipped, and device channels that no column reaches keep what they
// held, so silence has to be written separately.
void AlsaIoDevice::writeOutput(engine::AudioBlockBuffer* buffer, std::int32_t const* channelIds, int idCount,
                               int frameCount, int frameOffset)
{
    transfer(kOutput, buffer, channelIds, idCount, frameCount, frameOffset);
}

// Converts samples for both directions. Column i of the buffer belongs to channelIds[i], which
// mRouting maps to a device channel. The device side is the mapped ring or the staging buffer; the
// function neither commits the mapping nor reads or writes the PCM itself.
void AlsaIoDevice::transfer(Direction direction, engine::AudioBlockBuffer* buffer, std::int32_t const* channelIds,
                            int idCount, int frameCount, int frameOffset)
{
    std::int32_t const channels = mChannels[direction];
    // The engine's frames must lie in the current period: the staging buffers and the
    // mapped ring hold no more, so frames past its end are not transferred.
    if (channels == 0 || frameCount <= 0 || frameOffset < 0 || frameOffset >= mBlockSize) {
        return;
    }
    // With a period of 256, an offset of 192 and 128 frames wanted, only 64 are transferred.
    frameCount = static_cast<int>(std::min<std::int64_t>(frameCount, mBlockSize - frameOffset));
    bool const input = direction == kInput;
    if (input) {
        // Input defines the buffer layout, so the stride is set before any sample is placed;
        // output keeps the stride it finds.
        buffer->stride = buffer->channelCount;
    }
    float* const samples = buffer->getSamples();
    int const stride = buffer->stride;
    int const bytesPerSample = mBytesPerSample[direction];
    Converters const converters = convertersFor(mFormat[direction]);
    // Input copies from the device to the rows and output the other way. `step` and `offset` count
    // device samples, not bytes.
    auto convert = [&](int column, float* rows, void* device, int step, int offset, int count) {
        if (input) {
            converters.toIo(rows, column, stride, device, step, offset, count);
        } else {
            converters.fromIo(rows, column, stride, device, step, offset, count);
        }
    };

    // The mapped areas, for the whole call.
    snd_pcm_channel_area_t const* areas = nullptr;
    snd_pcm_uframes_t ringOffset = 0;
    snd_pcm_uframes_t mapped = 0;
    bool const mmap = isMmapAccess(mAccess[direction]);
    if (mmap) {
        snd_pcm_t* pcm = mPcm[direction];
        if (pcm == nullptr) {
            throw IOException(String("ALSA PCM is closed"));
        }
        // The mapping starts at the beginning of the period, so it has to cover the skipped frames
        // too: offset 64 plus 64 frames asks for 128. ALSA lowers the number if fewer can be
        // mapped in one piece.
        mapped = static_cast<snd_pcm_uframes_t>(frameCount + frameOffset);
        int err = snd_pcm_mmap_begin(pcm, &areas, &ringOffset, &mapped);
        if (err < 0) {
            areas = nullptr;
            // While the thread is stopping, an error is expected and ignored. Otherwise recovery
            // is tried, and only its failure throws. In both remaining cases `areas` stays null,
            // so this call gives zeros for input and writes no output.
            if (mThread && !mThread->isStopping()) {
                err = snd_pcm_recover(pcm, err, 0);
                if (err < 0) {
                    throwAlsaError("snd_pcm_mmap_begin", err);
                }
            }
        }
    }

    // Short names for the arithmetic below: a is the frames wanted, b the first frame within the
    // period and e the frames mapped before the ring wraps.
    int const a = frameCount;
    int const b = frameOffset;
    int const e = static_cast<int>(mapped);
    // The routes are looked up in groups of eight, so a small table on the stack serves any number
    // of ids without allocating; 20 ids run as 8, 8 and 4.
    for (int first = 0; first < idCount; first += kChannelsPerTransferChunk) {
        int const count = std::min(kChannelsPerTransferChunk, idCount - first);
        struct {
            bool found;
            std::int32_t channel;
        } table[kChannelsPerTransferChunk];
        for (int i = 0; i < count; ++i) {
            table[i].found = false;
            // The first route with the id wins; later ones for the same engine channel are not
            // used.
            for (auto const& route : mRouting[direction]) {
                if (route.first == channelIds[first + i]) {
                    table[i] = {true, route.second};
                    break;
                }
            }
        }
        for (int i = 0; i < count; ++i) {
            int const column = first + i;
            // Input columns have to be cleared, or the engine would read whatever the buffer held
            // before. For output there is nothing to write.
            if (!table[i].found || (mmap && areas == nullptr) || converters.toIo == nullptr) {
                if (input) {
                    engine::fillFloatBuffer(samples + column, stride, 0.0f, a);
                }
                continue;
            }
            std::int32_t const c = table[i].channel;
            if (mmap) {
                snd_pcm_channel_area_t const& area = areas[c];
                // ALSA gives `first` and `step` in bits. For interleaved 16-bit stereo, channel 1
                // starts at bit 16, thus byte 2, and a step of 32 bits becomes 2 samples.
                auto* base = static_cast<std::uint8_t*>(area.addr) + area.first / 8;
                int const step = static_cast<int>(area.step / 8 / static_cast<unsigned>(bytesPerSample));
                int done = 0;
                // The part before the wrap. With a = 128, b = 64 and e = 100, 36 frames are
                // converted here.
                if (b < e) {
                    done = e - b;
                    convert(column, samples, base, step, static_cast<int>(ringOffset + static_cast<snd_pcm_uframes_t>(b)) * step, done);
                }
                if (done < a) {
                    // A short mapping is taken as the end of the ring, so the rest continues at
                    // its start: the other 92 frames of that example go to frame 0 onwards. With b
                    // = 192 and e = 100 everything lies behind the wrap, and conversion starts at
                    // frame 92.
                    int const start = b >= e ? b - e : 0;
                    convert(column, samples + static_cast<std::ptrdiff_t>(done) * stride, base, step, start * step, a - done);
                }
            } else {
                std::uint8_t* staging = mStaging[direction].data();
                if (mAccess[direction] == SND_PCM_ACCESS_RW_INTERLEAVED) {
                    // Samples of one frame lie side by side: with 2 channels, frame 10 of channel
                    // 1 is sample 21, and the next frame is 2 samples further.
                    convert(column, samples, staging, channels, b * channels + c, a);
                } else {
                    // Each channel has its own region of one block, as laid out in open, so its
                    // samples are adjacent and the step is 1.
                    convert(column, samples, staging + static_cast<std::size_t>(c) * static_cast<std::size_t>(mBlockSize) * static_cast<std::size_t>(bytesPerSample), 1, b, a);
                }
            }
        }
    }
}

// Replaces pending output by silence, first in the staging buffer and then in the ring. Errors are
// logged, not thrown, so callers go on whether or not it worked.
void AlsaIoDevice::silenceOutput()
{
    if (mChannels[kOutput] > 0 && !isMmapAccess(mAccess[kOutput]) && !mStaging[kOutput].empty()) {
        snd_pcm_format_set_silence(static_cast<snd_pcm_format_t>(mFormat[kOutput]), mStaging[kOutput].data(),
                                   static_cast<unsigned>(mChannels[kOutput] * mBlockSize));
    }
    snd_pcm_t* pcm = mPcm[kOutput];
    if (pcm == nullptr) {
        return;
    }
    // Called for its effect: it brings ALSA's view of the hardware position up to date, on which
    // the mapping below relies. The result is not needed.
    snd_pcm_avail(pcm);
    snd_pcm_channel_area_t const* areas = nullptr;
    snd_pcm_uframes_t offset = 0;
    // Asks for one period, but the mapping may grant less; the silencing and the commit therefore
    // use the value handed back.
    snd_pcm_uframes_t frames = static_cast<snd_pcm_uframes_t>(mBlockSize);
    int err = snd_pcm_mmap_begin(pcm, &areas, &offset, &frames);
    if (err < 0) {
        logAlsaError(alsaErrorMessage("error: snd_pcm_mmap_begin", err));
        return;
    }
    snd_pcm_areas_silence(areas, offset, static_cast<unsigned>(mChannels[kOutput]), frames,
                          static_cast<snd_pcm_format_t>(mFormat[kOutput]));
    // Passes the silent frames on to the device; offset and count have to be the ones the mapping
    // returned.
    snd_pcm_sframes_t committed = snd_pcm_mmap_commit(pcm, offset, frames);
    if (committed < 0) {
        logAlsaError(alsaErrorMessage("error: snd_pcm_mmap_commit", static_cast<int>(committed)));
    }
}

} // namespace qel::preferences
