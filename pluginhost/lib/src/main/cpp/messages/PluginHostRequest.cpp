/*
 * Reads requests from the stream by type id, runs them on a host and queues their replies.
 * Arguments are read, written and printed through the same fields() list, which keeps the three in
 * one order. Replies go through queueReply(), apart from the last resort in replyWithFailure(),
 * and mReplied records that an answer was made.
 */
#include "plugin/messages/PluginHostRequest.h"

#include <exception>

#include "base/core/Exception.h"
#include "base/core/IOException.h"
#include "base/core/InputStream.h"
#include "base/core/StringBuilder.h"
#include "plugin/connection/PluginHostProxyHandler.h"
#include "plugin/host/PluginHost.h"
#include "plugin/messages/PluginHostErrorReply.h"
#include "plugin/messages/PluginHostMessageRegistry.h"
#include "plugin/messages/PluginHostVoidReply.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

PluginHostRequest::PluginHostRequest(PluginHostProxyHandler* handler) : mHandler(handler) {}

PluginHostRequest::~PluginHostRequest() = default;

void PluginHostRequest::registerAll()
{
    PluginHostMessageRegistry::registerRequests();
}

SmartPtr<PluginHostRequest> PluginHostRequest::readRequest(SmartPtr<PluginHostProxyHandler> const& handler,
                                                           base::core::InputStream& in)
{
    // The order on the wire is type id, then a request id if the request expects a reply, then the
    // fields.
    int32_t const typeId = in.readInt32();
    PluginHostMessageRegistry::RequestType const* type = PluginHostMessageRegistry::getRequestType(typeId);
    if (type == nullptr) {
        throw base::core::IOException(String(StringBuilder("Unknown request type ").append(typeId)));
    }
    SmartPtr<PluginHostRequest> request(type->creator(handler.get()));
    // The fields are still unread at this point, so expectsReply() must not depend on their
    // values.
    if (request->expectsReply()) {
        request->setRequestId(in.readInt32());
    }
    request->readFrom(in);
    return request;
}

void PluginHostRequest::setHandler(PluginHostProxyHandler* handler)
{
    mHandler = handler;
}

String PluginHostRequest::asString() const
{
    StringBuilder builder(getTypeName());
    builder.append("(");
    appendArguments(builder);
    builder.append(")");
    return String(builder);
}

void PluginHostRequest::appendArguments(StringBuilder& builder) const
{
    MessageFieldPrinter printer(builder);
    // The printer and the writer only read the fields.
    const_cast<PluginHostRequest*>(this)->fields(printer);
}

void PluginHostRequest::readFrom(base::core::InputStream& in)
{
    MessageFieldReader reader(in);
    fields(reader);
}

// Writes the fields only; the type id and request id that readRequest() consumes first are not
// written here.
void PluginHostRequest::writeTo(base::core::OutputStream& out) const
{
    MessageFieldWriter writer(out);
    const_cast<PluginHostRequest*>(this)->fields(writer);
}

void PluginHostRequest::perform()
{
    // A request without a connection runs on the current host (tests, in-process use).
    PluginHost* host = mHandler ? mHandler->getPluginHost() : PluginHost::getInstance();
    host->runRequest(*this);
}

// Default for requests answered without a value: the stream is left untouched.
SmartPtr<PluginHostReply> PluginHostRequest::readReply(base::core::InputStream&)
{
    return SmartPtr<PluginHostReply>(new PluginHostVoidReply());
}

void PluginHostRequest::queueReply(SmartPtr<PluginHostReply> const& reply)
{
    // Runs before mReplied is set. If it throws, the request still counts as unanswered and
    // replyWithFailure() can answer it.
    aboutToReply();
    mReplied = true;
    reply->setRequest(this);
    // A request made in process without a connection has nobody to answer.
    if (mHandler) {
        // Building a second smart pointer from the raw pointer relies on the reference count being
        // kept in the object itself.
        mHandler->queueResponse(SmartPtr<PluginHostResponse>(reply.get()));
    }
}

void PluginHostRequest::replyVoid()
{
    queueReply(SmartPtr<PluginHostReply>(new PluginHostVoidReply()));
}

void PluginHostRequest::replyWithError(String const& message)
{
    queueReply(SmartPtr<PluginHostReply>(new PluginHostErrorReply(message)));
}

// A context of "Load" and an exception message of "no file" give "Load: no file".
void PluginHostRequest::replyWithError(String const& context, base::core::Exception const& exception)
{
    replyWithError(String(StringBuilder(context).append(": ").append(exception.getMessage())));
}

void PluginHostRequest::replyWithFailure(String const& message)
{
    // Keeps a failure from adding a second answer, or from answering a request that expects none.
    if (!expectsReply() || mReplied) {
        return;
    }
    SmartPtr<PluginHostReply> const reply(new PluginHostErrorReply(
        String(StringBuilder("Could not run ").append(getTypeName()).append(": ").append(message))));
    // If aboutToReply() throws inside queueReply(), nothing has been queued yet, so the same reply
    // can still be sent below. Exceptions of other types than these two leave the method.
    try {
        queueReply(reply);
        return;
    } catch (base::core::Exception const&) {
    } catch (std::exception const&) {
    }
    // The plug-in failed again while its changes were processed before the reply; the
    // engine still gets its answer.
    mReplied = true;
    // Repeats the rest of queueReply() by hand, so that aboutToReply() does not run and fail a
    // second time.
    reply->setRequest(this);
    if (mHandler) {
        mHandler->queueResponse(SmartPtr<PluginHostResponse>(reply.get()));
    }
}
