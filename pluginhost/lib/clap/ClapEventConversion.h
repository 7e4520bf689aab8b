#pragma once

#include <cstdint>

#include "clap/abi/ClapAbi.h"
#include "clap/abi/ClapExtensions.h"

class ClapEventList;
class ClapEventQueue;
class PluginAudioContext;

// Turns the engine's records of one block (shared audio memory) into the CLAP events,
// transport and parameter changes a plug-in's process call reads, and the plug-in's
// output events back into engine records. Audio thread; allocates nothing unless an
// event list has to grow.
//
// Everything read from the shared memory is checked before it reaches the plug-in:
// sample offsets are kept inside the block, SysEx lengths inside the record, channels
// and keys inside their ranges and non-finite values out of CLAP events.
class ClapEventConversion {
public:
    // What a parameter event needs of a parameter's description. Kept apart from the
    // description's long names: a block's changes then read a few cache lines, not two
    // of more than a kilobyte apart for each parameter.
    struct ParameterRange {
        clap_id id = 0;
        void* cookie = nullptr;
        double minimum = 0.0;
        double maximum = 0.0;

        static ParameterRange of(clap_param_info const& info)
        {
            return ParameterRange{info.id, info.cookie, info.min_value, info.max_value};
        }
    };

    // The plug-in's parameters as the instance knows them.
    class Parameters {
    public:
        virtual ~Parameters() = default;
        // The parameter at a position of the instance's list, or null when that position
        // has none.
        virtual ParameterRange const* findByListIndex(uint32_t listIndex) const = 0;
        // The list position and range of a parameter id; false when the id is unknown.
        virtual bool findById(clap_id id, int32_t& listIndex, double& minimum, double& maximum) const = 0;
    };

    // Faults of one block, as bits; the instance reports each kind once.
    enum Fault : uint32_t {
        FAULT_UNKNOWN_EXPRESSION_KIND = 1 << 0, // engine expression kind outside 0..4: skipped
        FAULT_UNSORTED_OUTPUT = 1 << 1,         // plug-in output earlier than its predecessor
    };

    struct OutputReport {
        uint32_t faults = 0;
        // The first unsorted output event of the block and the time it came after.
        uint32_t unsortedTime = 0;
        uint32_t unsortedPrevious = 0;
    };

    // --- A block, in the order a process call converts it ---------------------------------------
    // Appends the CLAP form of every engine input record (in record order) to the list's
    // note events, speaking the note dialect (CLAP_NOTE_DIALECT_*) to the plug-in.
    // Answers the fault bits.
    static uint32_t convertInputEvents(PluginAudioContext const& context, uint32_t frames, uint32_t noteDialect,
                                       ClapEventList& list);
    // Appends a value or modulation event per parameter-change record whose parameter
    // has a description, then merges when any was appended. Answers whether any was.
    static bool convertParameterChanges(PluginAudioContext const& context, uint32_t frames,
                                        Parameters const& parameters, ClapEventList& list);
    // Fills a transport event and the block's steady time from the transport record.
    static void fillTransport(uint8_t const* record, clap_event_transport& transport, int64_t& steadyTime);
    // Writes the plug-in's output events, in push order, as engine output records; events
    // the engine cannot take are dropped, and so is everything once the block's output
    // area is full.
    static void writeOutputEvents(ClapEventQueue const& output, Parameters const& parameters,
                                  PluginAudioContext& context, OutputReport& report);
    // The block result the engine gets: 1 while the input is active or an editor is
    // open, else the plug-in's status mapped to 0 (ended), 1 (continue) or 2 (tail).
    static int32_t blockResult(clap_process_status status, bool inputActive, bool hasEditorWindow);

    // --- Single records and values ---------------------------------------------------------------
    // One input record and one parameter-change record, as the block's conversions append them.
    static uint32_t pushInputEvent(uint8_t const* record, uint32_t frames, uint32_t noteDialect, ClapEventList& list);
    static void pushParameterChange(uint8_t const* record, uint32_t frames, ParameterRange const& parameter,
                                    ClapEventList& list);
    // Beats or seconds in the 2^31 fixed point, rounded half away from zero; non-finite
    // values are 0 and values beyond the fixed point's range are clamped.
    static int64_t toFixedPoint(double value);
    // The gain adjustment of the block (decibels), unless it is NaN.
    static void writeGainAdjustment(double gain, PluginAudioContext& context);
};
