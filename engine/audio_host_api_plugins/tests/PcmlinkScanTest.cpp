// Device scanning and publication: the card seam gives the cards, real alsa-lib opens
// "hw:N,M" on the test PCM with the profile of each stream.

#include <gmock/gmock.h>

#include <cerrno>

#include "PcmlinkFixture.h"

using testengine::TableCardSource;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Builds one profile line, card and device first: profile(2, 3, "capture", "channels=1") gives "2
// 3 capture channels=1".
std::string profile(int card, int device, char const* direction, std::string const& settings)
{
    return std::to_string(card) + " " + std::to_string(device) + " " + direction + " " + settings;
}

// Lists the block sizes in steps of 16 with both ends included: sizes(32, 128) gives
// "[32,48,64,80,96,112,128]".
std::string sizes(int from, int to)
{
    std::string text = "[";
    for (int size = from; size <= to; size += 16) {
        text += (size == from ? "" : ",") + std::to_string(size);
    }
    return text + "]";
}

// The calls that publish one device with the given channel counts.
void expectDevice(std::vector<std::string>& calls, std::string const& displayName, std::string const& id, int inputs,
                  int outputs, std::string const& rates, std::string const& blockSizes)
{
    calls.push_back("addDevice " + displayName + "|" + id + "|Device|0");
    // Direction 0 is input and 1 is output. Both get a beginChannels call, even when the device
    // has no channel in that direction.
    for (int direction = 0; direction < 2; ++direction) {
        calls.push_back("beginChannels " + std::to_string(direction));
        for (int channel = 0; channel < (direction == 0 ? inputs : outputs); ++channel) {
            // Channel names count from 1 but the ids count from 0: the first channel of a device
            // is "addChannel 1|<id>/0|1".
            calls.push_back("addChannel " + std::to_string(channel + 1) + "|" + id + "/" + std::to_string(channel) + "|1");
        }
    }
    calls.push_back("setSampleRates " + rates);
    calls.push_back("setBlockSizes " + blockSizes);
}

} // namespace

class PcmlinkScanTest : public PcmlinkFixture {};

