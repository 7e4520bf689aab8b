/*
 * Publishes the ALSA PCM devices of this machine to an AudioHostApi model. A scan collects them
 * into a device list, publishing copies that list into the model, and I/O devices are created with
 * a pointer back to this object. Initialising enters the object in a process-wide list, starts the
 * device monitor, then scans and publishes; destruction takes it out again and moves or stops the
 * monitor if needed. The list is changed under one lock, together with the monitor calls that
 * depend on it. A scan alone leaves the model as it was, so publishing has to follow it.
 */
#include "Pcmlink.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "AlsaDeviceMonitorThread.h"
#include "AlsaDeviceScanner.h"
#include "AlsaIoDevice.h"
#include "AlsaLog.h"
#include "base/core/ImmutableArrayData.h"
#include "base/core/LockGuard.h"
#include "base/core/Mutex.h"
#include "base/core/StringBuilder.h"
#include "engine/AlsaLibInit.h"
#include "qel/preferences/AudioHostApi.h"

namespace qel::preferences {

using base::core::ImmutableArrayData;
using base::core::LockGuard;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

// The initialised plug-in objects, oldest first: the device monitor notifies the model of
// the first, and stops when none is left.
base::core::Mutex& livePluginsLock()
{
    static base::core::Mutex lock;
    return lock;
}

std::vector<Pcmlink*>& livePlugins()
{
    static std::vector<Pcmlink*> plugins;
    return plugins;
}

} // namespace

Pcmlink::Pcmlink() = default;

Pcmlink::~Pcmlink()
{
    // An object that was never initialised is not in the list and started no monitor, so it must
    // leave both alone.
    if (!mInitialized) {
        return;
    }
    AudioHostApi* successor = nullptr;
    bool wasTarget = false;
    {
        LockGuard guard(livePluginsLock());
        auto& plugins = livePlugins();
        plugins.erase(std::remove(plugins.begin(), plugins.end(), this), plugins.end());
        if (!plugins.empty()) {
            successor = plugins.front()->getAudioHostApi();
        }
        auto monitor = AlsaDeviceMonitorThread::getForProcess();
        wasTarget = monitor && monitor->getTarget().get() == getAudioHostApi();
        // With A and B live and A's model as target, destroying B changes nothing, while
        // destroying A retargets to B's model. Destroying the last one passes null.
        if (plugins.empty() || wasTarget) {
            AlsaDeviceMonitorThread::retargetForProcess(plugins.empty() ? nullptr : successor);
        }
    }
}

void Pcmlink::doDeleteObject()
{
    // Pairs with the new in createAudioHostApiPlugin, so the library that allocated the object
    // also frees it. The pointer is dead afterwards.
    delete this;
}

void Pcmlink::initialize()
{
    // A repeated call only scans and publishes again; the flag keeps the object from entering the
    // list twice.
    if (!mInitialized) {
        mInitialized = true;
        LockGuard guard(livePluginsLock());
        livePlugins().push_back(this);
        AlsaDeviceMonitorThread::startForProcess(getAudioHostApi());
    }
    scanForDevices();
    publishDevices();
}

void Pcmlink::deviceSettingsApplied()
{
}

void Pcmlink::scanForDevices()
{
    // Before every scan: after a hot-plug event alsa-lib must see the cards as they are now.
    AlsaLibInit();
    // The scan fills a fresh list, and mDevices is replaced only once it is through, so an
    // exception on the way leaves the previous list in place.
    SmartPtr<AlsaDeviceInfos> devices(new AlsaDeviceInfos());
    AlsaDeviceScanner::forEachAlsaPcmDevice([&devices](String const& displayName, String const& id, String const& alsaName) {
        return AlsaDeviceScanner::probeDevice(*devices, displayName, id, alsaName);
    });
    mDevices = devices;
}

void Pcmlink::publishDevices()
{
    AudioHostApi* api = getAudioHostApi();
    api->beginDeviceList();
    api->setHostApiNames(String("Alsa"), String("Alsa"));
    if (mDevices) {
        for (auto const& info : mDevices->getInfos()) {
            api->addDevice(info->mDisplayName, info->mId, String("Device"), 0);
            for (int direction = 0; direction < 2; ++direction) {
                api->beginChannels(direction);
                std::int32_t count = direction == 0 ? info->mInputChannels : info->mOutputChannels;
                for (std::int32_t channel = 0; channel < count; ++channel) {
                    // Names count from 1 and ids from 0: the first channel of device X is named
                    // "1" and has the id "X/0".
                    api->addChannel(String::fromInt(channel + 1),
                                    String(StringBuilder().append(info->mId).append("/").append(channel)), 1);
                }
            }
            if (info->mSampleRates.empty()) {
                api->setSampleRates(nullptr, 0);
            } else {
                auto rates = ImmutableArrayData<double>::create(info->mSampleRates);
                // The rate passed beside the list is its middle entry, the upper one for an even
                // count: index 2 for four or five rates. The empty case is handled above because
                // index 0 would not exist.
                api->setSampleRates(rates.get(), info->mSampleRates[info->mSampleRates.size() / 2]);
            }
            auto sizes = ImmutableArrayData<std::int32_t>::create(info->mBlockSizes);
            api->setBlockSizes(info->mDefaultBlockSize, sizes.get());
        }
    }
    api->endDeviceList();
}

String Pcmlink::getDeviceDisplayName(String const& deviceId)
{
    // Before the first scan, or for an id the list lacks, the result is an empty string.
    if (mDevices) {
        if (auto info = mDevices->findById(deviceId)) {
            return info->mDisplayName;
        }
    }
    return String();
}

SmartPtr<engine::IoDevice> Pcmlink::createIoDevice(qel::engine_configuration::EngineAudioDeviceSettings* settings)
{
    SmartPtr<engine::IoDevice> device(new AlsaIoDevice(this, settings));
    logAlsaError(String("Alsa Io Device created"));
    return device;
}

void Pcmlink::crash()
{
    // The engine's crash test wants a real fault it can observe, not an orderly abort.
    logAlsaError(String("Trying to crash"));
    volatile int* nowhere = nullptr;
    *nowhere = 0;
}

SmartPtr<AlsaDeviceInfos> Pcmlink::getDevices() const
{
    return mDevices;
}

} // namespace qel::preferences

extern "C" __attribute__((visibility("default"))) qel::preferences::AudioHostApiPlugin* createAudioHostApiPlugin()
{
    return new qel::preferences::Pcmlink();
}
