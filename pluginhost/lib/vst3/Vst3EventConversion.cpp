/*
 * Translates between the engine's shared-block records and the VST3 structures of a process call,
 * in both directions. On the way in, each record goes through convertRecord, which appends a VST3
 * event or, for MIDI controllers, channel pressure and pitch bend, adds a parameter point through
 * the instance; parameter changes are echoed to the main thread's queue, and the transport becomes
 * a ProcessContext. On the way out, writeOutputEvents checks the plug-in's events and writes them
 * as records, using the note table to turn the note id of an expression back into channel and
 * pitch. blockResult then tells from input activity and tail length whether processing has to go
 * on.
 */
#include "vst3/Vst3EventConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/core/StringBuilder.h"
#include "plugin/audio/PluginAudioContext.h"
#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/audio/SharedAudioRecords.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "vst3/ProcessorToEditorParamUpdateQueue.h"
#include "vst3/Vst3EventList.h"
#include "vst3/Vst3ParameterChanges.h"

using base::core::String;
using base::core::StringBuilder;
using Steinberg::int32;
using Steinberg::int64;
using Steinberg::uint32;
using Steinberg::Vst::Event;
using Steinberg::Vst::IAudioProcessor;
using Steinberg::Vst::kAfterTouch;
using Steinberg::Vst::kBrightnessTypeID;
using Steinberg::Vst::kInfiniteTail;
using Steinberg::Vst::kPanTypeID;
using Steinberg::Vst::kPitchBend;
using Steinberg::Vst::kTuningTypeID;
using Steinberg::Vst::kVolumeTypeID;
using Steinberg::Vst::INoteExpressionController;
using Steinberg::Vst::LegacyMIDICCOutEvent;
using Steinberg::Vst::NoteExpressionTypeInfo;
using Steinberg::Vst::ProcessContext;

