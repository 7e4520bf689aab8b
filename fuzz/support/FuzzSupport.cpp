#include <fcntl.h>
#include <unistd.h>

#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostRequest.h"

// Every target's start: what the host process sets up before it reads anything.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The readers log what they refuse on standard output; at thousands of inputs a
    // second that would be most of the work. libFuzzer reports on standard error.
    int const devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull >= 0) {
        dup2(devNull, 1);
        close(devNull);
    }
    PluginHostRequest::registerAll();
    PluginHostNotification::registerAll();
    return 0;
}
