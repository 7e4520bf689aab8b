#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/core/String.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstnoteexpression.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

class PluginAudioContext;
class ProcessorToEditorParamUpdateQueue;
class Vst3EventList;
class Vst3NoteIdTable;
class Vst3ParameterChanges;

// Turns the engine's records of one block (shared audio memory) into the input of a VST3
// process call, and the plug-in's output back into engine records. Engine events: notes,
// SysEx, poly pressure and note expressions become events of the input list;
// controllers, channel pressure and pitch bend that the plug-in maps to parameters
// become parameter points and editor updates; program changes go to the instance. The
// input conversions run inside the process call, on the audio thread or, for a list
// filled when first read, on the plug-in's thread that reads it first; they allocate
// nothing. The rest runs on the audio thread.
//
// Everything read from the shared memory is checked first: offsets are kept inside the
// block, notes outside the MIDI channels and keys are skipped, SysEx lengths stay
// inside the record, and non-finite values never reach the plug-in.
class Vst3EventConversion {
public:
    // What the conversion needs of the instance; every operation is called inside the
    // process call, on the thread converting, and must neither lock nor allocate.
    class Instance {
    public:
        virtual ~Instance() = default;
        // The parameter a MIDI controller of a channel is mapped to.
        virtual bool getMidiControllerParameter(int32_t channel, int32_t controller, uint32_t& id) = 0;
        virtual bool getChannelPressureParameter(int32_t channel, uint32_t& id) = 0;
        virtual bool getPitchBendParameter(int32_t channel, uint32_t& id) = 0;
        // The parameter's position, -1 when the id is unknown.
        virtual int32_t getParameterIndexForId(uint32_t id) = 0;
        // To the processor-to-editor queue, when the instance has one.
        virtual void pushParameterUpdate(int32_t position, double value, bool notify) = 0;
        // Offers a controller to MIDI learn unless one still waits.
        virtual void queueLiveMidiControllerInput(int16_t channel, int16_t controller) = 0;
        virtual void queueProgramChange(int32_t index, int32_t sampleOffset) = 0;
        virtual Vst3ParameterChanges& getInputParameterChanges() = 0;
        // Null when the controller has none.
        virtual Steinberg::Vst::INoteExpressionController* getNoteExpressionController() = 0;
    };

    // The malformed output events of a plug-in, each kind reported once.
    enum OutputFault {
        FAULT_NOTE_ON_PITCH,
        FAULT_NOTE_OFF_PITCH,
        FAULT_NOTE_ON_VELOCITY,
        FAULT_NOTE_OFF_VELOCITY,
        FAULT_POLY_PRESSURE_PITCH,
        FAULT_POLY_PRESSURE_VALUE,
    };

    // Where writeOutputEvents reports them; called only for a fault, with the text that
    // names it (built then, on the audio thread).
    class OutputFaults {
    public:
        virtual ~OutputFaults() = default;
        virtual void outputEventFault(OutputFault fault, base::core::String const& message) = 0;
    };

    // --- The steps of a block, in the order of the process call ------------------------------------

    // Converts every input event record of the block, in record order.
    static void convertInputEvents(Vst3EventList& input, Instance& instance, PluginAudioContext const& context,
                                   uint32_t frames);

    // The editor's share of the engine's parameter records, every block whatever the
    // plug-in reads: each echoed record (top bit of its time word clear) with a finite
    // value whose list position names one of the `parameterCount` controller positions
    // goes to `updates`. Nothing without a queue.
    static void convertParameterChanges(PluginAudioContext const& context,
                                        std::vector<int32_t> const& positionByListIndex, size_t parameterCount,
                                        ProcessorToEditorParamUpdateQueue* updates);

    // Fills the process context from the transport record. A tempo below 10 (or not
    // finite) becomes 110 and a time signature with a 0 becomes 4/4, each without its
    // valid flag; non-finite positions read as 0.
    static void fillTransport(uint8_t const* transport, double sampleRate, Steinberg::Vst::ProcessContext& context);

    // Writes the plug-in's output events as engine records, offsets clamped into a block
    // of `maxBlockSize`: notes (tracked in `notes`, so that note expressions find their
    // channel and key), poly pressure and note expressions, and MIDI controller, channel
    // pressure and pitch bend. Events the engine cannot take are dropped, and so is
    // everything once the block's output area is full.
    static void writeOutputEvents(Vst3EventList& events, int32_t maxBlockSize, Vst3NoteIdTable& notes,
                                  PluginAudioContext& context, OutputFaults& faults);

    // The block result the engine gets: 1 (keep going) while the input is active, which
    // restarts the silence count; else the count grows by the block, and then 1 while an
    // editor is open, 0 (ended) without a processor or with a tail of 0, 1 for an endless
    // tail, else 2 (tail) until the silence passes the tail and the latency.
    static int32_t blockResult(bool inputActive, bool editorOpen, int32_t frames, int32_t& silentFrames,
                               Steinberg::Vst::IAudioProcessor* processor, int32_t latency);

    // --- Their parts --------------------------------------------------------------------------------

    // Converts one record of a block of `frames` frames.
    static void convertEngineEvent(Vst3EventList& input, Instance& instance, uint8_t const* record, uint32_t frames);
    // Converts `count` consecutive records, in order, as convertEngineEvent does.
    static void convertEngineEvents(Vst3EventList& input, Instance& instance, uint8_t const* records, int32_t count,
                                    uint32_t frames);

    // The note id the host gives a note: the channel shifted left by 8, OR the pitch.
    static int32_t noteId(int32_t channel, int32_t pitch) { return (channel << 8) | pitch; }

    // Adds the point to the parameter's input queue (a point at the last point's offset
    // replaces its value, a full queue drops it) and tells the editor the parameter's
    // value, whether or not the point was stored.
    static void addParameterPoint(Instance& instance, uint32_t id, double value, int32_t sampleOffset);

    // The normalised value of an engine volume expression: mapped through the plug-in's
    // volume description for the channel when it has one, else the cube curve.
    static double volumeExpressionValue(Steinberg::Vst::INoteExpressionController* controller, int16_t channel,
                                        float expression);
};
