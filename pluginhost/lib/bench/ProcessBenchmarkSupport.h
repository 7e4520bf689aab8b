#pragma once

// The pieces the format adapters' process benchmarks share: the block they send (64
// frames, 64 MIDI controller events, 32 parameter records and audio), the timed round
// trips through a remote audio thread and the figures' helpers.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "plugin/SharedAudioBlock.h"
#include "plugin/SharedAudioRecords.h"

namespace process_benchmark {

using Block = SharedAudioBlock;
using Records = SharedAudioRecords;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 50;
constexpr int ROUND_TRIPS = 1000; // per round and instance
constexpr int FRAMES = 64;
constexpr int EVENTS = 64;
constexpr int PARAMETERS = 32;

// Every thread runs on the processor the benchmark started on, so that both paths make
// the same switches and thread placement does not decide the figures.
inline void stayOnThisProcessor()
{
    cpu_set_t processor;
    CPU_ZERO(&processor);
    CPU_SET(std::max(sched_getcpu(), 0), &processor);
    sched_setaffinity(0, sizeof(processor), &processor);
}

inline double elapsedMicros(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

inline double elapsedNanos(Clock::time_point start)
{
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

inline double percentile(std::vector<double> values, int percent)
{
    std::sort(values.begin(), values.end());
    return values[values.size() * static_cast<std::size_t>(percent) / 100];
}

// `events` MIDI controller events in time order and 32 parameter changes, and audio.
inline void fillBlock(uint8_t* block, int events = EVENTS)
{
    for (int i = 0; i < events; ++i) {
        uint8_t* event = block + Block::INPUT_EVENTS + static_cast<std::size_t>(i) * Block::EVENT_SIZE;
        std::memset(event, 0, Block::EVENT_SIZE);
        Block::write<uint16_t>(event + Block::EVENT_KIND, Records::MIDI);
        Block::write<int16_t>(event + Block::EVENT_OFFSET, static_cast<int16_t>(i % FRAMES));
        event[Records::EVENT_MIDI_STATUS] = 0xB0;
        event[Records::EVENT_MIDI_STATUS + 1] = static_cast<uint8_t>(i);
        event[Records::EVENT_MIDI_STATUS + 2] = 64;
    }
    Block::write<int32_t>(block + Block::INPUT_EVENT_COUNT, events);
    for (int i = 0; i < PARAMETERS; ++i) {
        uint8_t* change = block + Block::PARAMETER_CHANGES + static_cast<std::size_t>(i) * Block::PARAMETER_CHANGE_SIZE;
        std::memset(change, 0, Block::PARAMETER_CHANGE_SIZE);
        Block::write<double>(change + Block::CHANGE_VALUE, i / 32.0);
        Block::write<int32_t>(change + Block::CHANGE_NOTE_ID, -1);
        Block::write<uint16_t>(change + Block::CHANGE_PARAMETER, static_cast<uint16_t>(i));
        Block::write<uint16_t>(change + Block::CHANGE_OFFSET, static_cast<uint16_t>(i * 2));
        Block::write<int8_t>(change + Block::CHANGE_KEY, -1);
        Block::write<int8_t>(change + Block::CHANGE_CHANNEL, -1);
    }
    Block::write<int32_t>(block + Block::PARAMETER_CHANGE_COUNT, PARAMETERS);
    for (int c = 0; c < 2; ++c) {
        auto* channel = reinterpret_cast<float*>(block + Block::INPUT_CHANNELS + c * Block::CHANNEL_BYTES);
        for (int i = 0; i < FRAMES; ++i) {
            channel[i] = static_cast<float>(i) / FRAMES;
        }
    }
}

inline void roundTrips(base::core::OutputStream& out, base::core::InputStream& in, int32_t instanceId,
                std::vector<double>& micros)
{
    for (int i = 0; i < ROUND_TRIPS; ++i) {
        Clock::time_point const start = Clock::now();
        out.writeByte(3);
        out.writeInt32(0);
        out.writeInt32(instanceId);
        out.writeInt32(FRAMES);
        out.writeBool(false);
        out.writeBool(false);
        out.flush();
        in.readInt32();
        micros.push_back(elapsedMicros(start));
    }
}

} // namespace process_benchmark
