#pragma once

// The media watcher: polls the open drive (about once a second) on a thread of its own and
// reports a disc arriving or being removed as signals on the watcher's own thread. Every check
// of the drive runs on the polling thread, so a check that waits behind a slow read of the
// drive never holds up the owner's (the interface) thread. For an image
// drive the disc comes and goes with its file or the tray commands; an image file replaced by
// another reads as a removal followed by an arrival.

#include "cd/akrip32.h"

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class TMediaWatcher : public QObject {
    Q_OBJECT
public:
    explicit TMediaWatcher(QObject* parent = nullptr,
                           std::chrono::milliseconds interval = std::chrono::seconds(1));
    ~TMediaWatcher() override;

    // Watches this handle from now on (0 watches nothing); returns at once. Its state at the
    // first check (made at once on the polling thread) is taken as known: only later changes
    // are reported.
    void Watch(HCDROM handle);
    HCDROM Handle() const;
    // The state last seen (as of the last report, or the first check after Watch, which this
    // waits for).
    bool DiscPresent() const;

signals:
    void DiscArrived();
    void DiscRemoved();

private:
    void Run();
    void Report(uint64_t generation, bool wasPresent, bool present, bool replaced);

    const std::chrono::milliseconds Interval_;
    mutable std::mutex Lock_;
    mutable std::condition_variable Wake_;
    bool FirstCheck_ = false; // Watch has given a handle whose state is not yet taken
    bool Stopping_ = false;
    HCDROM Handle_ = 0;
    uint64_t Generation_ = 0; // counts Watch calls, so a report for an older handle is dropped
    bool Present_ = false;    // as seen by the poller
    uint64_t Token_ = 0;
    bool Reported_ = false; // as reported on the owner's thread
    std::thread Thread_;
};
