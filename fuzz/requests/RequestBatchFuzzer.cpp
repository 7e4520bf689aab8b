// One request batch as the host's "request-reader" thread reads it from the engine:
// int32 count, then each request through the registry (type id, request id when it
// expects a reply, its fields). The requests are printed and written back as the
// host's logs and the engine's sender do, but not run: running needs plug-ins.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "base/core/Exception.h"
#include "base/core/IOException.h"
#include "base/core/VectorOutputStream.h"
#include "plugin/connection/PluginHostProxyHandler.h"
#include "plugin/messages/PluginHostRequest.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    base::core::MemoryInputStream in = fuzzsupport::input(data, size);
    try {
        int32_t const count = in.readInt32();
        if (count < 0 || count > PluginHostRequest::MAX_BATCH_REQUEST_COUNT) {
            return 0; // refused by the reader before any request is read
        }
        for (int32_t i = 0; i < count; ++i) {
            base::core::SmartPtr<PluginHostRequest> request = PluginHostRequest::readRequest(nullptr, in);
            request->asString();
            std::vector<uint8_t> bytes;
            base::core::VectorOutputStream out(&bytes);
            request->writeTo(out);
        }
    } catch (base::core::Exception const&) {
        // A clear refusal: the connection ends with the reader's message.
    }
    return 0;
}
