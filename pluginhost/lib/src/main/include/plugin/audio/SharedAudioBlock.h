#pragma once

#include <cstdint>
#include <cstring>

// Layout of one audio thread's block of the shared audio memory. The engine (64-bit)
// and the host (32-bit) share it, so every field is read and written at its byte
// offset with memcpy, little endian, never through an overlaid struct (double and
// int64 align differently in the two builds).
struct SharedAudioBlock {
    static constexpr uint32_t SIZE = 2949280;
    static constexpr uint32_t ALIGNMENT = 32;
    static constexpr uint32_t CHANNEL_COUNT = 128;
    static constexpr uint32_t CHANNEL_BYTES = 4096;
    static constexpr int32_t MAX_FRAMES = CHANNEL_BYTES / sizeof(float);

    static constexpr uint32_t INPUT_CHANNELS = 0;
    static constexpr uint32_t OUTPUT_CHANNELS = 524288;
    static constexpr uint32_t INPUT_EVENTS = 1048576;
    static constexpr uint32_t OUTPUT_EVENTS = 1212416;
    static constexpr uint32_t PARAMETER_CHANGES = 1376256;
    static constexpr uint32_t TRANSPORT = 2949120;
    static constexpr uint32_t INPUT_EVENT_COUNT = 2949248;
    static constexpr uint32_t PARAMETER_CHANGE_COUNT = 2949252;
    static constexpr uint32_t OUTPUT_EVENT_COUNT = 2949256;

    static constexpr int32_t EVENT_CAPACITY = 4096;
    static constexpr int32_t PARAMETER_CHANGE_CAPACITY = 65536;
    static constexpr uint32_t EVENT_SIZE = 40;
    static constexpr uint32_t PARAMETER_CHANGE_SIZE = 24;
    static constexpr uint32_t TRANSPORT_SIZE = 128;

    // Event record fields.
    static constexpr uint32_t EVENT_POSITION = 0; // float64 beats
    static constexpr uint32_t EVENT_PAYLOAD = 8;  // 24 bytes
    static constexpr uint32_t EVENT_KIND = 32;    // uint16
    static constexpr uint32_t EVENT_OFFSET = 34;  // int16 sample offset, the sort key

    // Parameter-change record fields.
    static constexpr uint32_t CHANGE_VALUE = 0;          // float64
    static constexpr uint32_t CHANGE_NOTE_ID = 8;        // int32
    static constexpr uint32_t CHANGE_PARAMETER = 12;     // uint16
    static constexpr uint32_t CHANGE_OFFSET = 14;        // uint16, bits 0 to 14
    static constexpr uint32_t CHANGE_IS_MODULATION = 16; // uint8
    static constexpr uint32_t CHANGE_KEY = 17;           // int8
    static constexpr uint32_t CHANGE_CHANNEL = 18;       // int8

    template <class T>
    static T read(uint8_t const* at)
    {
        T value;
        std::memcpy(&value, at, sizeof(T));
        return value;
    }

    template <class T>
    static void write(uint8_t* at, T value)
    {
        std::memcpy(at, &value, sizeof(T));
    }

    static_assert(SIZE % ALIGNMENT == 0);
    static_assert(OUTPUT_EVENT_COUNT + 4 + 20 == SIZE);
};
