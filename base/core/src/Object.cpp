/*
 * Base for reference-counted objects: the count drops in decrementRefCount(), and the release that
 * brings it to zero deletes the object unless shouldDeleteWhenNoLongerReferenced() declines.
 * Memory comes from allocateObjectMemory and goes back with its size to releaseObjectMemory. The
 * destructor overwrites the count with a mark, which the assertion in decrementRefCount() looks
 * for.
 */
#include "base/core/Object.h"

#include <cstdint>
#include <typeinfo>

#include "base/core/AllocationTable.h"
#include "base/core/Assert.h"
#include "base/core/String.h"
#include "base/core/StringBuilder.h"

namespace base::core {

Object::~Object()
{
    // Leaves a mark that a late release can recognise.
    mRefCount.exchange(OBJECT_WAS_DELETED_MASK);
}

String Object::asString() const
{
    StringBuilder builder(getClassName());
    builder.append(U'@');
    builder.appendHexUInt64Digits(reinterpret_cast<std::uintptr_t>(this), false, sizeof(void*));
    return String(builder);
}

Object const* Object::getObject() const
{
    return this;
}

Object* Object::getObject()
{
    return this;
}

bool Object::shouldDeleteWhenNoLongerReferenced()
{
    return true;
}

void Object::doDeleteObject()
{
    delete this;
}

int Object::decrementRefCount() const noexcept
{
    // A diagnostic only: the release goes on whatever the handlers decide.
    ASSERT((mRefCount & OBJECT_WAS_DELETED_MASK) == 0,
           "Trying to call decrementRefCount() on an object which is already deleted (or junk)");
    // fetch_sub returns the old value, so when two threads release a count of 2, one gets 1 and
    // the other 0, and the object is deleted once.
    int count = mRefCount.fetch_sub(1) - 1;
    if (count == 0) {
        auto* self = const_cast<Object*>(this);
        if (self->shouldDeleteWhenNoLongerReferenced()) {
            self->doDeleteObject();
        }
    }
    // Returns the local copy, as the object and its counter may no longer exist.
    return count;
}

void Object::referenceCountOverflow(int count) const noexcept
{
    // Only the address: a deleted object's type can no longer be asked for.
    StringBuilder reason("Reference count of the object at ");
    reason.appendHexUInt64Digits(reinterpret_cast<std::uintptr_t>(this), false, sizeof(void*));
    reason.append(" reached ");
    reason.appendHexUInt64Digits(static_cast<uint32_t>(count), false, sizeof(int));
    reason.append(": too many references, or a reference to a deleted object");
    FATAL_STATE(String(reason));
}

char const* Object::getClassName() const
{
    // typeid looks at the dynamic type, so a derived object gives its own name.
    char const* name = typeid(*this).name();
    return name[0] == '*' ? name + 1 : name;
}

void* Object::operator new(std::size_t size)
{
    return allocateObjectMemory(size);
}

void Object::operator delete(void* memory, std::size_t size) noexcept
{
    if (memory != nullptr) {
        releaseObjectMemory(memory, size);
    }
}

} // namespace base::core
