#pragma once

#include <cstddef>
#include <functional>

#include "base/core/Object.h"

// A unit of work for the host's main thread. Made on any thread, performed on the
// main thread only (PluginHost::runAction). Actions are short lived and many, so
// every subclass is allocated from the "Plug-in host short lived" size-class table
// (base::core::getPluginHostShortLivedAllocator; the entry reserves its small classes).
class PluginHostAction : public base::core::Object {
public:
    // True for an action that must run even while another action is running (the
    // engine's liveness check); every other action waits in the deferral queue.
    virtual bool runsEvenWhenDeferred() const { return false; }
    virtual void perform() = 0;

    static void* operator new(std::size_t size);
    static void operator delete(void* memory, std::size_t size) noexcept;
};

// Runs one callable. What PluginHost::postToMainThread posts.
class LambdaPluginHostAction : public PluginHostAction {
public:
    explicit LambdaPluginHostAction(std::function<void()>&& function) : mFunction(std::move(function)) {}

    void perform() override { mFunction(); }

private:
    std::function<void()> mFunction;
};
