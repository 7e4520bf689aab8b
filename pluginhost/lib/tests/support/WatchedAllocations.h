#pragma once

#include <pthread.h>

// Counts the allocations one watched thread makes through operator new. The counting
// operators are in WatchedAllocations.cpp: a binary that wants the count compiles that
// file in (it replaces the global operators for the whole binary).
namespace watched_allocations {

// The thread to watch; 0 watches none.
void watch(pthread_t thread);
// Allocations of watched threads since the last reset.
int count();
void reset();

} // namespace watched_allocations
