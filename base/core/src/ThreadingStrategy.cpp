/*
 * A new strategy starts with a freshly allocated DefaultStrategyImpl held in mImpl.
 */
#include "base/core/ThreadingStrategy.h"

namespace base::core {

ThreadingStrategy::ThreadingStrategy() : mImpl(std::make_unique<DefaultStrategyImpl>()) {}

ThreadingStrategy::~ThreadingStrategy() = default;

} // namespace base::core
