#pragma once

#include <cstdio>

#include "base/core/String.h"
#include "pluginterfaces/base/ibstream.h"
#include "vst3/Vst3HostObject.h"

// A VST3 stream over an open standard-I/O file, for preset files. The opener chooses
// the mode; whoever made the stream closes it explicitly with close, so that a failing
// close is reported rather than lost in the last release. Made with `new`, one
// reference for its maker; frees itself at the last release. One thread at a time
// (the reference count alone is atomic).
class FileStreamWithCloseMethod : public Vst3HostObject<Steinberg::IBStream> {
public:
    // Takes ownership of `file`, which must be open.
    FileStreamWithCloseMethod(FILE* file, base::core::String const& path);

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

protected:
    ~FileStreamWithCloseMethod() override;

private:
    FILE* mFile;              // owned; null once closed
    base::core::String mPath; // for the close failure's message only
};
