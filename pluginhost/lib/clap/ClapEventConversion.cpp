/*
 * Translates between the records of the shared audio block and CLAP events, in both directions. On
 * the way in, event records and parameter changes are appended to a ClapEventList, and adding
 * parameter changes ends with sorting and merging that list. On the way out, the plug-in's queued
 * events are walked in order, their times are kept from running backwards, and those with an
 * engine form become records allocated from the PluginAudioContext, while the others are dropped.
 * Oddities are gathered as fault bits and do not stop the conversion. The transport, the gain
 * adjustment and the process status are translated here too.
 */
#include "clap/ClapEventConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "clap/ClapEventList.h"
#include "clap/ClapEventQueue.h"
#include "clap/ClapParameterValues.h"
#include "plugin/audio/PluginAudioContext.h"
#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/audio/SharedAudioRecords.h"

namespace {

using Block = SharedAudioBlock;
using Records = SharedAudioRecords;

template <class T>
T read(uint8_t const* record, uint32_t offset)
{
    return Block::read<T>(record + offset);
}

clap_event_header makeHeader(uint32_t size, uint32_t time, uint16_t type)
{
    // The event types written here have their meaning only within the core event space, so the
    // space id is fixed. No flags are set.
    return clap_event_header{size, time, CLAP_CORE_EVENT_SPACE_ID, type, 0};
}

double finiteOr(double value, double fallback)
{
    // Infinities take the fallback as well as NaN, unlike in clampValue, where they land on a
    // bound.
    return std::isfinite(value) ? value : fallback;
}

// NaN becomes the low end; infinities clamp like any other value.
double clampValue(double value, double low, double high)
{
    // NaN has to be caught first: both comparisons in std::clamp are false for it, so it would
    // come back unchanged.
    return std::isnan(value) ? low : std::clamp(value, low, high);
}

int16_t clampShort(int16_t value, int16_t low, int16_t high)
{
    return std::clamp(value, low, high);
}

// Channel and key of a note record: uint16 in the record, -1 (0xFFFF) the wildcard.
int16_t recordChannel(uint8_t const* record)
{
    // The cast comes before the clamp so that the wildcard survives: 0xFFFF turns into -1 and
    // stays, while 20 becomes 15.
    return clampShort(static_cast<int16_t>(read<uint16_t>(record, Records::EVENT_CHANNEL)), -1, 15);
}

int16_t recordKey(uint8_t const* record)
{
    // The same steps as for the channel, with the key's upper bound: 0xFFFF stays the wildcard -1
    // and 200 becomes 127.
    return clampShort(static_cast<int16_t>(read<uint16_t>(record, Records::EVENT_KEY)), -1, 127);
}

// The two pushes of the engine's common records stay inside the conversion loop.
inline __attribute__((always_inline)) void pushMidi(ClapEventList& list, uint32_t time, uint8_t status, uint8_t data1,
                                                    uint8_t data2)
{
    auto& event = list.addEvent<clap_event_midi>();
    event.header = makeHeader(sizeof event, time, CLAP_EVENT_MIDI);
    event.port_index = 0;
    event.data[0] = status;
    event.data[1] = data1;
    event.data[2] = data2;
}

// Note-on, note-off and choke share this layout and differ only in the type. Channel and key may
// be -1, which CLAP reads as a wildcard, and a note id of -1 means that none is given.
inline __attribute__((always_inline)) void pushNote(ClapEventList& list, uint16_t type, uint32_t time, int32_t noteId,
                                                    int16_t channel, int16_t key, double velocity)
{
    auto& event = list.addEvent<clap_event_note>();
    event.header = makeHeader(sizeof event, time, type);
    event.note_id = noteId;
    event.port_index = 0;
    event.channel = channel;
    event.key = key;
    event.velocity = velocity;
}

uint8_t midiVelocity(float velocity)
{
    // The lower bound is 1 because a MIDI note-on of velocity 0 means note-off. So 0.0 gives 1,
    // 0.5 gives 63.5 and rounds to 64, and 2.0 is cut to 127.
    long const scaled = std::lround(static_cast<double>(finiteOr(velocity, 0.0)) * 127.0);
    return static_cast<uint8_t>(std::clamp<long>(scaled, 1, 127));
}

// Starts an output record with its kind and time. The answer is null when the context hands out no
// record; callers must check for that, and the event is then dropped.
uint8_t* allocateRecord(PluginAudioContext& context, uint16_t kind, uint32_t time)
{
    uint8_t* record = context.allocateEvent();
    if (record != nullptr) {
        // Fields that a kind does not fill read as 0 instead of whatever the slot held before.
        std::memset(record, 0, Block::EVENT_SIZE);
        Block::write<uint16_t>(record + Block::EVENT_KIND, kind);
        // The offset field is a signed 16-bit number, so a time of 40000 is stored as 32767 and
        // does not wrap to a negative offset.
        Block::write<int16_t>(record + Block::EVENT_OFFSET, static_cast<int16_t>(std::min<uint32_t>(time, INT16_MAX)));
    }
    return record;
}

// Fills the fields that all note kinds share and returns the record, or null, so that the caller
// can add its own. A channel or key of -1 is stored as 0xFFFF, the form recordChannel and
// recordKey read back.
uint8_t* writeNoteRecord(PluginAudioContext& context, uint16_t kind, uint32_t time, int32_t noteId, int16_t channel,
                         int16_t key)
{
    uint8_t* record = allocateRecord(context, kind, time);
    if (record != nullptr) {
        Block::write<int32_t>(record + Records::EVENT_NOTE_ID, noteId);
        Block::write<uint16_t>(record + Records::EVENT_CHANNEL, static_cast<uint16_t>(channel));
        Block::write<uint16_t>(record + Records::EVENT_KEY, static_cast<uint16_t>(key));
    }
    return record;
}

// The event as its type's record, or null when the plug-in made it shorter than that.
template <class Event>
Event const* as(clap_event_header const& header)
{
    // The size is what the plug-in claims for its event. Checking it before the cast keeps later
    // field reads inside those bytes.
    return header.size >= sizeof(Event) ? reinterpret_cast<Event const*>(&header) : nullptr;
}

// Serves the gesture kinds, which need nothing beyond the parameter. It is named twice, by the
// plug-in's own id and by its position in the parameter list.
void writeParameterRecord(PluginAudioContext& context, uint16_t kind, uint32_t time, clap_id id, int32_t listIndex)
{
    if (uint8_t* record = allocateRecord(context, kind, time)) {
        Block::write<uint32_t>(record + Records::EVENT_PARAMETER_ID, id);
        Block::write<uint32_t>(record + Records::EVENT_PARAMETER_INDEX, static_cast<uint32_t>(listIndex));
    }
}

// The plug-in's note ids are replaced by -1 for notes and chokes. Only a note end keeps its id,
// because in CLAP it tells the host which voice has finished.
void writeNote(clap_event_header const& header, uint32_t time, PluginAudioContext& context)
{
    auto const* note = as<clap_event_note>(header);
    if (note == nullptr) {
        return;
    }
    switch (header.type) {
    case CLAP_EVENT_NOTE_ON:
    case CLAP_EVENT_NOTE_OFF:
        // A note must name one key and one channel, so wildcards and values out of range drop the
        // event instead of being clamped. Only a finite velocity is clamped, so 1.5 becomes 1.0.
        if (note->key >= 0 && note->key <= 127 && note->channel >= 0 && note->channel <= 15 &&
            std::isfinite(note->velocity)) {
            uint16_t const kind = header.type == CLAP_EVENT_NOTE_ON ? Records::NOTE_ON : Records::NOTE_OFF;
            if (uint8_t* record = writeNoteRecord(context, kind, time, -1, note->channel, note->key)) {
                float const velocity = static_cast<float>(std::clamp(note->velocity, 0.0, 1.0));
                Block::write<float>(record + Records::EVENT_VELOCITY, velocity);
            }
        }
        break;
    case CLAP_EVENT_NOTE_CHOKE:
        // A choke may address several notes at once, so -1 is accepted here for key and channel.
        if (note->key >= -1 && note->key <= 127 && note->channel >= -1 && note->channel <= 15) {
            writeNoteRecord(context, Records::NOTE_CHOKE, time, -1, note->channel, note->key);
        }
        break;
    default: // CLAP_EVENT_NOTE_END
        writeNoteRecord(context, Records::NOTE_END, time, note->note_id, note->channel, note->key);
        break;
    }
}

// Undoes the scaling that convertInputRecord applies to expressions, except for the volume. A
// value that is not finite drops the event, so the clamps below never see NaN.
void writeExpression(clap_event_header const& header, uint32_t time, PluginAudioContext& context)
{
    auto const* expression = as<clap_event_note_expression>(header);
    if (expression == nullptr || !std::isfinite(expression->value)) {
        return;
    }
    double const v = expression->value;
    uint8_t kind;
    double value;
    switch (expression->expression_id) {
    case CLAP_NOTE_EXPRESSION_VOLUME:
        kind = Records::EXPRESSION_VOLUME;
        value = std::clamp(v, 0.0, 4.0); // the cube applied on input is not undone
        break;
    case CLAP_NOTE_EXPRESSION_PAN:
        kind = Records::EXPRESSION_PAN;
        // CLAP pans from 0 to 1 with the centre at 0.5, while the record runs from -1 to 1: 0.75
        // becomes 0.5. Brightness is scaled in the same way.
        value = std::clamp(2 * v - 1, -1.0, 1.0);
        break;
    case CLAP_NOTE_EXPRESSION_TUNING:
        kind = Records::EXPRESSION_TUNING;
        value = std::clamp(v, -120.0, 120.0);
        break;
    case CLAP_NOTE_EXPRESSION_BRIGHTNESS:
        kind = Records::EXPRESSION_BRIGHTNESS;
        value = std::clamp(2 * v - 1, -1.0, 1.0);
        break;
    case CLAP_NOTE_EXPRESSION_PRESSURE:
        kind = Records::EXPRESSION_PRESSURE;
        value = std::clamp(v, 0.0, 1.0);
        break;
    default: // vibrato, expression and unknown ids have no engine form
        return;
    }
    // An expression record gets a definite channel, so -1 becomes 0 and 20 becomes 15. The key is
    // passed on as it came.
    int16_t const channel = clampShort(expression->channel, 0, 15);
    if (uint8_t* record = writeNoteRecord(context, Records::NOTE_EXPRESSION, time, -1, channel, expression->key)) {
        Block::write<float>(record + Records::EVENT_EXPRESSION_VALUE, static_cast<float>(value));
        Block::write<uint8_t>(record + Records::EVENT_EXPRESSION_KIND, kind);
    }
}

// Expects an event of the core space that has passed the size check in writeOutputEvents. The time
// to use is the parameter, which may have been raised there, and not header.time.
void writeOutputEvent(clap_event_header const& header, uint32_t time, ClapEventConversion::Parameters const& parameters,
                      PluginAudioContext& context)
{
    switch (header.type) {
    case CLAP_EVENT_NOTE_ON:
    case CLAP_EVENT_NOTE_OFF:
    case CLAP_EVENT_NOTE_CHOKE:
    case CLAP_EVENT_NOTE_END:
        writeNote(header, time, context);
        break;
    case CLAP_EVENT_NOTE_EXPRESSION:
        writeExpression(header, time, context);
        break;
    case CLAP_EVENT_PARAM_VALUE:
        if (auto const* event = as<clap_event_param_value>(header)) {
            int32_t listIndex;
            double minimum;
            double maximum;
            // The lookup also supplies the range needed below, so an id that is not in the list
            // drops the event, as does a value that is not finite.
            if (!std::isfinite(event->value) || !parameters.findById(event->param_id, listIndex, minimum, maximum)) {
                break;
            }
            // The plug-in gives values in the parameter's own range, whereas the record holds a
            // normalized one. convertParameterRecord goes the other way with denormalize.
            double const normalized = ClapParameterValues::normalize(event->value, minimum, maximum);
            if (uint8_t* record = allocateRecord(context, Records::PARAMETER_VALUE, time)) {
                Block::write<uint32_t>(record + Records::EVENT_PARAMETER_ID, event->param_id);
                Block::write<uint32_t>(record + Records::EVENT_PARAMETER_INDEX, static_cast<uint32_t>(listIndex));
                Block::write<double>(record + Records::EVENT_NORMALIZED, normalized);
                // Holds 1 unless the plug-in marked the event as one that must not be recorded.
                Block::write<uint8_t>(record + Records::EVENT_RECORD, (header.flags & CLAP_EVENT_DONT_RECORD) == 0);
            }
        }
        break;
    case CLAP_EVENT_PARAM_GESTURE_BEGIN:
    case CLAP_EVENT_PARAM_GESTURE_END:
        if (auto const* event = as<clap_event_param_gesture>(header)) {
            int32_t listIndex;
            double minimum;
            double maximum;
            // A gesture for an id that is not in the list is dropped, just like a value for it.
            if (parameters.findById(event->param_id, listIndex, minimum, maximum)) {
                uint16_t const kind = header.type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? Records::PARAMETER_GESTURE_BEGIN
                                                                                    : Records::PARAMETER_GESTURE_END;
                writeParameterRecord(context, kind, time, event->param_id, listIndex);
            }
        }
        break;
    case CLAP_EVENT_MIDI:
        if (auto const* event = as<clap_event_midi>(header)) {
            if (uint8_t* record = allocateRecord(context, Records::MIDI, time)) {
                // The status and the two data bytes lie side by side in the record, where
                // convertInputRecord reads them at offsets 0, 1 and 2 from the status.
                std::memcpy(record + Records::EVENT_MIDI_STATUS, event->data, 3);
            }
        }
        break;
    case CLAP_EVENT_MIDI_SYSEX:
        if (auto const* event = as<clap_event_midi_sysex>(header)) {
            // Checked before a record is allocated, so a refused message takes up no slot in the
            // output.
            if (event->buffer == nullptr || event->size > Records::EVENT_MAX_SYSEX) {
                break; // longer messages have no engine form
            }
            if (uint8_t* record = allocateRecord(context, Records::SYSEX, time)) {
                std::memcpy(record + Block::EVENT_PAYLOAD, event->buffer, event->size);
                Block::write<uint8_t>(record + Records::EVENT_SYSEX_LENGTH, static_cast<uint8_t>(event->size));
            }
        }
        break;
    default: // modulation, transport, MIDI 2 and unknown types
        break;
    }
}

// Inside the loops over a block's records: a call for each record costs about as much as
// converting it.
inline __attribute__((always_inline)) uint32_t convertInputRecord(uint8_t const* record, uint32_t frames,
                                                                  bool clapDialect, ClapEventList& list)
{
    uint32_t const time = Records::blockTime(read<int16_t>(record, Block::EVENT_OFFSET), frames);
    switch (read<uint16_t>(record, Block::EVENT_KIND)) {
    case Records::MIDI: {
        uint8_t const status = read<uint8_t>(record, Records::EVENT_MIDI_STATUS);
        uint8_t const data1 = read<uint8_t>(record, Records::EVENT_MIDI_STATUS + 1);
        uint8_t const data2 = read<uint8_t>(record, Records::EVENT_MIDI_STATUS + 2);
        bool const noteOn = (status & 0xF0) == 0x90;
        bool const noteOff = (status & 0xF0) == 0x80;
        // Only note messages change form for the CLAP dialect; controllers, pitch bend and the
        // like stay MIDI. The bytes 0x93, 60, 127 become a note-on for channel 3, key 60 with
        // velocity 1.0 and no note id. The limit of 1.0 also covers a data byte above 127.
        if (clapDialect && (noteOn || noteOff)) {
            // A note-on of velocity 0 stays a note-on.
            double const velocity = std::min(1.0f, static_cast<float>(data2) * (1.0f / 127.0f));
            pushNote(list, noteOn ? CLAP_EVENT_NOTE_ON : CLAP_EVENT_NOTE_OFF, time, -1,
                     static_cast<int16_t>(status & 0x0F), static_cast<int16_t>(data1 & 0x7F), velocity);
        } else {
            pushMidi(list, time, status, data1, data2);
        }
        return 0;
    }
    case Records::SYSEX: {
        auto& event = list.addEvent<clap_event_midi_sysex>();
        event.header = makeHeader(sizeof event, time, CLAP_EVENT_MIDI_SYSEX);
        event.port_index = 0;
        // The event points into the record and copies nothing, so the record must stay in place
        // and unchanged until the plug-in has handled the event.
        event.buffer = record + Block::EVENT_PAYLOAD;
        // The length byte is capped, so that the event never claims more than the longest message
        // a record may carry.
        event.size = std::min<uint32_t>(read<uint8_t>(record, Records::EVENT_SYSEX_LENGTH), Records::EVENT_MAX_SYSEX);
        return 0;
    }
    case Records::NOTE_ON:
    case Records::NOTE_OFF: {
        bool const on = read<uint16_t>(record, Block::EVENT_KIND) == Records::NOTE_ON;
        float const velocity = read<float>(record, Records::EVENT_VELOCITY);
        int16_t const channel = recordChannel(record);
        int16_t const key = recordKey(record);
        // The CLAP form keeps the note id, the wildcards and the fine velocity, none of which a
        // MIDI note message can express.
        if (clapDialect) {
            pushNote(list, on ? CLAP_EVENT_NOTE_ON : CLAP_EVENT_NOTE_OFF, time,
                     read<int32_t>(record, Records::EVENT_NOTE_ID), channel, key,
                     clampValue(velocity, 0.0, 1.0));
        } else {
            // For channel 2, key 60 and velocity 0.5, a note-on becomes the bytes 0x92, 60, 64.
            uint8_t const status = static_cast<uint8_t>((on ? 0x90 : 0x80) | (channel & 0x0F));
            pushMidi(list, time, status, static_cast<uint8_t>(key & 0x7F), midiVelocity(velocity));
        }
        return 0;
    }
    case Records::NOTE_CHOKE:
        // Sent as a CLAP event in both dialects, as MIDI 1.0 has no message that chokes a single
        // note.
        pushNote(list, CLAP_EVENT_NOTE_CHOKE, time, read<int32_t>(record, Records::EVENT_NOTE_ID), recordChannel(record),
                 recordKey(record), 0.0);
        return 0;
    case Records::NOTE_EXPRESSION: {
        // A value that is not finite counts as 0 before any scaling, which puts pan and brightness
        // at 0.5, their centre.
        double const v = finiteOr(read<float>(record, Records::EVENT_EXPRESSION_VALUE), 0.0);
        clap_note_expression expression = 0;
        double value = 0;
        switch (read<uint8_t>(record, Records::EVENT_EXPRESSION_KIND)) {
        case Records::EXPRESSION_VOLUME:
            expression = CLAP_NOTE_EXPRESSION_VOLUME;
            // The cube turns the engine's level into a gain: 0.5 becomes 0.125, 1 stays 1, 1.6
            // gives 4.096 and is cut to 4, and negative levels end at 0.
            value = std::clamp(v * v * v, 0.0, 4.0);
            break;
        case Records::EXPRESSION_PAN:
            expression = CLAP_NOTE_EXPRESSION_PAN;
            // From the record's -1 to 1 into CLAP's 0 to 1: -1 becomes 0, 0 becomes 0.5 and 0.5
            // becomes 0.75.
            value = std::clamp(0.5 * v + 0.5, 0.0, 1.0);
            break;
        case Records::EXPRESSION_TUNING:
            expression = CLAP_NOTE_EXPRESSION_TUNING;
            value = std::clamp(v, -120.0, 120.0);
            break;
        case Records::EXPRESSION_BRIGHTNESS:
            expression = CLAP_NOTE_EXPRESSION_BRIGHTNESS;
            value = std::clamp(0.5 * v + 0.5, 0.0, 1.0);
            break;
        case Records::EXPRESSION_PRESSURE:
            expression = CLAP_NOTE_EXPRESSION_PRESSURE;
            value = std::clamp(v, 0.0, 1.0);
            break;
        default:
            // Leaves before addEvent, so an unknown kind puts no half-filled event into the list.
            return ClapEventConversion::FAULT_UNKNOWN_EXPRESSION_KIND;
        }
        auto& event = list.addEvent<clap_event_note_expression>();
        event.header = makeHeader(sizeof event, time, CLAP_EVENT_NOTE_EXPRESSION);
        event.expression_id = expression;
        event.value = value;
        // With no note id given, the channel and key alone select the notes that the expression
        // applies to.
        event.note_id = -1;
        event.port_index = 0;
        event.channel = recordChannel(record);
        event.key = recordKey(record);
        return 0;
    }
    default: // note end and the output-only kinds
        return 0;
    }
}

inline __attribute__((always_inline)) void convertParameterRecord(uint8_t const* record, uint32_t frames,
                                                                  ClapEventConversion::ParameterRange const& parameter,
                                                                  ClapEventList& list)
{
    // A value that is not finite counts as 0, which for a modulation means no offset at all.
    double const normalized = finiteOr(read<double>(record, Block::CHANGE_VALUE), 0.0);
    int8_t const key = read<int8_t>(record, Block::CHANGE_KEY);
    int8_t const channel = read<int8_t>(record, Block::CHANGE_CHANNEL);
    bool const modulation = read<uint8_t>(record, Block::CHANGE_IS_MODULATION) == 1;
    double const range = parameter.maximum - parameter.minimum;
    // Value and modulation events share their layout up to the value (or amount), and
    // their size: a modulation is stored as a value event's bytes.
    static_assert(sizeof(clap_event_param_mod) == sizeof(clap_event_param_value));
    auto& event = list.addParameterEvent<clap_event_param_value>();
    event.header = makeHeader(modulation ? sizeof(clap_event_param_mod) : sizeof(clap_event_param_value),
                              Records::blockTime(read<uint16_t>(record, Block::CHANGE_OFFSET) & Records::CHANGE_OFFSET_MASK, frames),
                              modulation ? CLAP_EVENT_PARAM_MOD : CLAP_EVENT_PARAM_VALUE);
    event.param_id = parameter.id;
    // The cookie is the plug-in's own pointer for the parameter, handed back so that it can find
    // the parameter without searching by id.
    event.cookie = parameter.cookie;
    event.note_id = read<int32_t>(record, Block::CHANGE_NOTE_ID);
    // With both key and channel at -1 the change is meant for the whole parameter, so the port
    // becomes a wildcard too. As soon as one of them is set, as with key 60, the event addresses
    // port 0.
    event.port_index = key == -1 && channel == -1 ? -1 : 0;
    event.channel = channel;
    event.key = key;
    // A modulation is an offset, so it is scaled by the range and the minimum is not added: with a
    // range of 20 to 120, an amount of 0.25 gives 25 and -0.1 gives -10.
    event.value = modulation ? range * normalized
                             : ClapParameterValues::denormalize(normalized, parameter.minimum, parameter.maximum);
}

} // namespace

