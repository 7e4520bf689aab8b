/*
 * Keeps an object alive by holding one count on it while pointing there. Copies add a count and
 * moves carry the existing one over. Both assignments build a temporary and swap with it, so the
 * old object is released when the temporary dies.
 */
#pragma once

#include <utility>

namespace base::core {

// Intrusive owning pointer to a RefCountable (or anything with the same two operations).
template <typename T>
class SmartPtr {
public:
    SmartPtr() = default;
    SmartPtr(T* object) : mObject(object) { retain(); }
    SmartPtr(const SmartPtr& other) : mObject(other.mObject) { retain(); }
    SmartPtr(SmartPtr&& other) noexcept : mObject(std::exchange(other.mObject, nullptr)) {}
    ~SmartPtr() { release(); }

    SmartPtr& operator=(const SmartPtr& other)
    {
        // Taking the new count before the old one is dropped keeps self-assignment from deleting
        // the object.
        SmartPtr copy(other);
        std::swap(mObject, copy.mObject);
        return *this;
    }

    SmartPtr& operator=(SmartPtr&& other) noexcept
    {
        SmartPtr moved(std::move(other));
        std::swap(mObject, moved.mObject);
        return *this;
    }

    T* get() const { return mObject; }
    T* operator->() const { return mObject; }
    T& operator*() const { return *mObject; }
    explicit operator bool() const { return mObject != nullptr; }

private:
    void retain()
    {
        if (mObject)
            mObject->incrementRefCount();
    }
    void release()
    {
        if (mObject)
            mObject->decrementRefCount();
    }

    T* mObject = nullptr;
};

} // namespace base::core
