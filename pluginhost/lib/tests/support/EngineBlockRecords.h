#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "plugin/audio/SharedAudioBlock.h"
#include "support/TestSupport.h"

// What the engine writes into an audio thread's block before a process call, for the
// instance tests of the formats that process in this process.

// The samples of a channel of the block.
inline float* blockChannel(uint8_t* block, uint32_t area, int32_t index)
{
    return reinterpret_cast<float*>(block + area + static_cast<std::size_t>(index) * SharedAudioBlock::CHANNEL_BYTES);
}

// A sine of amplitude 0.25 on the first `channels` inputs, going on from block `number`
// of `frames` frames; channel c starts c * `channelPhase` radians further on.
inline void writeSineInputs(uint8_t* block, int32_t channels, int32_t number, int32_t frames,
                            float channelPhase = 0.0f)
{
    for (int32_t c = 0; c < channels; ++c) {
        float* samples = blockChannel(block, SharedAudioBlock::INPUT_CHANNELS, c);
        for (int32_t i = 0; i < frames; ++i) {
            samples[i] = 0.25f * std::sin(0.05f * static_cast<float>(number * frames + i) +
                                          static_cast<float>(c) * channelPhase);
        }
    }
}

// Whether the first `channels` outputs hold only finite samples.
inline bool outputsAreFinite(uint8_t* block, int32_t channels, int32_t frames)
{
    for (int32_t c = 0; c < channels; ++c) {
        float const* samples = blockChannel(block, SharedAudioBlock::OUTPUT_CHANNELS, c);
        for (int32_t i = 0; i < frames; ++i) {
            if (!std::isfinite(samples[i])) {
                return false;
            }
        }
    }
    return true;
}

// One engine input record: its kind and frame offset; `fill` writes the kind's fields.
struct EngineInput {
    uint16_t kind;
    int16_t offset;
    std::function<void(uint8_t*)> fill;
};

// One engine parameter record: list index, frame offset, normalized value, modulation
// flag. No note, key or channel: the record applies to the parameter as a whole.
struct EngineChange {
    uint16_t index;
    uint16_t offset;
    double value;
    uint8_t modulation = 0;
};

inline void writeEngineInputs(uint8_t* block, std::vector<EngineInput> const& inputs)
{
    using Block = SharedAudioBlock;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        uint8_t* record = block + Block::INPUT_EVENTS + i * Block::EVENT_SIZE;
        std::memset(record, 0, Block::EVENT_SIZE);
        Block::write<uint16_t>(record + Block::EVENT_KIND, inputs[i].kind);
        Block::write<int16_t>(record + Block::EVENT_OFFSET, inputs[i].offset);
        if (inputs[i].fill) {
            inputs[i].fill(record);
        }
    }
    Block::write<int32_t>(block + Block::INPUT_EVENT_COUNT, static_cast<int32_t>(inputs.size()));
}

inline void writeEngineChanges(uint8_t* block, std::vector<EngineChange> const& changes)
{
    using Block = SharedAudioBlock;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        uint8_t* at = block + Block::PARAMETER_CHANGES + i * Block::PARAMETER_CHANGE_SIZE;
        std::memset(at, 0, Block::PARAMETER_CHANGE_SIZE);
        Block::write<uint16_t>(at + Block::CHANGE_PARAMETER, changes[i].index);
        Block::write<uint16_t>(at + Block::CHANGE_OFFSET, changes[i].offset);
        Block::write<double>(at + Block::CHANGE_VALUE, changes[i].value);
        Block::write<int32_t>(at + Block::CHANGE_NOTE_ID, -1);
        Block::write<uint8_t>(at + Block::CHANGE_IS_MODULATION, changes[i].modulation);
        Block::write<int8_t>(at + Block::CHANGE_KEY, -1);
        Block::write<int8_t>(at + Block::CHANGE_CHANNEL, -1);
    }
    Block::write<int32_t>(block + Block::PARAMETER_CHANGE_COUNT, static_cast<int32_t>(changes.size()));
}

// The names of the responses the handler sent since the last call, after sending what
// is pending; the handler forgets them and its notifications.
inline std::vector<std::string> takeSentResponses(RecordingHandler& handler)
{
    handler.sendPendingResponses();
    std::vector<std::string> all;
    for (std::vector<std::string> const& batch : handler.mBatches) {
        all.insert(all.end(), batch.begin(), batch.end());
    }
    handler.mBatches.clear();
    handler.mNotifications.clear();
    return all;
}
