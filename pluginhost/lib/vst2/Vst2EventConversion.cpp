/*
 * Translates between fixed-size records in shared audio memory and VST2 structures, in both
 * directions. Input records pass through convertInputEvent, which either appends one event through
 * a Vst2EventBuffer::Writer or rejects the record; parameter changes go straight to the effect's
 * setParameter. Output events take the way back into records allocated from the context. Nothing
 * is kept here between blocks: the quiet count and the latencies belong to the caller and are
 * updated through references.
 */
#include "vst2/Vst2EventConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "plugin/audio/PluginAudioContext.h"
#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/audio/SharedAudioRecords.h"
#include "vst2/Vst2EventBuffer.h"

namespace {

using Block = SharedAudioBlock;
using Records = SharedAudioRecords;

template <class T>
T read(uint8_t const* record, uint32_t offset)
{
    return Block::read<T>(record + offset);
}

// Transport bits that tell the plug-in the transport moved.
constexpr uint32_t TRANSPORT_CHANGED_BITS = 0x0E;

// The starting set rather than a fixed one: fillTimeInfo takes the tempo and time signature bits
// out again when it has to substitute those values.
constexpr int32_t ALWAYS_VALID = kVstAutomationReading | kVstNanosValid | kVstPpqPosValid | kVstTempoValid |
                                 kVstBarsValid | kVstCyclePosValid | kVstTimeSigValid;

} // namespace

uint8_t Vst2EventConversion::midiVelocity(float velocity, bool noteOn)
{
    // Infinities count as 0 too, not only NaN. The first clamp keeps the product small enough for
    // lround whatever the input; the second brings it into the MIDI range. So 0.5 gives 63.5 and
    // then 64, 1.5 gives 191 and then 127, and a note on at 0.001 rounds to 0 and is lifted to 1.
    double const value = std::isfinite(velocity) ? static_cast<double>(velocity) : 0.0;
    long const scaled = std::lround(std::clamp(value, -1.0, 2.0) * 127.0);
    return static_cast<uint8_t>(std::clamp<long>(scaled, noteOn ? 1 : 0, 127));
}

// Inside the loop over a block's records: a call for each record costs as much as
// converting it.
template <bool IN_ROOM>
inline __attribute__((always_inline)) bool Vst2EventConversion::convertInputEvent(uint8_t const* record,
                                                                                  uint32_t frames,
                                                                                  bool receivesSysex,
                                                                                  Vst2EventBuffer::Writer& writer)
{
    // Negative offsets are never inside the block: read as unsigned they lie past any
    // block's end, so one comparison rejects both.
    int32_t const deltaFrames = read<int16_t>(record, Block::EVENT_OFFSET);
    // With frames at 0 this rejects every event.
    if (static_cast<uint32_t>(deltaFrames) >= frames) {
        return false;
    }
    uint16_t const kind = read<uint16_t>(record, Block::EVENT_KIND);
    switch (kind) {
    case Records::MIDI: {
        // The status and data bytes and a zero in one word (the payload goes on past them).
        uint32_t const bytes = read<uint32_t>(record, Records::EVENT_MIDI_STATUS) & 0x00FFFFFFu;
        if constexpr (IN_ROOM) {
            writer.addMidiInRoom(deltaFrames, bytes);
        } else {
            writer.addMidi(deltaFrames, bytes);
        }
        return true;
    }
    case Records::NOTE_ON:
    case Records::NOTE_OFF: {
        bool const on = kind == Records::NOTE_ON;
        uint8_t const channel = read<uint8_t>(record, Records::EVENT_CHANNEL);
        uint8_t const key = read<uint8_t>(record, Records::EVENT_KEY);
        // An oversized channel would run into the message type: a note off on channel 16 would
        // give 0x80 | 0x10 = 0x90, a note on for channel 0. A key above 127 would set the top bit,
        // which marks a status byte.
        if (channel > 15 || key > 127) {
            return false;
        }
        uint32_t const status = (on ? 0x90u : 0x80u) | channel;
        uint32_t const velocity = midiVelocity(read<float>(record, Records::EVENT_VELOCITY), on);
        // Low byte first, as the writer expects: a note on for channel 2, key 60 at full velocity
        // is 0x92, 0x3C and 0x7F, packed as 0x007F3C92.
        uint32_t const bytes = status | uint32_t{key} << 8 | velocity << 16;
        if constexpr (IN_ROOM) {
            writer.addMidiInRoom(deltaFrames, bytes);
        } else {
            writer.addMidi(deltaFrames, bytes);
        }
        return true;
    }
    case Records::SYSEX: {
        if (!receivesSysex) {
            return false;
        }
        // Only a pointer to the dump is stored, so the record has to stay in place and unchanged
        // until the plug-in is done with the event list.
        VstMidiSysexEvent& event = writer.addSysex(deltaFrames);
        event.dumpBytes = std::min<int32_t>(read<uint8_t>(record, Records::EVENT_SYSEX_LENGTH), Records::EVENT_MAX_SYSEX);
        // The plug-in reads the bytes where the engine wrote them.
        event.sysexDump = const_cast<char*>(reinterpret_cast<char const*>(record + Block::EVENT_PAYLOAD));
        return true;
    }
    default:
        return false;
    }
}

