#pragma once

#include "base/core/RefCountable.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"

namespace base::core {

// Base of every failure of the library and the host. Thrown by value, caught by
// reference; not derived from std::exception, so a handler that should see every
// library failure catches base::core::Exception. A thrown exception has count 0;
// `clone` makes a heap copy that is owned through SmartPtr.
class Exception : public RefCountable {
public:
    // A cause is kept as a heap copy (cause->clone()), so it outlives its handler.
    explicit Exception(String const& message = String(), Exception const* cause = nullptr);
    Exception(Exception const& other) = default;
    Exception& operator=(Exception const& other) = default;
    ~Exception() override;

    // A new exception of the same dynamic class on the heap, count 0, sharing the
    // message and the cause.
    virtual Exception* clone() const = 0;
    virtual String const& getMessage() const { return mMessage; }

    Exception const* getCause() const noexcept { return mCause.get(); }

private:
    String mMessage;
    SmartPtr<Exception> mCause;
};

} // namespace base::core
