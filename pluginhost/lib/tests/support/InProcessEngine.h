#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/RemoteHostFixture.h"

// The printed responses of a batch: "instance id: printed form" for a notification,
// "reply <request id>" for a reply.
inline std::vector<std::string> printedOf(std::optional<TestEngine::Batch> const& batch)
{
    std::vector<std::string> printed;
    if (batch) {
        for (TestEngine::Response const& response : *batch) {
            printed.push_back(response.notification
                                  ? std::to_string(response.instanceId) + ": " + response.printed
                                  : "reply " + std::to_string(response.requestId));
        }
    }
    return printed;
}

// A host of this process on the real engine connection with one audio thread, whose
// instances the test makes and drives on the main thread itself.
class InProcessEngineTest : public RemoteHostTest {
protected:
    InProcessEngineTest() : RemoteHostTest(1) {}

    // Runs `body` on the main thread inside a host event and waits for it.
    void onMainThread(std::function<void()> const& body)
    {
        std::atomic<bool> done{false};
        mHost->postToMainThread([&] {
            body();
            done = true;
        });
        while (!done) {
            std::this_thread::yield();
        }
    }

    // The printed responses of the next batch.
    std::vector<std::string> nextPrinted() { return printedOf(mEngine.nextBatch()); }
};
