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

bool Vst3InputFill::takePending(uint8_t next)
{
    uint32_t rounds = 0;
    for (;;) {
        uint8_t state = mState.load(std::memory_order_acquire);
        if (state == IDLE) {
            return false;
        }
        if (state == PENDING) {
            if (mState.compare_exchange_strong(state, next, std::memory_order_acquire)) {
                return true;
            }
            continue;
        }
        pauseBriefly(rounds);
    }
}

void Vst3InputFill::settle()
{
    if (takePending(FILLING)) {
        mFill(mOwner);
        mState.store(IDLE, std::memory_order_release);
    }
}

void Vst3InputFill::unbind()
{
    takePending(IDLE);
}
