/*
 * Declares the function tables and data records through which host and plug-in use optional CLAP
 * features. Each side asks the other's get_extension for an id text and casts the untyped pointer
 * it gets to the matching record: clap_plugin_* tables are filled by the plug-in and take the
 * clap_plugin, clap_host_* tables are filled by the host and take the clap_host. Lists are mostly
 * read by calling count, then get with an index and a record the caller owns. Both sides find
 * members by offset, so their order and types must not change.
 */
#pragma once

// The CLAP 1.2.6 extensions the host offers or reads, in the host's own declarations:
// one section per extension with its id, its flags and its two records (what the
// plug-in offers and what the host offers). Sizes and offsets are checked in
// ClapAbiLayout.cpp.

#include "clap/abi/ClapAbi.h"

// --- audio ports -------------------------------------------------------------------
constexpr char const CLAP_EXT_AUDIO_PORTS[] = "clap.audio-ports";
// Port types are texts, and a plug-in's copy lives in its own library, so compare the characters
// and not the pointers.
constexpr char const CLAP_PORT_MONO[] = "mono";
constexpr char const CLAP_PORT_STEREO[] = "stereo";

// Independent bits: a main port that can also take double buffers has 1 | 2 = 3. Preferring 64
// bits is only a wish, while the common sample size bit ties all ports that carry it to one width.
enum : uint32_t {
    CLAP_AUDIO_PORT_IS_MAIN = 1 << 0,
    CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1 << 1,
    CLAP_AUDIO_PORT_PREFERS_64BITS = 1 << 2,
    CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1 << 3,
};

// Filled by the plug-in into memory the caller owns. The id names the port across rescans, whereas
// its index may move when the list changes.
struct clap_audio_port_info {
    clap_id id;
    char name[CLAP_NAME_SIZE];
    uint32_t flags;
    uint32_t channel_count;
    char const* port_type; // may be null
    // The id of a port in the opposite direction that may share its buffer with this one, or
    // CLAP_INVALID_ID when there is none.
    clap_id in_place_pair;
};

// Inputs and outputs are numbered apart: with two inputs and one output, the valid indexes are 0
// and 1 for isInput true and just 0 for false.
struct clap_plugin_audio_ports {
    uint32_t (*count)(clap_plugin const* plugin, bool isInput);
    bool (*get)(clap_plugin const* plugin, uint32_t index, bool isInput, clap_audio_port_info* info);
};

// What changed, as a mask. New names can be read at once; the other changes alter the buffer
// layout or its use and need the plug-in deactivated first.
enum : uint32_t {
    CLAP_AUDIO_PORTS_RESCAN_NAMES = 1 << 0,
    CLAP_AUDIO_PORTS_RESCAN_FLAGS = 1 << 1,
    CLAP_AUDIO_PORTS_RESCAN_CHANNEL_COUNT = 1 << 2,
    CLAP_AUDIO_PORTS_RESCAN_PORT_TYPE = 1 << 3,
    CLAP_AUDIO_PORTS_RESCAN_IN_PLACE_PAIR = 1 << 4,
    CLAP_AUDIO_PORTS_RESCAN_LIST = 1 << 5,
};

// The support question is about one flag at a time, while rescan takes a mask, for example names
// and list together as 1 | 32 = 33.
struct clap_host_audio_ports {
    bool (*is_rescan_flag_supported)(clap_host const* host, uint32_t flag);
    void (*rescan)(clap_host const* host, uint32_t flags);
};

// An id with no record beside it: the text can be compared, but there is no type here to read such
// a table through.
constexpr char const CLAP_EXT_AUDIO_PORTS_CONFIG[] = "clap.audio-ports-config";

// --- audio ports activation ----------------------------------------------------------
constexpr char const CLAP_EXT_AUDIO_PORTS_ACTIVATION[] = "clap.audio-ports-activation/2";
// The draft text of the same interface. Ids must match exactly, so a plug-in that knows only this
// one does not answer to the text above, and the lookup has to try both.
constexpr char const CLAP_EXT_AUDIO_PORTS_ACTIVATION_DRAFT[] = "clap.audio-ports-activation/draft-2";

