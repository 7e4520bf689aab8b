#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"
#include "plugin/messages/MessageFields.h"

namespace base::core {
class InputStream;
class OutputStream;
class StringBuilder;
} // namespace base::core

// What the host sends to the engine: a reply to a request or a notification of its
// own. Responses are queued on a connection handler on the main thread and leave in
// batches; once built they do not change.
class PluginHostResponse : public base::core::Object {
public:
    // The type name, "(", the arguments, ")" and the suffix.
    base::core::String asString() const override;

    virtual bool isNotification() const = 0;
    virtual char const* getTypeName() const = 0;
    // The printed fields.
    virtual void appendArguments(base::core::StringBuilder& builder) const;
    virtual void appendSuffix(base::core::StringBuilder& builder) const {}
    // The body, after the batch framing.
    virtual void writeTo(base::core::OutputStream& out) const = 0;
    // True makes the handler write its whole queue as soon as this one is queued.
    virtual bool isSynchronous() const { return false; }
    // The class's fields in wire order, its base's first: the one list that the body
    // and the printed form go through. A class whose form is irregular (counted
    // lists, parts present under a condition) writes and prints those by hand.
    virtual void fields(MessageFields& f) {}

protected:
    // The reading constructor of the concrete class calls this once its bases are
    // built (they read nothing of the list): it reads every field, the bases' included.
    void readFields(base::core::InputStream& in);
    void writeFields(base::core::OutputStream& out) const;
};
