#include "vst3/Vst3InputFill.h"

#include <thread>

namespace {

// A fill is a few microseconds at most: spin briefly, then give the filler the processor
// (all threads of a block may share one).
void pauseBriefly(uint32_t& rounds)
{
    if (++rounds < 64) {
        __builtin_ia32_pause();
    } else {
        std::this_thread::yield();
    }
}

} // namespace

void Vst3InputFill::settle()
{
    uint32_t rounds = 0;
    for (;;) {
        uint8_t state = mState.load(std::memory_order_acquire);
        if (state == IDLE) {
            return;
        }
        if (state == PENDING) {
            if (mState.compare_exchange_strong(state, FILLING, std::memory_order_acquire)) {
                mFill(mOwner);
                mState.store(IDLE, std::memory_order_release);
                return;
            }
            continue;
        }
        pauseBriefly(rounds);
    }
}

void Vst3InputFill::unbind()
{
    uint32_t rounds = 0;
    for (;;) {
        uint8_t state = mState.load(std::memory_order_acquire);
        if (state == IDLE) {
            return;
        }
        if (state == PENDING) {
            if (mState.compare_exchange_strong(state, IDLE, std::memory_order_acquire)) {
                return;
            }
            continue;
        }
        pauseBriefly(rounds);
    }
}