namespace {

using Block = SharedAudioBlock;
using Records = SharedAudioRecords;

// A normalised value as VST3 events carry it: inside 0 to 1. A plug-in's own volume
// description may still make NaN.
double normalized(double value)
{
    // NaN is tested first because clamp would hand it back unchanged; infinities are cut to 0 or
    // 1.
    return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
}

Event* appendEvent(Vst3EventList& input, uint8_t const* record, uint32_t offset, uint16_t type)
{
    // Fills only the fields common to all event types; the caller fills the union member that
    // matches type. When the list gives no event the result is null and the caller drops the
    // record.
    Event* event = input.append();
    if (event != nullptr) {
        event->busIndex = 0;
        event->sampleOffset = static_cast<Steinberg::int32>(offset);
        event->ppqPosition = Block::read<double>(record + Block::EVENT_POSITION);
        event->flags = 0;
        event->type = type;
    }
    return event;
}

void addNoteOn(Vst3EventList& input, uint8_t const* record, uint32_t offset, int16_t channel, int16_t pitch,
               float velocity)
{
    if (Event* event = appendEvent(input, record, offset, Event::kNoteOnEvent)) {
        event->noteOn.channel = channel;
        event->noteOn.pitch = pitch;
        event->noteOn.tuning = 0.0f;
        event->noteOn.velocity = velocity;
        event->noteOn.length = -1;
        // The id comes from channel and pitch alone, so the note-off, pressure and expression
        // events of the same key carry the same id without a table of sounding notes.
        event->noteOn.noteId = Vst3EventConversion::noteId(channel, pitch);
    }
}

void addNoteOff(Vst3EventList& input, uint8_t const* record, uint32_t offset, int16_t channel, int16_t pitch,
                float velocity)
{
    if (Event* event = appendEvent(input, record, offset, Event::kNoteOffEvent)) {
        event->noteOff.channel = channel;
        event->noteOff.pitch = pitch;
        event->noteOff.velocity = velocity;
        event->noteOff.noteId = Vst3EventConversion::noteId(channel, pitch);
        event->noteOff.tuning = 0.0f;
    }
}

void addPolyPressure(Vst3EventList& input, uint8_t const* record, uint32_t offset, int16_t channel, int16_t pitch,
                     float pressure)
{
    if (Event* event = appendEvent(input, record, offset, Event::kPolyPressureEvent)) {
        event->polyPressure.channel = channel;
        event->polyPressure.pitch = pitch;
        event->polyPressure.pressure = pressure;
        event->polyPressure.noteId = Vst3EventConversion::noteId(channel, pitch);
    }
}

// MIDI messages are most of what the engine sends: converted inside the loop.
inline __attribute__((always_inline)) void convertMidi(Vst3EventList& input, Vst3EventConversion::Instance& instance,
                                                       uint8_t const* record, uint32_t offset)
{
    // The high four bits of the status select the message and the low four the channel: 0x93 is a
    // note-on for channel 3.
    uint8_t const status = Block::read<uint8_t>(record + Records::EVENT_MIDI_STATUS);
    // Data bytes carry 7 bits; a set top bit would make a pitch or value out of range.
    uint8_t const data1 = Block::read<uint8_t>(record + Records::EVENT_MIDI_STATUS + 1) & 127;
    uint8_t const data2 = Block::read<uint8_t>(record + Records::EVENT_MIDI_STATUS + 2) & 127;
    auto const channel = static_cast<int16_t>(status & 15);
    auto const sampleOffset = static_cast<int32_t>(offset);
    uint32_t id;
    switch (status & 240) {
    case 0x80:
        // 7-bit values are divided by 127 so that the ends are exact: 0 gives 0.0, 64 about 0.504
        // and 127 gives 1.0.
        addNoteOff(input, record, offset, channel, data1, static_cast<float>(data2 / 127.0));
        break;
    case 0x90:
        addNoteOn(input, record, offset, channel, data1, static_cast<float>(data2 / 127.0));
        break;
    case 0xA0:
        addPolyPressure(input, record, offset, channel, data1, static_cast<float>(data2 / 127.0));
        break;
    case 0xB0:
        // A controller reaches the plug-in as a parameter change, and only if the instance has a
        // parameter for this channel and controller; id is set only when the call answers true.
        if (instance.getMidiControllerParameter(channel, data1, id)) {
            Vst3EventConversion::addParameterPoint(instance, id, data2 / 127.0, sampleOffset);
        }
        // Outside the condition on purpose of the flow: the instance hears of the controller
        // whether or not a parameter is mapped to it.
        instance.queueLiveMidiControllerInput(channel, data1);
        break;
    case 0xC0:
        instance.queueProgramChange(data1, sampleOffset);
        break;
    case 0xD0:
        if (instance.getChannelPressureParameter(channel, id)) {
            // Channel pressure has a single data byte, so the value is in data1, not data2.
            Vst3EventConversion::addParameterPoint(instance, id, data1 / 127.0, sampleOffset);
        }
        break;
    case 0xE0:
        if (instance.getPitchBendParameter(channel, id)) {
            // Two 7-bit halves make a 14-bit value, data1 being the low one. The centre, data2 =
            // 64 and data1 = 0, is 8192 / 16383, just above 0.5; both at 127 give exactly 1.0.
            Vst3EventConversion::addParameterPoint(instance, id, ((data2 << 7) | data1) / 16383.0, sampleOffset);
        }
        break;
    default: // running-status data and system messages
        break;
    }
}

void convertSysex(Vst3EventList& input, uint8_t const* record, uint32_t offset)
{
    if (Event* event = appendEvent(input, record, offset, Event::kDataEvent)) {
        // The record holds 16 bytes whatever its length byte says.
        event->data.size = std::min<uint32_t>(Block::read<uint8_t>(record + Records::EVENT_SYSEX_LENGTH),
                                              Records::EVENT_MAX_SYSEX);
        event->data.type = Steinberg::Vst::DataEvent::kMidiSysEx;
        // The plug-in reads the bytes where the engine wrote them, valid for the call.
        event->data.bytes = record + Block::EVENT_PAYLOAD;
    }
}

void addExpression(Vst3EventList& input, uint8_t const* record, uint32_t offset, int16_t channel, int16_t key,
                   Steinberg::Vst::NoteExpressionTypeID type, double value)
{
    if (Event* event = appendEvent(input, record, offset, Event::kNoteExpressionValueEvent)) {
        event->noteExpressionValue.typeId = type;
        // The event has no channel or pitch of its own: the plug-in finds the note only by this
        // id, which therefore has to match the one addNoteOn gave.
        event->noteExpressionValue.noteId = Vst3EventConversion::noteId(channel, key);
        event->noteExpressionValue.value = normalized(value);
    }
}

void convertExpression(Vst3EventList& input, Vst3EventConversion::Instance& instance, uint8_t const* record,
                       uint32_t offset, int16_t channel, int16_t key)
{
    float const e = Block::read<float>(record + Records::EVENT_EXPRESSION_VALUE);
    // Dropping the record leaves the note's last expression in force; a NaN passed on would become
    // 0 in normalized, which for pan means hard left.
    if (!std::isfinite(e)) {
        return;
    }
    switch (Block::read<uint8_t>(record + Records::EVENT_EXPRESSION_KIND)) {
    case Records::EXPRESSION_VOLUME:
        addExpression(input, record, offset, channel, key, Steinberg::Vst::kVolumeTypeID,
                      Vst3EventConversion::volumeExpressionValue(instance.getNoteExpressionController(), channel, e));
        break;
    case Records::EXPRESSION_PAN:
        // Maps -1 to 1 onto 0 to 1, with the centre 0 at 0.5. Values outside are cut in
        // addExpression.
        addExpression(input, record, offset, channel, key, Steinberg::Vst::kPanTypeID, e * 0.5 + 0.5);
        break;
    case Records::EXPRESSION_TUNING:
        // The normalised range spans 240 semitones around 0.5: 12 semitones up give 0.05 + 0.5 =
        // 0.55, and -120 gives 0.
        addExpression(input, record, offset, channel, key, Steinberg::Vst::kTuningTypeID,
                      e * (1.0f / 240.0f) + 0.5);
        break;
    case Records::EXPRESSION_BRIGHTNESS:
        addExpression(input, record, offset, channel, key, Steinberg::Vst::kBrightnessTypeID, e * 0.5 + 0.5);
        break;
    case Records::EXPRESSION_PRESSURE:
        // Pressure goes out as a poly pressure event instead of a note expression, so it does not
        // pass through addExpression and is normalised here.
        addPolyPressure(input, record, offset, channel, key, static_cast<float>(normalized(e)));
        break;
    default:
        break;
    }
}

// Inside the loop over a block's records: a call for each record costs about as much as
// converting it.
inline __attribute__((always_inline)) void convertRecord(Vst3EventList& input, Vst3EventConversion::Instance& instance,
                                                         uint8_t const* record, uint32_t frames)
{
    uint32_t const offset = Records::blockTime(Block::read<int16_t>(record + Block::EVENT_OFFSET), frames);
    uint16_t const kind = Block::read<uint16_t>(record + Block::EVENT_KIND);
    // MIDI and sysex records are converted at once because their payload has no channel and key
    // fields; the three note kinds go on to the shared part below.
    switch (kind) {
    case Records::MIDI:
        convertMidi(input, instance, record, offset);
        return;
    case Records::SYSEX:
        convertSysex(input, record, offset);
        return;
    case Records::NOTE_ON:
    case Records::NOTE_OFF:
    case Records::NOTE_EXPRESSION:
        break;
    default: // chokes, note ends and kinds the engine writes only as output
        return;
    }
    uint16_t const channel = Block::read<uint16_t>(record + Records::EVENT_CHANNEL);
    uint16_t const key = Block::read<uint16_t>(record + Records::EVENT_KEY);
    // Both are read as unsigned, so this one test also refuses negative values: -1 reads as 65535.
    // What passes fits the int16_t parameters of the calls below.
    if (channel > 15 || key > 127) {
        return;
    }
    if (kind == Records::NOTE_EXPRESSION) {
        convertExpression(input, instance, record, offset, channel, key);
        return;
    }
    float const velocity = Block::read<float>(record + Records::EVENT_VELOCITY);
    // An infinite velocity counts as 0, like NaN; only finite ones are clamped.
    float const checked = std::isfinite(velocity) ? std::clamp(velocity, 0.0f, 1.0f) : 0.0f;
    if (kind == Records::NOTE_ON) {
        addNoteOn(input, record, offset, channel, key, checked);
    } else {
        addNoteOff(input, record, offset, channel, key, checked);
    }
}

// The velocity of an output note: a value above 2 is taken for a MIDI velocity.
float engineVelocity(float velocity)
{
    // The fraction is cut before the division: 100.7 becomes 100 / 127, about 0.787. Values above
    // 1 and up to 2 are taken for a slight overshoot and become 1 below.
    float value = velocity > 2.0f ? static_cast<float>(static_cast<int32_t>(velocity)) / 127.0f : velocity;
    // Written as a negation so that NaN, for which every comparison is false, enters the branch
    // too.
    if (!(value <= 1.0f)) {
        value = value > 1.0f ? 1.0f : 0.0f; // NaN counts as silent
    }
    return std::max(value, 0.0f);
}

bool isMidiChannel(int32_t channel)
{
    return channel >= 0 && channel <= 15;
}

} // namespace

