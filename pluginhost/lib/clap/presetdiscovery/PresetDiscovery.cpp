/*
 * Collects what a plug-in library's preset providers declare and writes it, and the metadata they
 * report, as tagged binary records. createIndexers gives each provider the factory creates an
 * Indexer of its own, which gathers file types, locations and sound packs while the provider's
 * init runs and destroys the provider at the end. Library holds the accepted indexers, lists them
 * and finds one by provider id. For a crawl, a MetadataSender goes to the provider's get_metadata
 * and writes each accepted callback straight to the output stream as a record, and an end tag
 * closes the listing.
 */
#include "clap/presetdiscovery/PresetDiscovery.h"

#include <algorithm>
#include <cstring>

#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/StringBuilder.h"
#include "plugin/actions/MetadataServiceProtocol.h"

using base::core::OutputStream;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace preset_discovery {

namespace {

// Record tags of the metadata service's stream.
constexpr uint8_t TAG_ERROR = 1;
constexpr uint8_t TAG_END_OF_METADATA = 3;
// Tags 40 to 43 describe indexers and what they declared; 44 to 53, with 45 not used here, carry a
// crawl's callbacks. Each tag is the first byte of its record, so the values must stay distinct
// and in step with whatever reads the stream.
constexpr uint8_t TAG_INDEXER = 40;
constexpr uint8_t TAG_FILE_TYPE = 41;
constexpr uint8_t TAG_LOCATION = 42;
constexpr uint8_t TAG_SOUND_PACK = 43;
constexpr uint8_t TAG_BEGIN_PRESET = 44;
constexpr uint8_t TAG_PLUGIN_ID = 46;
constexpr uint8_t TAG_SOUND_PACK_ID = 47;
constexpr uint8_t TAG_FLAGS = 48;
constexpr uint8_t TAG_CREATOR = 49;
constexpr uint8_t TAG_DESCRIPTION = 50;
constexpr uint8_t TAG_TIMESTAMPS = 51;
constexpr uint8_t TAG_FEATURE = 52;
constexpr uint8_t TAG_EXTRA_INFO = 53;

// What the indexer tells the providers about the host.
constexpr char const HOST_NAME[] = "Tonvik Studio";
// These arrays have static storage, which meets the base class's demand that its texts outlive the
// indexer.
constexpr char const HOST_VENDOR[] = "Tonvik GmbH";
constexpr char const HOST_URL[] = "https://www.tonvik.com";
constexpr char const HOST_VERSION[] = "1.0.0";

// Answers whether the text is present and decodes without error. For null, decoded is left as it
// was; on a decoding error it still receives what strictText returned, which initProvider puts in
// its log line.
bool decodes(char const* text, String& decoded)
{
    if (text == nullptr) {
        return false;
    }
    String error;
    decoded = ClapPlugin::strictText(text, &error);
    return error.isEmpty();
}

} // namespace

// --- declared items ------------------------------------------------------------------

void FileType::writeTo(OutputStream& out) const
{
    out.writeByte(TAG_FILE_TYPE);
    out.writeBinaryString(name);
    out.writeBinaryString(description);
    out.writeBinaryString(fileExtension);
}

// The flags come from a 32-bit field and are written as 64 bits, so they stay non-negative:
// 0x80000000 goes out as 2147483648.
void Location::writeTo(OutputStream& out) const
{
    out.writeByte(TAG_LOCATION);
    out.writeBinaryString(name);
    out.writeInt32(static_cast<int32_t>(kind));
    out.writeBinaryString(location);
    out.writeInt64(static_cast<int64_t>(flags));
}

// The field order is part of the stream format and differs from the CLAP record's: vendor comes
// before description, and the flags follow the texts.
void SoundPack::writeTo(OutputStream& out) const
{
    out.writeByte(TAG_SOUND_PACK);
    out.writeBinaryString(id);
    out.writeBinaryString(name);
    out.writeBinaryString(vendor);
    out.writeBinaryString(description);
    out.writeBinaryString(homepageUrl);
    out.writeBinaryString(imagePath);
    out.writeInt64(static_cast<int64_t>(flags));
    out.writeInt64(static_cast<int64_t>(releaseTimestamp));
}

// --- indexer -------------------------------------------------------------------------

Indexer::Indexer() : clap::helpers::PresetDiscoveryIndexer(HOST_NAME, HOST_VENDOR, HOST_URL, HOST_VERSION)
{
}

Indexer::~Indexer()
{
    // Tests mCreated rather than mProvider, because a provider whose descriptor or init was
    // rejected has no mProvider but must still be destroyed. This body runs before the members and
    // the base go away, so the indexer record is still intact during the call.
    if (mCreated != nullptr && mCreated->destroy != nullptr) {
        mCreated->destroy(mCreated);
    }
}

// Takes ownership of the provider, checks its descriptor and runs its init. The outcome is read
// through getProvider: null means rejected, and createIndexers then drops the indexer.
void Indexer::initProvider(clap_preset_discovery_provider_descriptor const& descriptor,
                           clap_preset_discovery_provider const* provider)
{
    // Set before any check, so that each early exit still leaves the destructor a provider to
    // destroy.
    mCreated = provider;
    String newId;
    String newName;
    String newVendor;
    // All three are decoded before the test, without short-circuiting, so the log line shows every
    // part that could be read.
    bool const idDecodes = decodes(descriptor.id, newId);
    bool const nameDecodes = decodes(descriptor.name, newName);
    bool const vendorDecodes = decodes(descriptor.vendor, newVendor);
    if (!idDecodes || !nameDecodes || !vendorDecodes) {
        base::core::log(String(), base::core::LogSeverity::Error,
                        String(StringBuilder("Discard PresetDiscovery provider because it has invalid UTF-8 in its "
                                             "descriptor. What we got so far, id: ")
                                   .append(newId)
                                   .append(", name: ")
                                   .append(newName)
                                   .append(", vendor: ")
                                   .append(newVendor)));
        return;
    }
    // The identity and mProvider are in place before init, since the provider may call back into
    // this indexer from inside it.
    id = newId;
    name = newName;
    vendor = newVendor;
    version = descriptor.clap_version;
    mProvider = provider;
    if (provider->init == nullptr || !provider->init(provider)) {
        // Undoes the identity set above. Items declared before init failed stay in the lists, but
        // they go when createIndexers discards this indexer.
        mProvider = nullptr;
        id = String();
        name = String();
        vendor = String();
    }
}

// Runs inside the provider's callback. An exception here reaches the base's declare, which answers
// false for this item; otherwise every item is accepted, duplicates included.
bool Indexer::declareFiletype(clap_preset_discovery_filetype const& fileType)
{
    fileTypes.push_back(
        FileType{ClapPlugin::strictText(fileType.name), ClapPlugin::strictText(fileType.description),
                 ClapPlugin::strictText(fileType.file_extension)});
    return true;
}

bool Indexer::declareLocation(clap_preset_discovery_location const& location)
{
    // The kind is kept as the provider gave it, with no check against the two known values.
    locations.push_back(Location{ClapPlugin::strictText(location.name), location.kind,
                                 ClapPlugin::strictText(location.location), static_cast<uint64_t>(location.flags)});
    return true;
}

bool Indexer::declareSoundpack(clap_preset_discovery_soundpack const& soundpack)
{
    SmartPtr<SoundPack> pack(new SoundPack());
    pack->flags = soundpack.flags;
    pack->id = ClapPlugin::strictText(soundpack.id);
    pack->name = ClapPlugin::strictText(soundpack.name);
    pack->description = ClapPlugin::strictText(soundpack.description);
    pack->homepageUrl = ClapPlugin::strictText(soundpack.homepage_url);
    pack->vendor = ClapPlugin::strictText(soundpack.vendor);
    pack->imagePath = ClapPlugin::strictText(soundpack.image_path);
    pack->releaseTimestamp = soundpack.release_timestamp;
    soundPacks.push_back(pack);
    return true;
}

// Each list is preceded by its length, so a reader knows how many records to expect. One location,
// two file types and no sound pack give 1, a record tagged 42, 2, two records tagged 41, then 0.
void Indexer::writeTo(OutputStream& out) const
{
    out.writeByte(TAG_INDEXER);
    out.writeBinaryString(id);
    out.writeBinaryString(name);
    out.writeBinaryString(vendor);
    out.writeInt32(static_cast<int32_t>(locations.size()));
    for (Location const& location : locations) {
        location.writeTo(out);
    }
    out.writeInt32(static_cast<int32_t>(fileTypes.size()));
    for (FileType const& fileType : fileTypes) {
        fileType.writeTo(out);
    }
    out.writeInt32(static_cast<int32_t>(soundPacks.size()));
    for (SmartPtr<SoundPack> const& pack : soundPacks) {
        pack->writeTo(out);
    }
}

// crawl drops the provider's answer, so the end tag is written even when the provider reports
// failure or has no get_metadata. An exception stored by a callback leaves through crawl instead,
// and then no end tag follows.
void Indexer::sendMetadata(String const& location, OutputStream& out)
{
    MetadataSender::crawl(*this, CLAP_PRESET_DISCOVERY_LOCATION_FILE, location, out);
    MetadataSender(CLAP_PRESET_DISCOVERY_LOCATION_FILE, location, out).endOfMetadata();
}

// --- library -------------------------------------------------------------------------

Library::Library(SmartPtr<ClapPlugin> plugin) : mPlugin(std::move(plugin))
{
}

Library::~Library()
{
    // The indexers go first: their destructors call the providers' destroy functions, which belong
    // to the plug-in library, so mPlugin must still be held at that point.
    mIndexers.clear();
    mPlugin = nullptr;
}

// A linear search in factory order. createIndexers does not filter duplicate ids, so the first of
// two equal ones is found.
Indexer* Library::findIndexer(String const& providerId) const
{
    for (std::unique_ptr<Indexer> const& indexer : mIndexers) {
        if (indexer->id == providerId) {
            return indexer.get();
        }
    }
    return nullptr;
}

void Library::writePresetMetadata(String const& providerId, String const& location, OutputStream& out)
{
    findIndexer(providerId)->sendMetadata(location, out);
}

// The count covers only providers that passed initProvider, as createIndexers stores no others.
void Library::writeIndexers(OutputStream& out) const
{
    out.writeInt32(static_cast<int32_t>(mIndexers.size()));
    for (std::unique_ptr<Indexer> const& indexer : mIndexers) {
        indexer->writeTo(out);
    }
}

// False means there is no plug-in or no factory; true says nothing about how many providers were
// accepted, which may be none. With three providers of which the second fails init, the library
// gains the first and the third.
bool createIndexers(Library& library)
{
    if (library.mPlugin == nullptr) {
        return false;
    }
    auto const* factory =
        static_cast<clap_preset_discovery_factory const*>(library.mPlugin->getPresetDiscoveryFactory());
    if (factory == nullptr) {
        return false;
    }
    // A factory without its functions offers no provider.
    if (factory->count == nullptr || factory->get_descriptor == nullptr || factory->create == nullptr) {
        return true;
    }
    uint32_t const count = factory->count(factory);
    for (uint32_t index = 0; index < count; ++index) {
        // Built before the provider because create needs its record. If the provider is skipped,
        // the unique_ptr discards it at the end of the pass.
        auto indexer = std::make_unique<Indexer>();
        clap_preset_discovery_provider_descriptor const* descriptor = factory->get_descriptor(factory, index);
        // The id is tested here because it is passed to create below; initProvider checks the name
        // and vendor.
        if (descriptor == nullptr || descriptor->id == nullptr || !clapVersionIsCompatible(descriptor->clap_version)) {
            continue;
        }
        clap_preset_discovery_provider const* provider = factory->create(factory, indexer->clapIndexer(), descriptor->id);
        if (provider == nullptr) {
            continue;
        }
        indexer->initProvider(*descriptor, provider);
        if (indexer->getProvider() == nullptr) {
            // Discarding the indexer here runs its destructor, which destroys the rejected
            // provider through mCreated.
            continue;
        }
        // Moving the unique_ptr leaves the Indexer at its address, so the record pointer the
        // provider was given stays valid even when the vector grows. Storing indexers by value
        // would break that.
        library.mIndexers.push_back(std::move(indexer));
    }
    return true;
}

// --- metadata receivers --------------------------------------------------------------

String MetadataReceiver::argumentText(char const* text, char const* argument) const
{
    String error;
    String decoded = ClapPlugin::strictText(text, &error);
    // Bad text is logged with the argument's name and the location, but the report goes on with
    // whatever strictText returned.
    if (!error.isEmpty()) {
        base::core::log(String(), base::core::LogSeverity::Error,
                        String(StringBuilder("Invalid UTF-8 string for argument ")
                                   .append(argument)
                                   .append(": ")
                                   .append(error)
                                   .append(", ")
                                   .append(mLocation)));
    }
    return decoded;
}

// Returns the provider's own answer, or false without a call when there is no provider or no
// get_metadata.
bool MetadataReceiver::receiveFrom(Indexer& indexer)
{
    clap_preset_discovery_provider const* provider = indexer.getProvider();
    if (provider == nullptr || provider->get_metadata == nullptr) {
        return false;
    }
    // A named local, because text may point into it and has to stay valid for the whole provider
    // call.
    std::string const bytes = mLocation.getStdString();
    // A location inside the plug-in has no text.
    char const* text = mKind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN && bytes.empty() ? nullptr : bytes.c_str();
    bool const answer = provider->get_metadata(provider, mKind, text, clapReceiver());
    // Runs only once the provider has returned, so the exception does not cross its frames. A
    // stored failure takes precedence over the answer.
    rethrowFailure();
    return answer;
}

void MetadataSender::crawl(Indexer& indexer, uint32_t kind, String const& location, OutputStream& out)
{
    MetadataSender(kind, location, out).receiveFrom(indexer);
}

// Decodes before writing the tag, so an exception while decoding cannot leave a tag without its
// text in the stream. The argument name is used only for logging.
void MetadataSender::writeText(uint8_t tag, char const* text, char const* argument)
{
    String const decoded = argumentText(text, argument);
    mOut.writeByte(tag);
    mOut.writeBinaryString(decoded);
}

void MetadataSender::writeTextPair(uint8_t tag, char const* first, char const* firstArgument, char const* second,
                                   char const* secondArgument)
{
    // Both texts are decoded before the first byte is written, for the same reason as in
    // writeText.
    String const decodedFirst = argumentText(first, firstArgument);
    String const decodedSecond = argumentText(second, secondArgument);
    mOut.writeByte(tag);
    mOut.writeBinaryString(decodedFirst);
    mOut.writeBinaryString(decodedSecond);
}

// Only the message reaches the stream; the operating system's error code is dropped.
void MetadataSender::onError(int32_t, char const* message)
{
    writeText(TAG_ERROR, message, "errorMessage");
}

bool MetadataSender::beginPreset(char const* name, char const* loadKey)
{
    writeTextPair(TAG_BEGIN_PRESET, name, "name", loadKey, "load_key");
    // Always asks the provider to go on. It sees false only when the base class refuses the call
    // or the write throws.
    return true;
}

void MetadataSender::addPluginId(clap_universal_plugin_id const& pluginId)
{
    mOut.writeByte(TAG_PLUGIN_ID);
    writeUniversalPluginId(ClapPlugin::strictText(pluginId.abi), ClapPlugin::strictText(pluginId.id), mOut);
}

void MetadataSender::setSoundpackId(char const* soundpackId)
{
    writeText(TAG_SOUND_PACK_ID, soundpackId, "collection_id");
}

// Written as 32 bits, unlike the 64-bit flags of locations and sound packs, so a set top bit makes
// the number negative: 0x80000000 goes out as -2147483648.
void MetadataSender::setFlags(uint32_t flags)
{
    mOut.writeByte(TAG_FLAGS);
    mOut.writeInt32(static_cast<int32_t>(flags));
}

void MetadataSender::addCreator(char const* creator)
{
    writeText(TAG_CREATOR, creator, "creator");
}

void MetadataSender::setDescription(char const* description)
{
    writeText(TAG_DESCRIPTION, description, "description");
}

// Both times are written as given, so a 0 for an unknown time reaches the reader as 0.
void MetadataSender::setTimestamps(clap_timestamp creationTime, clap_timestamp modificationTime)
{
    mOut.writeByte(TAG_TIMESTAMPS);
    mOut.writeInt64(static_cast<int64_t>(creationTime));
    mOut.writeInt64(static_cast<int64_t>(modificationTime));
}

void MetadataSender::addFeature(char const* feature)
{
    writeText(TAG_FEATURE, feature, "feature");
}

void MetadataSender::addExtraInfo(char const* key, char const* value)
{
    writeTextPair(TAG_EXTRA_INFO, key, "key", value, "value");
}

// Called once per listing by sendMetadata, after the crawl. The flush pushes out records that may
// still be buffered, as nothing more follows in this listing.
void MetadataSender::endOfMetadata()
{
    mOut.writeByte(TAG_END_OF_METADATA);
    mOut.flush();
}

} // namespace preset_discovery