bool Vst2EventConversion::addInputEvent(uint8_t const* record, uint32_t frames, bool receivesSysex,
                                        Vst2EventBuffer& buffer)
{
    // The buffer learns its new count from the writer's destructor, so the event is listed only
    // once this method has returned.
    Vst2EventBuffer::Writer writer(buffer);
    return convertInputEvent<false>(record, frames, receivesSysex, writer);
}

uint32_t Vst2EventConversion::convertInputEvents(PluginAudioContext const& context, uint32_t frames,
                                                 bool receivesSysex, Vst2EventBuffer& buffer)
{
    int32_t const count = context.getInputEventCount();
    if (count <= 0) {
        return 0;
    }
    // Only the record pointer and the list's count change from one record to the next:
    // little state is carried through the loop, which the i386 build's few registers
    // feel first.
    uint8_t const* record = context.getInputEvent(0);
    uint8_t const* const end = record + static_cast<size_t>(count) * Block::EVENT_SIZE;
    Vst2EventBuffer::Writer writer(buffer);
    // The buffer may already hold events, so the answer is the growth of the list; rejected
    // records do not count.
    uint32_t const before = writer.size();
    // Each record makes one event at most: with room for all of them no event needs the
    // list's check for growth.
    if (writer.room() >= static_cast<uint32_t>(count)) {
        // With room for 512, a block of 500 records runs here and one of 600 takes the checking
        // loop below. SysEx goes through the buffer's own add in both loops and reloads the writer
        // afterwards, which uses up one slot like any other event.
        for (; record != end; record += Block::EVENT_SIZE) {
            convertInputEvent<true>(record, frames, receivesSysex, writer);
        }
    } else {
        for (; record != end; record += Block::EVENT_SIZE) {
            convertInputEvent<false>(record, frames, receivesSysex, writer);
        }
    }
    return writer.size() - before;
}

