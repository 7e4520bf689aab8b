/*
 * Copies the exception onto the heap behind a base-class pointer.
 */
#include "plugin/plugins/PluginException.h"

base::core::Exception* PluginException::clone() const
{
    return new PluginException(*this);
}
