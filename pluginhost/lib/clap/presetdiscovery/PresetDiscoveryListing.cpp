// The text forms of preset discovery: the provider listing, the crawl of the declared
// locations and the printer of reported metadata, for the command-line actions.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "base/core/Log.h"
#include "base/core/StandardStreams.h"
#include "base/core/StringBuilder.h"
#include "clap/presetdiscovery/PresetDiscovery.h"

using base::core::OutputStream;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace preset_discovery {

namespace {

// Closes the output of one scanned location, and is also what the printer writes at the end of
// metadata.
char const* const SEPARATOR = "-----------------------------------------------------";

// The extension of a path: the text after its last ".", empty without one.
String extensionOf(std::string const& path)
{
    // Only the last dot counts, so "bass.v2.fxp" gives "fxp"; the dot itself is not part of the
    // result.
    size_t const dot = path.rfind('.');
    return dot == std::string::npos ? String() : ClapPlugin::decodeText(path.c_str() + dot + 1);
}

} // namespace

void FileType::print(OutputStream& out) const
{
    out.writeLine(StringBuilder(" - file type: name: ")
                      .append(name)
                      .append(", description: ")
                      .append(description)
                      .append(", extension: ")
                      .append(fileExtension));
}

void Location::print(OutputStream& out) const
{
    out.writeLine(StringBuilder(" - preset location: name: ")
                      .append(name)
                      .append(", URI: ")
                      .append(location)
                      .append(", flags: ")
                      .append(flags));
}

void SoundPack::print(OutputStream& out) const
{
    out.writeLine(StringBuilder(" - preset collection: name: ")
                      .append(name)
                      .append(", id: ")
                      .append(id)
                      .append(", description: ")
                      .append(description)
                      .append(", flags: ")
                      .append(flags)
                      .append(", homepage: ")
                      .append(homepageUrl)
                      .append(", image: ")
                      .append(imagePath)
                      .append(", vendor: ")
                      .append(vendor)
                      .append(", release timestamp: ")
                      .append(releaseTimestamp));
}

// The provider's own line comes first and a blank line after it, then its file types, its
// locations and its sound packs, each group in the order in which the vector holds it.
void Indexer::print(OutputStream& out) const
{
    out.writeLine(StringBuilder("### Provider: name: ")
                      .append(name)
                      .append(", id: ")
                      .append(id)
                      .append(", vendor: ")
                      .append(vendor)
                      .append(", clap_version: ")
                      .append(version.major)
                      .append(".")
                      .append(version.minor)
                      .append(".")
                      .append(version.revision));
    out.writeLine();
    for (FileType const& fileType : fileTypes) {
        fileType.print(out);
    }
    for (Location const& location : locations) {
        location.print(out);
    }
    for (SmartPtr<SoundPack> const& pack : soundPacks) {
        pack->print(out);
    }
}

// Takes the locations in declaration order. A kind other than plug-in or file produces no output
// at all, not even a separator.
void Indexer::scanLocations(OutputStream& out)
{
    for (Location const& location : locations) {
        if (location.kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) {
            // A plug-in location has nothing to walk on disk, so the provider is asked once with
            // the declared text as it stands.
            printMetadata(CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, location.location, out);
            out.writeLine(SEPARATOR);
        } else if (location.kind == CLAP_PRESET_DISCOVERY_LOCATION_FILE) {
            // Each location starts with an empty chain, so a directory that two locations share is
            // walked once for each of them.
            std::vector<std::pair<uint64_t, uint64_t>> ancestors;
            scanPath(location.location.getStdString(), ancestors, out);
        }
    }
}

// Compares without regard to case, so a file "LEAD.FXP" matches a declared "fxp"; the first match
// wins. The result points into fileTypes and is valid only until that vector changes.
FileType const* Indexer::findFileType(String const& extension) const
{
    for (FileType const& fileType : fileTypes) {
        if (fileType.fileExtension.compareToIgnoreCase(extension) == 0) {
            return &fileType;
        }
    }
    return nullptr;
}

// Walks depth first and prints as it goes. What cannot be examined or opened is passed over
// without a message, so one unreadable branch does not end the scan of the others.
void Indexer::scanPath(std::string const& path, std::vector<std::pair<uint64_t, uint64_t>>& ancestors,
                       OutputStream& out)
{
    struct stat status;
    // stat follows symbolic links, so a linked file or directory is treated like its target, and a
    // dangling link ends here.
    if (stat(path.c_str(), &status) != 0) {
        return;
    }
    if (S_ISREG(status.st_mode)) {
        // The test also holds when the declared location is itself a single file: it is printed
        // only if its extension belongs to a declared file type.
        if (findFileType(extensionOf(path)) != nullptr) {
            printMetadata(CLAP_PRESET_DISCOVERY_LOCATION_FILE, ClapPlugin::decodeText(path.c_str()), out);
            out.writeLine(SEPARATOR);
        }
        return;
    }
    // Sockets, pipes and devices are neither presets nor directories to descend into.
    if (!S_ISDIR(status.st_mode)) {
        return;
    }
    // A link back to a directory the walk is already inside would never end.
    std::pair<uint64_t, uint64_t> const self(status.st_dev, status.st_ino);
    // With "/p/a/loop" linking to "/p", the walk reaches "loop" with the pairs of "/p" and "a" in
    // the list; stat yields the pair of "/p" again, and the walk turns back. The pair identifies
    // the directory whatever path led to it.
    if (std::find(ancestors.begin(), ancestors.end(), self) != ancestors.end()) {
        return;
    }
    DIR* directory = opendir(path.c_str());
    if (directory == nullptr) {
        return;
    }
    // The names are gathered first and the directory is closed before the descent, so a deep tree
    // does not hold one open directory per level. They stay in the order readdir gives, which is
    // not sorted.
    std::vector<std::string> children;
    while (dirent* entry = readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            children.emplace_back(entry->d_name);
        }
    }
    closedir(directory);
    // Pushed only after the last early return, so that every push meets its pop below. The list
    // thus holds just the current chain: a directory reached through two sibling links is walked
    // twice, while a loop is still cut.
    ancestors.push_back(self);
    // Avoids a doubled slash: "/presets/" and "/presets" both lead to "/presets/a" for a child
    // "a".
    std::string const prefix = !path.empty() && path.back() == '/' ? path : path + "/";
    for (std::string const& child : children) {
        scanPath(prefix + child, ancestors, out);
    }
    ancestors.pop_back();
}

