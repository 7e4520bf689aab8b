#pragma once

// CLAP preset discovery on the host side: a library viewed as its set of providers,
// the indexer that keeps what each provider declared, the record stream the metadata
// service reads, and the text listing of the command-line actions.
//
// Texts a provider hands over are copied as UTF-8; a null text or one that is not
// UTF-8 becomes the empty text. Provider callbacks arrive on the thread that called
// into the provider; nothing here is locked.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/core/OutputStream.h"
#include "base/core/RefCountable.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "clap/ClapPlugin.h"
#include "clap/presetdiscovery/ClapPresetDiscoveryHelpers.h"
#include "plugin/plugins/PresetProviderLibrary.h"

namespace preset_discovery {

struct FileType {
    base::core::String name;
    base::core::String description;
    base::core::String fileExtension;

    void writeTo(base::core::OutputStream& out) const;
    void print(base::core::OutputStream& out) const;
};

struct Location {
    base::core::String name;
    uint32_t kind = 0; // CLAP_PRESET_DISCOVERY_LOCATION_FILE or _PLUGIN
    base::core::String location;
    uint64_t flags = 0;

    void writeTo(base::core::OutputStream& out) const;
    void print(base::core::OutputStream& out) const;
};

class SoundPack : public base::core::RefCountable {
public:
    uint64_t flags = 0;
    base::core::String name;
    base::core::String id;
    base::core::String description;
    base::core::String homepageUrl;
    base::core::String imagePath;
    base::core::String vendor;
    uint64_t releaseTimestamp = 0;

    void writeTo(base::core::OutputStream& out) const;
    void print(base::core::OutputStream& out) const;
};

// The host side of one provider.
class Indexer : public clap::helpers::PresetDiscoveryIndexer {
public:
    Indexer();
    // Destroys the provider once it was created.
    ~Indexer() override;

    // Copies the descriptor's texts, keeps the provider and initialises it; afterwards
    // getProvider() is non-null exactly when the indexer is usable.
    void initProvider(clap_preset_discovery_provider_descriptor const& descriptor,
                      clap_preset_discovery_provider const* provider);
    clap_preset_discovery_provider const* getProvider() const { return mProvider; }

    void writeTo(base::core::OutputStream& out) const;
    // The metadata of a file location as records, then the end record and a flush.
    // A failed write is raised once the provider has returned.
    void sendMetadata(base::core::String const& location, base::core::OutputStream& out);

    void print(base::core::OutputStream& out) const;
    // Prints the metadata of every declared location: plug-in locations directly, file
    // locations through a walk that crawls the files of a declared type.
    void scanLocations(base::core::OutputStream& out);
    void printMetadata(uint32_t kind, base::core::String const& location, base::core::OutputStream& out);

    base::core::String id;
    base::core::String name;
    base::core::String vendor;
    clap_version version = {0, 0, 0}; // the descriptor's
    std::vector<FileType> fileTypes;
    std::vector<Location> locations;
    std::vector<base::core::SmartPtr<SoundPack>> soundPacks;

protected:
    bool declareFiletype(clap_preset_discovery_filetype const& fileType) override;
    bool declareLocation(clap_preset_discovery_location const& location) override;
    bool declareSoundpack(clap_preset_discovery_soundpack const& soundpack) override;

private:
    // `path` in the file system's own bytes; `ancestors` are the directories that
    // lead to it, so that a link back up the tree ends the walk there.
    void scanPath(std::string const& path, std::vector<std::pair<uint64_t, uint64_t>>& ancestors,
                  base::core::OutputStream& out);
    FileType const* findFileType(base::core::String const& extension) const;

    clap_preset_discovery_provider const* mProvider = nullptr; // null unless usable
    clap_preset_discovery_provider const* mCreated = nullptr;  // destroyed with the indexer
};

class Library : public PresetProviderLibrary {
public:
    explicit Library(base::core::SmartPtr<ClapPlugin> plugin);
    // Destroys the indexers (and their providers) before the library may be unloaded.
    ~Library() override;

    ClapPlugin* getPlugin() const { return mPlugin.get(); }
    std::vector<std::unique_ptr<Indexer>> const& getIndexers() const { return mIndexers; }
    // The first indexer whose provider's id is exactly `providerId`, else null.
    Indexer* findIndexer(base::core::String const& providerId) const;

