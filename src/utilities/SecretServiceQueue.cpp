/*
 * Runs blocking jobs one at a time on a single background thread, in the order they were posted.
 * The thread starts with the first post and sleeps while the queue is empty; one job that hangs
 * holds up those behind it until it is cancelled.
 */
#include "utilities/SecretServiceQueue.h"

#include <gio/gio.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace secretservice {

namespace {
// Holds a plain pointer and no reference: the cancellable must stay alive until run has finished
// with it.
struct Job
{
    std::function<void(GCancellable *)> run;
    GCancellable *cancellable;
};

class Worker
{
public:
    Worker()
    {
        std::thread([this] { loop(); }).detach();
    }

    void post(Job job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

private:
    void loop()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                // The condition is tested under the lock, which covers spurious wake-ups and jobs
                // posted before the wait began.
                m_wake.wait(lock, [this] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // The lock is released by now, so a long job does not block threads that post more.
            job.run(job.cancellable);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
};

Worker &worker()
{
    // Never destroyed: a call stuck in the Secret Service must not hold up the process's exit.
    static Worker *w = new Worker;
    return *w;
}
} // namespace

void post(std::function<void(GCancellable *)> job, GCancellable *cancellable)
{
    worker().post(Job{std::move(job), cancellable});
}

GCancellable *newCancellable()
{
    return g_cancellable_new();
}

bool isCancelled(GCancellable *cancellable)
{
    return g_cancellable_is_cancelled(cancellable);
}

void cancel(GCancellable *cancellable)
{
    g_cancellable_cancel(cancellable);
}

void release(GCancellable *cancellable)
{
    g_object_unref(cancellable);
}

} // namespace secretservice
