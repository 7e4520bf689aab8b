// The stand-in engine as a process of its own, which the tests start and watch from
// outside: for what only shows as a whole process (a hang, the way it ends, what it leaves
// behind).
//
//   pcmlink_engine_process scratch return|_exit|SIGTERM|SIGKILL
//       prepares the test HOME, prints "HOME <path>" and ends that way.
//   pcmlink_engine_process reopen-running <access>
//       runs a device with that access, opens it again while it runs, starts it again
//       and stops it; status 0 when the device ran after the reopen and no audio thread
//       failed.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "EngineHooks.h"
#include "TestAlsaSetup.h"
#include "TestEngine.h"
#include "base/core/Exception.h"
#include "qel/engine_configuration/EngineAudioDeviceSettings.h"

namespace {

constexpr double kPatience = 30.0;   // seconds; only a hang comes near it
constexpr long kBlocks = 20;

int scratch(std::string const& end)
{
    testsetup::prepareAlsa();
    std::printf("HOME %s\n", std::getenv("HOME"));
    std::fflush(stdout);
    if (end == "_exit") {
        _exit(0);
    }
    if (end == "SIGTERM" || end == "SIGKILL") {
        raise(end == "SIGTERM" ? SIGTERM : SIGKILL);
    }
    return end == "return" ? 0 : 2;
}

int reopenRunning(std::string const& access)
{
    testsetup::prepareAlsa();
    std::string const stream = " channels=2 rates=48000 formats=S16_LE access=" + access + " period=64-64 periods=2-4";
    testsetup::writeProfiles({"0 0 capture" + stream, "0 0 playback" + stream});
    testengine::drainEngineEventThread();
    testengine::PluginLibrary library(PCMLINK_LIBRARY_PATH);
    testengine::TableCardSource cards({{0, "Card", "Drv", "X", {{0, "Pcm", ""}}}});
    library.setCardSource(&cards);
    std::string const id = "Card;Pcm;X;Drv;0;0";
    base::core::SmartPtr<testengine::RecordingAudioHostApi> model(new testengine::RecordingAudioHostApi());
    for (int direction = 0; direction < 2; ++direction) {
        model->connect(direction, 10 * direction, id + "/0");
        model->connect(direction, 10 * direction + 1, id + "/1");
    }
    int status = 0;
    {
        testengine::LoopbackProcessor processor;
        processor.setChannels({0, 1}, {10, 11});
        processor.install();
        auto plugin = library.createPlugin(model.get());
        plugin->scanForDevices();
        base::core::SmartPtr<qel::engine_configuration::EngineAudioDeviceSettings> settings(
            new qel::engine_configuration::EngineAudioDeviceSettings(base::core::String(id.c_str()),
                                                                     base::core::String("Test device"), 48000, 64));
        auto device = plugin->createIoDevice(settings.get());
        try {
            device->open();
            device->setState(engine::IoDevice::kActive);
            device->start();
            if (!processor.waitForBlocks(kBlocks, kPatience)) {
                std::printf("FAIL: the device never ran\n");
                status = 1;
            }
            device->open();
            long const before = processor.getBlockCount();
            device->start();
            if (!processor.waitForBlocks(before + kBlocks, kPatience)) {
                std::printf("FAIL: the reopened device does not run\n");
                status = 1;
            }
            device->stop();
            device->close();
        } catch (base::core::Exception const& e) {
            std::printf("FAIL: %s\n", e.getMessage().getStdString().c_str());
            status = 1;
        }
    }
    for (auto const& death : testengine::getThreadDeaths()) {
        std::printf("FAIL: the audio thread died: %s\n", death.message.c_str());
        status = 1;
    }
    library.setCardSource(nullptr);
    testengine::drainEngineEventThread();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    std::string const scenario = argc > 1 ? argv[1] : "";
    std::string const argument = argc > 2 ? argv[2] : "";
    if (scenario == "scratch") {
        return scratch(argument);
    }
    if (scenario == "reopen-running") {
        return reopenRunning(argument);
    }
    std::fprintf(stderr, "usage: %s scratch <end> | reopen-running <access>\n", argv[0]);
    return 2;
}