    void writeIndexers(base::core::OutputStream& out) const;
    void writeProviders(base::core::OutputStream& out) const override { writeIndexers(out); }
    bool hasProvider(base::core::String const& providerId) const override { return findIndexer(providerId) != nullptr; }
    void writePresetMetadata(base::core::String const& providerId, base::core::String const& location,
                             base::core::OutputStream& out) override;
    // The provider listing; with `scan`, then the metadata of every location.
    void print(bool scan, base::core::OutputStream& out);

private:
    friend bool createIndexers(Library& library);

    base::core::SmartPtr<ClapPlugin> mPlugin;
    std::vector<std::unique_ptr<Indexer>> mIndexers; // in provider order
};

// Creates an indexer for every usable provider of the library's discovery factory.
// False only without a plug-in library or without a discovery factory.
bool createIndexers(Library& library);

// Receives the metadata a provider reports for one location.
class MetadataReceiver : public clap::helpers::PresetDiscoveryMetadataReceiver {
public:
    MetadataReceiver(uint32_t kind, base::core::String location) : mKind(kind), mLocation(std::move(location)) {}
    virtual void endOfMetadata() = 0;
    // Asks the indexer's provider for the metadata of the location and answers what
    // it answers (false without a usable provider). A failed callback is raised once
    // the provider has returned.
    bool receiveFrom(Indexer& indexer);

protected:
    // A provider's text for the argument `argument`: null is empty; text that is not
    // UTF-8 is empty and logged with the argument's name and the crawled location.
    base::core::String argumentText(char const* text, char const* argument) const;

    uint32_t mKind;
    base::core::String mLocation;
};

// Writes every callback as one record of the metadata service's stream.
class MetadataSender : public MetadataReceiver {
public:
    MetadataSender(uint32_t kind, base::core::String location, base::core::OutputStream& out)
        : MetadataReceiver(kind, std::move(location)), mOut(out)
    {
    }

    // Asks the indexer's provider for the metadata of the location; a failed write is
    // raised after the provider has returned.
    static void crawl(Indexer& indexer, uint32_t kind, base::core::String const& location,
                      base::core::OutputStream& out);

    void endOfMetadata() override;

protected:
    void onError(int32_t osError, char const* message) override;
    bool beginPreset(char const* name, char const* loadKey) override;
    void addPluginId(clap_universal_plugin_id const& pluginId) override;
    void setSoundpackId(char const* soundpackId) override;
    void setFlags(uint32_t flags) override;
    void addCreator(char const* creator) override;
    void setDescription(char const* description) override;
    void setTimestamps(clap_timestamp creationTime, clap_timestamp modificationTime) override;
    void addFeature(char const* feature) override;
    void addExtraInfo(char const* key, char const* value) override;

private:
    void writeText(uint8_t tag, char const* text, char const* argument);
    void writeTextPair(uint8_t tag, char const* first, char const* firstArgument, char const* second,
                       char const* secondArgument);

    base::core::OutputStream& mOut;
};

// Prints every callback as one line.
class PresetDiscoveryMetadataPrinter : public MetadataReceiver {
public:
    PresetDiscoveryMetadataPrinter(uint32_t kind, base::core::String location, base::core::OutputStream& out)
        : MetadataReceiver(kind, std::move(location)), mOut(out)
    {
    }

    void endOfMetadata() override;

protected:
    void onError(int32_t osError, char const* message) override;
    bool beginPreset(char const* name, char const* loadKey) override;
    void addPluginId(clap_universal_plugin_id const& pluginId) override;
    void setSoundpackId(char const* soundpackId) override;
    void setFlags(uint32_t flags) override;
    void addCreator(char const* creator) override;
    void setDescription(char const* description) override;
    void setTimestamps(clap_timestamp creationTime, clap_timestamp modificationTime) override;
    void addFeature(char const* feature) override;
    void addExtraInfo(char const* key, char const* value) override;

private:
    base::core::OutputStream& mOut;
};

// The metadata service's cache of opened libraries.
using LibraryCache = PresetProviderLibraryCache;

// The "preset-discovery-list" (scan false) and "preset-discovery-scan" actions: loads
// the CLAP file without a host and prints its providers. 0 on success, 1 when the
// file has no discovery factory; a failure to load is thrown.
int32_t runPresetDiscovery(base::core::String const& path, bool scan);

} // namespace preset_discovery