// If can_activate_while_processing answers false, set_active may be called only while the plug-in
// is deactivated. sampleSize is 32 or 64, or 0 when the host leaves it open.
struct clap_plugin_audio_ports_activation {
    bool (*can_activate_while_processing)(clap_plugin const* plugin);
    bool (*set_active)(clap_plugin const* plugin, bool isInput, uint32_t portIndex, bool isActive,
                       uint32_t sampleSize);
};

// --- note ports ----------------------------------------------------------------------
constexpr char const CLAP_EXT_NOTE_PORTS[] = "clap.note-ports";

// One bit per way of encoding notes, so that a port can list several.
enum : uint32_t {
    CLAP_NOTE_DIALECT_CLAP = 1 << 0,
    CLAP_NOTE_DIALECT_MIDI = 1 << 1,
    CLAP_NOTE_DIALECT_MIDI_MPE = 1 << 2,
    CLAP_NOTE_DIALECT_MIDI2 = 1 << 3,
};

// supported_dialects is a mask and preferred_dialect a single bit out of it: a port taking CLAP
// and MIDI notes but favouring the first has 3 and 1.
struct clap_note_port_info {
    clap_id id;
    uint32_t supported_dialects;
    uint32_t preferred_dialect;
    char name[CLAP_NAME_SIZE];
};

struct clap_plugin_note_ports {
    uint32_t (*count)(clap_plugin const* plugin, bool isInput);
    bool (*get)(clap_plugin const* plugin, uint32_t index, bool isInput, clap_note_port_info* info);
};

// ALL is a bit of its own and not the union of the others, so test each bit separately. It calls
// for a deactivated plug-in; a change of names does not.
enum : uint32_t {
    CLAP_NOTE_PORTS_RESCAN_ALL = 1 << 0,
    CLAP_NOTE_PORTS_RESCAN_NAMES = 1 << 1,
};

struct clap_host_note_ports {
    uint32_t (*supported_dialects)(clap_host const* host);
    void (*rescan)(clap_host const* host, uint32_t flags);
};

// --- parameters ----------------------------------------------------------------------
constexpr char const CLAP_EXT_PARAMS[] = "clap.params";

using clap_param_info_flags = uint32_t;
// The per-note, per-key, per-channel and per-port bits refine the plain automatable or modulatable
// bit. ENUM goes together with STEPPED, and at 1 << 16 = 65536 it needs more than 16 bits, so the
// flags must not be narrowed.
enum : clap_param_info_flags {
    CLAP_PARAM_IS_STEPPED = 1 << 0,
    CLAP_PARAM_IS_PERIODIC = 1 << 1,
    CLAP_PARAM_IS_HIDDEN = 1 << 2,
    CLAP_PARAM_IS_READONLY = 1 << 3,
    CLAP_PARAM_IS_BYPASS = 1 << 4,
    CLAP_PARAM_IS_AUTOMATABLE = 1 << 5,
    CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID = 1 << 6,
    CLAP_PARAM_IS_AUTOMATABLE_PER_KEY = 1 << 7,
    CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL = 1 << 8,
    CLAP_PARAM_IS_AUTOMATABLE_PER_PORT = 1 << 9,
    CLAP_PARAM_IS_MODULATABLE = 1 << 10,
    CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID = 1 << 11,
    CLAP_PARAM_IS_MODULATABLE_PER_KEY = 1 << 12,
    CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL = 1 << 13,
    CLAP_PARAM_IS_MODULATABLE_PER_PORT = 1 << 14,
    CLAP_PARAM_REQUIRES_PROCESS = 1 << 15,
    CLAP_PARAM_IS_ENUM = 1 << 16,
};

// Minimum, maximum and default are plain values, on the same scale as
// clap_event_param_value::value, not normalised to 0 to 1. The module text is a path with '/'
// between its levels, used to group parameters.
struct clap_param_info {
    clap_id id;
    clap_param_info_flags flags;
    void* cookie; // handed back in parameter events
    char name[CLAP_NAME_SIZE];
    char module[CLAP_PATH_SIZE];
    double min_value;
    double max_value;
    double default_value;
};

