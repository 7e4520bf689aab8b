// Lock-free queue throughput and pooled-allocation latency, each printed as a
// ratio against a baseline measured in the same run:
//   - BoundedConcurrentQueue, 4 producers and 4 consumers, against a
//     mutex-guarded std::deque of the same capacity doing the same work (goal:
//     at least 3 times as fast);
//   - allocation and release of 8- to 256-byte blocks from 4 threads through a
//     reserved size-class table, against malloc/free of the same sizes: median,
//     99.99th percentile and maximum (goal: tail and maximum below malloc's,
//     median at most 2 times malloc's).
// Each goal is printed with its verdict; exits with 2 when one is missed.
//
//   base_core_threading_bench [values per producer] [allocations per thread] [rounds]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>

#include "base/core/BoundedConcurrentQueue.h"
#include "base/core/SizeClassAllocator.h"

using namespace base::core;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kProducers = 4;
constexpr int kConsumers = 4;
constexpr std::uint32_t kQueueCapacity = 16384;
constexpr int kAllocThreads = 4;

// Bounded like the queue it is measured against, and waiting the same way
// when full: unbounded, its producers never wait and run ahead by hundreds of
// thousands of values, which is not the work the lock-free queue does.
class MutexDeque {
public:
    explicit MutexDeque(std::size_t capacity) : mCapacity(capacity) {}

    void push(std::uintptr_t value)
    {
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(mMutex);
                if (mValues.size() < mCapacity) {
                    mValues.push_back(value);
                    return;
                }
            }
            sched_yield();
        }
    }
    bool tryPop(std::uintptr_t& out)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        if (mValues.empty())
            return false;
        out = mValues.front();
        mValues.pop_front();
        return true;
    }

private:
    std::size_t const mCapacity;
    std::mutex mMutex;
    std::deque<std::uintptr_t> mValues;
};

// Operations (pushes plus pops) per second for the whole run.
template <class Queue>
double queueThroughput(Queue& queue, std::uint64_t perProducer)
{
    std::uint64_t const total = perProducer * kProducers;
    std::atomic<int> producersDone{0};
    std::atomic<std::uint64_t> checksum{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            while (!go.load())
                std::this_thread::yield();
            for (std::uint64_t i = 0; i < perProducer; ++i)
                queue.push(std::uintptr_t(p * perProducer + i + 1));
            producersDone.fetch_add(1);
        });
    }
    for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            std::uint64_t sum = 0;
            int idle = 0;
            for (;;) {
                std::uintptr_t value;
                if (queue.tryPop(value)) {
                    sum += value;
                    idle = 0;
                    continue;
                }
                // Empty: finished once every producer is done and nothing is left.
                if (producersDone.load() == kProducers) {
                    if (!queue.tryPop(value))
                        break;
                    sum += value;
                    continue;
                }
                if (++idle > 64)
                    std::this_thread::yield();
            }
            checksum.fetch_add(sum);
        });
    }
    auto const start = Clock::now();
    go = true;
    for (auto& thread : threads)
        thread.join();
    double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::uint64_t const expected = total * (total + 1) / 2;
    if (checksum.load() != expected) {
        std::fprintf(stderr, "queue lost or duplicated values\n");
        std::exit(1);
    }
    return double(2 * total) / seconds;
}

// Each thread's own on a cache line of its own, so that the harness does not
// make the measured threads share lines.
struct alignas(64) Latencies {
    std::vector<std::uint32_t> allocate; // nanoseconds
    std::vector<std::uint32_t> release;
};

struct Summary {
    double median, tail, maximum;
};

Summary summarise(std::vector<std::uint32_t>& samples)
{
    std::sort(samples.begin(), samples.end());
    auto at = [&](double share) { return double(samples[std::size_t(share * double(samples.size() - 1))]); };
    return {at(0.5), at(0.9999), double(samples.back())};
}