void Vst2EventConversion::convertParameterChanges(PluginAudioContext const& context, int32_t count, uint32_t frames,
                                                  std::vector<int32_t> const& indexByListIndex,
                                                  int32_t parameterCount, AEffect& effect)
{
    // A table never changes once published: its size and entries are read once, not
    // again after every call into the plug-in.
    int32_t const* const indexes = indexByListIndex.data();
    size_t const tableSize = indexByListIndex.size();
    AEffect* const plugin = &effect;
    AEffectSetParameterProc const setParameter = effect.setParameter;
    uint8_t const* record = context.getParameterChange(0);
    for (int32_t i = 0; i < count; ++i, record += Block::PARAMETER_CHANGE_SIZE) {
        uint32_t const offset = read<uint16_t>(record, Block::CHANGE_OFFSET) & Records::CHANGE_OFFSET_MASK;
        uint16_t const listIndex = read<uint16_t>(record, Block::CHANGE_PARAMETER);
        double const value = read<double>(record, Block::CHANGE_VALUE);
        // setParameter carries no time, so the offset serves only as a filter, and of two changes
        // to one parameter the later record wins. An offset equal to frames still passes here,
        // while convertInputEvent drops an event at that offset. The table check also covers an
        // empty table, whose data pointer is then never read.
        if (offset > frames || listIndex >= tableSize || !std::isfinite(value)) {
            continue;
        }
        int32_t const index = indexes[listIndex];
        // A negative entry marks a list position without a parameter of the effect.
        if (index >= 0 && index < parameterCount) {
            setParameter(plugin, index, static_cast<float>(value));
        }
    }
}

void Vst2EventConversion::fillTransport(uint8_t const* transport, std::atomic<int32_t>& inputLatency,
                                        std::atomic<int32_t>& outputLatency, VstTimeInfo* info)
{
    // The parameters hide the static methods of the same names, hence the qualified calls.
    int32_t const input = Vst2EventConversion::inputLatency(transport);
    int32_t const output = Vst2EventConversion::outputLatency(transport);
    // The loaded value only decides whether to store, and nothing else is read on the strength of
    // it, so relaxed order is enough.
    if (input != inputLatency.load(std::memory_order_relaxed)) {
        inputLatency.store(input, std::memory_order_release);
    }
    if (output != outputLatency.load(std::memory_order_relaxed)) {
        outputLatency.store(output, std::memory_order_release);
    }
    if (info != nullptr) {
        fillTimeInfo(transport, *info);
    }
}

void Vst2EventConversion::writeOutputEvents(VstEvents const& events, uint32_t blockFrames, PluginAudioContext& context)
{
    // For a block of 0 frames the bound stays 0 instead of -1, because std::clamp needs its upper
    // bound not below its lower. With 256 frames an event at 300 moves to 255 and one at -5 to 0.
    int32_t const lastFrame = std::max<int32_t>(static_cast<int32_t>(blockFrames) - 1, 0);
    for (int32_t i = 0; i < events.numEvents; ++i) {
        VstEvent const* event = events.events[i];
        if (event == nullptr || event->type != kVstMidiType) {
            continue;
        }
        // Asked for only after the kind check, so skipped events take no space in the output area.
        uint8_t* record = context.allocateEvent();
        if (record == nullptr) {
            break;
        }
        VstMidiEvent const& midi = *reinterpret_cast<VstMidiEvent const*>(event);
        std::memset(record, 0, Block::EVENT_SIZE);
        Block::write<uint16_t>(record + Block::EVENT_KIND, Records::MIDI);
        Block::write<int16_t>(record + Block::EVENT_OFFSET, static_cast<int16_t>(std::clamp(midi.deltaFrames, 0, lastFrame)));
        std::memcpy(record + Records::EVENT_MIDI_STATUS, midi.midiData, 3);
    }
}

int32_t Vst2EventConversion::blockResult(bool active, uint32_t frames, uint32_t& quietSamples, AEffect* effect)
{
    if (active) {
        quietSamples = 0;
        return 1;
    }
    // Added in 64 bits and held at the maximum: 4294967000 plus 512 would wrap to 216 in 32 bits,
    // and a finished tail would seem to start over.
    uint64_t const quiet = static_cast<uint64_t>(quietSamples) + 2ull * frames;
    quietSamples = static_cast<uint32_t>(std::min<uint64_t>(quiet, UINT32_MAX));
    if (effect == nullptr) {
        // A tail of 0 without the no-sound flag always comes out as 2, so a block without an
        // effect never reports done.
        return tailResult(0, 0, quietSamples, 0);
    }
    intptr_t const tail = effect->dispatcher(effect, effGetTailSize, 0, 0, nullptr, 0.0f);
    return tailResult(tail, effect->flags, quietSamples, effect->initialDelay);
}

