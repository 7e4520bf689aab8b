#pragma once

#include <atomic>
#include <cstdint>

#include "pluginterfaces/base/funknown.h"

// The reference counting and interface query shared by the objects the host hands to
// VST3 plug-ins. An object starts with one reference for its creator and deletes itself
// at the release that drops the last one; references may be taken and dropped on any
// thread. Interface is the one VST3 interface the object implements.
template <class Interface>
class Vst3HostObject : public Interface {
public:
    Vst3HostObject(Vst3HostObject const&) = delete;
    Vst3HostObject& operator=(Vst3HostObject const&) = delete;

    // FUnknown and Interface give the object with a new reference; any other id, or a
    // missing id, gives null. A null out-pointer is refused without a write.
    Steinberg::tresult PLUGIN_API queryInterface(Steinberg::TUID const iid, void** object) override
    {
        if (isNullPointer(object)) {
            return Steinberg::kInvalidArgument;
        }
        if (iid != nullptr && (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown::iid) ||
                               Steinberg::FUnknownPrivate::iidEqual(iid, Interface::iid))) {
            addRef();
            *object = static_cast<Interface*>(this);
            return Steinberg::kResultOk;
        }
        *object = nullptr;
        return Steinberg::kNoInterface;
    }

    Steinberg::uint32 PLUGIN_API addRef() override
    {
        return static_cast<Steinberg::uint32>(mRefCount.fetch_add(1, std::memory_order_relaxed) + 1);
    }

    Steinberg::uint32 PLUGIN_API release() override
    {
        int32_t const count = mRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0) {
            delete this;
        }
        return static_cast<Steinberg::uint32>(count);
    }

    int32_t getRefCount() const { return mRefCount.load(std::memory_order_relaxed); }
    // Whether the caller's reference is the only one. The acquire pairs with the release
    // of whoever dropped the reference before, so what they wrote is seen.
    bool isSoleReference() const { return mRefCount.load(std::memory_order_acquire) == 1; }

    // Whether a plug-in passed a null pointer for an out-parameter. Out-parameters the
    // interfaces declare as references arrive as pointers too, and a plug-in may pass
    // null: callers hand in the reference's address (taking it binds nothing), and the
    // address is laundered so that the compiler cannot assume a reference's address is
    // never null.
    template <class T>
    static bool isNullPointer(T* pointer)
    {
        asm("" : "+r"(pointer));
        return pointer == nullptr;
    }

protected:
    Vst3HostObject() = default;
    virtual ~Vst3HostObject() = default;

private:
    std::atomic<int32_t> mRefCount{1};
};
