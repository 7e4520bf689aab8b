#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

namespace base::core {

// Owning pointer to an intrusively counted target (an Object or a RefCountable).
// Taking the target counts it up; releasing counts it down, and the target's own
// decrementRefCount decides about deletion. A SmartPtr variable belongs to one
// thread at a time; the targets' counts are atomic.
template <class T>
class SmartPtr {
public:
    constexpr SmartPtr() noexcept : mPtr(nullptr) {}
    constexpr SmartPtr(std::nullptr_t) noexcept : mPtr(nullptr) {}
    SmartPtr(T* ptr) noexcept : mPtr(ptr) { take(mPtr); }
    SmartPtr(SmartPtr const& other) noexcept : mPtr(other.mPtr) { take(mPtr); }
    SmartPtr(SmartPtr&& other) noexcept : mPtr(other.mPtr) { other.mPtr = nullptr; }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    SmartPtr(SmartPtr<U> const& other) noexcept : mPtr(other.get()) { take(mPtr); }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    SmartPtr(SmartPtr<U>&& other) noexcept : mPtr(other.detach()) {}

    ~SmartPtr() { reset(); }

    SmartPtr& operator=(T* ptr) noexcept
    {
        assign(ptr);
        return *this;
    }
    SmartPtr& operator=(SmartPtr const& other) noexcept
    {
        assign(other.mPtr);
        return *this;
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    SmartPtr& operator=(SmartPtr<U> const& other) noexcept
    {
        assign(other.get());
        return *this;
    }
    SmartPtr& operator=(SmartPtr&& other) noexcept
    {
        if (this != &other) {
            T* old = mPtr;
            mPtr = other.mPtr;
            other.mPtr = nullptr;
            drop(old);
        }
        return *this;
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    SmartPtr& operator=(SmartPtr<U>&& other) noexcept
    {
        T* old = mPtr;
        mPtr = other.detach();
        drop(old);
        return *this;
    }
    SmartPtr& operator=(std::nullptr_t) noexcept
    {
        reset();
        return *this;
    }

    // The pointer is cleared before the old target is released, so a destructor that
    // reaches back into this SmartPtr sees it empty.
    void reset() noexcept
    {
        T* old = mPtr;
        mPtr = nullptr;
        drop(old);
    }

    T* get() const noexcept { return mPtr; }
    T* operator->() const noexcept { return mPtr; }
    T& operator*() const noexcept { return *mPtr; }
    explicit operator bool() const noexcept { return mPtr != nullptr; }
    bool isNull() const noexcept { return mPtr == nullptr; }

    // Gives up ownership without releasing; the caller takes over the reference.
    T* detach() noexcept
    {
        T* ptr = mPtr;
        mPtr = nullptr;
        return ptr;
    }

    template <class U>
    SmartPtr<U> staticCast() const noexcept
    {
        return SmartPtr<U>(static_cast<U*>(mPtr));
    }
    template <class U>
    SmartPtr<U> dynamicCast() const noexcept
    {
        return SmartPtr<U>(dynamic_cast<U*>(mPtr));
    }

    template <class U>
    bool operator==(SmartPtr<U> const& other) const noexcept
    {
        return mPtr == other.get();
    }
    template <class U>
    bool operator==(U* other) const noexcept
    {
        return mPtr == other;
    }
    bool operator==(std::nullptr_t) const noexcept { return mPtr == nullptr; }
    template <class U>
    bool operator<(SmartPtr<U> const& other) const noexcept
    {
        return mPtr < other.get();
    }

private:
    static void take(T* ptr) noexcept
    {
        if (ptr != nullptr) {
            ptr->incrementRefCount();
        }
    }
    static void drop(T* ptr) noexcept
    {
        if (ptr != nullptr) {
            ptr->decrementRefCount();
        }
    }
    // The new target is counted up before the old one is released, so assigning a
    // pointer that the old target owns is safe.
    void assign(T* ptr) noexcept
    {
        if (ptr == mPtr) {
            return;
        }
        take(ptr);
        T* old = mPtr;
        mPtr = ptr;
        drop(old);
    }

    T* mPtr;
};

template <class T, class... Args>
SmartPtr<T> makeSmartPtr(Args&&... args)
{
    return SmartPtr<T>(new T(std::forward<Args>(args)...));
}

} // namespace base::core

template <class T>
struct std::hash<base::core::SmartPtr<T>> {
    std::size_t operator()(base::core::SmartPtr<T> const& ptr) const noexcept { return std::hash<T*>()(ptr.get()); }
};
