#include "plugin/PluginHostAction.h"

#include "base/core/SizeClassAllocator.h"

// Constant-initialised, so it serves actions made during static initialisation too.
constinit base::core::SizeClassAllocator PluginHostAction::sAllocator("Plug-in host short lived");

void* PluginHostAction::operator new(std::size_t size)
{
    return sAllocator.allocate(size);
}

void PluginHostAction::operator delete(void* memory, std::size_t size) noexcept
{
    sAllocator.release(memory, size);
}
