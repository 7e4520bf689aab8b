#pragma once

#include <atomic>

#include "base/core/NamedPipe.h"
#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"

namespace base::core {

class TextEncoding;

// The server side of a named pipe: creates the FIFO files and accepts one connection
// at a time. accept blocks on its own thread; close may come from any thread and makes
// a pending accept fail.
class NamedServerPipe : public Object {
public:
    // Creates the "-to-client" FIFO (withOutput), then the "-from-client" one (withInput),
    // replacing stale files of the same names.
    static SmartPtr<NamedServerPipe> create(String const& name, bool withInput, bool withOutput);

    ~NamedServerPipe() override;

    // Blocks until a client has opened both directions; both FIFO files are gone after.
    SmartPtr<NamedPipe> accept(TextEncoding const* encoding);
    // Safe more than once; returns only after a pending accept has returned.
    void close();

    String const& getName() const { return mPipeName; }

private:
    NamedServerPipe(String const& name, bool withInput, bool withOutput);
    static void createFifo(String const& name, bool toClient);
    static void completePendingOpen(String const& name, bool toClient);

    bool mHasOutput;                    // writes the "-to-client" FIFO
    bool mHasInput;                     // reads the "-from-client" FIFO
    std::atomic<bool> mClosed;
    std::atomic<bool> mAccepting;       // true while accept runs; close polls it
    String mPipeName;
    SmartPtr<NamedPipe> mCurrentConnection;
};

} // namespace base::core
