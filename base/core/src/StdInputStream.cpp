/*
 * Reads bytes from a standard istream, taking what is already buffered before it blocks for more.
 * A result of 0 for a nonzero count means the end of input.
 */
#include "base/core/StdInputStream.h"

#include "base/core/IOException.h"

namespace base::core {

StdInputStream::StdInputStream(std::istream* source, bool ownsSource)
    : AbstractInputStream(TextEncoding::getUTF8(), EndianMode::BigEndian), mSource(source), mOwnsSource(ownsSource)
{
}

StdInputStream::~StdInputStream()
{
    if (mOwnsSource)
        delete mSource;
}

uint32_t StdInputStream::readBytes(uint8_t* buffer, uint32_t count)
{
    if (count == 0 || mSource->eof())
        return 0;
    std::streamsize const ready = mSource->readsome(reinterpret_cast<char*>(buffer), count);
    if (ready > 0)
        return static_cast<uint32_t>(ready);
    mSource->read(reinterpret_cast<char*>(buffer), count);
    // A read cut short by the end of input sets both eof and fail, so fail counts as an error only
    // without eof.
    if (mSource->bad() || (mSource->fail() && !mSource->eof()))
        throw IOException("Error reading from stream");
    return static_cast<uint32_t>(mSource->gcount());
}

} // namespace base::core
