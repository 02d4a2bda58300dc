#pragma once

#include <QCoroTask>

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

typedef struct _GCancellable GCancellable;

// The one thread that talks to the Secret Service. libsecret's calls block until the service
// answers, and a service that shows a password prompt nobody answers never does; so they run
// here, one after another in the order they were asked for, and the asking thread only waits
// on its event loop, for a limited time.
namespace secretservice {

// Queues a job; it gets the cancellable to hand to every libsecret call it makes.
void post(std::function<void(GCancellable *)> job, GCancellable *cancellable);
GCancellable *newCancellable();
bool isCancelled(GCancellable *cancellable);
void cancel(GCancellable *cancellable); // from any thread
void release(GCancellable *cancellable);

namespace detail {
template<typename T>
struct Outcome
{
    bool done = false;
    std::optional<T> value;
    std::coroutine_handle<> waiter;

    void resolve(std::optional<T> v)
    {
        if (done)
            return;
        done = true;
        value = std::move(v);
        if (auto h = std::exchange(waiter, {}))
            h.resume();
    }
};

template<typename T>
struct Awaiter
{
    std::shared_ptr<Outcome<T>> outcome;
    bool await_ready() const noexcept { return outcome->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { outcome->waiter = h; }
    std::optional<T> await_resume() { return std::move(outcome->value); }
};
} // namespace detail

// Starts the job at once; co_await the result to get what the job returned, or none when
// timeoutMs passed first (the job is then cancelled, or skipped if it has not begun). The calling
// thread needs a running event loop; it is never blocked. Keep the result in a named variable:
// temporaries inside a co_await expression are not safe with this compiler.
template<typename T>
detail::Awaiter<T> call(std::function<T(GCancellable *)> job, int timeoutMs)
{
    auto outcome = std::make_shared<detail::Outcome<T>>();
    GCancellable *cancellable = newCancellable();
    // Stays on this thread until the job has answered, even when the answer comes too late.
    auto *receiver = new QObject;
    auto *timer = new QTimer(receiver);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, receiver, [outcome, cancellable] {
        cancel(cancellable);
        outcome->resolve(std::nullopt);
    });
    timer->start(timeoutMs);
    post([job = std::move(job), outcome, receiver, timer](GCancellable *c) {
        std::optional<T> result;
        if (!isCancelled(c))
            result = job(c);
        QMetaObject::invokeMethod(receiver, [receiver, timer, outcome, c, result = std::move(result)]() mutable {
            timer->stop();
            release(c);
            receiver->deleteLater();
            outcome->resolve(std::move(result));
        }, Qt::QueuedConnection);
    }, cancellable);
    return detail::Awaiter<T>{outcome};
}

} // namespace secretservice
