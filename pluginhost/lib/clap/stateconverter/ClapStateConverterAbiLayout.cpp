// Compile-time checks of the state converter declarations against the published
// layouts of CLAP 1.2.6, for both builds.

#include <cstddef>

#include "clap/stateconverter/ClapStateConverterAbi.h"

#if defined(__i386__)
// Six pointers of 4 bytes each make 24. Host and plug-in library reach these members by offset, so
// a member added, removed or moved stops the build here instead of sending a call through the
// wrong slot.
static_assert(sizeof(clap_plugin_state_converter) == 24);
static_assert(alignof(clap_plugin_state_converter) == 4);
static_assert(offsetof(clap_plugin_state_converter, desc) == 0);
static_assert(offsetof(clap_plugin_state_converter, converter_data) == 4);
static_assert(offsetof(clap_plugin_state_converter, destroy) == 8);
static_assert(offsetof(clap_plugin_state_converter, convert_state) == 12);
// This member and convert_plain_value have the same function type, so swapping them in the struct
// would still compile at every call. Only their offsets tell them apart.
static_assert(offsetof(clap_plugin_state_converter, convert_normalized_value) == 16);
static_assert(offsetof(clap_plugin_state_converter, convert_plain_value) == 20);
// The parts add up without padding: 12 bytes of version, two plug-in ids of 8 and five pointers of
// 4, so 12 + 16 + 20 = 48.
static_assert(sizeof(clap_plugin_state_converter_descriptor) == 48);
static_assert(alignof(clap_plugin_state_converter_descriptor) == 4);
static_assert(offsetof(clap_plugin_state_converter_descriptor, clap_version) == 0);
static_assert(offsetof(clap_plugin_state_converter_descriptor, src_plugin_id) == 12);
// The nested checks fix the order inside the id pair as well: abi comes first at 12, then id at 12
// + 4 = 16.
static_assert(offsetof(clap_plugin_state_converter_descriptor, src_plugin_id.abi) == 12);
static_assert(offsetof(clap_plugin_state_converter_descriptor, src_plugin_id.id) == 16);
static_assert(offsetof(clap_plugin_state_converter_descriptor, dst_plugin_id) == 20);
static_assert(offsetof(clap_plugin_state_converter_descriptor, dst_plugin_id.abi) == 20);
static_assert(offsetof(clap_plugin_state_converter_descriptor, dst_plugin_id.id) == 24);
// From here on the members are five text pointers of one type, 4 bytes apart, so a swapped pair
// would show only as wrong texts at run time.
static_assert(offsetof(clap_plugin_state_converter_descriptor, id) == 28);
static_assert(offsetof(clap_plugin_state_converter_descriptor, name) == 32);
static_assert(offsetof(clap_plugin_state_converter_descriptor, vendor) == 36);
static_assert(offsetof(clap_plugin_state_converter_descriptor, version) == 40);
static_assert(offsetof(clap_plugin_state_converter_descriptor, description) == 44);
static_assert(sizeof(clap_plugin_state_converter_factory) == 12);
static_assert(alignof(clap_plugin_state_converter_factory) == 4);
static_assert(offsetof(clap_plugin_state_converter_factory, count) == 0);
static_assert(offsetof(clap_plugin_state_converter_factory, get_descriptor) == 4);
static_assert(offsetof(clap_plugin_state_converter_factory, create) == 8);
#elif defined(__x86_64__)
// The same six pointers at 8 bytes each double the size from 24 to 48.
static_assert(sizeof(clap_plugin_state_converter) == 48);
static_assert(alignof(clap_plugin_state_converter) == 8);
static_assert(offsetof(clap_plugin_state_converter, desc) == 0);
static_assert(offsetof(clap_plugin_state_converter, converter_data) == 8);
static_assert(offsetof(clap_plugin_state_converter, destroy) == 16);
static_assert(offsetof(clap_plugin_state_converter, convert_state) == 24);
static_assert(offsetof(clap_plugin_state_converter, convert_normalized_value) == 32);
static_assert(offsetof(clap_plugin_state_converter, convert_plain_value) == 40);
// Padding counts here: 12 version bytes + 4 padding + two ids of 16 + five pointers of 8 = 88.
static_assert(sizeof(clap_plugin_state_converter_descriptor) == 88);
static_assert(alignof(clap_plugin_state_converter_descriptor) == 8);
static_assert(offsetof(clap_plugin_state_converter_descriptor, clap_version) == 0);
// The version ends at 12, but the pointers in the id need 8-byte alignment, so the id starts at
// 16.
static_assert(offsetof(clap_plugin_state_converter_descriptor, src_plugin_id) == 16);
static_assert(offsetof(clap_plugin_state_converter_descriptor, src_plugin_id.abi) == 16);
static_assert(offsetof(clap_plugin_state_converter_descriptor, src_plugin_id.id) == 24);
static_assert(offsetof(clap_plugin_state_converter_descriptor, dst_plugin_id) == 32);
static_assert(offsetof(clap_plugin_state_converter_descriptor, dst_plugin_id.abi) == 32);
static_assert(offsetof(clap_plugin_state_converter_descriptor, dst_plugin_id.id) == 40);
// Two ids of 16 bytes after offset 16 put the first text pointer at 16 + 32 = 48.
static_assert(offsetof(clap_plugin_state_converter_descriptor, id) == 48);
static_assert(offsetof(clap_plugin_state_converter_descriptor, name) == 56);
static_assert(offsetof(clap_plugin_state_converter_descriptor, vendor) == 64);
static_assert(offsetof(clap_plugin_state_converter_descriptor, version) == 72);
static_assert(offsetof(clap_plugin_state_converter_descriptor, description) == 80);
// Three function pointers of 8 bytes, with no data member beside them.
static_assert(sizeof(clap_plugin_state_converter_factory) == 24);
static_assert(alignof(clap_plugin_state_converter_factory) == 8);
static_assert(offsetof(clap_plugin_state_converter_factory, count) == 0);
static_assert(offsetof(clap_plugin_state_converter_factory, get_descriptor) == 8);
static_assert(offsetof(clap_plugin_state_converter_factory, create) == 16);
#endif
