#pragma once

// What the VST2 tests write into and read from an audio thread's shared block, in the
// form the tests compare.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/audio/SharedAudioRecords.h"
#include "support/EngineBlockRecords.h"

// A playing 4/4 transport at 44.1 kHz and `tempo`, with no events or parameter records
// in the block and its output events emptied.
inline void writeQuietBlock(uint8_t* block, double tempo)
{
    using Block = SharedAudioBlock;
    using Records = SharedAudioRecords;
    uint8_t* transport = block + Block::TRANSPORT;
    std::memset(transport, 0, Block::TRANSPORT_SIZE);
    Block::write<double>(transport + Records::TRANSPORT_SAMPLE_RATE, 44100.0);
    Block::write<double>(transport + Records::TRANSPORT_TEMPO, tempo);
    Block::write<uint32_t>(transport + Records::TRANSPORT_FLAGS, Records::TRANSPORT_PLAYING);
    Block::write<uint16_t>(transport + Records::TRANSPORT_TSIG_NUMERATOR, 4);
    Block::write<uint16_t>(transport + Records::TRANSPORT_TSIG_DENOMINATOR, 4);
    Block::write<int32_t>(block + Block::INPUT_EVENT_COUNT, 0);
    Block::write<int32_t>(block + Block::PARAMETER_CHANGE_COUNT, 0);
    Block::write<int32_t>(block + Block::OUTPUT_EVENT_COUNT, 0);
}

// One note on as the block's only input event.
inline void writeNoteOn(uint8_t* block, int16_t offset, uint8_t key, float velocity)
{
    using Block = SharedAudioBlock;
    using Records = SharedAudioRecords;
    uint8_t* record = block + Block::INPUT_EVENTS;
    std::memset(record, 0, Block::EVENT_SIZE);
    Block::write<uint16_t>(record + Block::EVENT_KIND, Records::NOTE_ON);
    Block::write<int16_t>(record + Block::EVENT_OFFSET, offset);
    Block::write<uint8_t>(record + Records::EVENT_KEY, key);
    Block::write<float>(record + Records::EVENT_VELOCITY, velocity);
    Block::write<int32_t>(block + Block::INPUT_EVENT_COUNT, 1);
}
