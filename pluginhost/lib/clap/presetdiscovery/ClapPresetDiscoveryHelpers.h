#pragma once

// Small C++ bases for the two records the host hands to preset-discovery providers:
// each owns its CLAP record, points the record's data field at itself and routes the
// record's callbacks to virtual operations.
//
// A provider that breaks the rules is ignored rather than reported: a callback
// through a record that is not ours, or without the record it must pass, is refused
// (false where the callback answers) and otherwise does nothing. No exception ever
// unwinds through the provider: the indexer answers false, the receiver keeps the
// first failure for rethrowFailure and ignores what follows it.

#include <cstdint>
#include <exception>

#include "clap/presetdiscovery/ClapPresetDiscoveryAbi.h"

namespace clap::helpers {

class PresetDiscoveryIndexer {
public:
    // The texts must outlive the indexer (they are handed to the provider as they are).
    PresetDiscoveryIndexer(char const* name, char const* vendor, char const* url, char const* version);
    PresetDiscoveryIndexer(PresetDiscoveryIndexer const&) = delete;
    PresetDiscoveryIndexer& operator=(PresetDiscoveryIndexer const&) = delete;
    virtual ~PresetDiscoveryIndexer() = default;

    clap_preset_discovery_indexer const* clapIndexer() const { return &mIndexer; }

protected:
    virtual bool declareFiletype(clap_preset_discovery_filetype const& fileType) = 0;
    virtual bool declareLocation(clap_preset_discovery_location const& location) = 0;
    virtual bool declareSoundpack(clap_preset_discovery_soundpack const& soundpack) = 0;
    virtual void const* getExtension(char const* extensionId);

private:
    static PresetDiscoveryIndexer* from(clap_preset_discovery_indexer const* indexer);
    template <class Record>
    static bool declare(clap_preset_discovery_indexer const* indexer, Record const* record,
                        bool (PresetDiscoveryIndexer::*operation)(Record const&));

    clap_preset_discovery_indexer mIndexer;
};

class PresetDiscoveryMetadataReceiver {
public:
    PresetDiscoveryMetadataReceiver();
    PresetDiscoveryMetadataReceiver(PresetDiscoveryMetadataReceiver const&) = delete;
    PresetDiscoveryMetadataReceiver& operator=(PresetDiscoveryMetadataReceiver const&) = delete;
    virtual ~PresetDiscoveryMetadataReceiver() = default;

    clap_preset_discovery_metadata_receiver const* clapReceiver() const { return &mReceiver; }

    // After the provider's call has returned: raises what a callback failed with.
    void rethrowFailure();

protected:
    // Texts are zero-terminated and may be null.
    virtual void onError(int32_t osError, char const* message) = 0;
    virtual bool beginPreset(char const* name, char const* loadKey) = 0;
    virtual void addPluginId(clap_universal_plugin_id const& pluginId) = 0;
    virtual void setSoundpackId(char const* soundpackId) = 0;
    virtual void setFlags(uint32_t flags) = 0;
    virtual void addCreator(char const* creator) = 0;
    virtual void setDescription(char const* description) = 0;
    virtual void setTimestamps(clap_timestamp creationTime, clap_timestamp modificationTime) = 0;
    virtual void addFeature(char const* feature) = 0;
    virtual void addExtraInfo(char const* key, char const* value) = 0;

private:
    // Null once a callback has failed: the rest of the report is dropped.
    static PresetDiscoveryMetadataReceiver* from(clap_preset_discovery_metadata_receiver const* receiver);
    template <class Call>
    static void guarded(clap_preset_discovery_metadata_receiver const* receiver, Call&& call);

    clap_preset_discovery_metadata_receiver mReceiver;
    std::exception_ptr mFailure;
};

} // namespace clap::helpers