// Converts a single record with the same code as the loop in convertInputEvents. Any dialect other
// than CLAP_NOTE_DIALECT_CLAP gets its notes as MIDI.
uint32_t ClapEventConversion::pushInputEvent(uint8_t const* record, uint32_t frames, uint32_t noteDialect,
                                             ClapEventList& list)
{
    return convertInputRecord(record, frames, noteDialect == CLAP_NOTE_DIALECT_CLAP, list);
}

// Appends the records in the order the context holds them and does not sort. The sort happens in
// convertParameterChanges, so events appended after that call miss it.
uint32_t ClapEventConversion::convertInputEvents(PluginAudioContext const& context, uint32_t frames,
                                                 uint32_t noteDialect, ClapEventList& list)
{
    uint32_t faults = 0;
    bool const clapDialect = noteDialect == CLAP_NOTE_DIALECT_CLAP;
    int32_t const count = context.getInputEventCount();
    for (int32_t i = 0; i < count; ++i) {
        // Fault bits add up over the block, and a record with a fault does not keep the following
        // ones from being converted.
        faults |= convertInputRecord(context.getInputEvent(i), frames, clapDialect, list);
    }
    return faults;
}

// Adds one change without sorting the list; unlike after convertParameterChanges, sortAndMerge is
// left to the caller.
void ClapEventConversion::pushParameterChange(uint8_t const* record, uint32_t frames, ParameterRange const& parameter,
                                              ClapEventList& list)
{
    convertParameterRecord(record, frames, parameter, list);
}

