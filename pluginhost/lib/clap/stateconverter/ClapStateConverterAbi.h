#pragma once

#include <cstddef>
#include <cstdint>

#include "clap/abi/ClapAbi.h"

// The plug-in state converter factory of CLAP 1.2.6 ("clap.plugin-state-converter-factory/1"):
// a library may offer converters that translate the saved state and the parameter
// values of one plug-in, in any format, into those of another.

struct clap_plugin_state_converter_descriptor {
    ::clap_version clap_version;
    clap_universal_plugin_id src_plugin_id;
    clap_universal_plugin_id dst_plugin_id;
    char const* id;
    char const* name;
    char const* vendor;
    char const* version;
    char const* description;
};

struct clap_plugin_state_converter {
    clap_plugin_state_converter_descriptor const* desc;
    void* converter_data;
    void (*destroy)(clap_plugin_state_converter* converter);
    // On failure the converter may leave a zero-terminated message in error_buffer.
    bool (*convert_state)(clap_plugin_state_converter* converter, clap_istream const* src, clap_ostream const* dst,
                          char* error_buffer, size_t error_buffer_size);
    bool (*convert_normalized_value)(clap_plugin_state_converter* converter, clap_id src_param_id,
                                     double src_normalized_value, clap_id* dst_param_id,
                                     double* dst_normalized_value);
    bool (*convert_plain_value)(clap_plugin_state_converter* converter, clap_id src_param_id, double src_plain_value,
                                clap_id* dst_param_id, double* dst_plain_value);
};

struct clap_plugin_state_converter_factory {
    uint32_t (*count)(clap_plugin_state_converter_factory const* factory);
    clap_plugin_state_converter_descriptor const* (*get_descriptor)(clap_plugin_state_converter_factory const* factory,
                                                                     uint32_t index);
    clap_plugin_state_converter* (*create)(clap_plugin_state_converter_factory const* factory,
                                           char const* converter_id);
};