void Vst3EventConversion::convertEngineEvent(Vst3EventList& input, Instance& instance, uint8_t const* record,
                                             uint32_t frames)
{
    convertRecord(input, instance, record, frames);
}

void Vst3EventConversion::convertEngineEvents(Vst3EventList& input, Instance& instance, uint8_t const* records,
                                              int32_t count, uint32_t frames)
{
    for (int32_t i = 0; i < count; ++i) {
        // The index is widened before the multiplication, so the byte offset is not computed in 32
        // bits.
        convertRecord(input, instance, records + static_cast<size_t>(i) * Block::EVENT_SIZE, frames);
    }
}

void Vst3EventConversion::convertInputEvents(Vst3EventList& input, Instance& instance, PluginAudioContext const& context,
                                             uint32_t frames)
{
    int32_t const count = context.getInputEventCount();
    // The first record is asked for only when there is one; the rest are reached from it in steps
    // of EVENT_SIZE, as the records lie one after another.
    if (count > 0) {
        convertEngineEvents(input, instance, context.getInputEvent(0), count, frames);
    }
}

void Vst3EventConversion::convertParameterChanges(PluginAudioContext const& context,
                                                  std::vector<int32_t> const& positionByListIndex, size_t parameterCount,
                                                  ProcessorToEditorParamUpdateQueue* updates)
{
    int32_t const count = context.getParameterChangeCount();
    // Without a queue there is nobody to echo to, and the records are left unread.
    if (updates == nullptr || count <= 0) {
        return;
    }
    uint8_t const* const records = context.getParameterChange(0);
    int32_t const* const positions = positionByListIndex.data();
    size_t const listSize = positionByListIndex.size();
    // The echoed records' positions; false for the others.
    auto next = [&](int32_t i, uint32_t& position, double& value) {
        uint8_t const* record = records + static_cast<size_t>(i) * Block::PARAMETER_CHANGE_SIZE;
        uint16_t const listIndex = Block::read<uint16_t>(record + Block::CHANGE_PARAMETER);
        uint16_t const time = Block::read<uint16_t>(record + Block::CHANGE_OFFSET);
        value = Block::read<double>(record + Block::CHANGE_VALUE);
        // The list index is checked before it is used on the table below. Records whose offset has
        // its top bit set are not echoed, nor are values that are not finite.
        if ((time & 0x8000) != 0 || listIndex >= listSize || !std::isfinite(value)) {
            return false;
        }
        // Translates the engine's list index into the parameter position that the queue is indexed
        // by.
        position = static_cast<uint32_t>(positions[listIndex]);
        return position < parameterCount; // a negative position wraps beyond
    };
    ProcessorToEditorParamUpdateQueue& queue = *updates;
    // The common small variant collects the block without a call per record.
    if (queue.getCapacity() == SmallProcessorToEditorParamUpdateQueue::CAPACITY) {
        // The capacity stands for the type here: the variants have 64, 4096 and 0xFFFFFFFF, so 64
        // can only be the small one. Another variant with the same capacity would make this cast
        // wrong.
        static_cast<SmallProcessorToEditorParamUpdateQueue&>(queue).pushEach(count, false, next);
        return;
    }
    // Records are pushed in order, so of several changes to one parameter the last value is the
    // one kept. The notify flag is false, unlike in addParameterPoint.
    for (int32_t i = 0; i < count; ++i) {
        uint32_t position = 0;
        double value = 0.0;
        if (next(i, position, value)) {
            queue.push(position, value, false);
        }
    }
}

