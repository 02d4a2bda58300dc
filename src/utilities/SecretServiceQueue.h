#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>

#include <coroutine>
#include <functional>
#include <initializer_list>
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

// One kind of item: a schema name and the text attributes that identify an item. Jobs may run
// while the process exits: make each one once and never destroy it.
class Schema
{
public:
    // Whether a search also matches the schema's name (an attribute the Secret Service adds), or
    // only the attributes given.
    enum class Name { matched, notMatched };
    Schema(const char *name, Name match, std::initializer_list<const char *> attributes);
    ~Schema();
    Schema(const Schema &) = delete;
    Schema &operator=(const Schema &) = delete;

    struct Native;
    const Native &native() const { return *m_native; }

private:
    std::unique_ptr<Native> m_native;
};

// Attribute name and value pairs that select items.
using Attributes = QList<QPair<QByteArray, QByteArray>>;

struct Stored
{
    bool ok = false;
    int code = 0; // the error's code when not ok
};

// The item calls, for jobs on the Secret Service thread (they block); each takes the job's
// cancellable.
// The value of the item, none when there is none or the call failed.
std::optional<QByteArray> lookup(const Schema &schema, const Attributes &attributes, GCancellable *cancellable);
// Adds the item, or replaces the value of the one with these attributes.
Stored store(const Schema &schema, const Attributes &attributes, const QByteArray &label, const QByteArray &value,
             const char *contentType, GCancellable *cancellable);
// None when no item is left (nothing to delete included); otherwise the error's text.
std::optional<QString> clear(const Schema &schema, const Attributes &attributes, GCancellable *cancellable);
// The attributes of every matching item, locked ones included; none when the call failed.
std::optional<QList<QHash<QByteArray, QByteArray>>> search(const Schema &schema, const Attributes &attributes,
                                                           GCancellable *cancellable);

// "no answer from the Secret Service within <ms> ms"
QString noAnswer(int timeoutMs);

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
// timeoutMs passed first (the job is then cancelled, or skipped if it has not begun). With late
// given, a job that outlasts timeoutMs runs on instead, and what it returns goes to late, on the
// calling thread, when it comes. The calling thread needs a running event loop; it is never
// blocked. Keep the result in a named variable: temporaries inside a co_await expression are not
// safe with this compiler.
template<typename T>
detail::Awaiter<T> call(std::function<T(GCancellable *)> job, int timeoutMs, std::function<void(T)> late = {})
{
    auto outcome = std::make_shared<detail::Outcome<T>>();
    GCancellable *cancellable = newCancellable();
    // Stays on this thread until the job has answered, even when the answer comes too late.
    auto *receiver = new QObject;
    auto *timer = new QTimer(receiver);
    timer->setSingleShot(true);
    const bool waitsLate = bool(late);
    QObject::connect(timer, &QTimer::timeout, receiver, [outcome, cancellable, waitsLate] {
        if (!waitsLate)
            cancel(cancellable);
        outcome->resolve(std::nullopt);
    });
    timer->start(timeoutMs);
    post([job = std::move(job), outcome, receiver, timer, late = std::move(late)](GCancellable *c) mutable {
        std::optional<T> result;
        if (!isCancelled(c))
            result = job(c);
        QMetaObject::invokeMethod(receiver, [receiver, timer, outcome, c, late = std::move(late), result = std::move(result)]() mutable {
            timer->stop();
            release(c);
            receiver->deleteLater();
            if (outcome->done && late && result)
                late(std::move(*result));
            else
                outcome->resolve(std::move(result));
        }, Qt::QueuedConnection);
    }, cancellable);
    return detail::Awaiter<T>{outcome};
}

} // namespace secretservice