inline std::uint32_t nanosSince(Clock::time_point start)
{
    return std::uint32_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

// Each thread keeps a window of live blocks of sizes 8 to 256 and replaces the
// oldest one per step, timing every allocation and every release.
template <class Allocate, class Release>
Latencies measureAllocation(std::size_t perThread, Allocate allocate, Release release)
{
    constexpr std::size_t kWindow = 64;
    std::vector<Latencies> perThreadResults(kAllocThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kAllocThreads; ++t) {
        threads.emplace_back([&, t] {
            Latencies& mine = perThreadResults[std::size_t(t)];
            mine.allocate.reserve(perThread);
            mine.release.reserve(perThread);
            struct Live {
                void* memory;
                std::size_t size;
            };
            std::vector<Live> window(kWindow, Live{nullptr, 0});
            std::uint32_t random = 12345u + std::uint32_t(t);
            while (!go.load())
                std::this_thread::yield();
            for (std::size_t i = 0; i < perThread + kWindow; ++i) {
                Live& slot = window[i % kWindow];
                if (slot.memory != nullptr) {
                    auto const start = Clock::now();
                    release(slot.memory, slot.size);
                    std::uint32_t const took = nanosSince(start);
                    if (i >= kWindow * 2)
                        mine.release.push_back(took);
                }
                random = random * 1664525u + 1013904223u;
                std::size_t const size = 8 + (random >> 8) % 249; // 8 to 256
                auto const start = Clock::now();
                void* memory = allocate(size);
                std::uint32_t const took = nanosSince(start);
                static_cast<char*>(memory)[0] = char(i);
                if (i >= kWindow)
                    mine.allocate.push_back(took);
                slot = Live{memory, size};
            }
            for (Live& slot : window)
                release(slot.memory, slot.size);
        });
    }
    go = true;
    for (auto& thread : threads)
        thread.join();
    Latencies all;
    for (auto& part : perThreadResults) {
        all.allocate.insert(all.allocate.end(), part.allocate.begin(), part.allocate.end());
        all.release.insert(all.release.end(), part.release.begin(), part.release.end());
    }
    return all;
}

char const* verdict(bool met)
{
    return met ? "met" : "MISSED";
}

// Prints the figures of one operation with their goals; true when all are met.
bool printLatency(char const* what, Summary pool, Summary heap)
{
    double const median = pool.median / heap.median;
    double const tail = pool.tail / heap.tail;
    double const maximum = pool.maximum / heap.maximum;
    std::printf("  %-8s median    pool %7.0f ns  malloc %7.0f ns  ratio %.2f (goal <= 2) %s\n", what, pool.median,
                heap.median, median, verdict(median <= 2));
    std::printf("  %-8s p99.99    pool %7.0f ns  malloc %7.0f ns  ratio %.2f (goal < 1) %s\n", what, pool.tail,
                heap.tail, tail, verdict(tail < 1));
    std::printf("  %-8s maximum   pool %7.0f ns  malloc %7.0f ns  ratio %.2f (goal < 1) %s\n", what, pool.maximum,
                heap.maximum, maximum, verdict(maximum < 1));
    return median <= 2 && tail < 1 && maximum < 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t const perProducer = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    std::size_t const perThread = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
    int const rounds = argc > 3 ? std::atoi(argv[3]) : 3;

    // Best of a few rounds for each, interleaved so that machine load hits both.
    // The goal is measured against a deque bounded like the queue; the
    // unbounded one, whose producers never wait, is printed for reference.
    double lockFree = 0, locked = 0, unbounded = 0;
    for (int round = 0; round < rounds; ++round) {
        BoundedConcurrentQueue queue("bench", kQueueCapacity);
        lockFree = std::max(lockFree, queueThroughput(queue, perProducer));
        MutexDeque deque(queue.getCapacity());
        locked = std::max(locked, queueThroughput(deque, perProducer));
        MutexDeque unboundedDeque(std::numeric_limits<std::size_t>::max());
        unbounded = std::max(unbounded, queueThroughput(unboundedDeque, perProducer));
    }
    std::printf("BoundedConcurrentQueue, %d producers and %d consumers, capacity %u\n", kProducers, kConsumers,
                kQueueCapacity);
    bool const queueMet = lockFree / locked >= 3;
    std::printf("  lock-free queue %8.2f Mops/s  mutex deque %8.2f Mops/s  ratio %.2f (goal >= 3) %s\n", lockFree / 1e6,
                locked / 1e6, lockFree / locked, verdict(queueMet));
    std::printf("  for reference: unbounded mutex deque %8.2f Mops/s  ratio %.2f\n", unbounded / 1e6,
                lockFree / unbounded);

    SizeClassAllocator table("bench pools");
    for (std::uint32_t size = 8; size <= 256; size *= 2)
        table.reserve(size, 4096);
    Latencies pool, heap;
    for (int round = 0; round < rounds; ++round) {
        Latencies p = measureAllocation(perThread, [&](std::size_t size) { return table.allocate(size); },
                                        [&](void* memory, std::size_t size) { table.release(memory, size); });
        Latencies h = measureAllocation(perThread, [](std::size_t size) { return std::malloc(size); },
                                        [](void* memory, std::size_t) { std::free(memory); });
        pool.allocate.insert(pool.allocate.end(), p.allocate.begin(), p.allocate.end());
        pool.release.insert(pool.release.end(), p.release.begin(), p.release.end());
        heap.allocate.insert(heap.allocate.end(), h.allocate.begin(), h.allocate.end());
        heap.release.insert(heap.release.end(), h.release.begin(), h.release.end());
    }
    std::printf("Pooled allocation of 8 to 256 bytes, %d threads, %zu samples each\n", kAllocThreads,
                pool.allocate.size());
    bool const allocateMet = printLatency("allocate", summarise(pool.allocate), summarise(heap.allocate));
    bool const releaseMet = printLatency("release", summarise(pool.release), summarise(heap.release));
    if (queueMet && allocateMet && releaseMet) {
        std::printf("verdict: every goal met\n");
        return 0;
    }
    std::string missed;
    for (auto [met, what] : {std::pair{queueMet, "queue throughput"}, std::pair{allocateMet, "allocate latency"},
                             std::pair{releaseMet, "release latency"}}) {
        if (!met) {
            missed += (missed.empty() ? "" : ", ") + std::string(what);
        }
    }
    std::printf("verdict: missed: %s\n", missed.c_str());
    return 2;
}