void Vst3EventConversion::fillTransport(uint8_t const* transport, double sampleRate, ProcessContext& context)
{
    uint32_t const flags = Block::read<uint32_t>(transport + Records::TRANSPORT_FLAGS);
    // Starts with all four marked valid; the checks below take back the tempo or time signature
    // bit when they have to substitute a value.
    uint32 state = ProcessContext::kProjectTimeMusicValid | ProcessContext::kBarPositionValid |
                   ProcessContext::kTempoValid | ProcessContext::kTimeSigValid;
    if ((flags & Records::TRANSPORT_PLAYING) != 0) {
        state |= ProcessContext::kPlaying;
    }
    if ((flags & Records::TRANSPORT_RECORDING) != 0) {
        state |= ProcessContext::kRecording;
    }
    double tempo = Block::read<double>(transport + Records::TRANSPORT_TEMPO);
    // The negated comparison also catches NaN, and isfinite catches infinity. A tempo of 9.5 is
    // thus replaced by 110 with the valid bit cleared, so a plug-in that ignores the bit still
    // reads a usable number.
    if (!(tempo >= 10.0) || !std::isfinite(tempo)) {
        tempo = 110.0;
        state &= ~ProcessContext::kTempoValid;
    }
    int32_t numerator = Block::read<uint16_t>(transport + Records::TRANSPORT_TSIG_NUMERATOR);
    int32_t denominator = Block::read<uint16_t>(transport + Records::TRANSPORT_TSIG_DENOMINATOR);
    // One zero replaces both parts, so 3/0 becomes 4/4 and not 3/4.
    if (numerator == 0 || denominator == 0) {
        numerator = 4;
        denominator = 4;
        state &= ~ProcessContext::kTimeSigValid;
    }
    auto finite = [](double value) { return std::isfinite(value) ? value : 0.0; };
    // NaN fails the range comparison below, so it reads as 0 as well.
    double const systemTime = Block::read<double>(transport + Records::TRANSPORT_SYSTEM_TIME);
    context.tempo = tempo;
    context.sampleRate = sampleRate;
    context.timeSigNumerator = numerator;
    context.timeSigDenominator = denominator;
    // Out of range the conversion is undefined: such a time reads as 0.
    context.systemTime = std::fabs(systemTime) < 9.2e18 ? static_cast<int64>(systemTime) : 0;
    context.projectTimeSamples = Block::read<int64_t>(transport + Records::TRANSPORT_POSITION_SAMPLES);
    context.projectTimeMusic = finite(Block::read<double>(transport + Records::TRANSPORT_POSITION_BEATS));
    context.barPositionMusic = finite(Block::read<double>(transport + Records::TRANSPORT_BAR_START));
    if ((flags & Records::TRANSPORT_LOOP_ACTIVE) != 0) {
        state |= ProcessContext::kCycleActive | ProcessContext::kCycleValid;
        context.cycleStartMusic = finite(Block::read<double>(transport + Records::TRANSPORT_LOOP_START_BEATS));
        context.cycleEndMusic = finite(Block::read<double>(transport + Records::TRANSPORT_LOOP_END_BEATS));
    } else {
        // The cycle fields are written in either case, so no loop from an earlier fill remains in
        // context.
        context.cycleStartMusic = 0.0;
        context.cycleEndMusic = 0.0;
    }
    // Replaces the whole word: a state bit set in context before this call is lost, so further
    // bits have to be added afterwards.
    context.state = state;
}

