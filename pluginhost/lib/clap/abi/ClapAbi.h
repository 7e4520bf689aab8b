#pragma once

// The host's own declarations of the CLAP 1.2.6 C interface: the entry, the plug-in
// factory and descriptor, the plug-in and host records, events and event lists, and the
// process call. Only what the host uses is declared. Names are the interface's own, so
// that plug-in authors' documentation reads the same. Every record's size and field
// offsets are checked for i386 and x86-64 in ClapAbiLayout.cpp.
//
// All records are plain C layouts; double and int64 fields are 4-byte aligned on i386,
// so event sizes differ between the builds (the transport event is 100 bytes on i386
// and 104 on x86-64): always take sizes from sizeof.

#include <cstddef>
#include <cstdint>

using clap_id = uint32_t;
// Beat and second positions in fixed point: the value times 2^31.
using clap_beattime = int64_t;
using clap_sectime = int64_t;
using clap_process_status = int32_t;

constexpr clap_id CLAP_INVALID_ID = UINT32_MAX;
constexpr uint32_t CLAP_NAME_SIZE = 256;
constexpr uint32_t CLAP_PATH_SIZE = 1024;
constexpr int64_t CLAP_BEATTIME_FACTOR = int64_t(1) << 31;
constexpr int64_t CLAP_SECTIME_FACTOR = int64_t(1) << 31;

struct clap_version {
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};

// Names a plug-in in any format: an ABI word ("clap", "vst2", "vst3") and that format's own
// id text. Preset discovery and state converters both speak of plug-ins this way.
struct clap_universal_plugin_id {
    char const* abi;
    char const* id;
};

// The interface version this host implements.
constexpr clap_version CLAP_HOST_VERSION = {1, 2, 6};

// Plug-ins of major version 0 predate the stable interface and are refused.
inline bool clapVersionIsCompatible(clap_version const& version)
{
    return version.major >= 1;
}

struct clap_host;
struct clap_plugin;
struct clap_process;

struct clap_plugin_descriptor {
    ::clap_version clap_version;
    char const* id;
    char const* name;
    char const* vendor;
    char const* url;
    char const* manual_url;
    char const* support_url;
    char const* version;
    char const* description;
    // Null-terminated list of feature texts ("instrument", "audio-effect", ...); may be null.
    char const* const* features;
};

// The one exported data symbol of a plug-in library, "clap_entry".
struct clap_plugin_entry {
    ::clap_version clap_version;
    bool (*init)(char const* pluginPath);
    void (*deinit)();
    void const* (*get_factory)(char const* factoryId);
};

constexpr char const CLAP_PLUGIN_FACTORY_ID[] = "clap.plugin-factory";
constexpr char const CLAP_PLUGIN_INVALIDATION_FACTORY_ID[] = "clap.plugin-invalidation-factory/1";
constexpr char const CLAP_PRESET_DISCOVERY_FACTORY_ID[] = "clap.preset-discovery-factory/2";
constexpr char const CLAP_PRESET_DISCOVERY_FACTORY_ID_DRAFT[] = "clap.preset-discovery-factory/draft-2";
constexpr char const CLAP_PLUGIN_STATE_CONVERTER_FACTORY_ID[] = "clap.plugin-state-converter-factory/1";

struct clap_plugin_factory {
    uint32_t (*get_plugin_count)(clap_plugin_factory const* factory);
    clap_plugin_descriptor const* (*get_plugin_descriptor)(clap_plugin_factory const* factory, uint32_t index);
    clap_plugin const* (*create_plugin)(clap_plugin_factory const* factory, clap_host const* host,
                                        char const* pluginId);
};

