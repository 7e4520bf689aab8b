// Notifications as the engine-side client reads them from a response batch: type id
// through the registry, then the class's reading constructor. Each one read is printed
// and written back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "base/core/Exception.h"
#include "base/core/VectorOutputStream.h"
#include "plugin/messages/PluginHostNotification.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    base::core::MemoryInputStream in = fuzzsupport::input(data, size);
    try {
        while (in.numBytesAvailable() > 0) {
            base::core::SmartPtr<PluginHostNotification> notification = PluginHostNotification::readNotification(in);
            notification->asString();
            std::vector<uint8_t> bytes;
            base::core::VectorOutputStream out(&bytes);
            notification->writeTo(out);
        }
    } catch (base::core::Exception const&) {
        // The client reports the host dead with the reader's message.
    }
    return 0;
}