void Vst3EventConversion::writeOutputEvents(Vst3EventList& events, int32_t maxBlockSize, Vst3NoteIdTable& notes,
                                            PluginAudioContext& context, OutputFaults& faults)
{
    // At least 0, so that the clamp below has a valid range even for a block size of 0.
    int32_t const lastFrame = std::max(maxBlockSize - 1, 0);
    int32_t const count = events.getEventCount();
    for (int32_t i = 0; i < count; ++i) {
        Event const& event = events[i];
        // Limited to the block and to what 16 bits hold: with a block of 512, an offset of 600
        // becomes 511 and a negative one 0.
        int16_t const offset = static_cast<int16_t>(std::clamp<int32>(event.sampleOffset, 0, std::min(lastFrame, 32767)));
        uint16_t kind = 0;
        int32_t channel = 0;
        int32_t key = 0;
        float value = 0.0f;
        uint8_t expression = 0;
        uint8_t midi[3] = {};
        // In this switch, break leads on to writing a record and continue drops the event. Each
        // case that breaks has set kind and the values its record needs.
        switch (event.type) {
        case Event::kNoteOnEvent:
        case Event::kNoteOffEvent: {
            bool const on = event.type == Event::kNoteOnEvent;
            // Note-on and note-off are different members of the union with their own layouts, so
            // each field is read from the member that belongs to the type.
            channel = on ? event.noteOn.channel : event.noteOff.channel;
            key = on ? event.noteOn.pitch : event.noteOff.pitch;
            float const velocity = on ? event.noteOn.velocity : event.noteOff.velocity;
            if (!isMidiChannel(channel)) {
                continue;
            }
            // A wrong pitch drops the event, since no key could stand for it, whereas a wrong
            // velocity further down is reported but still converted.
            if (key < 0 || key > 127) {
                faults.outputEventFault(on ? FAULT_NOTE_ON_PITCH : FAULT_NOTE_OFF_PITCH,
                                  String(StringBuilder(on ? "the plugin produced an output note on event with an invalid pitch: "
                                                          : "the plugin produced an output note off event with an invalid pitch: ")
                                             .append(key)
                                             .append(", the pitch must be between 0 and 127, droping event")));
                continue;
            }
            // NaN fails this test as well. The event goes on: engineVelocity turns 100 into about
            // 0.787 and a negative velocity into 0.
            if (!(velocity >= 0.0f && velocity <= 1.0f)) {
                faults.outputEventFault(on ? FAULT_NOTE_ON_VELOCITY : FAULT_NOTE_OFF_VELOCITY,
                                  String(StringBuilder(on ? "the plugin produced an output note on event with an invalid velocity: "
                                                          : "the plugin produced an output note off event with an invalid velocity: ")
                                             .append(velocity)
                                             .append(", the velocity must be between 0 and 1")));
            }
            kind = on ? Records::NOTE_ON : Records::NOTE_OFF;
            int32_t const noteId = on ? event.noteOn.noteId : event.noteOff.noteId;
            value = engineVelocity(velocity);
            if (on) {
                // Later expression events name the note only by its id, so its channel and pitch
                // are remembered here. This happens before a record is requested, so the note is
                // known even if no record can be had.
                notes.add(noteId, static_cast<uint16_t>(channel), static_cast<uint16_t>(key));
            } else {
                notes.removeByNote(noteId, static_cast<uint16_t>(channel), static_cast<uint16_t>(key));
            }
            break;
        }
        case Event::kPolyPressureEvent: {
            channel = event.polyPressure.channel;
            key = event.polyPressure.pitch;
            float const pressure = event.polyPressure.pressure;
            if (!isMidiChannel(channel)) {
                continue;
            }
            if (key < 0 || key > 127) {
                faults.outputEventFault(FAULT_POLY_PRESSURE_PITCH,
                                  String(StringBuilder("the plugin produced an output poly pressure event with an invalid pitch: ")
                                             .append(key)
                                             .append(", the pitch must be between 0 and 127, droping event")));
                continue;
            }
            if (!(pressure >= 0.0f && pressure <= 1.0f)) {
                faults.outputEventFault(FAULT_POLY_PRESSURE_VALUE,
                                  String(StringBuilder("the plugin produced an output poly pressure event with an invalid pressure: ")
                                             .append(pressure)
                                             .append(", the pressure must be between 0 and 1")));
            }
            kind = Records::NOTE_EXPRESSION;
            expression = Records::EXPRESSION_PRESSURE;
            // Anything above 1 is taken for a MIDI pressure: 64 becomes about 0.504, and 200 is
            // cut to 1. The limit is 1 here, not the 2 that engineVelocity uses, so 1.5 becomes
            // about 0.012.
            value = pressure > 1.0f ? std::min(1.0f, pressure / 127.0f) : std::max(0.0f, pressure);
            if (std::isnan(value)) {
                value = 0.0f;
            }
            break;
        }
        case Event::kNoteExpressionValueEvent: {
            // The event carries no channel or pitch. An id that is not in the table, because its
            // note has ended or never started, cannot be placed and the event is dropped.
            Vst3NoteIdTable::Entry const* note = notes.findById(event.noteExpressionValue.noteId);
            if (note == nullptr) {
                continue;
            }
            double const v = event.noteExpressionValue.value;
            // Pan, tuning and brightness undo the mappings of convertExpression: pan 0.75 gives
            // 0.5 and tuning 0.55 gives 12 semitones. Volume is a gain with 0.25 as unity, so 0.25
            // gives 1. The continue of the default case skips the whole event, not just this inner
            // switch.
            switch (event.noteExpressionValue.typeId) {
            case kVolumeTypeID: expression = Records::EXPRESSION_VOLUME; value = static_cast<float>(v * 4.0); break;
            case kPanTypeID: expression = Records::EXPRESSION_PAN; value = static_cast<float>(2.0 * v - 1.0); break;
            case kTuningTypeID: expression = Records::EXPRESSION_TUNING; value = static_cast<float>(240.0 * v - 120.0); break;
            case kBrightnessTypeID: expression = Records::EXPRESSION_BRIGHTNESS; value = static_cast<float>(2.0 * v - 1.0); break;
            default: continue;
            }
            kind = Records::NOTE_EXPRESSION;
            channel = note->channel;
            key = note->pitch;
            break;
        }
        case Event::kLegacyMIDICCOutEvent: {
            LegacyMIDICCOutEvent const& cc = event.midiCCOut;
            // Holds only the channel bits; each branch adds its message's high half, so channel 2
            // with a controller gives 0xB2.
            uint8_t const status = static_cast<uint8_t>(cc.channel & 15);
            // Numbers below 128 are MIDI controllers; VST3 gives the values above them to other
            // messages, of which only aftertouch and pitch bend are converted.
            if (cc.controlNumber < 128) {
                midi[0] = static_cast<uint8_t>(0xB0 + status);
                midi[1] = cc.controlNumber;
                midi[2] = static_cast<uint8_t>(cc.value & 0x7F);
            } else if (cc.controlNumber == kAfterTouch) {
                midi[0] = static_cast<uint8_t>(0xD0 + status);
                midi[1] = static_cast<uint8_t>(cc.value & 0x7F);
                midi[2] = static_cast<uint8_t>(cc.value2 & 0x7F);
            } else if (cc.controlNumber == kPitchBend) {
                midi[0] = static_cast<uint8_t>(0xE0 + status);
                // The low 7 bits come first, then the high ones, the same order in which
                // convertMidi reads a pitch bend.
                midi[1] = static_cast<uint8_t>(cc.value & 0x7F);
                midi[2] = static_cast<uint8_t>(cc.value2 & 0x7F);
            } else {
                continue;
            }
            kind = Records::MIDI;
            break;
        }
        default:
            continue;
        }
        // Requested only once the event has passed its checks, so dropped events take no room.
        // When there is none left, conversion ends and the remaining events are not written.
        uint8_t* record = context.allocateEvent();
        if (record == nullptr) {
            return;
        }
        // Clears what the record held before, so fields that a kind does not set, such as the
        // expression kind of a note, read as 0.
        std::memset(record, 0, Block::EVENT_SIZE);
        Block::write<uint16_t>(record + Block::EVENT_KIND, kind);
        Block::write<int16_t>(record + Block::EVENT_OFFSET, offset);
        // The MIDI bytes are this record's whole payload; the note fields below must not be
        // written over them.
        if (kind == Records::MIDI) {
            std::memcpy(record + Records::EVENT_MIDI_STATUS, midi, 3);
            continue;
        }
        // The plug-in's note ids mean nothing to the engine.
        Block::write<int32_t>(record + Records::EVENT_NOTE_ID, -1);
        Block::write<uint16_t>(record + Records::EVENT_CHANNEL, static_cast<uint16_t>(channel));
        Block::write<uint16_t>(record + Records::EVENT_KEY, static_cast<uint16_t>(key));
        Block::write<float>(record + Records::EVENT_VELOCITY, value);
        if (kind == Records::NOTE_EXPRESSION) {
            Block::write<uint8_t>(record + Records::EVENT_EXPRESSION_KIND, expression);
        }
    }
}