struct clap_plugin {
    clap_plugin_descriptor const* desc;
    void* plugin_data;
    bool (*init)(clap_plugin const* plugin);
    void (*destroy)(clap_plugin const* plugin);
    bool (*activate)(clap_plugin const* plugin, double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void (*deactivate)(clap_plugin const* plugin);
    bool (*start_processing)(clap_plugin const* plugin);
    void (*stop_processing)(clap_plugin const* plugin);
    void (*reset)(clap_plugin const* plugin);
    clap_process_status (*process)(clap_plugin const* plugin, clap_process const* process);
    void const* (*get_extension)(clap_plugin const* plugin, char const* extensionId);
    void (*on_main_thread)(clap_plugin const* plugin);
};

struct clap_host {
    ::clap_version clap_version;
    void* host_data;
    char const* name;
    char const* vendor;
    char const* url;
    char const* version;
    void const* (*get_extension)(clap_host const* host, char const* extensionId);
    void (*request_restart)(clap_host const* host);
    void (*request_process)(clap_host const* host);
    void (*request_callback)(clap_host const* host);
};

// Events. Every event starts with this header; `size` is the whole event's size in
// bytes and `time` its sample offset in the block.
struct clap_event_header {
    uint32_t size;
    uint32_t time;
    uint16_t space_id;
    uint16_t type;
    uint32_t flags;
};

constexpr uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;

// Event flags.
constexpr uint32_t CLAP_EVENT_IS_LIVE = 1 << 0;
constexpr uint32_t CLAP_EVENT_DONT_RECORD = 1 << 1;

// Event types of the core space.
enum : uint16_t {
    CLAP_EVENT_NOTE_ON = 0,
    CLAP_EVENT_NOTE_OFF = 1,
    CLAP_EVENT_NOTE_CHOKE = 2,
    CLAP_EVENT_NOTE_END = 3,
    CLAP_EVENT_NOTE_EXPRESSION = 4,
    CLAP_EVENT_PARAM_VALUE = 5,
    CLAP_EVENT_PARAM_MOD = 6,
    CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
    CLAP_EVENT_PARAM_GESTURE_END = 8,
    CLAP_EVENT_TRANSPORT = 9,
    CLAP_EVENT_MIDI = 10,
    CLAP_EVENT_MIDI_SYSEX = 11,
    CLAP_EVENT_MIDI2 = 12,
};

// Note on, off, choke and end. -1 in note id, port, channel or key is a wildcard.
struct clap_event_note {
    clap_event_header header;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double velocity; // 0 to 1
};

using clap_note_expression = int32_t;
enum : clap_note_expression {
    CLAP_NOTE_EXPRESSION_VOLUME = 0,     // 0 to 4, a linear gain
    CLAP_NOTE_EXPRESSION_PAN = 1,        // 0 left, 0.5 centre, 1 right
    CLAP_NOTE_EXPRESSION_TUNING = 2,     // semitones, -120 to 120
    CLAP_NOTE_EXPRESSION_VIBRATO = 3,    // 0 to 1
    CLAP_NOTE_EXPRESSION_EXPRESSION = 4, // 0 to 1
    CLAP_NOTE_EXPRESSION_BRIGHTNESS = 5, // 0 to 1
    CLAP_NOTE_EXPRESSION_PRESSURE = 6,   // 0 to 1
};

struct clap_event_note_expression {
    clap_event_header header;
    clap_note_expression expression_id;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
};

struct clap_event_param_value {
    clap_event_header header;
    clap_id param_id;
    void* cookie;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value; // plain value
};

struct clap_event_param_mod {
    clap_event_header header;
    clap_id param_id;
    void* cookie;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double amount; // plain offset added to the value
};

// Gesture begin and end.
struct clap_event_param_gesture {
    clap_event_header header;
    clap_id param_id;
};

// Transport flags.
enum : uint32_t {
    CLAP_TRANSPORT_HAS_TEMPO = 1 << 0,
    CLAP_TRANSPORT_HAS_BEATS_TIMELINE = 1 << 1,
    CLAP_TRANSPORT_HAS_SECONDS_TIMELINE = 1 << 2,
    CLAP_TRANSPORT_HAS_TIME_SIGNATURE = 1 << 3,
    CLAP_TRANSPORT_IS_PLAYING = 1 << 4,
    CLAP_TRANSPORT_IS_RECORDING = 1 << 5,
    CLAP_TRANSPORT_IS_LOOP_ACTIVE = 1 << 6,
    CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL = 1 << 7,
};

struct clap_event_transport {
    clap_event_header header;
    uint32_t flags;
    clap_beattime song_pos_beats;
    clap_sectime song_pos_seconds;
    double tempo; // beats per minute
    double tempo_inc;
    clap_beattime loop_start_beats;
    clap_beattime loop_end_beats;
    clap_sectime loop_start_seconds;
    clap_sectime loop_end_seconds;
    clap_beattime bar_start;
    int32_t bar_number;
    uint16_t tsig_num;
    uint16_t tsig_denom;
};

struct clap_event_midi {
    clap_event_header header;
    uint16_t port_index;
    uint8_t data[3];
};

// The payload is not part of the event: `buffer` points at `size` bytes owned by
// whoever pushed the event.
struct clap_event_midi_sysex {
    clap_event_header header;
    uint16_t port_index;
    uint8_t const* buffer;
    uint32_t size;
};

struct clap_event_midi2 {
    clap_event_header header;
    uint16_t port_index;
    uint32_t data[4];
};

// What the plug-in reads during process: events sorted by time.
struct clap_input_events {
    void* ctx;
    uint32_t (*size)(clap_input_events const* list);
    // Null for an index at or beyond size (the host's own answer to a broken call).
    clap_event_header const* (*get)(clap_input_events const* list, uint32_t index);
};

// Where the plug-in pushes its output events; the event is copied.
struct clap_output_events {
    void* ctx;
    bool (*try_push)(clap_output_events const* list, clap_event_header const* event);
};

struct clap_audio_buffer {
    float** data32;
    double** data64;
    uint32_t channel_count;
    uint32_t latency;
    uint64_t constant_mask;
};

struct clap_process {
    int64_t steady_time; // sample count since some start, -1 when unknown
    uint32_t frames_count;
    clap_event_transport const* transport;
    clap_audio_buffer const* audio_inputs;
    clap_audio_buffer* audio_outputs;
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    clap_input_events const* in_events;
    clap_output_events const* out_events;
};

enum : clap_process_status {
    CLAP_PROCESS_ERROR = 0,
    CLAP_PROCESS_CONTINUE = 1,
    CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
    CLAP_PROCESS_TAIL = 3,
    CLAP_PROCESS_SLEEP = 4,
};

// Byte streams of the state extension. Both answer the bytes moved, 0 at the end of
// input, or a negative number on error.
struct clap_istream {
    void* ctx;
    int64_t (*read)(clap_istream const* stream, void* buffer, uint64_t size);
};

struct clap_ostream {
    void* ctx;
    int64_t (*write)(clap_ostream const* stream, void const* buffer, uint64_t size);
};
