// The entry only the tests' build of Pcmlink exports: the stand-in engine installs its own
// card table through it (null restores alsa-lib's enumeration).

#include "../../src/AlsaCardSource.h"

extern "C" __attribute__((visibility("default"))) void pcmlinkSetAlsaCardSource(qel::preferences::AlsaCardSource* source)
{
    qel::preferences::AlsaCardSource::install(source);
}
