#pragma once

#include <atomic>
#include <cstddef>
#include <new>

#include "base/core/ObjectBase.h"

namespace base::core {

class String;

// Base of almost every class: an intrusive atomic reference count and release hooks.
// The last release asks the object whether and how to delete itself, so subclasses
// may defer deletion to another thread or refuse it. Any thread may take or release
// references; the releasing thread runs the hooks.
class Object : public ObjectBase {
public:
    // A count whose top byte is set belongs to a destroyed object (or to junk).
    static constexpr int OBJECT_WAS_DELETED_MASK = static_cast<int>(0xFF000000u);

    Object() noexcept : mRefCount(0) {}
    // A copy is a new object: it starts unowned.
    Object(Object const&) noexcept : mRefCount(0) {}
    Object& operator=(Object const&) noexcept { return *this; }
    virtual ~Object();

    // The class name and "@" and the address in hexadecimal.
    virtual String asString() const;
    // Interfaces that are not objects themselves use these to reach their object.
    virtual Object const* getObject() const;
    virtual Object* getObject();
    // Return false to keep the object alive at count 0 (it is then the overriding
    // class's business).
    virtual bool shouldDeleteWhenNoLongerReferenced();
    virtual void doDeleteObject();

    int getRefCount() const noexcept { return mRefCount.load(); }
    // A count that would reach the deleted mark ends the process instead: it could
    // only be told apart from a destroyed object by luck.
    int incrementRefCount() const noexcept
    {
        int const count = mRefCount.fetch_add(1) + 1;
        if ((count & OBJECT_WAS_DELETED_MASK) != 0) [[unlikely]] {
            referenceCountOverflow(count);
        }
        return count;
    }
    int decrementRefCount() const noexcept;
    // For objects on the stack or inside another object: a reference that is never
    // given back, so no SmartPtr ever deletes the object.
    void allocatedOnStack() const noexcept { incrementRefCount(); }
    void objectResurrected() {}

    // The run-time type name of the dynamic class (the ABI's encoded form).
    char const* getClassName() const;

    static void* operator new(std::size_t size);
    static void operator delete(void* memory, std::size_t size) noexcept;
    // Classes aligned beyond what the pools guarantee come from the general heap.
    static void* operator new(std::size_t size, std::align_val_t alignment) { return ::operator new(size, alignment); }
    static void operator delete(void* memory, std::size_t size, std::align_val_t alignment) noexcept
    {
        ::operator delete(memory, size, alignment);
    }
    // Placement forms, so that objects can still be built in storage of their own.
    static void* operator new(std::size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) noexcept {}

private:
    [[noreturn]] void referenceCountOverflow(int count) const noexcept;

    mutable std::atomic<int> mRefCount;
};

} // namespace base::core
