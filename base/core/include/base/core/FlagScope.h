#pragma once

#include <utility>

namespace base::core {

// Sets a flag for a scope and gives it back its earlier value on every way out, so
// that a return or an exception in between never leaves it set. The flag belongs to
// the thread that makes the scope.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : mFlag(flag), mPrevious(std::exchange(flag, true)) {}
    ~FlagScope() { mFlag = mPrevious; }
    FlagScope(FlagScope const&) = delete;
    FlagScope& operator=(FlagScope const&) = delete;

private:
    bool& mFlag;
    bool const mPrevious;
};

} // namespace base::core
