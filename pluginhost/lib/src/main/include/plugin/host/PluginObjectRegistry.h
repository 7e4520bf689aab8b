#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/core/RefCountable.h"
#include "base/core/SmartPtr.h"
#include "base/core/StringBuilder.h"
#include "plugin/plugins/PluginException.h"

class PluginHost;

// Objects by integer id (the engine's instance id). The main thread adds and removes;
// the main thread and the audio threads look up without a lock. Lookups read a
// reference-counted array that is replaced, never resized in place, when an id does
// not fit. Replaced arrays are retired, not freed, until the registry goes: a reader
// that loaded the old array pointer just before the swap may still read from it.
// The arrays grow at least by doubling, so the retired ones together are never larger
// than the current one.
template <class T>
class PluginObjectRegistry {
public:
    class ObjectArray : public base::core::RefCountable {
    public:
        explicit ObjectArray(int32_t capacity) : mCapacity(capacity), mObjects(new std::atomic<T*>[capacity])
        {
            for (int32_t i = 0; i < capacity; ++i) {
                mObjects[i].store(nullptr, std::memory_order_relaxed);
            }
        }
        ~ObjectArray() override { delete[] mObjects; }

        int32_t getCapacity() const { return mCapacity; }
        T* get(int32_t index) const
        {
            return index >= 0 && index < mCapacity ? mObjects[index].load(std::memory_order_acquire) : nullptr;
        }
        void set(int32_t index, T* object) { mObjects[index].store(object, std::memory_order_release); }

    private:
        int32_t const mCapacity;
        std::atomic<T*>* const mObjects; // zero-filled, indexed by id; holds no references
    };

    PluginObjectRegistry(PluginHost* owner, int32_t initialCapacity) : mOwner(owner)
    {
        mObjects.reserve(static_cast<std::size_t>(initialCapacity));
        ObjectArray* array = new ObjectArray(initialCapacity);
        array->incrementRefCount();
        mCurrentArray.store(array);
    }

    ~PluginObjectRegistry()
    {
        mObjects.clear();
        release(mCurrentArray.exchange(nullptr));
        for (ObjectArray* array : mRetiredArrays) {
            release(array);
        }
    }

    PluginObjectRegistry(PluginObjectRegistry const&) = delete;
    PluginObjectRegistry& operator=(PluginObjectRegistry const&) = delete;

    // Ids come from the engine. Above this one the array would need more memory than
    // the process can be expected to hold (and its growth would overflow).
    static constexpr int32_t MAX_ID = (1 << 22) - 1;

    // Ids are array indexes, so a negative or too large id is refused.
    static void checkIndex(int32_t index)
    {
        if (index < 0 || index > MAX_ID) {
            throw PluginException(base::core::String(base::core::StringBuilder().append("Invalid plug-in object id: ").append(index)));
        }
    }

    // Main thread. Throws PluginException for an id that checkIndex refuses.
    void add(int32_t index, T* object)
    {
        checkIndex(index);
        mObjects.push_back(base::core::SmartPtr<T>(object));
        ObjectArray* array = mCurrentArray.load();
        if (index >= array->getCapacity()) {
            int32_t capacity = std::max(index + 5, 2 * array->getCapacity());
            ObjectArray* grown = new ObjectArray(capacity);
            for (int32_t i = 0; i < array->getCapacity(); ++i) {
                grown->set(i, array->get(i));
            }
            grown->incrementRefCount();
            mCurrentArray.store(grown);
            mRetiredArrays.push_back(array);
            array = grown;
        }
        array->set(index, object);
    }

    // Main thread. An id that holds no object changes nothing.
    void remove(int32_t index)
    {
        ObjectArray* array = mCurrentArray.load();
        T* object = array->get(index);
        if (object == nullptr) {
            return;
        }
        array->set(index, nullptr);
        auto found = std::find_if(mObjects.begin(), mObjects.end(),
                                  [object](base::core::SmartPtr<T> const& entry) { return entry.get() == object; });
        if (found != mObjects.end()) {
            mObjects.erase(found); // drops the registry's reference, last of all
        }
    }

    // Any thread, no lock, no allocation. Does not add a reference for the caller.
    T* get(int32_t index) const
    {
        // No reference taken on the array: the registry holds the current and every
        // retired one until it goes, so the array cannot be freed under this read (and
        // the audio threads look up on every block).
        return mCurrentArray.load()->get(index);
    }

    // Main thread: the registered objects in the order they were added.
    std::vector<base::core::SmartPtr<T>> const& getObjects() const { return mObjects; }
    int32_t getCapacity() const { return mCurrentArray.load()->getCapacity(); }
    PluginHost* getOwner() const { return mOwner; }

private:
    static void release(ObjectArray* array)
    {
        // The release that brings the count to 0 deletes the array.
        if (array != nullptr) {
            array->decrementRefCount();
        }
    }

    PluginHost* const mOwner;                           // not used by the operations
    std::vector<base::core::SmartPtr<T>> mObjects;      // main thread only
    std::atomic<ObjectArray*> mCurrentArray;            // one reference held by the registry
    std::vector<ObjectArray*> mRetiredArrays;           // replaced arrays, one reference each
};
