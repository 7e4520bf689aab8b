#pragma once

#include "base/core/String.h"

namespace qel::preferences {

// The plug-in's log lines all have the empty category.
void logAlsaInfo(base::core::String const& message);
void logAlsaError(base::core::String const& message);

// "ALSA: error: <call>: <error text>" at error severity.
void logAlsaCallError(char const* call, int error);

// "ALSA: <context>: <error text>".
base::core::String alsaErrorMessage(char const* context, int error);

// Throws base::core::IOException with alsaErrorMessage(context, error).
[[noreturn]] void throwAlsaError(char const* context, int error);

// Throws base::core::IOException with "ALSA: error: <call>: <error text>".
[[noreturn]] void throwAlsaCallError(char const* call, int error);

} // namespace qel::preferences