// Only get_info goes by index; the other calls take the id found there. Ids stay fixed for a
// parameter, while its index may change after a rescan, so ids are what to store.
struct clap_plugin_params {
    uint32_t (*count)(clap_plugin const* plugin);
    bool (*get_info)(clap_plugin const* plugin, uint32_t index, clap_param_info* info);
    bool (*get_value)(clap_plugin const* plugin, clap_id id, double* value);
    // The capacity counts bytes of the text buffer, including the terminating null.
    bool (*value_to_text)(clap_plugin const* plugin, clap_id id, double value, char* text, uint32_t capacity);
    bool (*text_to_value)(clap_plugin const* plugin, clap_id id, char const* text, double* value);
    // Exchanges parameter events when no audio is processed. It must not run at the same time as
    // process, because both deliver events to the same plug-in state.
    void (*flush)(clap_plugin const* plugin, clap_input_events const* in, clap_output_events const* out);
};

using clap_param_rescan_flags = uint32_t;
// RESCAN_ALL is 8, not the union 15, so a test for VALUES does not see it. It stands for changes
// such as added or removed parameters, which need a deactivated plug-in.
enum : clap_param_rescan_flags {
    CLAP_PARAM_RESCAN_VALUES = 1 << 0,
    CLAP_PARAM_RESCAN_TEXT = 1 << 1,
    CLAP_PARAM_RESCAN_INFO = 1 << 2,
    CLAP_PARAM_RESCAN_ALL = 1 << 3,
};

using clap_param_clear_flags = uint32_t;
// Here too ALL is a separate bit: automations and modulations together give 2 | 4 = 6, which does
// not contain it.
enum : clap_param_clear_flags {
    CLAP_PARAM_CLEAR_ALL = 1 << 0,
    CLAP_PARAM_CLEAR_AUTOMATIONS = 1 << 1,
    CLAP_PARAM_CLEAR_MODULATIONS = 1 << 2,
};

// request_flush only asks. The events move later, through flush or through process if that runs
// first.
struct clap_host_params {
    void (*rescan)(clap_host const* host, clap_param_rescan_flags flags);
    void (*clear)(clap_host const* host, clap_id id, clap_param_clear_flags flags);
    void (*request_flush)(clap_host const* host);
};

// --- parameter indication ------------------------------------------------------------
constexpr char const CLAP_EXT_PARAM_INDICATION[] = "clap.param-indication/4";
constexpr char const CLAP_EXT_PARAM_INDICATION_DRAFT[] = "clap.param-indication.draft/4";

