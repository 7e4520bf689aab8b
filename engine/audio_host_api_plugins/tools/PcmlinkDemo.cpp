// Shows Pcmlink at work in the stand-in engine: the engine loads the library, Pcmlink scans
// a table of cards and publishes their devices, then one device runs for a second against
// the paced test PCM with its inputs looped back to its outputs. Run by scripts/demo-pcmlink.


#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EngineHooks.h"
#include "FakePcmPattern.h"
#include "LogCapture.h"
#include "TestAlsaSetup.h"
#include "TestEngine.h"
#include "support/ThreadsByName.h"
#include "base/core/Exception.h"
#include "qel/engine_configuration/EngineAudioDeviceSettings.h"

namespace {

// Asked of the device and also used to size the search in findPatternFrame, which covers 600
// seconds at this rate.
constexpr int kRate = 48000;
// Besides being the block size asked for, this is the run of matching frames checkPlayed needs
// before it accepts an offset, and eight times it bounds the offsets tried.
constexpr int kBlock = 128;
// The first four fields repeat card 0 of the table in main: card name, device name, components and
// driver. Change the table and this id together, or the settings and the connected channels name a
// device that was not published.
constexpr char const* kDeviceId = "Studio One;Main;USB1234:5678;USB-Audio;0;0";

std::vector<std::string> readLines(std::string const& path)
{
    // A file that cannot be opened gives an empty list, which logValue then turns into "?".
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The text after `key` on the first log line holding it, or "?".
std::string logValue(std::vector<std::string> const& lines, std::string const& key)
{
    for (auto const& line : lines) {
        // The key may stand anywhere in the line, so whatever the logger puts in front of it does
        // not matter.
        auto at = line.find(key);
        if (at != std::string::npos) {
            // Everything up to the end of the line is returned, so a caller that needs a single
            // word has to cut it out itself.
            return line.substr(at + key.size());
        }
    }
    return "?";
}

// "[a,b,...,z] d" (a list and its default, as the model records them) shortened for reading.
std::string describeList(std::string const& text)
{
    // For "[44100,48000] 48000", items becomes "44100,48000" and rest becomes " 48000", which is
    // trimmed to the default "48000".
    auto open = text.find('[');
    auto close = text.find(']');
    // Text without a well-formed pair of brackets is passed through as it is, including the empty
    // text of a device whose rates or block sizes were not recorded.
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return text;
    }
    std::string const items = text.substr(open + 1, close - open - 1);
    std::string const rest = text.substr(0, open) + text.substr(close + 1);
    std::string fallback = rest;
    // If rest is blank, the first erase clears it; the second then gets npos + 1, which is 0, and
    // is harmless on an empty string.
    fallback.erase(0, fallback.find_first_not_of(' '));
    fallback.erase(fallback.find_last_not_of(' ') + 1);
    // Items are one more than the commas, except that an empty list has none.
    auto count = std::count(items.begin(), items.end(), ',') + (items.empty() ? 0 : 1);
    std::string list = items;
    // Up to four items are shown in full; "32,64,128,256,512" becomes "32..512 (5 in all)".
    if (count > 4) {
        list = items.substr(0, items.find(',')) + ".." + items.substr(items.rfind(',') + 1) + " (" +
               std::to_string(count) + " in all)";
    }
    return list + ", default " + fallback;
}

// Prints what the engine's model was told about each device.
void printPublishedDevices(std::vector<std::string> const& calls)
{
    struct Device {
        std::string name, id, rates, blockSizes;
        // Index 0 counts inputs and index 1 outputs, the same numbering that beginChannels
        // carries.
        int channels[2] = {0, 0};
    };
    std::vector<Device> devices;
    // Carries over from one call to the next: beginChannels sets it and the addChannel calls that
    // follow count towards it, so the calls must be read in recorded order.
    int direction = 0;
    for (auto const& call : calls) {
        auto space = call.find(' ');
        // A call without arguments has no space; substr with npos then takes the whole call as the
        // verb.
        std::string verb = call.substr(0, space);
        std::string args = space == std::string::npos ? "" : call.substr(space + 1);
        if (verb == "addDevice") {
            std::stringstream fields(args);
            Device device;
            std::getline(fields, device.name, '|');
            std::getline(fields, device.id, '|');
            devices.push_back(device);
        } else if (devices.empty()) {
            // Until the first addDevice there is no device to attach details to, and
            // devices.back() on an empty vector would be undefined.
            continue;
        } else if (verb == "beginChannels") {
            // Folding every nonzero value to 1 keeps the index inside channels.
            direction = std::stoi(args) == 0 ? 0 : 1;
        } else if (verb == "addChannel") {
            ++devices.back().channels[direction];
        } else if (verb == "setSampleRates") {
            devices.back().rates = args;
        } else if (verb == "setBlockSizes") {
            devices.back().blockSizes = args;
        }
    }
    std::printf("   Pcmlink published %zu device(s):\n", devices.size());
    for (auto const& device : devices) {
        std::printf("   - \"%s\"  id \"%s\"\n", device.name.c_str(), device.id.c_str());
        std::printf("     %d in / %d out; sample rates %s; block sizes %s\n", device.channels[0], device.channels[1],
                    describeList(device.rates).c_str(), describeList(device.blockSizes).c_str());
    }
}

// The pattern frame whose samples the block of captured columns holds, or -1.
long long findPatternFrame(std::vector<float> const& columns, int channels, long frames)
{
    // Scales a float back to the pattern's integers by 2^23, so 0.5 becomes 4194304. Rounding
    // rather than truncating absorbs small floating-point errors.
    auto sample = [](float value) { return static_cast<std::int32_t>(std::lround(value * 8388608.0f)); };
    // Also protects the read of columns[0] below when no block was captured.
    if (frames <= 0 || columns.size() < static_cast<std::size_t>(frames * channels)) {
        return -1;
    }
    for (long long start = 0; start < 600LL * kRate; ++start) {
        // Comparing one sample first rejects most starts cheaply; the full block is compared just
        // for the starts that pass.
        if (fakepcm::patternValue(static_cast<std::uint64_t>(start), 0) != sample(columns[0])) {
            continue;
        }
        bool all = true;
        for (long frame = 0; frame < frames && all; ++frame) {
            for (int channel = 0; channel < channels && all; ++channel) {
                // The columns are interleaved by frame: with two channels, frame 3 of channel 1 is
                // at index 7.
                all = fakepcm::patternValue(static_cast<std::uint64_t>(start + frame), channel) ==
                      sample(columns[frame * channels + channel]);
            }
        }
        if (all) {
            return start;
        }
    }
    return -1;
}

// How many frames the device played match the captured pattern, after the leading frames
// the device wrote before the first captured block (found by trying each offset).
struct PlayedCheck {
    long frames = 0;
    long matching = 0;
    // Stays -1 when no offset fits, and matching then stays 0.
    long lead = -1;
};

PlayedCheck checkPlayed(std::vector<unsigned char> const& played, snd_pcm_format_t format, int channels)
{
    // First finds the offset at which a whole block equals the pattern from its frame 0, then
    // counts matches from there to the end of the recording at that fixed offset.
    PlayedCheck check;
    // Bytes per sample as stored: 2 for S16_LE, 3 for S24_3LE, 4 for S32_LE. An unknown format
    // gives a negative width, and the check ends with no lead.
    int const width = snd_pcm_format_physical_width(format) / 8;
    if (width <= 0) {
        return check;
    }
    // The division drops an incomplete last frame, so matches never reads past the end of played.
    check.frames = static_cast<long>(played.size()) / (channels * width);
    std::vector<std::uint8_t> expected(static_cast<std::size_t>(width));
    auto matches = [&](long position, long captured) {
        for (int channel = 0; channel < channels; ++channel) {
            // The expected sample is encoded into the device's format before comparing, so
            // precision lost in a 16-bit format does not count as a mismatch.
            fakepcm::encodeSample(format, fakepcm::patternValue(static_cast<std::uint64_t>(captured), channel), expected.data());
            if (!std::equal(expected.begin(), expected.end(), played.begin() + (position * channels + channel) * width)) {
                return false;
            }
        }
        return true;
    };
    // Tries offsets 0 to 1024 and stops where less than a whole block is left, which keeps the
    // reads in range.
    for (long lead = 0; lead <= 8 * kBlock && lead + kBlock <= check.frames; ++lead) {
        long run = 0;
        while (run < kBlock && matches(lead + run, run)) {
            ++run;
        }
        if (run == kBlock) {
            check.lead = lead;
            break;
        }
    }
    if (check.lead >= 0) {
        // A mismatch does not end the count. Lost or repeated frames shift what follows against
        // the fixed offset, so they show up as a lower total.
        for (long position = check.lead; position < check.frames; ++position) {
            check.matching += matches(position, position - check.lead) ? 1 : 0;
        }
    }
    return check;
}

} // namespace