TEST_F(PcmlinkScanTest, PublishesEveryPlaybackDeviceInEnumerationOrder)
{
    // The range 64 to 1024 holds 256, which is then the expected default block size, written
    // before the list.
    std::string const both = "channels=2 rates=44100,48000 formats=S16_LE period=64-1024";
    testsetup::writeProfiles({
        profile(0, 0, "capture", both), profile(0, 0, "playback", both),
        profile(1, 0, "capture", both), profile(1, 0, "playback", both),
        // No capture profile: the capture probe fails, playback alone decides.
        profile(2, 0, "playback", "channels=6 rates=48000,96000,192000 formats=S32_LE period=128-2048"),
        profile(2, 3, "capture", "channels=1 rates=48000 formats=S16_LE period=32-128"),
        profile(2, 3, "playback", "channels=1 rates=48000 formats=S16_LE period=32-128"),
    });
    // Cards 0 and 1 are equal in every field but their number, which forces the plug-in to tell
    // them apart. Device 7 of card 2 answers its info query with ENOENT.
    useCards({
        {0, "USB Audio", "USB-Audio", "USB1234:5678", {{0, "USB Audio", ""}}},
        {1, "USB Audio", "USB-Audio", "USB1234:5678", {{0, "USB Audio", ""}}},
        {2, "HDA Intel", "HDA-Intel", "HDA:1", {{0, "ALC", ""}, {3, "", "sub3"}, {7, "Mic", "", -ENOENT}}},
    });

    mPlugin = createPlugin();
    // initialize alone both scans and publishes, as the calls checked below come from nothing
    // else.
    std::string log = captureLog([&] { mPlugin->initialize(); });

    std::vector<std::string> expected{"beginDeviceList", "setHostApiNames Alsa|Alsa"};
    expectDevice(expected, "USB Audio / USB Audio", "USB Audio;USB Audio;USB1234:5678;USB-Audio;0;0", 2, 2,
                 "[44100,48000] 48000", "256 " + sizes(64, 1024));
    // The second of two equal cards gets " [2]" in its display name and a 2 as the fifth field of
    // its id, where a card without an earlier twin has 0. The sixth field is the device number.
    expectDevice(expected, "USB Audio [2] / USB Audio", "USB Audio;USB Audio;USB1234:5678;USB-Audio;2;0", 2, 2,
                 "[44100,48000] 48000", "256 " + sizes(64, 1024));
    // Without a capture profile the device has 0 inputs, and its rates come from playback alone.
    // The default rate is not simply the highest: 96000 is expected although 192000 is offered.
    expectDevice(expected, "HDA Intel / ALC", "HDA Intel;ALC;HDA:1;HDA-Intel;0;0", 0, 6, "[48000,96000,192000] 96000",
                 "256 " + sizes(128, 2048));
    // With an empty PCM name the display name takes "sub3" instead, while the id keeps the empty
    // field between its semicolons. The sizes 32 to 128 do not include 256, and the expected
    // default is -1.
    expectDevice(expected, "HDA Intel / sub3", "HDA Intel;;HDA:1;HDA-Intel;0;3", 1, 1, "[48000] 48000",
                 "-1 " + sizes(32, 128));
    expected.push_back("endDeviceList");
    // The whole list is compared in order, so an extra call, such as one for device 7, fails the
    // test too.
    EXPECT_THAT(mModel->takeCalls(), ElementsAreArray(expected));

    EXPECT_EQ(testengine::getAlsaLibInitCount() > 0, true);
    EXPECT_THAT(log, HasSubstr("scanning: hw:0,0"));
    // The text after the last colon is left out of the comparison, as only the failed open of
    // hw:2,0 matters here.
    EXPECT_THAT(log, HasSubstr("Error scanning ALSA input device metadata for device hw:2,0: ALSA: error: "
                               "snd_pcm_open(\"hw:2,0\"): "));
    EXPECT_THAT(log, HasSubstr("ALSA: error: snd_ctl_pcm_info(): No such file or directory"));
    // Device 7 failed at its info query, so the scan must never get as far as naming or opening
    // its PCM.
    EXPECT_THAT(log, Not(HasSubstr("hw:2,7")));
    // Controls opened during the scan must be closed again, also that of card 2, where one query
    // failed.
    EXPECT_EQ(mCards->getOpenControls(), 0);

    EXPECT_EQ(mPlugin->getDeviceDisplayName(base::core::String("HDA Intel;ALC;HDA:1;HDA-Intel;0;0")).getStdString(),
              "HDA Intel / ALC");
    // The same id with device number 9 matches nothing that was scanned, and an unknown id gives
    // an empty name.
    EXPECT_TRUE(mPlugin->getDeviceDisplayName(base::core::String("HDA Intel;ALC;HDA:1;HDA-Intel;0;9")).isEmpty());
}