// The printer lives for this one request and writes its lines while the provider calls back. The
// failure line can therefore follow lines already printed for the same location.
void Indexer::printMetadata(uint32_t kind, String const& location, OutputStream& out)
{
    if (!PresetDiscoveryMetadataPrinter(kind, location, out).receiveFrom(*this)) {
        out.writeLine(StringBuilder("Failed to get preset metadata for uri: ").append(location));
    }
}

// Two passes over the indexers: the complete listing of all providers comes first, and only then
// the metadata, so scan output never splits the listing.
void Library::print(bool scan, OutputStream& out)
{
    out.writeLine(StringBuilder("Providers count: ").append(static_cast<uint32_t>(mIndexers.size())));
    for (std::unique_ptr<Indexer> const& indexer : mIndexers) {
        indexer->print(out);
    }
    if (!scan) {
        return;
    }
    for (std::unique_ptr<Indexer> const& indexer : mIndexers) {
        indexer->scanLocations(out);
    }
}

// --- printer -------------------------------------------------------------------------

void PresetDiscoveryMetadataPrinter::onError(int32_t osError, char const* message)
{
    String const text = argumentText(message, "errorMessage");
    mOut.writeLine(StringBuilder("on error: ").append(text).append(", errno: ").append(osError));
}

bool PresetDiscoveryMetadataPrinter::beginPreset(char const* name, char const* loadKey)
{
    String const decodedName = argumentText(name, "name");
    // A missing load key is printed as the word null, which keeps it apart from a key that is
    // present but empty.
    String const decodedKey = loadKey == nullptr ? String("null") : argumentText(loadKey, "load_key");
    mOut.writeLine(StringBuilder("begin preset: ").append(decodedName).append(", load_key: ").append(decodedKey));
    // True tells the provider to go on and report this preset's details; the printer wants all of
    // them.
    return true;
}

void PresetDiscoveryMetadataPrinter::addPluginId(clap_universal_plugin_id const& pluginId)
{
    mOut.writeLine(StringBuilder("add plugin: ")
                       .append(ClapPlugin::strictText(pluginId.abi))
                       .append(", ")
                       .append(ClapPlugin::strictText(pluginId.id)));
}

void PresetDiscoveryMetadataPrinter::setSoundpackId(char const* soundpackId)
{
    mOut.writeLine(StringBuilder("set soundpack id: ").append(argumentText(soundpackId, "collection_id")));
}

void PresetDiscoveryMetadataPrinter::setFlags(uint32_t flags)
{
    // The bit mask is printed as one number, so bits 0 and 2 together read as 5.
    mOut.writeLine(StringBuilder("set flags: ").append(flags));
}

void PresetDiscoveryMetadataPrinter::addCreator(char const* creator)
{
    mOut.writeLine(StringBuilder("add creator: ").append(argumentText(creator, "creator")));
}

void PresetDiscoveryMetadataPrinter::setDescription(char const* description)
{
    mOut.writeLine(StringBuilder("set description: ").append(argumentText(description, "description")));
}

void PresetDiscoveryMetadataPrinter::setTimestamps(clap_timestamp creationTime, clap_timestamp modificationTime)
{
    // Both are raw seconds since the Unix epoch, without conversion to a date; CLAP's unknown
    // timestamp appears as 0.
    mOut.writeLine(StringBuilder("set timestamps: ctime: ")
                       .append(static_cast<unsigned long long>(creationTime))
                       .append(", mtime: ")
                       .append(static_cast<unsigned long long>(modificationTime)));
}

void PresetDiscoveryMetadataPrinter::addFeature(char const* feature)
{
    mOut.writeLine(StringBuilder("add feature: ").append(argumentText(feature, "feature")));
}

void PresetDiscoveryMetadataPrinter::addExtraInfo(char const* key, char const* value)
{
    String const decodedKey = argumentText(key, "key");
    String const decodedValue = argumentText(value, "value");
    mOut.writeLine(StringBuilder("add extra info: key: ").append(decodedKey).append(", value: ").append(decodedValue));
}

void PresetDiscoveryMetadataPrinter::endOfMetadata()
{
    mOut.writeLine(SEPARATOR);
}

// --- the actions ---------------------------------------------------------------------

int32_t runPresetDiscovery(String const& path, bool scan)
{
    OutputStream& out = *base::core::getOut();
    // A load failure throws here, before anything has been printed. The local reference keeps the
    // library, and with it the indexers and providers, alive until the function returns.
    SmartPtr<Library> library(new Library(ClapPlugin::load(path)));
    out.writeLine(StringBuilder("Successfully loaded PresetDiscovery library ").append(path));
    if (!createIndexers(*library)) {
        // Output and error are separate streams; flushing first puts the success line of the load
        // ahead of the error message.
        out.flush();
        base::core::getError()->writeLine("Failed to initialize indexers");
        return 1;
    }
    out.writeLine("Successfully initialized indexers");
    library->print(scan, out);
    // Pushes the listing out while the library is still held; its providers are destroyed only on
    // return.
    out.flush();
    return 0;
}

} // namespace preset_discovery
