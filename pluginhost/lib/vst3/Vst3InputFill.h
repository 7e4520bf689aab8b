#pragma once

#include <atomic>
#include <cstdint>

// The deferred filling of one input list of a process call. The process call binds a
// fill before it calls the plug-in; the first reading of the list (by any of the
// plug-in's threads, or by the host) runs it, and the others wait until it is done. A
// plug-in that never reads the list never pays for its conversion. The process call
// unbinds after the plug-in returned: a fill that has not begun by then never runs, since
// the block it reads belongs to the next call, and one under way is waited for.
class Vst3InputFill {
public:
    using Fill = void (*)(void* owner);

    // Audio thread, before the plug-in is called; nothing may be bound.
    void bind(Fill fill, void* owner)
    {
        mFill = fill;
        mOwner = owner;
        mState.store(PENDING, std::memory_order_release);
    }

    // Any thread: returns once the bound fill, if any, has run. The fill itself must not
    // read the list through this (it would wait for itself).
    void ensure()
    {
        if (mState.load(std::memory_order_acquire) != IDLE) {
            settle();
        }
    }

    // Audio thread, after the plug-in returned.
    void unbind();

private:
    enum : uint8_t { IDLE, PENDING, FILLING };

    void settle();
    // Moves a pending fill to `next` and answers true; false once none is pending. Waits
    // while another thread fills.
    bool takePending(uint8_t next);

    std::atomic<uint8_t> mState{IDLE};
    Fill mFill = nullptr;
    void* mOwner = nullptr;
};
