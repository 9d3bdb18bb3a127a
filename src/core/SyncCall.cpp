/*
 * Runs a function on the thread owning a QObject and blocks the caller until it has run, been
 * dropped or been abandoned. The waiter and the queued lambda share a TCallState. A TCallGuard
 * held only by the lambda marks that state finished when Qt destroys the lambda without running
 * it.
 */
#include "core/SyncCall.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

struct TCallState {
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Started = false;
    bool Finished = false;
    bool Abandoned = false; // the waiter gave up before the call started
};

// Lives in the queued call; if Qt drops the call (its context died), the waiter is released.
struct TCallGuard {
    explicit TCallGuard(std::shared_ptr<TCallState> state) : State(std::move(state)) {}
    TCallGuard(const TCallGuard&) = delete;
    TCallGuard& operator=(const TCallGuard&) = delete;
    std::shared_ptr<TCallState> State;
    ~TCallGuard() {
        std::lock_guard lock(State->Mutex);
        // Started set means the lambda ran and sets Finished itself; otherwise the call is being
        // destroyed unrun and the waiter must be woken.
        if (!State->Started) {
            State->Finished = true;
            State->Changed.notify_all();
        }
    }
};

} // namespace

bool InvokeAndWait(QObject* context, std::function<void()> fn, const std::atomic<bool>* abandon) {
    if (!context)
        return false;
    if (context->thread() == QThread::currentThread()) {
        fn();
        return true;
    }

    auto state = std::make_shared<TCallState>();
    auto guard = std::make_shared<TCallGuard>(state);
    auto call = std::make_shared<std::function<void()>>(std::move(fn));
    QMetaObject::invokeMethod(
        context,
        [guard, call] {
            TCallState& s = *guard->State;
            {
                std::lock_guard lock(s.Mutex);
                if (s.Abandoned)
                    return;
                s.Started = true;
            }
            (*call)();
            std::lock_guard lock(s.Mutex);
            s.Finished = true;
            s.Changed.notify_all();
        },
        Qt::QueuedConnection);
    // From here the lambda's copy is the only owner, so destroying the queued call runs
    // ~TCallGuard.
    guard.reset(); // the queued call holds the only guard now

    std::unique_lock lock(state->Mutex);
    while (!state->Finished) {
        // Abandon is honoured only before fn starts; once it runs, the waiter stays until it ends.
        if (abandon && abandon->load() && !state->Started) {
            state->Abandoned = true;
            return false;
        }
        // A timed wait, because setting *abandon notifies nothing.
        state->Changed.wait_for(lock, std::chrono::milliseconds(10));
    }
    // Finished without Started means the call was dropped, giving false.
    return state->Started;
}

bool SendEventAndWait(QObject* receiver, QEvent* event, const std::atomic<bool>* abandon) {
    // Taken into ownership before the null check, so the event is freed on every path.
    std::shared_ptr<QEvent> owned(event);
    if (!receiver)
        return false;
    return InvokeAndWait(
        receiver, [receiver, owned] { QCoreApplication::sendEvent(receiver, owned.get()); },
        abandon);
}
