#pragma once

#include <cstdint>

// The fields of the event and transport records of the shared audio memory that the
// format adapters convert (see SharedAudioBlock for the block and its areas). Byte
// offsets from the start of a record, little endian, read and written with
// SharedAudioBlock::read and write.
struct SharedAudioRecords {
    // Event kinds (uint16 at SharedAudioBlock::EVENT_KIND). 7 to 10 are written by the
    // host into output records only.
    enum EventKind : uint16_t {
        MIDI = 0,
        SYSEX = 1,
        NOTE_ON = 2,
        NOTE_OFF = 3,
        NOTE_CHOKE = 4,
        NOTE_END = 5,
        NOTE_EXPRESSION = 6,
        PARAMETER_GESTURE_BEGIN = 7,
        PARAMETER_VALUE = 8,
        PARAMETER_GESTURE_END = 9,
        GAIN_ADJUSTMENT = 10,
    };

    // Event record fields beyond the position, payload, kind and offset.
    static constexpr uint32_t EVENT_MIDI_STATUS = 8;       // uint8, then the two data bytes
    static constexpr uint32_t EVENT_NOTE_ID = 8;           // int32 (notes and expressions)
    static constexpr uint32_t EVENT_PARAMETER_ID = 8;      // uint32 (parameter kinds)
    static constexpr uint32_t EVENT_GAIN = 8;              // float64 (gain adjustment)
    static constexpr uint32_t EVENT_CHANNEL = 12;          // uint16 (notes and expressions)
    static constexpr uint32_t EVENT_PARAMETER_INDEX = 12;  // uint32 (parameter kinds)
    static constexpr uint32_t EVENT_KEY = 14;              // uint16
    static constexpr uint32_t EVENT_VELOCITY = 16;         // float32 (note on and off), 0 to 1
    static constexpr uint32_t EVENT_EXPRESSION_VALUE = 16; // float32
    static constexpr uint32_t EVENT_NORMALIZED = 16;       // float64 (parameter value)
    static constexpr uint32_t EVENT_EXPRESSION_KIND = 20;  // uint8: volume, pan, tuning, brightness, pressure
    static constexpr uint32_t EVENT_SYSEX_LENGTH = 24;     // uint8
    static constexpr uint32_t EVENT_RECORD = 24;           // uint8 (parameter value)
    static constexpr uint32_t EVENT_MAX_SYSEX = 16;        // SysEx bytes a record holds

    enum ExpressionKind : uint8_t {
        EXPRESSION_VOLUME = 0,
        EXPRESSION_PAN = 1,
        EXPRESSION_TUNING = 2,
        EXPRESSION_BRIGHTNESS = 3,
        EXPRESSION_PRESSURE = 4,
    };

    // A sample offset from the engine, kept inside a block of `frames` frames.
    static uint32_t blockTime(int32_t offset, uint32_t frames)
    {
        if (offset <= 0 || frames == 0) {
            return 0;
        }
        return static_cast<uint32_t>(offset) < frames ? static_cast<uint32_t>(offset) : frames - 1;
    }

    // Parameter-change record: the top bit of the offset word asks for no echo.
    static constexpr uint16_t CHANGE_OFFSET_MASK = 0x7FFF;

    // Transport record fields.
    static constexpr uint32_t TRANSPORT_SAMPLE_RATE = 0;       // float64
    static constexpr uint32_t TRANSPORT_TEMPO = 8;             // float64, beats per minute
    static constexpr uint32_t TRANSPORT_POSITION_BEATS = 16;   // float64, quarter notes
    static constexpr uint32_t TRANSPORT_POSITION_SECONDS = 24; // float64
    static constexpr uint32_t TRANSPORT_SYSTEM_TIME = 32;      // float64, nanoseconds
    static constexpr uint32_t TRANSPORT_BAR_START = 40;        // float64, quarter notes
    static constexpr uint32_t TRANSPORT_LOOP_START_BEATS = 48; // float64
    static constexpr uint32_t TRANSPORT_LOOP_END_BEATS = 56;   // float64
    static constexpr uint32_t TRANSPORT_LOOP_START_SECONDS = 64;
    static constexpr uint32_t TRANSPORT_LOOP_END_SECONDS = 72;
    static constexpr uint32_t TRANSPORT_POSITION_SAMPLES = 80; // int64
    static constexpr uint32_t TRANSPORT_STEADY_TIME = 88;      // int64
    static constexpr uint32_t TRANSPORT_BAR_NUMBER = 96;       // int32
    static constexpr uint32_t TRANSPORT_INPUT_LATENCY = 100;   // int32
    static constexpr uint32_t TRANSPORT_OUTPUT_LATENCY = 104;  // int32
    static constexpr uint32_t TRANSPORT_FLAGS = 108;           // uint32
    static constexpr uint32_t TRANSPORT_TSIG_NUMERATOR = 112;  // uint16
    static constexpr uint32_t TRANSPORT_TSIG_DENOMINATOR = 114;

    enum TransportFlag : uint32_t {
        TRANSPORT_PLAYING = 1 << 0,
        TRANSPORT_LOOP_ACTIVE = 1 << 4,
        TRANSPORT_RECORDING = 1 << 5,
        TRANSPORT_AUTOMATION_WRITING = 1 << 6,
    };
};
