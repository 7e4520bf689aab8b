/*
 * Formats ALSA error codes into messages, which are either logged or thrown as an IOException. The
 * logging calls return to the caller, while the two throwing ones never do, so code after them can
 * rely on the call having succeeded.
 */
#include "AlsaLog.h"

#include <alsa/asoundlib.h>

#include "base/core/IOException.h"
#include "base/core/Log.h"
#include "base/core/StringBuilder.h"

namespace qel::preferences {

using base::core::LogSeverity;
using base::core::String;
using base::core::StringBuilder;

void logAlsaInfo(String const& message)
{
    base::core::log(String(), LogSeverity::Info, message);
}

void logAlsaError(String const& message)
{
    base::core::log(String(), LogSeverity::Error, message);
}

void logAlsaCallError(char const* call, int error)
{
    StringBuilder message;
    // snd_strerror turns the negative code that alsa-lib calls return into text, so callers pass
    // the result on unchanged.
    message.append("ALSA: error: ").append(call).append(": ").append(snd_strerror(error));
    logAlsaError(String(message));
}

String alsaErrorMessage(char const* context, int error)
{
    StringBuilder message;
    message.append("ALSA: ").append(context).append(": ").append(snd_strerror(error));
    return String(message);
}

void throwAlsaError(char const* context, int error)
{
    // Shares its wording with alsaErrorMessage, so a thrown error and a logged one read alike.
    throw base::core::IOException(alsaErrorMessage(context, error));
}

void throwAlsaCallError(char const* call, int error)
{
    StringBuilder message;
    message.append("ALSA: error: ").append(call).append(": ").append(snd_strerror(error));
    throw base::core::IOException(String(message));
}

} // namespace qel::preferences
