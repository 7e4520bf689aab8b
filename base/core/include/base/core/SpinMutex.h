#pragma once

#include <atomic>
#include <cstdint>

namespace base::core {

// A one-byte test-and-test-and-set spin lock for sections of a few instructions
// on threads that must not sleep (audio threads). It never sleeps or yields,
// so never hold it across anything that may block.
class SpinMutex {
public:
    explicit SpinMutex(int /*unused*/ = 0) { mLocked.store(0, std::memory_order_seq_cst); }
    SpinMutex(SpinMutex const&) = delete;
    SpinMutex& operator=(SpinMutex const&) = delete;

    void lock()
    {
        for (;;) {
            while (mLocked.load(std::memory_order_relaxed) != 0)
                pause();
            std::uint8_t expected = 0;
            if (mLocked.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
                return;
        }
    }

    // Does not write the byte when the lock is already taken.
    bool tryLock()
    {
        if (mLocked.load(std::memory_order_relaxed) != 0)
            return false;
        return mLocked.exchange(1, std::memory_order_acquire) == 0;
    }

    void unlock() { mLocked.store(0, std::memory_order_release); }

    bool isLocked() const { return mLocked.load(std::memory_order_relaxed) != 0; }

private:
    static void pause()
    {
#if defined(__i386__) || defined(__x86_64__)
        __builtin_ia32_pause();
#endif
    }

    std::atomic<std::uint8_t> mLocked; // 0 free, 1 taken
};

static_assert(sizeof(SpinMutex) == 1);

} // namespace base::core
