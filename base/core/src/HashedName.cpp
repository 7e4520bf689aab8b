/*
 * Derives a pipe name from the current user's name, a hyphen and the given text: the bytes are
 * hashed with MD5 and the 16-byte digest is encoded in a Base64 alphabet meant for file names.
 * Equal user and text give equal names, whatever the length of the text.
 */
#include "base/core/HashedName.h"

#include <cstdlib>
#include <cstring>

#include "base/core/Base64.h"
#include "base/core/IOException.h"
#include "base/core/MD5.h"
#include "base/core/StringBuilder.h"
#include "base/core/UserName.h"

namespace base::core {

std::string hashedUserPipeName(String const& text)
{
    std::string const bytes = String(StringBuilder().append(getUserName()).append("-").append(text)).getStdString();
    MD5Context context;
    md5Init(context);
    // Up to the first zero byte, as C text would be.
    md5Update(context, reinterpret_cast<uint8_t const*>(bytes.c_str()), static_cast<uint32_t>(std::strlen(bytes.c_str())));
    uint8_t digest[16];
    md5Final(context, digest);
    uint32_t length = 0;
    char* const encoded = base64Encode(digest, sizeof(digest), &length, FILE_NAME_SAFE_BASE64_ALPHABET);
    if (encoded == nullptr)
        throw IOException("Could not form the hashed pipe name: out of memory");
    // Copied with its explicit length before the C buffer is freed.
    std::string name(encoded, length);
    std::free(encoded);
    return name;
}

} // namespace base::core
