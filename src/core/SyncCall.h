#pragma once

#include <atomic>
#include <functional>

class QEvent;
class QObject;

// A "sent" message: runs fn on the thread of context and waits until it has run. Called on
// that thread itself it is a direct call. The wait also ends, without running fn, when
// *abandon becomes true (the caller's owner is being stopped) or when context is destroyed
// before fn ran, so teardown on the interface thread never deadlocks with a worker that waits
// for it. Returns true when fn ran.
bool InvokeAndWait(QObject* context, std::function<void()> fn,
                   const std::atomic<bool>* abandon = nullptr);

// Sends event to receiver through InvokeAndWait; the event is always freed.
bool SendEventAndWait(QObject* receiver, QEvent* event, const std::atomic<bool>* abandon = nullptr);
