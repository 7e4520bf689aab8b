#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "FuzzSupport.h"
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

namespace fuzzsupport {

namespace {
// Plain arrays: they outlive the exit handler.
char sDirectory[] = "/tmp/tonvik-fuzz-XXXXXX";
char sPath[sizeof(sDirectory) + 64];
} // namespace

char const* temporaryFile(char const* name)
{
    if (sPath[0] == 0) {
        if (mkdtemp(sDirectory) == nullptr) {
            abort();
        }
        snprintf(sPath, sizeof(sPath), "%s/%s", sDirectory, name);
        atexit([] {
            unlink(sPath);
            rmdir(sDirectory);
        });
    }
    return sPath;
}

void writeFile(char const* path, void const* data, size_t size)
{
    FILE* file = fopen(path, "wb");
    if (file == nullptr || fwrite(data, 1, size, file) != size || fclose(file) != 0) {
        fprintf(stderr, "Could not write %s: %s\n", path, strerror(errno));
        abort();
    }
}

} // namespace fuzzsupport