bool ClapEventConversion::convertParameterChanges(PluginAudioContext const& context, uint32_t frames,
                                                  Parameters const& parameters, ClapEventList& list)
{
    bool pushed = false;
    int32_t const count = context.getParameterChangeCount();
    for (int32_t i = 0; i < count; ++i) {
        uint8_t const* record = context.getParameterChange(i);
        // The record names the parameter by its position in the list, not by the plug-in's id. A
        // position without a parameter is skipped.
        ParameterRange const* parameter = parameters.findByListIndex(read<uint16_t>(record, Block::CHANGE_PARAMETER));
        if (parameter != nullptr) {
            convertParameterRecord(record, frames, *parameter, list);
            pushed = true;
        }
    }
    // Without a new parameter event the list is left as it is, which saves the sort on blocks that
    // have no changes.
    if (pushed) {
        list.sortAndMerge();
    }
    return pushed;
}

// CLAP holds beats and seconds as integers in units of 1/2^31, so 1.5 becomes 3221225472. NaN
// becomes 0, and infinities end at the limit.
int64_t ClapEventConversion::toFixedPoint(double value)
{
    // 2^32 - 1 times 2^31 still fits a signed 64-bit integer.
    constexpr double LIMIT = 4294967295.0;
    double const bounded = std::isnan(value) ? 0.0 : std::clamp(value, -LIMIT, LIMIT);
    // Rounded half away from zero as llround does, without its library call (on every
    // block, several times). The product, the truncation and the remainder are exact,
    // and the truncated value fits the integer.
    double const scaled = bounded * static_cast<double>(CLAP_BEATTIME_FACTOR);
    // Adding 0.5 and then truncating would round 0.49999999999999994 up to 1, so the remainder is
    // compared instead. A scaled value of -2.5 splits into -2 and -0.5 and gives -3.
    double const whole = std::trunc(scaled);
    double const rest = scaled - whole;
    int64_t const result = static_cast<int64_t>(whole);
    return rest >= 0.5 ? result + 1 : rest <= -0.5 ? result - 1 : result;
}

