/*
 * Checks that a job spread over a thread pool runs each task index exactly once, with as many
 * workers as the smaller of task count and pool size. A Tasks object is the job's context: its
 * callback counts the run of an index and notes the thread, and the tests read both once runOn has
 * returned. The last test reuses a few jobs for many runs while earlier workers may still be
 * leaving.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/core/SmartPtr.h"
#include "base/core/ThreadPool.h"
#include "clap/ClapParallelJob.h"

namespace {

// Counts the runs of every task index and the threads they ran on.
struct Tasks {
    // Workers count in parallel, hence atomics; they cannot be moved, so the vector gets its final
    // size in the constructor.
    std::vector<std::atomic<int>> runs;
    std::mutex mutex;
    std::set<std::thread::id> threads;

    explicit Tasks(size_t count) : runs(count) {}

    static void exec(void* context, uint32_t index)
    {
        auto* tasks = static_cast<Tasks*>(context);
        tasks->runs[index].fetch_add(1);
        std::lock_guard<std::mutex> lock(tasks->mutex);
        tasks->threads.insert(std::this_thread::get_id());
    }

    bool eachRanOnce() const
    {
        for (std::atomic<int> const& count : runs) {
            if (count.load() != 1) {
                return false;
            }
        }
        return true;
    }
};

} // namespace

TEST(ClapParallelJobTest, eightTasksOnFourThreadsUseFourWorkersAndRunEachIndexOnce)
{
    base::core::ThreadPool pool("TestPool", 4, base::core::Thread::kDefaultPriority);
    base::core::Semaphore done(0);
    Tasks tasks(8);
    base::core::SmartPtr<ClapParallelJob> job(new ClapParallelJob(Tasks::exec, &tasks, done));
    // The counts are read right after this call, so it must return only when all eight tasks have
    // run.
    job->runOn(pool, 8);
    EXPECT_TRUE(tasks.eachRanOnce());
    EXPECT_EQ(job->getWorkerCount(), 4u) << "the requesting thread and three pool threads";
    // Fewer threads are allowed: a worker that starts late may find no index left.
    EXPECT_LE(tasks.threads.size(), 4u);
}

TEST(ClapParallelJobTest, workerCountsFollowTheTasksAndThePool)
{
    struct Case {
        int32_t poolThreads;
        uint32_t tasks;
        uint32_t workers;
    };
    Case const cases[] = {{4, 1, 1}, {4, 2, 2}, {1, 5, 1}, {2, 300, 2}, {4, 0, 0}};
    for (Case const& c : cases) {
        base::core::ThreadPool pool("TestPool", static_cast<uint32_t>(c.poolThreads), base::core::Thread::kDefaultPriority);
        base::core::Semaphore done(0);
        Tasks tasks(c.tasks);
        base::core::SmartPtr<ClapParallelJob> job(new ClapParallelJob(Tasks::exec, &tasks, done));
        job->runOn(pool, c.tasks);
        EXPECT_TRUE(tasks.eachRanOnce()) << c.tasks;
        EXPECT_EQ(job->getWorkerCount(), c.workers) << c.poolThreads << " " << c.tasks;
        // A single worker is the calling thread itself, and no pool thread may take part.
        if (c.workers == 1) {
            EXPECT_EQ(tasks.threads, std::set<std::thread::id>{std::this_thread::get_id()}) << "inline";
        }
    }
}

TEST(ClapParallelJobTest, aReusedJobNeverMixesRunsAndDestructionWaitsForLateWorkers)
{
    base::core::ThreadPool pool("TestPool", 8, base::core::Thread::kDefaultPriority);
    base::core::Semaphore done(0);
    std::vector<std::unique_ptr<Tasks>> runs;
    // Sixteen jobs shared round-robin, as one instance's jobs are within a block.
    std::vector<base::core::SmartPtr<ClapParallelJob>> jobs;
    std::unique_ptr<Tasks> current;
    struct Forward {
        static void exec(void* context, uint32_t index) { Tasks::exec(*static_cast<Tasks**>(context), index); }
    };
    // A job's context is fixed when it is built, so all jobs point to this variable, which is
    // switched before each run.
    Tasks* target = nullptr;
    for (int i = 0; i < 16; ++i) {
        jobs.emplace_back(new ClapParallelJob(Forward::exec, &target, done));
    }
    for (int run = 0; run < 500; ++run) {
        // Between 1 and 37 tasks: run 16 is the first to reuse a job, job 0, now with 17 tasks.
        runs.push_back(std::make_unique<Tasks>(1 + run % 37));
        target = runs.back().get();
        jobs[static_cast<size_t>(run) % jobs.size()]->runOn(pool, static_cast<uint32_t>(runs.back()->runs.size()));
        ASSERT_TRUE(runs.back()->eachRanOnce()) << run;
    }
    for (auto& job : jobs) {
        // runOn waits for the tasks, not for each worker to have left the job.
        job->waitUntilIdle();
        EXPECT_TRUE(job->isIdle());
    }
    for (auto const& tasks : runs) {
        EXPECT_TRUE(tasks->eachRanOnce()) << "no late worker ran a task of an earlier run again";
    }
}
