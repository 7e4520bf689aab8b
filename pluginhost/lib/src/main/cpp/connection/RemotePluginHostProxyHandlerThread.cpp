/*
 * Reads batches of requests from the engine on a thread of its own and hands them to the host.
 * run() reads a count, then that many requests, and passes them on together, except for answers to
 * synchronous notifications, which are delivered at once. A shutdown request ends the reading and
 * makes the thread wait until finish() signals the semaphore. Input that fails or makes no sense
 * goes to the handler as the client's death, unless the end was planned.
 */
#include "plugin/connection/RemotePluginHostProxyHandlerThread.h"

#include <new>
#include <vector>

#include "base/core/Assert.h"
#include "base/core/IOException.h"
#include "base/core/Log.h"
#include "base/core/StringBuilder.h"
#include "plugin/connection/RemotePluginHostProxyHandler.h"
#include "plugin/host/PluginHost.h"
#include "plugin/messages/PluginHostRequest.h"
#include "plugin/messages/SynchronousReplyToPluginNotificationRequest.h"
#include "plugin/messages/requests/ShutdownRequest.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

RemotePluginHostProxyHandlerThread::RemotePluginHostProxyHandlerThread(RemotePluginHostProxyHandler* handler,
                                                                       PluginHost* host,
                                                                       SmartPtr<base::core::InputStream> const& input)
    : base::core::Thread(String("request-reader"), kDefaultPriority), mHandler(handler), mHost(host), mInputStream(input)
{
}

void RemotePluginHostProxyHandlerThread::finish()
{
    // The flag has to be set before the caller closes the input: the reader then takes the
    // resulting IOException for a planned end and not for a dead client.
    mFinished.store(true);
    mShutdownSemaphore.signal(1);
}

void RemotePluginHostProxyHandlerThread::run()
{
    std::vector<SmartPtr<PluginHostRequest>> batch;
    try {
        while (!mFinished.load()) {
            int32_t const count = mInputStream->readInt32();
            // Counts from 0 up to and including the maximum pass; 0 hands the host an empty batch.
            if (count < 0 || count > PluginHostRequest::MAX_BATCH_REQUEST_COUNT) {
                // No writer makes one; counting up to it would read past the batch, or
                // hold more requests than the host can keep.
                throw base::core::IOException(String(StringBuilder("Invalid request count ").append(count)));
            }
            for (int32_t i = 0; i < count; ++i) {
                SmartPtr<PluginHostRequest> request = PluginHostRequest::readRequest(SmartPtr<PluginHostProxyHandler>(mHandler), *mInputStream);
                auto* answer = request->isSynchronousReplyToNotification()
                                   ? dynamic_cast<SynchronousReplyToPluginNotificationRequest*>(request.get())
                                   : nullptr;
                // An answer skips the batch, since the waiting thread would otherwise be held up
                // until the remaining requests had been read.
                if (answer != nullptr) {
                    // A thread of the host waits for exactly this; a stray one is dropped.
                    mHost->deliverSynchronousAnswer(answer->getReplyObject());
                } else {
                    batch.push_back(request);
                }
                // The shutdown request goes to the host at once, together with the requests before
                // it, without waiting for the rest of the batch. The batch is cleared so that none
                // of them is handed over twice.
                if (request->getTypeId() == ShutdownRequest::sTypeId) {
                    mHost->handleRequests(batch);
                    batch.clear();
                    mFinished.store(true);
                    waitForShutdown();
                }
            }
            mHost->handleRequests(batch);
            batch.clear();
        }
    } catch (base::core::IOException const& e) {
        // After finish() the input is closed under the reader on purpose.
        if (!mFinished.load()) {
            mHandler->clientDied(String(StringBuilder("Error reading requests: ").append(e.getMessage())));
        }
    } catch (std::bad_alloc const&) {
        // What the engine sent cannot be held: as unusable as a malformed batch.
        batch.clear();
        mHandler->clientDied(String("Error reading requests: Not enough memory for the request batch"));
    }
    // Reached only after a planned end, because clientDied() ends the process and does not return.
    base::core::log(String(), base::core::LogSeverity::Info, String("PluginHost: Request reader thread finished"));
}

void RemotePluginHostProxyHandlerThread::waitForShutdown()
{
    // Returns once finish() has signalled; if that takes longer than the shutdown wait, the
    // process exits with status 1.
    waitForShutdownOrExit(mShutdownSemaphore);
}
