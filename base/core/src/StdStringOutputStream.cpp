/*
 * Appends written bytes unchanged to a caller's string, which is not owned and must outlive the
 * stream.
 */
#include "base/core/StdStringOutputStream.h"

namespace base::core {

StdStringOutputStream::StdStringOutputStream(std::string* target)
    : OutputStream(TextEncoding::getUTF8(), EndianMode::BigEndian), mTarget(target)
{
}

void StdStringOutputStream::writeBytes(uint8_t const* data, uint32_t count)
{
    mTarget->append(reinterpret_cast<char const*>(data), count);
}

} // namespace base::core
