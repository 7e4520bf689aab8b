/*
 * Reads the plug-in host's answers from a pipe on a thread of its own and hands them to the proxy
 * in batches. run() waits for a batch count, holds a reference to the proxy while that batch is
 * handled, and lets readBatch() turn the bytes into notifications and replies, each reply matched
 * to its request by an id. The loop ends once the host is marked gone or the proxy has been
 * released. A read failure while the host is not marked gone is reported to the proxy as the
 * host's death.
 */
#include "plugin/client/RemotePluginHostResponseThread.h"

#include "base/core/Exception.h"
#include "base/core/IOException.h"
#include "base/core/StringBuilder.h"
#include "plugin/client/RemotePluginHostProxy.h"
#include "plugin/messages/PluginHostErrorReply.h"
#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostReply.h"
#include "plugin/messages/PluginHostRequest.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

RemotePluginHostResponseThread::RemotePluginHostResponseThread(RemotePluginHostProxy* proxy,
                                                               SmartPtr<base::core::InputStream> input)
    : base::core::Thread(String("Plugin respones"), kDefaultPriority), mProxy(proxy), mInput(std::move(input))
{
}

RemotePluginHostResponseThread::~RemotePluginHostResponseThread()
{
    // Dropping the last proxy reference inside run() can bring this destructor onto the thread
    // itself. The flag lies on run()'s stack, so it outlives the object and can still be read
    // there.
    if (mDestroyed != nullptr && isThisThreadActive()) {
        *mDestroyed = true;
    }
}

void RemotePluginHostResponseThread::run()
{
    bool destroyed = false;
    mDestroyed = &destroyed;
    for (;;) {
        if (mProxy->mHostGone.load() != 0) {
            break;
        }
        int32_t count = 0;
        String failure;
        try {
            // Waits with a plain pointer only: the proxy may be released meanwhile, and
            // its release ends this wait by closing the pipe.
            count = mInput->readInt32();
        } catch (base::core::Exception const& e) {
            failure = e.getMessage();
        }
        // The wait may have lasted past the proxy's release, so mProxy is used again only with a
        // reference held. The failure is looked at after this, so a read broken by the release
        // ends the loop without a report.
        SmartPtr<PluginHostProxy> retained = mProxy->retainUnlessReleased();
        if (!retained) {
            break;
        }
        RemotePluginHostProxy& proxy = *mProxy;
        if (failure.isEmpty()) {
            try {
                readBatch(proxy, count);
            } catch (base::core::Exception const& e) {
                failure = e.getMessage();
            }
        }
        // A pipe that closes during a shutdown is no failure.
        if (!failure.isEmpty() && proxy.mHostGone.load() == 0) {
            proxy.pluginHostDied(String(StringBuilder("Could not read repsonses: ").append(failure)), true);
        }
        // Read while the reference is still held: after the next line the proxy may no longer
        // exist.
        bool const gone = proxy.mHostGone.load() != 0;
        retained = nullptr; // may release the proxy, and this object with it
        // Must come before any member is touched, as even resetting mDestroyed would write into a
        // deleted object.
        if (destroyed) {
            return;
        }
        if (gone) {
            break;
        }
    }
    mDestroyed = nullptr;
}

void RemotePluginHostResponseThread::readBatch(RemotePluginHostProxy& proxy, int32_t count)
{
    std::vector<SmartPtr<PluginHostResponse>> responses;
    for (int32_t i = 0; i < count; ++i) {
        // Marker 0 announces a notification; another value is the id of the request being
        // answered, followed by a success flag. With a count of 2 and markers 0 and 7, the batch
        // holds one notification and the answer to request 7.
        int32_t const marker = mInput->readInt32();
        if (marker == 0) {
            SmartPtr<PluginHostNotification> notification = PluginHostNotification::readNotification(*mInput);
            if (proxy.mHostGone.load() == 0) {
                responses.push_back(SmartPtr<PluginHostResponse>(notification.get()));
            }
            continue;
        }
        RemotePluginHostProxy::AwaitedRequest awaited;
        // Taking an unknown id throws out of the whole batch: the responses collected so far are
        // not processed, and run() reports the failure.
        if (!proxy.takeRequestById(marker, awaited)) {
            throw base::core::IOException(String(StringBuilder("Invalid async request id ").append(marker)));
        }
        // The host connects a new remote audio thread before it answers the request
        // that started it, also when the answer is an error.
        int32_t const audioThread = proxy.takeAudioThreadToConnect(marker);
        if (audioThread >= 0) {
            proxy.connectAudioThread(audioThread);
        }
        if (mInput->readBool()) {
            SmartPtr<PluginHostReply> reply = awaited.request->readReply(*mInput);
            reply->setRequest(awaited.request.get());
            responses.push_back(SmartPtr<PluginHostResponse>(reply.get()));
        } else {
            // The text is read even if nobody wants the error, because the next marker follows it
            // in the stream.
            String const message = mInput->readBinaryString();
            if (awaited.replyHandler && proxy.mHostGone.load() == 0) {
                SmartPtr<PluginHostReply> reply(new PluginHostErrorReply(message));
                reply->setRequest(awaited.request.get());
                responses.push_back(SmartPtr<PluginHostResponse>(reply.get()));
            }
        }
    }
    if (!responses.empty()) {
        proxy.processResponses(responses);
    }
}