// Answers 1 while processing must go on regardless of the tail, 2 while a finite tail is still
// running out, and 0 once the output has ended. silentFrames belongs to the caller and has to be
// kept from block to block, as it counts the frames since the input was last active.
int32_t Vst3EventConversion::blockResult(bool inputActive, bool editorOpen, int32_t frames, int32_t& silentFrames,
                                         IAudioProcessor* processor, int32_t latency)
{
    if (inputActive) {
        silentFrames = 0;
        return 1;
    }
    // Added in 64 bits and held at INT32_MAX, so a long silence cannot wrap the count to a
    // negative number and restart the tail.
    silentFrames = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(silentFrames) + frames, INT32_MAX));
    // Tested after the count is raised, so when the editor closes the tail is measured from the
    // end of the input, not from the closing.
    if (editorOpen) {
        return 1;
    }
    if (processor == nullptr) {
        // Nothing can say how long the output goes on: it has ended.
        return 0;
    }
    uint32 const tail = processor->getTailSamples();
    // Has to come before the sum below, where this special value would count as a very long but
    // finite tail.
    if (tail == kInfiniteTail) {
        return 1;
    }
    if (tail == 0) {
        return 0;
    }
    // The latency delays the output, so the tail ends that much later: with a tail of 48000 and a
    // latency of 512 the answer is 2 up to 48512 silent frames, then 0. The sum is made in 64 bits
    // because the tail may use all 32; a negative latency counts as 0.
    return static_cast<int64_t>(silentFrames) <= static_cast<int64_t>(tail) + std::max(latency, 0) ? 2 : 0;
}
// Sends one value two ways: as a point in the plug-in's input changes for this block, and as an
// update for the main thread with notify set. The two are independent, so without a queue the main
// thread still gets the value, and an id without an index (negative position) still reaches the
// plug-in.
void Vst3EventConversion::addParameterPoint(Instance& instance, uint32_t id, double value, int32_t sampleOffset)
{
    int32_t index;
    if (Vst3ParamValueQueue* queue = instance.getInputParameterChanges().addQueue(id, index)) {
        int32_t pointIndex;
        queue->addPoint(sampleOffset, value, pointIndex);
    }
    int32_t const position = instance.getParameterIndexForId(id);
    if (position >= 0) {
        instance.pushParameterUpdate(position, value, true);
    }
}

