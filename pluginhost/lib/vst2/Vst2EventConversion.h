#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/audio/SharedAudioRecords.h"
#include "vst2/Vst2Abi.h"
#include "vst2/Vst2EventBuffer.h"

class PluginAudioContext;

// Turns the engine's records of one block (shared audio memory) into what a VST2
// plug-in reads: the VstEvents of the block, its parameter changes and its VstTimeInfo;
// and the events the plug-in sends back into engine records. Audio thread; allocates
// nothing unless the event buffer has to grow.
//
// Everything read from the shared memory is checked before it reaches the plug-in:
// events outside the block are skipped, notes outside the MIDI channels and keys are
// skipped (their status byte would say something else), SysEx lengths stay inside
// the record.
class Vst2EventConversion {
public:
    // --- The steps of a block, in the order of the process call ------------------------------------

    // Appends the VST2 form of every input record of the block, in record order:
    // raw MIDI, note on and off, and SysEx when the plug-in takes it. Answers the count
    // appended.
    static uint32_t convertInputEvents(PluginAudioContext const& context, uint32_t frames, bool receivesSysex,
                                       Vst2EventBuffer& buffer);
    static bool addInputEvent(uint8_t const* record, uint32_t frames, bool receivesSysex, Vst2EventBuffer& buffer);

    // Hands the first `count` parameter-change records of the block to the effect's
    // setParameter, in record order, each as a plain value (their kind byte and the top
    // bit of the offset word are not read). A record is skipped when its offset lies past
    // the block, its value is not finite, or its list position has no entry in
    // `indexByListIndex` naming one of the effect's `parameterCount` parameters.
    static void convertParameterChanges(PluginAudioContext const& context, int32_t count, uint32_t frames,
                                        std::vector<int32_t> const& indexByListIndex, int32_t parameterCount,
                                        AEffect& effect);

    // The block's transport as the plug-in reads it: the engine's latencies, stored only
    // when they change (no fence per block), and the time information when `info` is given.
    static void fillTransport(uint8_t const* transport, std::atomic<int32_t>& inputLatency,
                              std::atomic<int32_t>& outputLatency, VstTimeInfo* info);

    // Writes the MIDI events a plug-in sends during a block of `blockFrames` frames as
    // engine output records, their offsets clamped into the block; other event kinds are
    // skipped, and everything once the block's output area is full.
    static void writeOutputEvents(VstEvents const& events, uint32_t blockFrames, PluginAudioContext& context);

    // The block result the engine gets: 1 (keep going) while `active` (the input is
    // active or an editor is open), which restarts the quiet count; else the count grows
    // by twice the block's frames and the effect's effGetTailSize answer, asked only then,
    // decides as tailResult says. Without an effect the tail, flags and delay are 0.
    static int32_t blockResult(bool active, uint32_t frames, uint32_t& quietSamples, AEffect* effect);

    // --- Their parts --------------------------------------------------------------------------------

    // The MIDI velocity of a 0-to-1 velocity, rounded half away from zero: a note on
    // keeps at least 1 (0 would end it), a note off may be 0. NaN counts as 0.
    static uint8_t midiVelocity(float velocity, bool noteOn);

    // Fills the time information from the transport record. A tempo below 10 becomes
    // 110 and a time signature with a 0 becomes 4/4, each without its valid flag.
    static void fillTimeInfo(uint8_t const* transport, VstTimeInfo& info);
    // The engine's latencies in the transport record.
    static int32_t inputLatency(uint8_t const* transport)
    {
        return SharedAudioBlock::read<int32_t>(transport + SharedAudioRecords::TRANSPORT_INPUT_LATENCY);
    }
    static int32_t outputLatency(uint8_t const* transport)
    {
        return SharedAudioBlock::read<int32_t>(transport + SharedAudioRecords::TRANSPORT_OUTPUT_LATENCY);
    }

    // The block result of a plug-in whose input went quiet, from its effGetTailSize
    // answer: 0 (done) for a tail of 1, or of 0 when it makes no sound in stop; 1 (keep
    // going) for an endless tail; else 2 (tail) until the doubled quiet samples pass its
    // delay and tail.
    static int32_t tailResult(intptr_t tail, int32_t effectFlags, uint32_t quietSamples, int32_t initialDelay);

private:
    // IN_ROOM: the list has room for the event, so it need not check for growth.
    template <bool IN_ROOM>
    static bool convertInputEvent(uint8_t const* record, uint32_t frames, bool receivesSysex,
                                  Vst2EventBuffer::Writer& writer);
};