void Vst2EventConversion::fillTimeInfo(uint8_t const* transport, VstTimeInfo& info)
{
    // Fields not set below reach the plug-in as 0.
    std::memset(&info, 0, sizeof info);
    info.samplePos = static_cast<double>(read<int64_t>(transport, Records::TRANSPORT_POSITION_SAMPLES));
    info.sampleRate = read<double>(transport, Records::TRANSPORT_SAMPLE_RATE);
    info.nanoSeconds = read<double>(transport, Records::TRANSPORT_SYSTEM_TIME);
    info.ppqPos = read<double>(transport, Records::TRANSPORT_POSITION_BEATS);
    info.tempo = read<double>(transport, Records::TRANSPORT_TEMPO);
    info.barStartPos = read<double>(transport, Records::TRANSPORT_BAR_START);
    info.cycleStartPos = read<double>(transport, Records::TRANSPORT_LOOP_START_BEATS);
    info.cycleEndPos = read<double>(transport, Records::TRANSPORT_LOOP_END_BEATS);
    info.timeSigNumerator = read<uint16_t>(transport, Records::TRANSPORT_TSIG_NUMERATOR);
    info.timeSigDenominator = read<uint16_t>(transport, Records::TRANSPORT_TSIG_DENOMINATOR);

    uint32_t const flags = read<uint32_t>(transport, Records::TRANSPORT_FLAGS);
    info.flags = ALWAYS_VALID;
    if (flags & Records::TRANSPORT_PLAYING) {
        info.flags |= kVstTransportPlaying;
    }
    if (flags & TRANSPORT_CHANGED_BITS) {
        info.flags |= kVstTransportChanged;
    }
    if (flags & Records::TRANSPORT_LOOP_ACTIVE) {
        info.flags |= kVstTransportCycleActive;
    }
    if (flags & Records::TRANSPORT_RECORDING) {
        info.flags |= kVstTransportRecording;
    }
    if (flags & Records::TRANSPORT_AUTOMATION_WRITING) {
        info.flags |= kVstAutomationWriting;
    }
    // NaN tempos fail the comparison too and take the fallback.
    if (!(info.tempo >= 10.0)) {
        info.tempo = 110.0;
        info.flags &= ~kVstTempoValid;
    }
    // One zero replaces both numbers: 3/0 becomes 4/4, not 3/4.
    if (info.timeSigNumerator == 0 || info.timeSigDenominator == 0) {
        info.timeSigNumerator = 4;
        info.timeSigDenominator = 4;
        info.flags &= ~kVstTimeSigValid;
    }
}

int32_t Vst2EventConversion::tailResult(intptr_t tail, int32_t effectFlags, uint32_t quietSamples, int32_t initialDelay)
{
    if (tail == 1) {
        return 0;
    }
    if (tail == 0) {
        return (effectFlags & effFlagsNoSoundInStop) != 0 ? 0 : 2;
    }
    // The answer is a 32-bit count in a pointer-sized value: only its low half counts.
    uint32_t const samples = static_cast<uint32_t>(tail);
    // This takes in negative 32-bit answers as well: -1 reads as 0xFFFFFFFF and counts as endless.
    if (samples >= 0x7FFFFFFFu) {
        return 1;
    }
    // The sum is 64-bit so that delay plus tail cannot wrap. With a tail of 1000 and a delay of 64
    // the end is 1064; blocks of 256 frames bring the quiet count to 512, 1024 and 1536, so the
    // first two answer 2 and the third 0.
    uint64_t const end = static_cast<uint64_t>(static_cast<uint32_t>(initialDelay)) + samples;
    return quietSamples > end ? 0 : 2;
}
