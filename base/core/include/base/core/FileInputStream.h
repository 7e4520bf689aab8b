#pragma once

#include "base/core/AbstractInputStream.h"
#include "base/core/SmartPtr.h"

namespace base::core {

// Unbuffered reading of a POSIX file, big endian. Errors name the path as given.
// One thread at a time.
class FileInputStream : public AbstractInputStream {
public:
    // Builds and opens; IOException when the file cannot be opened.
    static SmartPtr<FileInputStream> create(String const& path, TextEncoding const* encoding = nullptr);

    // Does not open.
    explicit FileInputStream(String const& path, TextEncoding const* encoding = nullptr);
    ~FileInputStream() override;

    void open();
    bool isOpen() const { return mFd >= 0; }
    String const& getPath() const { return mPath; }

    // One read call; an interrupted read is a failure.
    uint32_t readBytes(uint8_t* buffer, uint32_t count) override;
    // Moving past the end is allowed; reads then return 0.
    void skipBytes(uint32_t count) override;
    bool canGetPosition() const override { return true; }
    uint32_t getPosition() const override;
    bool canGetLength() const override { return true; }
    // Leaves the position where it was.
    uint32_t getLength() const override;
    bool canSeek() const override { return true; }
    void seek(uint32_t position) override;
    // A failing close is logged, never thrown.
    void close() override;

private:
    void checkOpen() const;
    [[noreturn]] void throwFileError(char const* prefix, char const* separator) const;

    String mPath; // the native path as given
    int32_t mFd = -1;
};

} // namespace base::core
