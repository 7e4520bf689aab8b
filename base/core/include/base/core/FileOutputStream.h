#pragma once

#include "base/core/BufferedOutputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"

namespace base::core {

// Writing of a POSIX file, big endian, unbuffered at this level. New files get the
// permission bits 0644 before the process's file-creation mask. Errors name the path
// as given. One thread at a time.
class FileOutputStream : public OutputStream {
public:
    // Builds and opens the stream; with bufferSize > 0 returns it behind a
    // BufferedOutputStream of that size. IOException when it cannot be opened.
    static SmartPtr<OutputStream> create(String const& path, bool append, TextEncoding const* encoding,
                                         uint32_t bufferSize);
    // The same with a buffer (bufferSize > 0), typed so that callers can read the
    // count of bytes written through it.
    static SmartPtr<BufferedOutputStream> createBuffered(String const& path, bool append, TextEncoding const* encoding,
                                                         uint32_t bufferSize);

    // Does not open.
    explicit FileOutputStream(String const& path, TextEncoding const* encoding = nullptr);
    // Closes an open stream and swallows its IOException.
    ~FileOutputStream() override;

    // Creates the file when missing; without append it is emptied.
    void open(bool append);
    bool isOpen() const { return mFd >= 0; }
    String const& getPath() const { return mPath; }

    using OutputStream::writeBytes;
    // Repeats writes interrupted by EINTR or refused with EAGAIN.
    void writeBytes(uint8_t const* data, uint32_t count) override;
    void writeByte(uint8_t value) override;
    void flush() override;
    void sync() override;
    void close() override;

private:
    void checkOpen() const;

    String mPath; // the native path as given
    int32_t mFd = -1;
};

} // namespace base::core