double Vst3EventConversion::volumeExpressionValue(INoteExpressionController* controller, int16_t channel,
                                                  float expression)
{
    if (controller != nullptr) {
        Steinberg::int32 const count = controller->getNoteExpressionCount(0, channel);
        for (Steinberg::int32 i = 0; i < count; ++i) {
            NoteExpressionTypeInfo info{};
            // Entries the plug-in fails to describe are passed over; the first volume entry
            // decides the result.
            if (controller->getNoteExpressionInfo(0, channel, i, info) != Steinberg::kResultOk ||
                info.typeId != Steinberg::Vst::kVolumeTypeID) {
                continue;
            }
            double const d = info.valueDesc.defaultValue;
            double const lo = info.valueDesc.minimum;
            double const hi = info.valueDesc.maximum;
            double const e = expression;
            if (e == 1) {
                return d;
            }
            // Two straight lines meet at the default: 0 gives the minimum, 1 the default and 2 the
            // maximum. With a range of 0 to 1 and default 0.25, 0.5 gives 0.125 and 1.5 gives
            // 0.625. Above 2 the result passes the maximum (3 gives 1.75), and normalized in
            // addExpression cuts it to 1.
            return e > 1 ? d + (e - 1) * (hi - d) : lo + e * (d - lo);
        }
    }
    // Without a volume description a cubic curve is used: 1 gives 0.25, VST3's unity volume, 0.5
    // gives about 0.031, and from about 1.59 on the result stays at 1.
    return std::min(expression * expression * expression / 4.0f, 1.0f);
}