int main()
{
    testsetup::prepareAlsa();
    std::printf("Temporary HOME: %s (its .asoundrc maps hw:N,M onto the paced test PCM)\n", getenv("HOME"));
    // The playback profile below names this path in record=, and checkPlayed reads the same file
    // after the device is closed.
    std::string const record = testsetup::scratchPath("played.raw");
    // What each "hw:N,M" stream accepts. Pcmlink chooses its access mode and sample format
    // from its own preference lists among what the stream offers.
    std::string const main = "channels=2 rates=44100,48000 formats=S16_LE,S24_3LE,S32_LE "
                             "access=RW_INTERLEAVED,MMAP_NONINTERLEAVED period=32-1024 periods=2-4";
    testsetup::writeProfiles({
        "0 0 capture " + main,
        "0 0 playback " + main + " record=" + record,
        "1 0 playback channels=8 rates=48000,96000 formats=S16_LE period=64-2048",
    });
    // The card seam: what alsa-lib's control interface would report on a machine with two
    // cards. The second card's device 2 has no playback stream.
    testengine::TableCardSource cards({
        {0, "Studio One", "USB-Audio", "USB1234:5678", {{0, "Main", ""}}},
        {1, "HDA Intel", "HDA-Intel", "HDA:1", {{0, "ALC1220 Analog", ""}, {2, "Mic", "", -ENOENT}}},
    });
    std::printf("Card table in the enumeration seam (no sound card here):\n"
                "  card 0 \"Studio One\": device 0 -> hw:0,0 offers 2 ch, 44100/48000 Hz, S16_LE/S24_3LE/S32_LE,\n"
                "                                    RW_INTERLEAVED/MMAP_NONINTERLEAVED, in and out\n"
                "  card 1 \"HDA Intel\":  device 0 -> hw:1,0 offers 8 ch out, 48000/96000 Hz; device 2: no playback stream\n\n");

    // Started before Pcmlink creates threads: on Linux a new thread inherits its creator's name,
    // and an event thread called "AlsaPcm" would upset the checks by name below.
    testengine::drainEngineEventThread();
    int status = 1;
    {
        testengine::PluginLibrary library(PCMLINK_LIBRARY_PATH);
        std::printf("1. The engine loads Pcmlink with dlopen (%s:\n"
                    "   the shipped library's code plus the card seam, which the shipped library does not export)\n"
                    "   and calls initialize(): Pcmlink scans the cards.\n",
                    PCMLINK_LIBRARY_PATH);
        // Must be set before initialize(), which scans the cards. The table is declared outside
        // this block, so it outlives the library.
        library.setCardSource(&cards);
        base::core::SmartPtr<testengine::RecordingAudioHostApi> model(new testengine::RecordingAudioHostApi());
        std::string const channel0 = std::string(kDeviceId) + "/0";
        std::string const channel1 = std::string(kDeviceId) + "/1";
        // Direction 0 is input and 1 is output. The numbers 10, 11, 20 and 21 must agree with
        // those given to processor.setChannels.
        model->connect(0, 10, channel0);
        model->connect(0, 11, channel1);
        model->connect(1, 20, channel0);
        model->connect(1, 21, channel1);

        // These results are declared outside the try block because they are reported after the
        // plug-in and the device have been released.
        std::vector<std::string> openLog;
        long blocks = 0;
        bool threadSeen = false;
        bool threadAfterStop = true;
        double rate = 0;
        long long blockSize = 0;
        testengine::LoopbackProcessor processor;
        try {
            auto plugin = library.createPlugin(model.get());
            {
                // The inner block ends this capture before the device list is printed and before
                // the second capture begins.
                testsetup::LogCapture capture(testsetup::scratchPath("scan.log"));
                plugin->initialize();
            }
            printPublishedDevices(model->takeCalls());

            base::core::SmartPtr<qel::engine_configuration::EngineAudioDeviceSettings> settings(
                new qel::engine_configuration::EngineAudioDeviceSettings(base::core::String(kDeviceId),
                                                                         base::core::String("Studio One"), kRate, kBlock));
            std::printf("\n2. The engine opens \"Studio One / Main\" (hw:0,0) asking %d Hz, %d-frame blocks,\n"
                        "   and loops its inputs 1,2 back to its outputs 1,2\n",
                        kRate, kBlock);
            testsetup::LogCapture capture(testsetup::scratchPath("device.log"));
            auto device = plugin->createIoDevice(settings.get());
            device->open();
            // Read back after open(), since the device may settle on values other than those asked
            // for; the later checks use the actual block size.
            rate = device->getSampleRate();
            blockSize = device->getBlockSize();
            device->setState(engine::IoDevice::kActive);
            processor.setChannels({10, 11}, {20, 21});
            // Installed before start(), so the loopback is in place when the first block arrives.
            processor.install();
            device->start();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            // Sampled before stop(); the same lookup after stop() must find no such thread.
            threadSeen = !base::core::testing::threadsNamed("AlsaPcm").empty();
            blocks = processor.getBlockCount();
            device->stop();
            threadAfterStop = !base::core::testing::threadsNamed("AlsaPcm").empty();
            device->close();
            openLog = readLines(capture.getPath());
        } catch (base::core::Exception const& e) {
            std::printf("Pcmlink failed: %s\n", e.getMessage().getStdString().c_str());
            // Unwinding has already released the device and the plug-in here, so the card source
            // can be detached before the library goes.
            library.setCardSource(nullptr);
            return 1;
        }
        library.setCardSource(nullptr);
        testengine::drainEngineEventThread();

        std::printf("   Negotiated with the PCM: %.0f Hz, %lld-frame blocks\n", rate, blockSize);
        std::printf("     access mode: %s\n", logValue(openLog, "chosen pcm access: ").c_str());
        std::printf("     format:      %s\n", logValue(openLog, "chosen pcm format: ").c_str());
        std::printf("     period:      %s frames; buffers: input %s, output %s frames\n",
                    logValue(openLog, "current period size: ").c_str(), logValue(openLog, "current input buffer size: ").c_str(),
                    logValue(openLog, "current output buffer size: ").c_str());
        std::printf("3. Started: the \"AlsaPcm\" thread %s for 1 s\n", threadSeen ? "ran" : "was NOT seen");
        // At 48000 Hz and 128-frame blocks about 375 are expected; the fallback to kBlock avoids
        // dividing by zero.
        std::printf("   blocks processed by the engine: %ld (about %.0f in 1 s of real time)\n", blocks,
                    static_cast<double>(kRate) / (blockSize > 0 ? blockSize : kBlock));
        auto deaths = testengine::getThreadDeaths();
        std::printf("   audio thread failures reported: %zu\n", deaths.size());
        for (auto const& death : deaths) {
            std::printf("    %s\n", death.message.c_str());
        }

        long long frame = findPatternFrame(processor.getLastInput(), 2, static_cast<long>(blockSize));
        if (frame >= 0) {
            std::printf("   captured samples reached the engine: its last input block is the test PCM's capture\n"
                        "     pattern at frames %lld-%lld, bit for bit\n",
                        frame, frame + blockSize - 1);
        } else {
            std::printf("   captured samples did NOT reach the engine: its last input block is not the capture pattern\n");
        }
        std::string const formatText = logValue(openLog, "chosen pcm format: ");
        // Cuts the name at the first space, or keeps it all if there is none. The "?" of a missing
        // log line is no known format, so the played check fails.
        auto format = snd_pcm_format_value(formatText.substr(0, formatText.find(' ')).c_str());
        PlayedCheck played = checkPlayed(testsetup::readFile(record), format, 2);
        if (played.lead >= 0) {
            std::printf("   played samples reached the device: %ld of %ld frames it played are the captured ones,\n"
                        "     in order, %s\n",
                        played.matching, played.frames - played.lead,
                        played.lead == 0 ? "from the first frame on"
                                         : ("after " + std::to_string(played.lead) + " start-up frames").c_str());
        } else {
            std::printf("   played samples did NOT reach the device: the %ld frames it played are not the captured ones\n",
                        played.frames);
        }
        std::printf("4. Stopped and closed: the \"AlsaPcm\" thread %s\n", threadAfterStop ? "is STILL running" : "has ended");
        // One wrong frame after the start-up frames is enough to fail the run, and the exit status
        // reports it to the calling script.
        bool const ok = threadSeen && !threadAfterStop && blocks > 0 && deaths.empty() && frame >= 0 && played.lead >= 0 &&
                        played.matching == played.frames - played.lead;
        status = ok ? 0 : 1;
    }
    return status;
}
