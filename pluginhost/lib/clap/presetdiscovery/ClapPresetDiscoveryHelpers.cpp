/*
 * Routes the C callbacks of the indexer and receiver records into virtual methods of the C++
 * objects that own them. Each constructor stores the object's address in its record and fills in
 * captureless lambdas, which find the object again through from and make the virtual call inside a
 * try block. The two classes differ in how a failure ends: the indexer turns it into a refusal on
 * the spot, while the receiver stores it and its from answers null until rethrowFailure has
 * cleared it.
 */
#include "clap/presetdiscovery/ClapPresetDiscoveryHelpers.h"

namespace clap::helpers {

// The shared path of the three declare callbacks. The && chain tests the object and then the
// record before the record is dereferenced, and the call through the member pointer still
// dispatches to the derived class's override.
template <class Record>
bool PresetDiscoveryIndexer::declare(clap_preset_discovery_indexer const* indexer, Record const* record,
                                     bool (PresetDiscoveryIndexer::*operation)(Record const&))
{
    PresetDiscoveryIndexer* self = from(indexer);
    try {
        return self != nullptr && record != nullptr && (self->*operation)(*record);
    } catch (...) {
        return false;
    }
}

PresetDiscoveryIndexer::PresetDiscoveryIndexer(char const* name, char const* vendor, char const* url,
                                               char const* version)
{
    mIndexer.clap_version = CLAP_HOST_VERSION;
    mIndexer.name = name;
    mIndexer.vendor = vendor;
    mIndexer.url = url;
    mIndexer.version = version;
    // from casts this pointer back to PresetDiscoveryIndexer, so what is stored must be the
    // address of this base, not that of a derived object.
    mIndexer.indexer_data = this;
    mIndexer.declare_filetype = [](clap_preset_discovery_indexer const* indexer,
                                   clap_preset_discovery_filetype const* fileType) noexcept {
        return declare(indexer, fileType, &PresetDiscoveryIndexer::declareFiletype);
    };
    mIndexer.declare_location = [](clap_preset_discovery_indexer const* indexer,
                                   clap_preset_discovery_location const* location) noexcept {
        return declare(indexer, location, &PresetDiscoveryIndexer::declareLocation);
    };
    mIndexer.declare_soundpack = [](clap_preset_discovery_indexer const* indexer,
                                    clap_preset_discovery_soundpack const* soundpack) noexcept {
        return declare(indexer, soundpack, &PresetDiscoveryIndexer::declareSoundpack);
    };
    mIndexer.get_extension = [](clap_preset_discovery_indexer const* indexer, char const* extensionId) noexcept {
        PresetDiscoveryIndexer* self = from(indexer);
        try {
            return self != nullptr && extensionId != nullptr ? self->getExtension(extensionId) : nullptr;
        } catch (...) {
            // The cast gives both returns the type void const*; with a bare nullptr the lambda's
            // deduced return types would disagree.
            return static_cast<void const*>(nullptr);
        }
    };
}

// The default offers no extension. The callback has already turned away a null id before an
// override is reached.
void const* PresetDiscoveryIndexer::getExtension(char const*)
{
    return nullptr;
}

PresetDiscoveryIndexer* PresetDiscoveryIndexer::from(clap_preset_discovery_indexer const* indexer)
{
    if (indexer == nullptr) {
        return nullptr;
    }
    auto* self = static_cast<PresetDiscoveryIndexer*>(indexer->indexer_data);
    // Only our own record is answered: a copy or a foreign record is not.
    return self != nullptr && &self->mIndexer == indexer ? self : nullptr;
}

// Folds four refusals into one null answer: no record, no data pointer, a record at another
// address, and a failure still stored. guarded therefore needs a single test before each call.
PresetDiscoveryMetadataReceiver* PresetDiscoveryMetadataReceiver::from(
    clap_preset_discovery_metadata_receiver const* receiver)
{
    if (receiver == nullptr) {
        return nullptr;
    }
    auto* self = static_cast<PresetDiscoveryMetadataReceiver*>(receiver->receiver_data);
    if (self == nullptr || &self->mReceiver != receiver || self->mFailure) {
        return nullptr;
    }
    return self;
}

template <class Call>
void PresetDiscoveryMetadataReceiver::guarded(clap_preset_discovery_metadata_receiver const* receiver, Call&& call)
{
    PresetDiscoveryMetadataReceiver* self = from(receiver);
    if (self == nullptr) {
        return;
    }
    try {
        call(*self);
    } catch (...) {
        // A later callback cannot replace this failure, because from refuses the receiver while
        // one is stored. If the second of five callbacks throws, the other three return at the
        // null test above.
        self->mFailure = std::current_exception();
    }
}

PresetDiscoveryMetadataReceiver::PresetDiscoveryMetadataReceiver()
{
    mReceiver.receiver_data = this;
    mReceiver.on_error = [](clap_preset_discovery_metadata_receiver const* r, int32_t osError,
                            char const* message) noexcept {
        guarded(r, [&](PresetDiscoveryMetadataReceiver& self) { self.onError(osError, message); });
    };
    mReceiver.begin_preset = [](clap_preset_discovery_metadata_receiver const* r, char const* name,
                                char const* loadKey) noexcept {
        // Stays false when guarded skips the call or the override throws, so the provider never
        // sees a failed preset as begun.
        bool begun = false;
        guarded(r, [&](PresetDiscoveryMetadataReceiver& self) { begun = self.beginPreset(name, loadKey); });
        return begun;
    };
    mReceiver.add_plugin_id = [](clap_preset_discovery_metadata_receiver const* r,
                                 clap_universal_plugin_id const* pluginId) noexcept {
        // addPluginId takes a reference, so null has to be turned away before the dereference. The
        // text callbacks pass their pointers on unchecked, null included.
        if (pluginId == nullptr) {
            return;
        }
        guarded(r, [&](PresetDiscoveryMetadataReceiver& self) { self.addPluginId(*pluginId); });
    };
    mReceiver.set_soundpack_id = [](clap_preset_discovery_metadata_receiver const* r, char const* id) noexcept {
        guarded(r, [&](PresetDiscoveryMetadataReceiver& self) { self.setSoundpackId(id); });
    };
    mReceiver.set_flags = [](clap_preset_discovery_metadata_receiver const* r, uint32_t flags) noexcept {
        guarded(r, [&](PresetDiscoveryMetadataReceiver& self) { self.setFlags(flags); });
    };
    mReceiver.add_creator = [](clap_preset_discovery_metadata_receiver const* r, char const* creator) noexcept {
        guarded(r, [&](PresetDiscoveryMetadataReceiver& self) { self.addCreator(creator); });
    };
    mReceiver.set_description = [](clap_preset_discovery_metadata_receiver const* r,
                                   char const* description) noexcept {
        guarded(r, [&](PresetDiscoveryMetadataReceiver& self) { self.setDescription(description); });
    };
    mReceiver.set_timestamps = [](clap_preset_discovery_metadata_receiver const* r, clap_timestamp creation,
                                  clap_timestamp modification) noexcept {
        guarded(r, [&](PresetDiscoveryMetadataReceiver& self) { self.setTimestamps(creation, modification); });
    };
    mReceiver.add_feature = [](clap_preset_discovery_metadata_receiver const* r, char const* feature) noexcept {
        guarded(r, [&](PresetDiscoveryMetadataReceiver& self) { self.addFeature(feature); });
    };
    mReceiver.add_extra_info = [](clap_preset_discovery_metadata_receiver const* r, char const* key,
                                  char const* value) noexcept {
        guarded(r, [&](PresetDiscoveryMetadataReceiver& self) { self.addExtraInfo(key, value); });
    };
}

void PresetDiscoveryMetadataReceiver::rethrowFailure()
{
    if (mFailure) {
        std::exception_ptr failure = mFailure;
        // Cleared before the throw, since rethrow_exception does not return. The receiver accepts
        // callbacks again afterwards.
        mFailure = nullptr;
        std::rethrow_exception(failure);
    }
}


} // namespace clap::helpers
