#pragma once

#include <cstdint>

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "plugin/host/PluginHostAction.h"
#include "plugin/messages/MessageFields.h"
#include "plugin/messages/PluginHostMessageRegistry.h"

namespace base::core {
class Exception;
class InputStream;
class OutputStream;
class StringBuilder;
} // namespace base::core

class PluginHost;
class PluginHostProxyHandler;
class PluginHostReply;

// The road of a request, the same for every one:
//   reader       RemotePluginHostProxyHandlerThread ("request-reader") reads the batch
//                through PluginHostRequest::readRequest;
//   registry     PluginHostMessageRegistry builds the class of the type id, whose
//                `fields` then read the rest, and answers its flags;
//   host action  PluginHost::handleRequests posts the batch (CompositePluginHostRequest)
//                to the main thread, where perform calls PluginHost::runRequest;
//   request base PluginInstanceRequest::run finds the instance and processes its state
//                changes around runOnPluginInstance;
//   instance     the PluginInstance operation the request calls, overridden by the
//                format adapter (ClapPluginInstance, Vst3PluginInstance,
//                Vst2PluginInstance);
//   reply        queueReply links a PluginHostReply to the request;
//   handler      PluginHostProxyHandler::queueResponse keeps it until the host event
//                ends;
//   sender       RemotePluginHostProxyHandler::sendResponses writes the response batch.
// So a request's own behaviour is in three files: its class, the instance operation
// and the adapter's override.
//
// A request of the engine connection: read from the request batch by the
// "request-reader" thread, run on the main thread. A request holds the connection
// handler it arrived on; every reply to it is queued there. A class's flags are those
// of its registry entry; a class without one (it never crosses the wire) has no
// fields, expects no reply and answers every flag query with false.
class PluginHostRequest : public PluginHostAction {
public:
    using RequestFlag = PluginHostMessageRegistry::RequestType;

    explicit PluginHostRequest(PluginHostProxyHandler* handler = nullptr);
    ~PluginHostRequest() override;

    // The type name, "(", the arguments and ")". The request id is not printed.
    base::core::String asString() const override;
    // Runs the request through the host of its connection handler.
    void perform() override;
    bool runsEvenWhenDeferred() const override { return hasTypeFlag(RequestFlag::RunsEvenWhenDeferred); }

    // The position of the class in the request registry; 0 for classes that never
    // cross the wire (and for every class before registration).
    virtual int32_t getTypeId() const { return 0; }
    virtual char const* getTypeName() const = 0;
    // The flags of the class's registry entry; none for a class without one.
    virtual uint8_t getTypeFlags() const { return 0; }
    // The printed fields.
    virtual void appendArguments(base::core::StringBuilder& builder) const;
    virtual bool isForPluginInstance(int32_t instanceId) const { return false; }
    // Handed by the request reader straight to the main-thread task that waits for
    // it, instead of being queued as an action.
    virtual bool isSynchronousReplyToNotification() const
    {
        return hasTypeFlag(RequestFlag::SynchronousReplyToNotification);
    }
    // Executes the request on the main thread, inside a host event.
    virtual void run(PluginHost& host) = 0;
    // Only such requests carry a request id on the wire.
    virtual bool expectsReply() const { return hasTypeFlag(RequestFlag::ExpectsReply); }
    // The engine-side sender's cues for when to write its pending batch.
    virtual bool sendsImmediately() const { return hasTypeFlag(RequestFlag::SendsImmediately); }
    virtual bool skipsDeferredFlush() const
    {
        return hasTypeFlag(RequestFlag::SkipsDeferredFlush) || sendsImmediately();
    }
    // The class's fields in wire order, after the framing, its base's first: the one
    // list that readFrom, writeTo and appendArguments go through. A class whose form
    // is irregular (counted lists, fields on the wire only under a condition)
    // overrides those three instead.
    virtual void fields(MessageFields& f) {}
    virtual void readFrom(base::core::InputStream& in);
    virtual void writeTo(base::core::OutputStream& out) const;
    // Engine side: decodes the body of a successful reply.
    virtual base::core::SmartPtr<PluginHostReply> readReply(base::core::InputStream& in);
    // Runs before any reply of this request is queued.
    virtual void aboutToReply() {}

    PluginHostProxyHandler* getHandler() const { return mHandler.get(); }
    void setHandler(PluginHostProxyHandler* handler);
    int32_t getRequestId() const { return mRequestId; }
    void setRequestId(int32_t requestId) { mRequestId = requestId; }

    // The common reply path, main thread: aboutToReply, links the reply to this
    // request and queues it on the request's handler.
    void queueReply(base::core::SmartPtr<PluginHostReply> const& reply);
    void replyVoid();
    void replyWithError(base::core::String const& message);
    // The message is the context, ": " and the exception's message.
    void replyWithError(base::core::String const& context, base::core::Exception const& exception);
    // A failure that escaped the request's work: the error reply "Could not run ", the
    // type name, ": " and `message`, when the engine waits for a reply that was not
    // queued yet. Should processing the instance's changes before the reply fail as
    // well, the reply is queued without it.
    void replyWithFailure(base::core::String const& message);

    // Fills the request registry once per process; later calls change nothing. Runs
    // before any thread reads from a connection.
    static void registerAll();
    // Reads one request: type id, the request id when the class expects a reply, then
    // its fields. Throws base::core::IOException for a type id that names no request
    // this host can build; stream failures pass through.
    static base::core::SmartPtr<PluginHostRequest> readRequest(base::core::SmartPtr<PluginHostProxyHandler> const& handler,
                                                               base::core::InputStream& in);

    // What one request batch from the engine may hold. The engine defers most requests
    // until the next one that flushes, so a batch may legitimately carry thousands
    // (indications for every parameter of several instances); 65536 is far above that
    // and keeps what one batch holds, and the references it takes, bounded.
    static constexpr int32_t MAX_BATCH_REQUEST_COUNT = 65536;
    // The longest text a request may carry, in payload bytes (two a unit for the wide
    // form). The longest legitimate texts are file paths (at most 4096 bytes) and
    // names; none of the requests carries state data as text.
    static constexpr uint32_t MAX_STRING_BYTES = 65536;

protected:
    bool hasTypeFlag(uint8_t flag) const { return (getTypeFlags() & flag) != 0; }

private:
    base::core::SmartPtr<PluginHostProxyHandler> mHandler;
    int32_t mRequestId = -1; // set only for requests that expect a reply
    bool mReplied = false;   // main thread
};

// Gives a concrete request class its registry id, its type name, its registry flags
// and the creator the registry calls. The id is 0 until PluginHostRequest::registerAll
// has run; the flags are the entry's from the start.
#define PLUGIN_HOST_REQUEST_TYPE(Class)                                                                        \
public:                                                                                                        \
    inline static int32_t sTypeId = 0;                                                                         \
    int32_t getTypeId() const override { return sTypeId; }                                                     \
    char const* getTypeName() const override { return #Class; }                                                \
    uint8_t getTypeFlags() const override                                                                      \
    {                                                                                                          \
        static uint8_t const flags = PluginHostMessageRegistry::getRequestFlags(#Class);                       \
        return flags;                                                                                          \
    }                                                                                                          \
    static PluginHostRequest* create(PluginHostProxyHandler* handler) { return new Class(handler); }          \
                                                                                                               \
private:
