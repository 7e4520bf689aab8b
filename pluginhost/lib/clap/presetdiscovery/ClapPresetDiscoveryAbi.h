#pragma once

// The host's own declarations of CLAP 1.2.6 preset discovery: the factory a library
// hands out under CLAP_PRESET_DISCOVERY_FACTORY_ID (or its draft id, both in
// ClapAbi.h), its providers, the indexer the host presents while a provider declares
// what it knows, and the receiver of a preset file's metadata. Sizes and offsets are
// checked for i386 and x86-64 in ClapPresetDiscoveryAbiLayout.cpp.

#include <cstdint>

#include "clap/abi/ClapAbi.h"

// Seconds since the epoch; 0 when unknown.
using clap_timestamp = uint64_t;

constexpr uint32_t CLAP_PRESET_DISCOVERY_LOCATION_FILE = 0;   // a file or a directory
constexpr uint32_t CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN = 1; // inside the plug-in; no location text

struct clap_preset_discovery_filetype {
    char const* name;
    char const* description;   // may be null
    char const* file_extension; // without the dot; empty or null for any file
};

struct clap_preset_discovery_location {
    uint32_t flags;
    char const* name;
    uint32_t kind;
    char const* location; // null for CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN
};

struct clap_preset_discovery_soundpack {
    uint32_t flags;
    char const* id;
    char const* name;
    char const* description;
    char const* homepage_url;
    char const* vendor;
    char const* image_path;
    clap_timestamp release_timestamp;
};

struct clap_preset_discovery_provider_descriptor {
    ::clap_version clap_version;
    char const* id;
    char const* name;
    char const* vendor;
};

// Filled by a provider while it reports the presets of one location; called only
// from inside get_metadata.
struct clap_preset_discovery_metadata_receiver {
    void* receiver_data;
    void (*on_error)(clap_preset_discovery_metadata_receiver const* receiver, int32_t osError,
                     char const* errorMessage);
    bool (*begin_preset)(clap_preset_discovery_metadata_receiver const* receiver, char const* name,
                         char const* loadKey);
    void (*add_plugin_id)(clap_preset_discovery_metadata_receiver const* receiver,
                          clap_universal_plugin_id const* pluginId);
    void (*set_soundpack_id)(clap_preset_discovery_metadata_receiver const* receiver, char const* soundpackId);
    void (*set_flags)(clap_preset_discovery_metadata_receiver const* receiver, uint32_t flags);
    void (*add_creator)(clap_preset_discovery_metadata_receiver const* receiver, char const* creator);
    void (*set_description)(clap_preset_discovery_metadata_receiver const* receiver, char const* description);
    void (*set_timestamps)(clap_preset_discovery_metadata_receiver const* receiver, clap_timestamp creationTime,
                           clap_timestamp modificationTime);
    void (*add_feature)(clap_preset_discovery_metadata_receiver const* receiver, char const* feature);
    void (*add_extra_info)(clap_preset_discovery_metadata_receiver const* receiver, char const* key,
                           char const* value);
};

struct clap_preset_discovery_provider {
    clap_preset_discovery_provider_descriptor const* desc;
    void* provider_data;
    bool (*init)(clap_preset_discovery_provider const* provider);
    void (*destroy)(clap_preset_discovery_provider const* provider);
    bool (*get_metadata)(clap_preset_discovery_provider const* provider, uint32_t locationKind,
                         char const* location, clap_preset_discovery_metadata_receiver const* receiver);
    void const* (*get_extension)(clap_preset_discovery_provider const* provider, char const* extensionId);
};

// What the host presents to a provider it creates; the provider declares its file
// types, locations and sound packs through it, normally from inside init.
struct clap_preset_discovery_indexer {
    ::clap_version clap_version;
    char const* name;
    char const* vendor;
    char const* url;
    char const* version;
    void* indexer_data;
    bool (*declare_filetype)(clap_preset_discovery_indexer const* indexer,
                             clap_preset_discovery_filetype const* filetype);
    bool (*declare_location)(clap_preset_discovery_indexer const* indexer,
                             clap_preset_discovery_location const* location);
    bool (*declare_soundpack)(clap_preset_discovery_indexer const* indexer,
                              clap_preset_discovery_soundpack const* soundpack);
    void const* (*get_extension)(clap_preset_discovery_indexer const* indexer, char const* extensionId);
};

struct clap_preset_discovery_factory {
    uint32_t (*count)(clap_preset_discovery_factory const* factory);
    clap_preset_discovery_provider_descriptor const* (*get_descriptor)(clap_preset_discovery_factory const* factory,
                                                                     uint32_t index);
    clap_preset_discovery_provider const* (*create)(clap_preset_discovery_factory const* factory,
                                                    clap_preset_discovery_indexer const* indexer,
                                                    char const* providerId);
};
