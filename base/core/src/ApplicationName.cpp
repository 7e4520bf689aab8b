#include "base/core/ApplicationName.h"

namespace base::core {

namespace {

String& applicationName()
{
    // Never destroyed: log lines and aborts may still read it during process exit.
    static String* const name = new String();
    return *name;
}

} // namespace

String const& getApplicationName()
{
    return applicationName();
}

void setApplicationName(String const& name)
{
    applicationName() = name;
}

} // namespace base::core
