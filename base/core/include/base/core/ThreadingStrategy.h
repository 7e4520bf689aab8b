#pragma once

#include <memory>

namespace base::core {

// Hooks around the threads of a group or pool. Nothing calls them yet; the group and
// the pool only own a strategy, so that a different one can be plugged in later.
class ThreadingStrategy {
public:
    class StrategyImpl {
    public:
        virtual bool shouldStartThread() { return true; }
        virtual bool shouldContinue() { return true; }
        virtual void threadStarted() {}
        virtual void threadEnded() {}
        virtual ~StrategyImpl() = default;
    };

    ThreadingStrategy();
    virtual ~ThreadingStrategy();

    StrategyImpl& getImpl() { return *mImpl; }

private:
    std::unique_ptr<StrategyImpl> mImpl;
};

// The implementation every strategy starts with: all hooks neutral.
class DefaultStrategyImpl : public ThreadingStrategy::StrategyImpl {};

} // namespace base::core
