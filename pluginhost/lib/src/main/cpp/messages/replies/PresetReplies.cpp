/*
 * Adds the preset path to the reply's textual argument list.
 */
#include "plugin/messages/replies/PresetReplies.h"

#include "base/core/StringBuilder.h"

void PresetReply::appendArguments(base::core::StringBuilder& builder) const
{
    builder.appendArgument("_presetPath", _presetPath);
}
