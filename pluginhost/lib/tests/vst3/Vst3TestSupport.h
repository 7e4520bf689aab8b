#pragma once

#include <cstddef>

// Calls a virtual operation of a VST3 object the way a plug-in does, through the slot
// of its vtable, so that a test can pass what C++ references cannot hold (a null
// out-parameter).
template <class Result, class Object, class... Arguments>
Result callSlot(Object* object, std::size_t slot, Arguments... arguments)
{
    using Function = Result (*)(Object*, Arguments...);
    void** table = *reinterpret_cast<void***>(object);
    return reinterpret_cast<Function>(table[slot])(object, arguments...);
}