// Four single bytes without padding, alpha first: opaque red is {255, 255, 0, 0}. Read the members
// one by one, since a cast to a 32-bit integer depends on byte order.
struct clap_color {
    uint8_t alpha;
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// Display hints only, with no effect on parameter values. The colour and the texts are optional
// and may be null, for instance when a mapping is taken away.
struct clap_plugin_param_indication {
    void (*set_mapping)(clap_plugin const* plugin, clap_id id, bool hasMapping, clap_color const* color,
                        char const* label, char const* description);
    void (*set_automation)(clap_plugin const* plugin, clap_id id, uint32_t automationState, clap_color const* color);
};

// --- latency, tail, render, voice info -------------------------------------------------
constexpr char const CLAP_EXT_LATENCY[] = "clap.latency";

// Counted in sample frames, so the time it stands for depends on the sample rate: 480 frames are
// 10 ms at 48 kHz.
struct clap_plugin_latency {
    uint32_t (*get)(clap_plugin const* plugin);
};

// An active plug-in may not simply change its latency: it asks for a restart and reports the new
// value during activation.
struct clap_host_latency {
    void (*changed)(clap_host const* host);
};

constexpr char const CLAP_EXT_TAIL[] = "clap.tail";

struct clap_plugin_tail {
    uint32_t (*get)(clap_plugin const* plugin); // frames; UINT32_MAX for an endless tail
};

// Called from the audio thread, so the host's function must not block.
struct clap_host_tail {
    void (*changed)(clap_host const* host);
};

constexpr char const CLAP_EXT_RENDER[] = "clap.render";

using clap_plugin_render_mode = int32_t;
enum : clap_plugin_render_mode {
    CLAP_RENDER_REALTIME = 0,
    CLAP_RENDER_OFFLINE = 1,
};

// A plug-in with a hard realtime requirement, such as one that drives outside hardware, cannot be
// rendered faster than real time.
struct clap_plugin_render {
    bool (*has_hard_realtime_requirement)(clap_plugin const* plugin);
    bool (*set)(clap_plugin const* plugin, clap_plugin_render_mode mode);
};

constexpr char const CLAP_EXT_VOICE_INFO[] = "clap.voice-info";
constexpr uint64_t CLAP_VOICE_INFO_SUPPORTS_OVERLAPPING_NOTES = 1 << 0;

// voice_count is how many voices are in use by the current patch and voice_capacity how many are
// allocated, so the count lies between 1 and the capacity.
struct clap_voice_info {
    uint32_t voice_count;
    uint32_t voice_capacity;
    uint64_t flags;
};

struct clap_plugin_voice_info {
    bool (*get)(clap_plugin const* plugin, clap_voice_info* info);
};

struct clap_host_voice_info {
    void (*changed)(clap_host const* host);
};

// --- state and presets -----------------------------------------------------------------
constexpr char const CLAP_EXT_STATE[] = "clap.state";
constexpr char const CLAP_EXT_STATE_CONTEXT[] = "clap.state-context/2";

// The streams may move fewer bytes than asked, so both sides have to loop: if a write of 1000
// bytes answers 400, the next one starts at byte 400 with 600 left.
struct clap_plugin_state {
    bool (*save)(clap_plugin const* plugin, clap_ostream const* stream);
    bool (*load)(clap_plugin const* plugin, clap_istream const* stream);
};

struct clap_host_state {
    void (*mark_dirty)(clap_host const* host);
};

constexpr char const CLAP_EXT_PRESET_LOAD[] = "clap.preset-load/2";
constexpr char const CLAP_EXT_PRESET_LOAD_DRAFT[] = "clap.preset-load.draft/2";

// locationKind says how to read location, for example as a file path. loadKey picks one preset
// when a location holds several, and may be null otherwise.
struct clap_plugin_preset_load {
    bool (*from_location)(clap_plugin const* plugin, uint32_t locationKind, char const* location,
                          char const* loadKey);
};

constexpr char const CLAP_EXT_RESOURCE_DIRECTORY[] = "clap.resource-directory/1";

// --- log and threads -------------------------------------------------------------------
constexpr char const CLAP_EXT_LOG[] = "clap.log";

using clap_log_severity = int32_t;
// Not one rising scale: 5 and 6 say which side broke the interface's rules and are no worse than
// FATAL. A filter of "ERROR and above" lets them through as well.
enum : clap_log_severity {
    CLAP_LOG_DEBUG = 0,
    CLAP_LOG_INFO = 1,
    CLAP_LOG_WARNING = 2,
    CLAP_LOG_ERROR = 3,
    CLAP_LOG_FATAL = 4,
    CLAP_LOG_HOST_MISBEHAVING = 5,
    CLAP_LOG_PLUGIN_MISBEHAVING = 6,
};

// May be called from any thread, the audio thread included.
struct clap_host_log {
    void (*log)(clap_host const* host, clap_log_severity severity, char const* message);
};

constexpr char const CLAP_EXT_THREAD_CHECK[] = "clap.thread-check";

// The two answers are not opposites: a worker thread belonging to the plug-in gets false from
// both.
struct clap_host_thread_check {
    bool (*is_main_thread)(clap_host const* host);
    bool (*is_audio_thread)(clap_host const* host);
};

constexpr char const CLAP_EXT_THREAD_POOL[] = "clap.thread-pool";

// Called once per task index, possibly on several threads at once and in no fixed order, so tasks
// must not rely on each other's results.
struct clap_plugin_thread_pool {
    void (*exec)(clap_plugin const* plugin, uint32_t taskIndex);
};

struct clap_host_thread_pool {
    // From inside process only: runs exec for every index 0 to taskCount - 1 and
    // returns when all have run.
    bool (*request_exec)(clap_host const* host, uint32_t taskCount);
};

// --- editor, timers, file descriptors -------------------------------------------------------
constexpr char const CLAP_EXT_GUI[] = "clap.gui";
constexpr char const CLAP_WINDOW_API_X11[] = "x11";

// The api text tells which union member is valid; with CLAP_WINDOW_API_X11 it is x11. On Linux
// unsigned long is as wide as a pointer, so the union has pointer size in both builds.
struct clap_window {
    char const* api;
    union {
        void* cocoa;
        unsigned long x11; // an X window id
        void* win32;
        void* ptr;
    };
};

// The ratio counts only when preserve_aspect_ratio is set: with 16 and 9, a width of 800 goes with
// a height of 450.
struct clap_gui_resize_hints {
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
};

// Everything from set_scale on needs a successful create and ends with destroy. An embedded editor
// is then given its parent by set_parent, a floating one uses set_transient and suggest_title, and
// show comes last.
struct clap_plugin_gui {
    bool (*is_api_supported)(clap_plugin const* plugin, char const* api, bool isFloating);
    bool (*get_preferred_api)(clap_plugin const* plugin, char const** api, bool* isFloating);
    bool (*create)(clap_plugin const* plugin, char const* api, bool isFloating);
    void (*destroy)(clap_plugin const* plugin);
    bool (*set_scale)(clap_plugin const* plugin, double scale);
    bool (*get_size)(clap_plugin const* plugin, uint32_t* width, uint32_t* height);
    bool (*can_resize)(clap_plugin const* plugin);
    bool (*get_resize_hints)(clap_plugin const* plugin, clap_gui_resize_hints* hints);
    // Width and height go in as the wanted size and come back as the nearest one the plug-in can
    // take; set_size then applies that result.
    bool (*adjust_size)(clap_plugin const* plugin, uint32_t* width, uint32_t* height);
    bool (*set_size)(clap_plugin const* plugin, uint32_t width, uint32_t height);
    bool (*set_parent)(clap_plugin const* plugin, clap_window const* window);
    bool (*set_transient)(clap_plugin const* plugin, clap_window const* window);
    void (*suggest_title)(clap_plugin const* plugin, char const* title);
    bool (*show)(clap_plugin const* plugin);
    bool (*hide)(clap_plugin const* plugin);
};

// These are requests from the plug-in. A true answer to request_resize means the host accepts it,
// not that the window already has its new size.
struct clap_host_gui {
    void (*resize_hints_changed)(clap_host const* host);
    bool (*request_resize)(clap_host const* host, uint32_t width, uint32_t height);
    bool (*request_show)(clap_host const* host);
    bool (*request_hide)(clap_host const* host);
    // With wasDestroyed true the window is already gone, and the host still has to call
    // clap_plugin_gui::destroy to complete the teardown.
    void (*closed)(clap_host const* host, bool wasDestroyed);
};

constexpr char const CLAP_EXT_TIMER_SUPPORT[] = "clap.timer-support";

// One callback serves all timers of a plug-in, so timerId is the only way to tell them apart.
struct clap_plugin_timer_support {
    void (*on_timer)(clap_plugin const* plugin, clap_id timerId);
};

// The id comes back through timerId and stays valid until unregister_timer. The period is a
// request: this host raises anything shorter than 16 ms to 16.
struct clap_host_timer_support {
    bool (*register_timer)(clap_host const* host, uint32_t periodMs, clap_id* timerId);
    bool (*unregister_timer)(clap_host const* host, clap_id timerId);
};

constexpr char const CLAP_EXT_POSIX_FD_SUPPORT[] = "clap.posix-fd-support";

using clap_posix_fd_flags = uint32_t;
enum : clap_posix_fd_flags {
    CLAP_POSIX_FD_READ = 1 << 0,
    CLAP_POSIX_FD_WRITE = 1 << 1,
    CLAP_POSIX_FD_ERROR = 1 << 2,
};

// Several conditions can arrive in one call: readable and writable together give 1 | 2 = 3.
struct clap_plugin_posix_fd_support {
    void (*on_fd)(clap_plugin const* plugin, int fd, clap_posix_fd_flags flags);
};

// modify_fd and unregister_fd accept only a descriptor registered earlier. It stays the plug-in's
// property, so unregister it first and close it afterwards.
struct clap_host_posix_fd_support {
    bool (*register_fd)(clap_host const* host, int fd, clap_posix_fd_flags flags);
    bool (*modify_fd)(clap_host const* host, int fd, clap_posix_fd_flags flags);
    bool (*unregister_fd)(clap_host const* host, int fd);
};

// --- note names, remote controls -------------------------------------------------------------
constexpr char const CLAP_EXT_NOTE_NAME[] = "clap.note-name";

// -1 is a wildcard in key and channel as well: port -1, channel 9, key 36 names that key on
// channel 9 of every port.
struct clap_note_name {
    char name[CLAP_NAME_SIZE];
    int16_t port; // -1 for every port
    int16_t key;
    int16_t channel;
};

struct clap_plugin_note_name {
    uint32_t (*count)(clap_plugin const* plugin);
    bool (*get)(clap_plugin const* plugin, uint32_t index, clap_note_name* noteName);
};

struct clap_host_note_name {
    void (*changed)(clap_host const* host);
};

constexpr char const CLAP_EXT_REMOTE_CONTROLS[] = "clap.remote-controls/2";
constexpr char const CLAP_EXT_REMOTE_CONTROLS_DRAFT[] = "clap.remote-controls.draft/2";
constexpr uint32_t CLAP_REMOTE_CONTROLS_COUNT = 8;

// Slots without a parameter hold CLAP_INVALID_ID, so 20 parameters fill three pages and leave four
// slots of the last one empty. section_name groups related pages.
struct clap_remote_controls_page {
    char section_name[CLAP_NAME_SIZE];
    clap_id page_id;
    char page_name[CLAP_NAME_SIZE];
    clap_id param_ids[CLAP_REMOTE_CONTROLS_COUNT];
    bool is_for_preset;
};

struct clap_plugin_remote_controls {
    uint32_t (*count)(clap_plugin const* plugin);
    bool (*get)(clap_plugin const* plugin, uint32_t index, clap_remote_controls_page* page);
};

// suggest_page takes the page_id from the record, not the index used with get.
struct clap_host_remote_controls {
    void (*changed)(clap_host const* host);
    void (*suggest_page)(clap_host const* host, clap_id pageId);
};

// --- track info, project location ------------------------------------------------------------
constexpr char const CLAP_EXT_TRACK_INFO[] = "clap.track-info/1";
constexpr char const CLAP_EXT_TRACK_INFO_DRAFT[] = "clap.track-info.draft/1";

// The HAS_ bits say which fields of clap_track_info are filled in; the IS_FOR_ bits describe the
// track itself.
enum : uint64_t {
    CLAP_TRACK_INFO_HAS_TRACK_NAME = 1 << 0,
    CLAP_TRACK_INFO_HAS_TRACK_COLOR = 1 << 1,
    CLAP_TRACK_INFO_HAS_AUDIO_CHANNEL = 1 << 2,
    CLAP_TRACK_INFO_IS_FOR_RETURN_TRACK = 1 << 3,
    CLAP_TRACK_INFO_IS_FOR_BUS = 1 << 4,
    CLAP_TRACK_INFO_IS_FOR_MASTER = 1 << 5,
};

// Check the flag before reading a field: without CLAP_TRACK_INFO_HAS_TRACK_COLOR, for instance,
// the colour means nothing.
struct clap_track_info {
    uint64_t flags;
    char name[CLAP_NAME_SIZE];
    clap_color color;
    int32_t audio_channel_count;
    char const* audio_port_type;
};

// Carries no data. The plug-in answers it by calling clap_host_track_info::get for the new values.
struct clap_plugin_track_info {
    void (*changed)(clap_plugin const* plugin);
};

struct clap_host_track_info {
    bool (*get)(clap_host const* host, clap_track_info* info);
};

constexpr char const CLAP_EXT_PROJECT_LOCATION[] = "clap.project-location/2";

enum : uint64_t {
    CLAP_PROJECT_LOCATION_HAS_INDEX = 1 << 0,
    CLAP_PROJECT_LOCATION_HAS_COLOR = 1 << 1,
};

// The texts are stored inline, which makes an element 1304 bytes: 20 for the numbers, 1024 and 256
// for the texts, 4 for the colour. index and color count only with their flag set.
struct clap_project_location_element {
    uint64_t flags;
    uint32_t kind;
    uint32_t track_kind;
    uint32_t index;
    char id[CLAP_PATH_SIZE];
    char name[CLAP_NAME_SIZE];
    clap_color color;
};

struct clap_plugin_project_location {
    void (*set)(clap_plugin const* plugin, clap_project_location_element const* path, uint32_t count);
};

// --- context menus -------------------------------------------------------------------------------
constexpr char const CLAP_EXT_CONTEXT_MENU[] = "clap.context-menu/1";
constexpr char const CLAP_EXT_CONTEXT_MENU_DRAFT[] = "clap.context-menu.draft/0";

enum : uint32_t {
    CLAP_CONTEXT_MENU_TARGET_KIND_GLOBAL = 0,
    CLAP_CONTEXT_MENU_TARGET_KIND_PARAM = 1,
};

// The id is a parameter id and has meaning only when kind is CLAP_CONTEXT_MENU_TARGET_KIND_PARAM.
struct clap_context_menu_target {
    uint32_t kind;
    clap_id id;
};

using clap_context_menu_item_kind = uint32_t;
// The kind decides which record add_item's untyped pointer leads to. Separators and submenu ends
// carry no record, and each BEGIN_SUBMENU needs its END_SUBMENU, as the items between them form
// the submenu.
enum : clap_context_menu_item_kind {
    CLAP_CONTEXT_MENU_ITEM_ENTRY = 0,
    CLAP_CONTEXT_MENU_ITEM_CHECK_ENTRY = 1,
    CLAP_CONTEXT_MENU_ITEM_SEPARATOR = 2,
    CLAP_CONTEXT_MENU_ITEM_BEGIN_SUBMENU = 3,
    CLAP_CONTEXT_MENU_ITEM_END_SUBMENU = 4,
    CLAP_CONTEXT_MENU_ITEM_TITLE = 5,
};

// action_id is chosen by whoever adds the entry and is handed back unchanged to that side's
// perform.
struct clap_context_menu_entry {
    char const* label;
    bool is_enabled;
    clap_id action_id;
};

struct clap_context_menu_check_entry {
    char const* label;
    bool is_enabled;
    bool is_checked;
    clap_id action_id;
};

struct clap_context_menu_item_title {
    char const* title;
    bool is_enabled;
};

struct clap_context_menu_submenu {
    char const* label;
    bool is_enabled;
};

// Passed by the side that owns the menu; the other side calls add_item once per item, in display
// order. Ask supports before using a kind the menu may lack.
struct clap_context_menu_builder {
    void* ctx;
    bool (*add_item)(clap_context_menu_builder const* builder, clap_context_menu_item_kind kind, void const* item);
    bool (*supports)(clap_context_menu_builder const* builder, clap_context_menu_item_kind kind);
};

struct clap_plugin_context_menu {
    bool (*populate)(clap_plugin const* plugin, clap_context_menu_target const* target,
                     clap_context_menu_builder const* builder);
    bool (*perform)(clap_plugin const* plugin, clap_context_menu_target const* target, clap_id actionId);
};

// Mirrors the plug-in's table: the plug-in can build its own menu with the host's items in it,
// passing the chosen host action to perform, or let the host show everything through popup.
struct clap_host_context_menu {
    bool (*populate)(clap_host const* host, clap_context_menu_target const* target,
                     clap_context_menu_builder const* builder);
    bool (*perform)(clap_host const* host, clap_context_menu_target const* target, clap_id actionId);
    bool (*can_popup)(clap_host const* host);
    bool (*popup)(clap_host const* host, clap_context_menu_target const* target, int32_t screenIndex, int32_t x,
                  int32_t y);
};

// --- transport control ---------------------------------------------------------------------------
constexpr char const CLAP_EXT_TRANSPORT_CONTROL[] = "clap.transport-control/1";

// Positions are beats times 2^31, so beat 4 is 8589934592. A loop region is a start and a
// duration, unlike the start and end in clap_event_transport: a loop from beat 4 to 12 has a
// duration of 8.
struct clap_host_transport_control {
    void (*request_start)(clap_host const* host);
    void (*request_stop)(clap_host const* host);
    void (*request_continue)(clap_host const* host);
    void (*request_pause)(clap_host const* host);
    void (*request_toggle_play)(clap_host const* host);
    void (*request_jump)(clap_host const* host, clap_beattime position);
    void (*request_loop_region)(clap_host const* host, clap_beattime start, clap_beattime duration);
    void (*request_toggle_loop)(clap_host const* host);
    void (*request_enable_loop)(clap_host const* host, bool enable);
    void (*request_record)(clap_host const* host, bool record);
    void (*request_toggle_record)(clap_host const* host);
};

// --- undo ------------------------------------------------------------------------------------------
constexpr char const CLAP_EXT_UNDO[] = "clap.undo/4";
constexpr char const CLAP_EXT_UNDO_CONTEXT[] = "clap.undo_context/4";
constexpr char const CLAP_EXT_UNDO_DELTA[] = "clap.undo_delta/4";

// When has_delta is false the other two fields are to be ignored. Persistent deltas may be stored
// with the project, which is why a format version goes with them.
struct clap_undo_delta_properties {
    bool has_delta;
    bool are_deltas_persistent;
    clap_id format_version;
};

// A stored delta can come from another release of the plug-in, so its version is checked with
// can_use_delta_format_version before undo or redo gets the bytes. Both receive the same delta and
// apply it in opposite directions.
struct clap_plugin_undo_delta {
    void (*get_delta_properties)(clap_plugin const* plugin, clap_undo_delta_properties* properties);
    bool (*can_use_delta_format_version)(clap_plugin const* plugin, clap_id formatVersion);
    bool (*undo)(clap_plugin const* plugin, clap_id formatVersion, void const* delta, size_t deltaSize);
    bool (*redo)(clap_plugin const* plugin, clap_id formatVersion, void const* delta, size_t deltaSize);
};

struct clap_plugin_undo_context {
    void (*set_can_undo)(clap_plugin const* plugin, bool canUndo);
    void (*set_can_redo)(clap_plugin const* plugin, bool canRedo);
    void (*set_undo_name)(clap_plugin const* plugin, char const* name);
    void (*set_redo_name)(clap_plugin const* plugin, char const* name);
};

// Each begin_change is closed by exactly one cancel_change or change_made; a change done in one
// step may call change_made alone. Without a delta, the host has to rely on saved state to undo.
struct clap_host_undo {
    void (*begin_change)(clap_host const* host);
    void (*cancel_change)(clap_host const* host);
    void (*change_made)(clap_host const* host, char const* name, void const* delta, size_t deltaSize,
                        bool deltaCanUndo);
    void (*request_undo)(clap_host const* host);
    void (*request_redo)(clap_host const* host);
    // The clap_plugin_undo_context calls are made only for a plug-in that has subscribed here.
    void (*set_wants_context_updates)(clap_host const* host, bool isSubscribed);
};

// --- gain adjustment metering, mini curve display, scratch memory ----------------------------------
constexpr char const CLAP_EXT_GAIN_ADJUSTMENT_METERING[] = "clap.gain-adjustment-metering/0";

struct clap_plugin_gain_adjustment_metering {
    double (*get)(clap_plugin const* plugin); // decibels, 0 or below
};

constexpr char const CLAP_EXT_MINI_CURVE_DISPLAY[] = "clap.mini-curve-display/3";

enum : uint32_t {
    CLAP_MINI_CURVE_DISPLAY_CURVE_CHANGED = 1 << 0,
    CLAP_MINI_CURVE_DISPLAY_AXIS_NAME_CHANGED = 1 << 1,
};

// The caller provides the values buffer and sets values_count before render; the plug-in writes
// into it and keeps no claim to it.
struct clap_mini_curve_display_curve_data {
    int32_t curve_kind;
    uint16_t* values; // filled by the plug-in, values_count entries
    uint32_t values_count;
};

struct clap_mini_curve_display_curve_hints {
    double x_min;
    double x_max;
    double y_min;
    double y_max;
};

// For render, count is the length of the curves array, and the answer is how many of them were
// filled. The single nameCapacity applies to both name buffers of get_axis_name.
struct clap_plugin_mini_curve_display {
    uint32_t (*get_curve_count)(clap_plugin const* plugin);
    uint32_t (*render)(clap_plugin const* plugin, clap_mini_curve_display_curve_data* curves, uint32_t count);
    void (*set_observed)(clap_plugin const* plugin, bool isObserved);
    bool (*get_axis_name)(clap_plugin const* plugin, uint32_t curveIndex, char* xName, char* yName,
                          uint32_t nameCapacity);
};

struct clap_host_mini_curve_display {
    bool (*get_hints)(clap_host const* host, uint32_t kind, clap_mini_curve_display_curve_hints* hints);
    void (*set_dynamic)(clap_host const* host, bool isDynamic);
    void (*changed)(clap_host const* host, uint32_t flags);
};

constexpr char const CLAP_EXT_SCRATCH_MEMORY[] = "clap.scratch-memory/1";

// reserve belongs to activation, where allocating is allowed; access is for the audio side during
// process and only hands out what was reserved. The hint tells how many threads may use scratch
// memory at once, such as thread pool tasks.
struct clap_host_scratch_memory {
    bool (*reserve)(clap_host const* host, uint32_t scratchSizeBytes, uint32_t maxConcurrencyHint);
    void* (*access)(clap_host const* host);
};
