// One worker command of the engine and the shared audio block it names, as a remote
// audio thread of a host in this process reads them for a test-format instance that
// reads the engine's track values from the input events and appends output events:
// the command's fields come over the worker pipe, the counts, records and transport
// from the block, all as the engine wrote them.
//
// Input: the command (uint8: start, stop, clear or process by its low two bits), the
// block index (int8), the instance (uint8: 1 or another), the frame count (int32), the
// three counts (input events, parameter changes, output events; int32 each, written to
// the block as they stand), the number of 40-byte event records that follow (uint16),
// those records, then 24-byte parameter-change records for the rest; the transport
// record is the first 128 bytes after the header, zeros for what the input lacks.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FuzzSupport.h"
#include "base/core/Exception.h"
#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/connection/RemotePluginHostProxyHandler.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginInstance.h"
#include "support/TestEngine.h"
#include "support/TestFormat.h"

namespace {

using Block = SharedAudioBlock;

constexpr int32_t INSTANCE_ID = 1;
constexpr size_t HEADER_SIZE = 1 + 1 + 1 + 4 + 3 * 4 + 2;

struct Setup {
    TestEngine engine{1};
    base::core::SmartPtr<PluginHost> host;
    base::core::SmartPtr<RemotePluginHostProxyHandler> handler;
    base::core::SmartPtr<TestFormatInstance> instance;
};

// The engine, the host (on the X display the environment names) and the instance, made
// once: the remote audio thread keeps serving its pipe from one input to the next.
Setup& setup()
{
    static Setup* made = [] {
        auto* s = new Setup();
        TestPluginBehaviour behaviour;
        behaviour.inputBuses = {2};
        behaviour.outputBuses = {2};
        behaviour.eventInput = true;
        behaviour.eventOutput = true;
        behaviour.quietProcess = true;
        behaviour.outputEventsPerBlock = 3;
        behaviour.channelAccessFlags = PluginInstance::CHANNEL_ACCESS_TRACK_VALUES;
        behaviour.parameters = {{0, "A"}, {1, "B"}};
        TestFormat::define("fuzz.block", behaviour);
        try {
            s->host = PluginHost::create();
        } catch (base::core::Exception const& e) {
            fprintf(stderr, "fuzz_testblock needs an X display: %s\n", e.getMessage().getStdString().c_str());
            abort();
        }
        s->handler = s->engine.connectHandler(*s->host);
        if (!s->handler) {
            fprintf(stderr, "fuzz_testblock: the host end did not connect\n");
            abort();
        }
        s->instance = TestFormat::createAndFinish(*s->host, *s->handler, INSTANCE_ID, "fuzz.block");
        s->handler->startAudioThread(0);
        s->engine.acceptWorker(0);
        return s;
    }();
    return *made;
}

template <class T>
T take(uint8_t const*& at)
{
    T value;
    memcpy(&value, at, sizeof value);
    at += sizeof value;
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size < HEADER_SIZE) {
        return 0;
    }
    Setup& s = setup();
    uint8_t const* at = data;
    uint8_t const command = take<uint8_t>(at) & 3;
    int32_t const blockIndex = take<int8_t>(at);
    int32_t const instanceId = take<uint8_t>(at) == 0 ? 99 : INSTANCE_ID;
    int32_t const frames = take<int32_t>(at);
    int32_t const inputEvents = take<int32_t>(at);
    int32_t const parameterChanges = take<int32_t>(at);
    int32_t const outputEvents = take<int32_t>(at);
    size_t const eventRecords = take<uint16_t>(at);
    size_t remaining = size - HEADER_SIZE;

    uint8_t* const block = s.engine.getBlock(0);
    memset(block + Block::TRANSPORT, 0, Block::TRANSPORT_SIZE);
    memcpy(block + Block::TRANSPORT, at, std::min<size_t>(remaining, Block::TRANSPORT_SIZE));
    size_t const eventBytes =
        std::min({eventRecords, remaining / Block::EVENT_SIZE, size_t(Block::EVENT_CAPACITY)}) * Block::EVENT_SIZE;
    memcpy(block + Block::INPUT_EVENTS, at, eventBytes);
    at += eventBytes;
    remaining -= eventBytes;
    size_t const changeBytes = std::min(remaining, size_t(Block::PARAMETER_CHANGE_CAPACITY) * Block::PARAMETER_CHANGE_SIZE);
    memcpy(block + Block::PARAMETER_CHANGES, at, changeBytes);
    Block::write<int32_t>(block + Block::INPUT_EVENT_COUNT, inputEvents);
    Block::write<int32_t>(block + Block::PARAMETER_CHANGE_COUNT, parameterChanges);
    Block::write<int32_t>(block + Block::OUTPUT_EVENT_COUNT, outputEvents);

    constexpr uint8_t COMMANDS[] = {0, 1, 2, 3}; // start, stop, clear, process
    try {
        if (COMMANDS[command] == 3) {
            s.engine.process(0, blockIndex, instanceId, frames, (data[0] & 4) != 0, (data[0] & 8) != 0);
        } else {
            s.engine.command(0, COMMANDS[command], blockIndex, instanceId);
        }
    } catch (base::core::Exception const& e) {
        fprintf(stderr, "The remote audio thread left its pipe: %s\n", e.getMessage().getStdString().c_str());
        abort();
    }
    // What the host left for the engine after a block: an output event count it can
    // trust, when the engine's own count was one.
    int32_t const written = Block::read<int32_t>(block + Block::OUTPUT_EVENT_COUNT);
    if (COMMANDS[command] == 3 && outputEvents >= 0 && outputEvents <= Block::EVENT_CAPACITY &&
        (written < 0 || written > Block::EVENT_CAPACITY)) {
        fprintf(stderr, "The host left an output event count of %d\n", written);
        abort();
    }
    // The host's main loop does not run here: what the audio thread posted to it runs
    // now, and what it sent the engine is read, so that nothing piles up between inputs.
    s.host->runPendingActions();
    s.handler->sendPendingResponses();
    while (s.engine.nextBatch(std::chrono::milliseconds(0))) {
    }
    s.instance->clearJournal(); // start, stop and clear are journalled
    // The areas written go back to zeros for the next input.
    memset(block + Block::INPUT_EVENTS, 0, eventBytes);
    memset(block + Block::PARAMETER_CHANGES, 0, changeBytes);
    return 0;
}
