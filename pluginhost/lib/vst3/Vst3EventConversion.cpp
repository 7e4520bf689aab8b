#include "vst3/Vst3EventConversion.h"

#include <algorithm>
#include <cmath>

#include "plugin/SharedAudioBlock.h"
#include "plugin/SharedAudioRecords.h"
#include "vst3/Vst3EventList.h"
#include "vst3/Vst3ParameterChanges.h"

using Steinberg::Vst::Event;
using Steinberg::Vst::INoteExpressionController;
using Steinberg::Vst::NoteExpressionTypeInfo;

namespace {

using Block = SharedAudioBlock;
using Records = SharedAudioRecords;

// A normalised value as VST3 events carry it: inside 0 to 1. A plug-in's own volume
// description may still make NaN.
double normalized(double value)
{
    return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
}

Event* appendEvent(Vst3EventList& input, uint8_t const* record, uint32_t offset, uint16_t type)
{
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
    uint8_t const status = Block::read<uint8_t>(record + Records::EVENT_MIDI_STATUS);
    // Data bytes carry 7 bits; a set top bit would make a pitch or value out of range.
    uint8_t const data1 = Block::read<uint8_t>(record + Records::EVENT_MIDI_STATUS + 1) & 127;
    uint8_t const data2 = Block::read<uint8_t>(record + Records::EVENT_MIDI_STATUS + 2) & 127;
    auto const channel = static_cast<int16_t>(status & 15);
    auto const sampleOffset = static_cast<int32_t>(offset);
    uint32_t id;
    switch (status & 240) {
    case 0x80:
        addNoteOff(input, record, offset, channel, data1, static_cast<float>(data2 / 127.0));
        break;
    case 0x90:
        addNoteOn(input, record, offset, channel, data1, static_cast<float>(data2 / 127.0));
        break;
    case 0xA0:
        addPolyPressure(input, record, offset, channel, data1, static_cast<float>(data2 / 127.0));
        break;
    case 0xB0:
        if (instance.getMidiControllerParameter(channel, data1, id)) {
            Vst3EventConversion::addParameterPoint(instance, id, data2 / 127.0, sampleOffset);
        }
        instance.queueLiveMidiControllerInput(channel, data1);
        break;
    case 0xC0:
        instance.queueProgramChange(data1, sampleOffset);
        break;
    case 0xD0:
        if (instance.getChannelPressureParameter(channel, id)) {
            Vst3EventConversion::addParameterPoint(instance, id, data1 / 127.0, sampleOffset);
        }
        break;
    case 0xE0:
        if (instance.getPitchBendParameter(channel, id)) {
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
        event->noteExpressionValue.noteId = Vst3EventConversion::noteId(channel, key);
        event->noteExpressionValue.value = normalized(value);
    }
}

void convertExpression(Vst3EventList& input, Vst3EventConversion::Instance& instance, uint8_t const* record,
                       uint32_t offset, int16_t channel, int16_t key)
{
    float const e = Block::read<float>(record + Records::EVENT_EXPRESSION_VALUE);
    if (!std::isfinite(e)) {
        return;
    }
    switch (Block::read<uint8_t>(record + Records::EVENT_EXPRESSION_KIND)) {
    case Records::EXPRESSION_VOLUME:
        addExpression(input, record, offset, channel, key, Steinberg::Vst::kVolumeTypeID,
                      Vst3EventConversion::volumeExpressionValue(instance.getNoteExpressionController(), channel, e));
        break;
    case Records::EXPRESSION_PAN:
        addExpression(input, record, offset, channel, key, Steinberg::Vst::kPanTypeID, e * 0.5 + 0.5);
        break;
    case Records::EXPRESSION_TUNING:
        addExpression(input, record, offset, channel, key, Steinberg::Vst::kTuningTypeID,
                      e * (1.0f / 240.0f) + 0.5);
        break;
    case Records::EXPRESSION_BRIGHTNESS:
        addExpression(input, record, offset, channel, key, Steinberg::Vst::kBrightnessTypeID, e * 0.5 + 0.5);
        break;
    case Records::EXPRESSION_PRESSURE:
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
    if (channel > 15 || key > 127) {
        return;
    }
    if (kind == Records::NOTE_EXPRESSION) {
        convertExpression(input, instance, record, offset, channel, key);
        return;
    }
    float const velocity = Block::read<float>(record + Records::EVENT_VELOCITY);
    float const checked = std::isfinite(velocity) ? std::clamp(velocity, 0.0f, 1.0f) : 0.0f;
    if (kind == Records::NOTE_ON) {
        addNoteOn(input, record, offset, channel, key, checked);
    } else {
        addNoteOff(input, record, offset, channel, key, checked);
    }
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
        convertRecord(input, instance, records + static_cast<size_t>(i) * Block::EVENT_SIZE, frames);
    }
}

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
            return e > 1 ? d + (e - 1) * (hi - d) : lo + e * (d - lo);
        }
    }
    return std::min(expression * expression * expression / 4.0f, 1.0f);
}
