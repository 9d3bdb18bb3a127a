/*
 * The polling thread waits on Wake_ for Interval_, or until Watch asks for a first check. It then
 * reads the drive with the lock released and posts each change to the owner's thread as a queued
 * Report. Generation_ ties every result to one Watch call, so Run or Report drops a result that
 * belongs to an earlier handle.
 */
#include "cd/MediaWatcher.h"

#include <QMetaObject>

TMediaWatcher::TMediaWatcher(QObject* parent, std::chrono::milliseconds interval)
    : QObject(parent), Interval_(interval) {
    // Thread_ is the last field, so every field Run reads is initialised before the thread starts.
    Thread_ = std::thread([this] { Run(); });
}

TMediaWatcher::~TMediaWatcher() {
    {
        std::lock_guard lock(Lock_);
        Stopping_ = true;
    }
    Wake_.notify_all();
    // The poller never waits for this thread, so joining here cannot deadlock.
    Thread_.join();
}

void TMediaWatcher::Watch(HCDROM handle) {
    {
        std::lock_guard lock(Lock_);
        Handle_ = handle;
        ++Generation_;
        FirstCheck_ = handle != 0;
        Present_ = false;
        Token_ = 0;
        Reported_ = false;
    }
    Wake_.notify_all();
}

HCDROM TMediaWatcher::Handle() const {
    std::lock_guard lock(Lock_);
    return Handle_;
}

bool TMediaWatcher::DiscPresent() const {
    std::unique_lock lock(Lock_);
    // Blocks until Run has taken the first check, so the answer belongs to the handle just given.
    Wake_.wait(lock, [this] { return !FirstCheck_ || Stopping_; });
    return Reported_;
}

void TMediaWatcher::Run() {
    std::unique_lock lock(Lock_);
    for (;;) {
        Wake_.wait_for(lock, Interval_, [this] { return Stopping_ || FirstCheck_; });
        if (Stopping_)
            return;
        const HCDROM handle = Handle_;
        const uint64_t generation = Generation_;
        if (handle == 0)
            continue;
        // A slow drive check would otherwise hold up Watch, Handle and DiscPresent on other
        // threads.
        lock.unlock();
        uint64_t token = 0;
        const bool present = IsDiscPresent(handle, &token);
        lock.lock();
        if (generation != Generation_)
            continue; // watching another handle meanwhile
        if (FirstCheck_) {
            // The state Watch asked for: known, not news.
            FirstCheck_ = false;
            Present_ = Reported_ = present;
            Token_ = token;
            Wake_.notify_all();
            continue;
        }
        // The same presence with a different token means a replaced image, which Report turns into
        // DiscRemoved followed by DiscArrived.
        const bool replaced = present && Present_ && token != Token_;
        if (present == Present_ && !replaced)
            continue;
        const bool wasPresent = Present_;
        Present_ = present;
        Token_ = token;
        QMetaObject::invokeMethod(
            this,
            [this, generation, wasPresent, present, replaced] {
                Report(generation, wasPresent, present, replaced);
            },
            Qt::QueuedConnection);
    }
}

void TMediaWatcher::Report(uint64_t generation, bool wasPresent, bool present, bool replaced) {
    {
        std::lock_guard lock(Lock_);
        if (generation != Generation_)
            return;
        Reported_ = present;
    }
    if (wasPresent && (!present || replaced))
        emit DiscRemoved();
    if (present)
        emit DiscArrived();
}
