#pragma once

#include <utility>

// Sets a flag for a scope and gives it back its earlier value on every way out, so
// that a return or an exception in between never leaves it set.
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
