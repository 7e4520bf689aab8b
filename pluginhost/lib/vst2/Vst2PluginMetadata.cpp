/*
 * Writes the plug-in record to a stream; reordering these calls changes the format.
 */
#include "vst2/Vst2PluginMetadata.h"

#include "base/core/OutputStream.h"

void Vst2PluginMetadata::write(base::core::OutputStream& out) const
{
    PluginMetadata::write(out);
    out.writeInt32(mInputCount);
    out.writeInt32(mOutputCount);
    out.writeBool(mFlag);
}
