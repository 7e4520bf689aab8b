#include "base/core/StandardStreams.h"

#include <cstdlib>
#include <iostream>

#include "base/core/BufferedOutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/StdInputStream.h"
#include "base/core/ThreadSafeOutputStream.h"
#include "base/core/UnixStdoutOrStderrOutputStream.h"

namespace base::core {

namespace {

constexpr uint32_t CONSOLE_BUFFER_SIZE = 1024;

OutputStream* buildConsoleStream(int fd)
{
    auto* stream = new ThreadSafeOutputStream(
        new BufferedOutputStream(new UnixStdoutOrStderrOutputStream(fd), CONSOLE_BUFFER_SIZE), true);
    // Kept for the life of the process: log lines and aborts may come during exit.
    stream->incrementRefCount();
    return stream;
}

SmartPtr<InputStream>& standardInput()
{
    static SmartPtr<InputStream> stream(new StdInputStream(&std::cin, false));
    return stream;
}

// Text written without a line end would otherwise stay in the buffers at exit.
void flushConsoleAtExit()
{
    getError()->flush();
    getOut()->flush();
}

// Builds the streams before main, so no thread ever races to build them.
struct StandardStreamsInitialiser {
    StandardStreamsInitialiser()
    {
        static std::ios_base::Init iostreams;
        getError();
        getOut();
        getIn();
        std::atexit(flushConsoleAtExit);
    }
};

StandardStreamsInitialiser const sInitialiser;

} // namespace

OutputStream* getOut()
{
    static OutputStream* const stream = buildConsoleStream(1);
    return stream;
}

OutputStream* getError()
{
    static OutputStream* const stream = buildConsoleStream(2);
    return stream;
}

InputStream* getIn()
{
    return standardInput().get();
}

} // namespace base::core
