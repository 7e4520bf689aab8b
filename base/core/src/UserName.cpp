/*
 * Looks up the real user ID in the password database, then tries the USER variable, then settles
 * for a fixed name.
 */
#include "base/core/UserName.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "base/core/System.h"

namespace base::core {

String getUserName()
{
    long const suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // The strings of entry are stored in this buffer, so it must outlive every use of pw_name.
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0')
        return String(found->pw_name);
    String const fromEnvironment = getEnvVar("USER");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return String("unnamed_user");
}

} // namespace base::core
