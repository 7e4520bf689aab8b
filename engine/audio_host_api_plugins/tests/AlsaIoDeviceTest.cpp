// Opening and configuring a device against test PCMs with fixed capabilities.

#include <gmock/gmock.h>

#include "DeviceFixture.h"

using ::testing::HasSubstr;
using ::testing::Not;

class AlsaIoDeviceTest : public DeviceFixture {};

// Each case scans its own profiles, opens a device and compares either the exception or the
// negotiated values. The 4096 cases belong together: asked for exactly, that period is used, but
// as the substitute for a refused 256 it breaks the 2048 limit.
TEST_F(AlsaIoDeviceTest, NegotiatesPeriodRateAndFormat)
{
    struct Case {
        char const* name;
        std::vector<std::string> profiles;
        int sampleRate;
        // The requested size, which need not be the opened one: 256 against periods 96,480 opens
        // with 480, and 0 counts as a request for 256.
        int blockSize;
        char const* error;          // expected exception message, or null
        // This and the block size below are compared only when no error is expected, so failing
        // cases leave them at 0.
        double openedRate;
        long openedBlockSize;
        // Substrings the log must contain, in no particular order; they are checked in failing
        // cases too. In the access and format case, block size 64 goes with an input buffer of
        // 256, four periods, and an output buffer of 128, two periods.
        std::vector<char const*> logLines;
    } const cases[] = {
        {"capture and playback agree on no period",
         {"0 0 capture channels=2 rates=48000 formats=S16_LE period=256,256",
          "0 0 playback channels=2 rates=48000 formats=S16_LE period=512,512"},
         48000, 256, "Different values for period_size in input and output: 256 != 512", 0, 0, {}},
        {"block size 0 requests 256",
         {"0 0 playback channels=2 rates=48000 formats=S16_LE period=64-1024"},
         48000, 0, nullptr, 48000, 256, {"   `-> requesting period size: 256", " -- No input PCM"}},
        {"nearest period above 2048 is refused",
         {"0 0 playback channels=2 rates=48000 formats=S16_LE period=4096,4096"},
         48000, 256, "Failed to configure the audio interface with a block size less or equal to 2048", 0, 0, {}},
        {"4096 accepted exactly is used",
         {"0 0 playback channels=2 rates=48000 formats=S16_LE period=4096,4096"},
         48000, 4096, nullptr, 48000, 4096, {"   `-> using period size: 4096"}},
        {"a refused block size takes the nearest period",
         {"0 0 playback channels=2 rates=48000 formats=S16_LE period=96,480"},
         48000, 256, nullptr, 48000, 480, {"   `-> using period size: 480"}},
        {"rate 0 takes the first rate the hardware accepts, in both directions",
         {"0 0 capture channels=2 rates=48000,96000 formats=S16_LE period=64-1024",
          "0 0 playback channels=2 rates=48000,96000 formats=S16_LE period=64-1024"},
         0, 128, nullptr, 48000, 128, {" -- Configuring input PCM", " -- Configuring output PCM", "   `-> sample rate: 48000"}},
        {"access and format are the first of the preference lists",
         {"0 0 playback channels=2 rates=48000 formats=U16_BE,S24_3LE access=RW_NONINTERLEAVED,MMAP_NONINTERLEAVED period=64-1024"},
         48000, 64, nullptr, 48000, 64,
         {"   `-> chosen pcm access: MMAP_NONINTERLEAVED", "   `-> chosen pcm format: S24_3LE (Signed 24 bit Little Endian in 3bytes)",
          " -> current period size: 64\n -> current input buffer size: 256\n -> current output buffer size: 128", "open device succeed"}},
        {"a device opened busy is not retried",
         {"0 0 playback channels=2 rates=48000 formats=S16_LE busy=retry"},
         48000, 256, "ALSA: error: snd_pcm_open(\"hw:0,0\"): Device or resource busy", 0, 0, {}},
        {"no channels at all",
         {"0 0 capture busy=always", "0 0 playback busy=always"},
         48000, 256, "Device has no output and no input configured.", 0, 0, {}},
        {"a rate the hardware refuses",
         {"0 0 playback channels=2 rates=44100 formats=S16_LE"},
         48000, 256, "ALSA: snd_pcm_hw_params_set_rate: Invalid argument", 0, 0, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        scan(c.profiles);
        mDevice = createDevice(c.sampleRate, c.blockSize);
        std::string error;
        // The message of a failed open arrives in error instead of ending the loop, and an empty
        // string stands for success.
        std::string log = openDevice(&error);
        if (c.error != nullptr) {
            EXPECT_EQ(error, c.error);
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(mDevice->getSampleRate(), c.openedRate);
            EXPECT_EQ(mDevice->getBlockSize(), c.openedBlockSize);
            // Holds for each successful case because all of them have a playback profile.
            EXPECT_EQ(mDevice->getOpenOutputBlockSize(), c.openedBlockSize);
        }
        for (char const* line : c.logLines) {
            EXPECT_THAT(log, HasSubstr(line));
        }
        // This also runs after a failed open, so close() has to accept a device that never got
        // that far.
        mDevice->close();
        // The device goes before the plug-in because createIoDevice gave it a pointer to that
        // plug-in.
        mDevice = nullptr;
        mPlugin = nullptr;
    }
}

TEST_F(AlsaIoDeviceTest, OpensTwiceAndKnowsItsDevice)
{
    scan({"0 0 capture channels=2 rates=48000 formats=S32_LE period=64-1024",
          "0 0 playback channels=2 rates=48000 formats=S32_LE period=64-1024"});
    mDevice = createDevice(48000, 128);
    EXPECT_EQ(mDevice->getId().getStdString(), kDeviceId);
    EXPECT_EQ(mDevice->getName().getStdString(), "Test device");
    // Before the first open the input block size is 0; afterwards it is the negotiated 128.
    EXPECT_EQ(mDevice->getOpenInputBlockSize(), 0);
    openDevice();
    // The second open comes without a close in between and must end in the same configuration.
    openDevice();
    EXPECT_EQ(mDevice->getBlockSize(), 128);
    EXPECT_EQ(mDevice->getOpenInputBlockSize(), 128);

    // Creating a device for an id that no scan reported succeeds; only open() looks for the
    // hardware and throws.
    auto unknown = createDevice(48000, 128, "Card;Gone;X;Drv;0;0");
    std::string error;
    // If open() throws nothing, error stays empty and the comparison below fails.
    try {
        unknown->open();
    } catch (base::core::Exception const& e) {
        error = e.getMessage().getStdString();
    }
    EXPECT_EQ(error, "Could not find hardware device for: Card;Gone;X;Drv;0;0");
}

TEST_F(AlsaIoDeviceTest, OwnAudioInterfaceGetsItsHardwareControls)
{
    // The test measures growth from this count, so controls opened earlier in the process do not
    // disturb it.
    auto before = testengine::getOpenedHardwareControls().size();
    scan({"0 0 playback channels=2 rates=48000 formats=S16_LE"}, "USB2b5a:0a01");
    mDevice = createDevice(48000, 256);
    openDevice();
    auto opened = testengine::getOpenedHardwareControls();
    // An assertion that ends the test here, since back() on an empty list would be undefined.
    ASSERT_EQ(opened.size(), before + 1);
    EXPECT_EQ(opened.back(), "hw:0,0");

    // Only the last digit of the identifier differs from the first scan, and that is enough for no
    // controls to be opened.
    scan({"0 0 playback channels=2 rates=48000 formats=S16_LE"}, "USB2b5a:0a02");
    mDevice = createDevice(48000, 256);
    openDevice();
    // Still one more than at the start: the first device added its entry and the second added
    // none.
    EXPECT_EQ(testengine::getOpenedHardwareControls().size(), before + 1);
}