// Fills the whole transport event at time 0 of the block. The steady time is returned separately,
// because CLAP carries it in the process call and not in the transport event.
void ClapEventConversion::fillTransport(uint8_t const* record, clap_event_transport& transport, int64_t& steadyTime)
{
    uint32_t const flags = read<uint32_t>(record, Records::TRANSPORT_FLAGS);
    transport.header = makeHeader(sizeof transport, 0, CLAP_EVENT_TRANSPORT);
    // An assignment, so that playing, recording and loop bits from an earlier use of the same
    // structure do not linger.
    transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_SECONDS_TIMELINE |
                      CLAP_TRANSPORT_HAS_TIME_SIGNATURE;
    if (flags & Records::TRANSPORT_PLAYING) {
        transport.flags |= CLAP_TRANSPORT_IS_PLAYING;
    }
    if (flags & Records::TRANSPORT_RECORDING) {
        transport.flags |= CLAP_TRANSPORT_IS_RECORDING;
    }
    transport.tempo = read<double>(record, Records::TRANSPORT_TEMPO);
    // With no increment, the tempo holds until the plug-in gets another transport event.
    transport.tempo_inc = 0;
    transport.tsig_num = read<uint16_t>(record, Records::TRANSPORT_TSIG_NUMERATOR);
    transport.tsig_denom = read<uint16_t>(record, Records::TRANSPORT_TSIG_DENOMINATOR);
    steadyTime = read<int64_t>(record, Records::TRANSPORT_STEADY_TIME);
    transport.song_pos_beats = toFixedPoint(read<double>(record, Records::TRANSPORT_POSITION_BEATS));
    transport.song_pos_seconds = toFixedPoint(read<double>(record, Records::TRANSPORT_POSITION_SECONDS));
    transport.bar_start = toFixedPoint(read<double>(record, Records::TRANSPORT_BAR_START));
    transport.bar_number = read<int32_t>(record, Records::TRANSPORT_BAR_NUMBER);
    if (flags & Records::TRANSPORT_LOOP_ACTIVE) {
        transport.flags |= CLAP_TRANSPORT_IS_LOOP_ACTIVE;
        transport.loop_start_beats = toFixedPoint(read<double>(record, Records::TRANSPORT_LOOP_START_BEATS));
        transport.loop_end_beats = toFixedPoint(read<double>(record, Records::TRANSPORT_LOOP_END_BEATS));
        transport.loop_start_seconds = toFixedPoint(read<double>(record, Records::TRANSPORT_LOOP_START_SECONDS));
        transport.loop_end_seconds = toFixedPoint(read<double>(record, Records::TRANSPORT_LOOP_END_SECONDS));
    } else {
        // Cleared so that the bounds of an earlier loop do not remain once looping is off.
        transport.loop_start_beats = transport.loop_end_beats = 0;
        transport.loop_start_seconds = transport.loop_end_seconds = 0;
    }
}