TEST_F(PcmlinkScanTest, ProbeLimitsAndFailures)
{
    struct Case {
        char const* name;
        std::vector<std::string> profiles;   // for card 0 device 0
        char const* expectedCalls;           // the channel-independent part of the publication
        int inputs;
        int outputs;
        // A null logText or expectedCalls leaves out that check for the case.
        char const* logText;
    } const cases[] = {
        {"more than 1024 channels are recorded as 1024",
         {"0 0 playback channels=1-2000 rates=48000 formats=S16_LE period=256-256"},
         nullptr, 0, 1024, nullptr},
        {"no supported block size gives 256",
         {"0 0 playback channels=2 rates=48000 formats=S16_LE period=17,19"},
         "[48000] 48000|256 [256]", 0, 2, "Could not find any supported block sizes for ALSA device"},
        {"a busy device is opened again with mode 256",
         {"0 0 capture channels=2 rates=48000 formats=S16_LE period=512-512 busy=retry",
          "0 0 playback channels=2 rates=48000 formats=S16_LE period=512-512 busy=retry"},
         "[48000] 48000|512 [512]", 2, 2, nullptr},
        {"a device that stays busy is listed without channels",
         {"0 0 capture busy=always", "0 0 playback busy=always"},
         "null 0|256 [256]", 0, 0, "snd_pcm_open(\"hw:0,0\"): Device or resource busy"},
        {"rates both directions have",
         {"0 0 capture channels=2 rates=44100,48000,96000 formats=S16_LE period=256-256",
          "0 0 playback channels=2 rates=48000,96000,192000 formats=S16_LE period=256-256"},
         "[48000,96000] 96000|256 [256]", 2, 2, nullptr},
    };
    // Each case writes its profiles and card before it makes a plug-in, so the probe sees only
    // that case's settings. In the last case 44100 is missing from playback and 192000 from
    // capture, which leaves 48000 and 96000.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        testsetup::writeProfiles(c.profiles);
        useCards({{0, "Card", "Drv", "X", {{0, "Pcm", ""}}}});
        mPlugin = createPlugin();
        std::string log = captureLog([&] {
            mPlugin->scanForDevices();
            mPlugin->publishDevices();
        });
        auto calls = mModel->takeCalls();
        // The lines below index back from the end of the list, so a short list must stop the test
        // here.
        ASSERT_GE(calls.size(), 5u);
        int inputs = 0;
        int outputs = 0;
        int direction = -1;
        for (auto const& call : calls) {
            // rfind with position 0 tests for a prefix. "beginChannels " has 14 characters, so the
            // direction number starts at index 14.
            if (call.rfind("beginChannels ", 0) == 0) {
                direction = std::stoi(call.substr(14));
            } else if (call.rfind("addChannel ", 0) == 0) {
                // A channel counts for the direction of the latest beginChannels call.
                ++(direction == 0 ? inputs : outputs);
            }
        }
        EXPECT_EQ(inputs, c.inputs);
        EXPECT_EQ(outputs, c.outputs);
        // With a single device the list ends in setSampleRates, setBlockSizes and endDeviceList,
        // so the rates are third from the end and the block sizes second.
        std::string rates = calls[calls.size() - 3].substr(std::string("setSampleRates ").size());
        std::string blocks = calls[calls.size() - 2].substr(std::string("setBlockSizes ").size());
        if (c.expectedCalls != nullptr) {
            // The two parts are joined by a bar, as in "[48000] 48000|512 [512]". A device that
            // could not be opened has "null 0" for its rates.
            EXPECT_EQ(rates + "|" + blocks, c.expectedCalls);
        }
        if (c.logText != nullptr) {
            EXPECT_THAT(log, HasSubstr(c.logText));
        }
        // Released here so that no plug-in is alive while the next case replaces the profiles and
        // the card.
        mPlugin = nullptr;
    }
}

TEST_F(PcmlinkScanTest, ControlFailuresSkipTheCard)
{
    testsetup::writeProfiles({"2 0 playback channels=2 rates=48000 formats=S16_LE period=256-256"});
    // Card 0 fails when its control is opened, card 1 opens but fails the card info query, and
    // card 2 works. Standing last, it shows that the scan goes on after both kinds of failure.
    useCards({
        {0, "Broken", "D", "C", {{0, "P", ""}}, -EIO},
        {1, "Mute", "D", "C", {{0, "P", ""}}, 0, -ENXIO},
        {2, "Fine", "D", "C", {{0, "P", ""}}},
    });
    mPlugin = createPlugin();
    std::string log = captureLog([&] {
        mPlugin->scanForDevices();
        mPlugin->publishDevices();
    });
    EXPECT_THAT(log, HasSubstr("ALSA: error: snd_ctl_open(): Input/output error"));
    EXPECT_THAT(log, HasSubstr("ALSA: error: snd_ctl_card_info(): No such device or address"));
    auto calls = mModel->takeCalls();
    std::vector<std::string> devices;
    for (auto const& call : calls) {
        if (call.rfind("addDevice ", 0) == 0) {
            devices.push_back(call);
        }
    }
    // The list must match exactly, so a device from either failing card would show up as a second
    // entry.
    EXPECT_THAT(devices, ElementsAreArray({"addDevice Fine / P|Fine;P;C;D;0;0|Device|0"}));
    // Card 1 had its control open when the info query failed, so this also covers closing on the
    // error path.
    EXPECT_EQ(mCards->getOpenControls(), 0);
}
