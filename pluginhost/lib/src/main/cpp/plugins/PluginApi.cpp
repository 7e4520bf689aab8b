/*
 * Keeps one plug-in API per format id in a table of atomic pointers, so lookups need no lock. The
 * table doesn't own the APIs: a registered one must outlive its use or be unregistered first.
 * findPluginApi answers null for an unknown id, while getPluginApi throws.
 */
#include "plugin/plugins/PluginApi.h"

#include <atomic>

#include "base/core/StringBuilder.h"
#include "plugin/plugins/PluginException.h"

namespace {

// Indexed by format id. Filled by registerPluginFormats() at the start of main.
std::atomic<PluginApi*> sPluginApis[PluginApi::FORMAT_COUNT];

} // namespace

PluginApi* PluginApi::findPluginApi(int32_t formatId)
{
    // Read as unsigned, so negative ids are unknown too.
    uint32_t const index = static_cast<uint32_t>(formatId);
    return index < static_cast<uint32_t>(FORMAT_COUNT) ? sPluginApis[index].load() : nullptr;
}

PluginApi& PluginApi::getPluginApi(int32_t formatId)
{
    PluginApi* api = findPluginApi(formatId);
    if (api == nullptr) {
        throw PluginException(base::core::String(base::core::StringBuilder("Unknown plugin API type: ").append(formatId)));
    }
    return *api;
}

void PluginApi::registerPluginApi(PluginApi* api)
{
    // An id out of range is ignored without an error; -1 turns into 4294967295 and fails the
    // check. Registering a second API for a format replaces the first.
    uint32_t const index = static_cast<uint32_t>(api->getFormatId());
    if (index < static_cast<uint32_t>(FORMAT_COUNT)) {
        sPluginApis[index].store(api);
    }
}

void PluginApi::unregisterPluginApi(PluginApi* api)
{
    uint32_t const index = static_cast<uint32_t>(api->getFormatId());
    if (index < static_cast<uint32_t>(FORMAT_COUNT)) {
        PluginApi* expected = api;
        // Empties the slot only if it still holds this API, so a replacement registered later is
        // kept.
        sPluginApis[index].compare_exchange_strong(expected, nullptr);
    }
}