// Keeps the record times from decreasing: events at 10, 5 and 12 are written at 10, 10 and 12, and
// the report then holds 5 as the unsorted time and 10 as the previous one.
void ClapEventConversion::writeOutputEvents(ClapEventQueue const& output, Parameters const& parameters,
                                            PluginAudioContext& context, OutputReport& report)
{
    uint32_t previous = 0;
    uint32_t const count = output.size();
    for (uint32_t i = 0; i < count; ++i) {
        clap_event_header const& header = *output.get(i);
        uint32_t time = header.time;
        if (time < previous) {
            // Only the first case is described. The fault bit guards the two times, so they stay
            // as they are while the caller keeps that bit set in the report.
            if ((report.faults & FAULT_UNSORTED_OUTPUT) == 0) {
                report.faults |= FAULT_UNSORTED_OUTPUT;
                report.unsortedTime = time;
                report.unsortedPrevious = previous;
            }
            time = previous;
        }
        // Set before the filter below, so an event that ends up dropped still holds back the times
        // of those after it.
        previous = time;
        // Outside the core space the same type numbers mean something else, and an event shorter
        // than its type requires cannot be read as that type.
        if (header.space_id == CLAP_CORE_EVENT_SPACE_ID && header.size >= ClapEventQueue::getTypeSize(header)) {
            writeOutputEvent(header, time, parameters, context);
        }
    }
}

void ClapEventConversion::writeGainAdjustment(double gain, PluginAudioContext& context)
{
    // NaN is no usable gain and writes no record; any other value is passed on unchanged, at the
    // start of the block.
    if (std::isnan(gain)) {
        return;
    }
    if (uint8_t* record = allocateRecord(context, Records::GAIN_ADJUSTMENT, 0)) {
        Block::write<double>(record + Records::EVENT_GAIN, gain);
    }
}

// Active input or an editor window outranks the plug-in's status, so even CLAP_PROCESS_SLEEP or an
// error answers 1 then. Otherwise the status alone decides.
int32_t ClapEventConversion::blockResult(clap_process_status status, bool inputActive, bool hasEditorWindow)
{
    if (inputActive || hasEditorWindow) {
        return 1;
    }
    switch (status) {
    case CLAP_PROCESS_ERROR:
    case CLAP_PROCESS_SLEEP:
        return 0;
    case CLAP_PROCESS_CONTINUE:
        return 1;
    default: // continue if not quiet, tail, and unknown values
        return 2;
    }
}
