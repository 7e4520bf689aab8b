/*
 * Takes a test from a fake card to an open device. scan() writes the profiles and creates the
 * plugin, createDevice() asks that plugin for a device, and openDevice() opens the one in mDevice.
 * The test stores createDevice()'s result in mDevice itself; openDevice() and TearDown() look only
 * there.
 */
#pragma once

#include "PcmlinkFixture.h"
#include "base/core/Exception.h"
#include "engine/IoDevice.h"
#include "qel/engine_configuration/EngineAudioDeviceSettings.h"

// One card with one PCM device ("hw:0,0") whose streams follow the given profiles.
class DeviceFixture : public PcmlinkFixture {
protected:
    static constexpr char const* kDeviceId = "Card;Pcm;X;Drv;0;0";

    void TearDown() override
    {
        // Runs after a failed assertion too, so the device is closed and released before the base
        // fixture's teardown.
        if (mDevice) {
            mDevice->close();
            mDevice = nullptr;
        }
        PcmlinkFixture::TearDown();
    }

    void scan(std::vector<std::string> const& profiles, std::string const& components = "X")
    {
        // Must match the card table below: components "X" gives "Card;Pcm;X;Drv;0;0".
        mDeviceId = "Card;Pcm;" + components + ";Drv;0;0";
        testsetup::writeProfiles(profiles);
        useCards({{0, "Card", "Drv", components, {{0, "Pcm", ""}}}});
        mPlugin = createPlugin();
        mPlugin->scanForDevices();
    }

    base::core::SmartPtr<engine::IoDevice> createDevice(int sampleRate, int blockSize, char const* id = nullptr)
    {
        // Null means the device of the last scan().
        if (id == nullptr) {
            id = mDeviceId.c_str();
        }
        base::core::SmartPtr<qel::engine_configuration::EngineAudioDeviceSettings> settings(
            new qel::engine_configuration::EngineAudioDeviceSettings(base::core::String(id), base::core::String("Test device"),
                                                                     sampleRate, blockSize));
        return mPlugin->createIoDevice(settings.get());
    }

    // Opens the device and returns the log; an exception's message lands in `error`.
    std::string openDevice(std::string* error = nullptr)
    {
        return captureLog([&] {
            try {
                // Caught inside the lambda, so the log is returned even when open() throws.
                mDevice->open();
            } catch (base::core::Exception const& e) {
                // On success `error` stays untouched.
                if (error == nullptr) {
                    ADD_FAILURE() << "open failed: " << e.getMessage().getStdString();
                } else {
                    *error = e.getMessage().getStdString();
                }
            }
        });
    }

    // Channel 1 of the default device is "Card;Pcm;X;Drv;0;0/1".
    std::string channelId(int channel) const { return mDeviceId + "/" + std::to_string(channel); }

    std::string mDeviceId = kDeviceId;
    base::core::SmartPtr<engine::IoDevice> mDevice;
};
