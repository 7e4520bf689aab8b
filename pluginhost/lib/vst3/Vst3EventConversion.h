#pragma once

#include <cstdint>

#include "pluginterfaces/vst/ivstnoteexpression.h"

class Vst3EventList;
class Vst3ParameterChanges;

// Turns one engine event record of the shared audio memory into the input of a VST3
// process call: notes, SysEx, poly pressure and note expressions become events of the
// input list; controllers, channel pressure and pitch bend that the plug-in maps to
// parameters become parameter points and editor updates; program changes go to the
// instance. Inside the process call, on the audio thread or, for a list filled when
// first read, on the plug-in's thread that reads it first; allocates nothing.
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
