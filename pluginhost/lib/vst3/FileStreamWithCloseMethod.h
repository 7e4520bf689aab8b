#pragma once

#include <atomic>
#include <cstdio>

#include "base/core/String.h"
#include "pluginterfaces/base/ibstream.h"

// A VST3 stream over an open standard-I/O file, for preset files. The opener chooses
// the mode; whoever made the stream closes it explicitly with close, so that a failing
// close is reported rather than lost in the last release. Made with `new`, one
// reference for its maker; frees itself at the last release. One thread at a time
// (the reference count alone is atomic).
class FileStreamWithCloseMethod : public Steinberg::IBStream {
public:
    // Takes ownership of `file`, which must be open.
    FileStreamWithCloseMethod(FILE* file, base::core::String const& path);

    Steinberg::tresult PLUGIN_API queryInterface(Steinberg::TUID const iid, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;
    // Both move all `count` bytes or answer kResultFalse; `done`, when given, holds the
    // bytes that did move.
    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 count, Steinberg::int32* done) override;
    Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 count, Steinberg::int32* done) override;
    // 64-bit positions in both builds.
    Steinberg::tresult PLUGIN_API seek(Steinberg::int64 position, Steinberg::int32 mode,
                                       Steinberg::int64* result) override;
    Steinberg::tresult PLUGIN_API tell(Steinberg::int64* position) override;

    // Closes the file; from then on every stream operation answers kResultFalse. A
    // second call does nothing. Throws base::core::IOException "Could not close
    // <path>: errno = <n>" when the close fails (the file is given up all the same).
    void close();

    bool isOpen() const { return mFile != nullptr; }
    int32_t getRefCount() const { return mRefCount.load(); }

protected:
    virtual ~FileStreamWithCloseMethod();

private:
    std::atomic<int32_t> mRefCount{1};
    FILE* mFile;              // owned; null once closed
    base::core::String mPath; // for the close failure's message only
};
