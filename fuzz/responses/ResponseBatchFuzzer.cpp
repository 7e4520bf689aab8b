// One response batch as the engine-side client's response thread reads it from a host:
// int32 count, then per entry int32 0 and a notification through the registry, or the
// request id of an awaited request, a bool, and its reply (the request class's reply
// reader) or an error message. Here every built request type that expects a reply is
// awaited once, under its type id as request id, in place of the client's id table.
#include <cstddef>
#include <cstdint>
#include <map>

#include "FuzzSupport.h"
#include "base/core/Exception.h"
#include "plugin/connection/PluginHostProxyHandler.h"
#include "plugin/messages/PluginHostMessageRegistry.h"
#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostReply.h"
#include "plugin/messages/PluginHostRequest.h"

namespace {

using Awaited = std::map<int32_t, base::core::SmartPtr<PluginHostRequest>>;

Awaited makeAwaited()
{
    Awaited requests;
    for (PluginHostMessageRegistry::RequestType const& type : PluginHostMessageRegistry::getRequestTypes()) {
        if (type.creator == nullptr) {
            continue;
        }
        base::core::SmartPtr<PluginHostRequest> request(type.creator(nullptr));
        if (request->expectsReply()) {
            requests[type.id] = request;
        }
    }
    return requests;
}

Awaited const& awaited()
{
    static Awaited const requests = makeAwaited();
    return requests;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    base::core::MemoryInputStream in = fuzzsupport::input(data, size);
    try {
        int32_t const count = in.readInt32();
        for (int32_t i = 0; i < count; ++i) {
            int32_t const marker = in.readInt32();
            if (marker == 0) {
                PluginHostNotification::readNotification(in)->asString();
                continue;
            }
            auto const request = awaited().find(marker);
            if (request == awaited().end()) {
                return 0; // "Invalid async request id"
            }
            if (in.readBool()) {
                base::core::SmartPtr<PluginHostReply> reply = request->second->readReply(in);
                reply->asString();
            } else {
                in.readBinaryString();
            }
        }
    } catch (base::core::Exception const&) {
        // The client reports the host dead with the reader's message.
    }
    return 0;
}
