/*
 * Checks InvokeAndWait, SendEventAndWait and PostProcessInfo, which hand work or TProcessInfo
 * events from a worker std::thread to the thread that owns a QObject. In each test the test thread
 * plays the interface thread. A wait ends when the call has run, when it is abandoned through a
 * flag, or when its context object is destroyed. TReceiver records each process-info event it
 * handles, so tests can check count, order and contents.
 */
#include "core/SyncCall.h"
#include "core/ProcessInfo.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QObject>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Keeps the Info of every WM_PROCESSINFO event in arrival order and passes any other event on to
// QObject.
class TReceiver : public QObject {
public:
    std::vector<TProcessInfo> Seen;
    bool event(QEvent* e) override {
        if (e->type() == WM_PROCESSINFO) {
            Seen.push_back(static_cast<TProcessInfoEvent*>(e)->Info);
            return true;
        }
        return QObject::event(e);
    }
};

TEST(SyncCall, OnTheOwnThreadItIsADirectCall) {
    QObject context;
    bool ran = false;
    // Called from the context's own thread, the function runs at once and returns true.
    EXPECT_TRUE(InvokeAndWait(&context, [&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(SyncCall, WorkerWaitsUntilTheInterfaceThreadHasRunTheCall) {
    QObject context;
    std::atomic<int> step{0};
    std::atomic<bool> result{false};
    std::thread worker([&] {
        result = InvokeAndWait(&context, [&] { step = 1; });
        // The call has run by the time the worker goes on.
        if (step == 1)
            step = 2;
    });
    // step reaches 2 only if the call had set it to 1 before InvokeAndWait returned on the worker.
    EXPECT_TRUE(WaitUntil([&] { return step == 2; }));
    worker.join();
    EXPECT_TRUE(result);
}

TEST(SyncCall, AbandonEndsTheWaitWithoutRunningTheCall) {
    QObject context;
    std::atomic<bool> abandon{false};
    std::atomic<bool> ran{false};
    std::atomic<bool> returned{false};
    bool result = true;
    // The interface thread does not process events here: the worker would wait forever.
    std::thread worker([&] {
        result = InvokeAndWait(
            &context, [&] { ran = true; }, &abandon);
        returned = true;
    });
    // Gives the worker time to queue the call and start waiting; with no event processing it must
    // still be blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned);
    abandon = true;
    worker.join();
    // An abandoned wait reports false.
    EXPECT_FALSE(result);
    QCoreApplication::processEvents(); // the queued call must not run after it was abandoned
    EXPECT_FALSE(ran);
}

TEST(SyncCall, DestroyedContextReleasesTheWaiter) {
    auto context = std::make_unique<QObject>();
    std::atomic<bool> returned{false};
    std::thread worker([&, ctx = context.get()] {
        // The result is not checked, since the test only needs the worker to return once the
        // context is gone.
        InvokeAndWait(ctx, [] {});
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    context.reset(); // Qt drops the queued call with its context
    worker.join();
    EXPECT_TRUE(returned);
}

TEST(SyncCall, SentEventsAreHandledBeforeTheSenderContinues) {
    TReceiver receiver;
    std::atomic<size_t> seenWhenReturned{0};
    std::thread worker([&] {
        SendEventAndWait(&receiver, new TProcessInfoEvent({5000, "e", "", 8}));
        // Read right after SendEventAndWait returns, so a size of 1 proves the handler ran before
        // the worker went on.
        seenWhenReturned = receiver.Seen.size();
    });
    EXPECT_TRUE(WaitUntil([&] { return seenWhenReturned == 1; }));
    worker.join();
    ASSERT_EQ(receiver.Seen.size(), 1u);
    // 5000 and 8 are the Percent and ResultCode given in the event's initializer.
    EXPECT_EQ(receiver.Seen[0].Percent, 5000);
    EXPECT_EQ(receiver.Seen[0].ResultCode, 8);
}

TEST(ProcessInfo, PostedEventsArriveInOrder) {
    TReceiver receiver;
    std::thread worker([&] {
        // i runs 0, 10, …, 100, which is eleven events; the final one with ResultCode 3 makes
        // twelve.
        for (int i = 0; i <= 100; i += 10)
            PostProcessInfo(&receiver, {i, "", "", 0});
        PostProcessInfo(&receiver, {1000, "", "", 3});
    });
    worker.join();
    EXPECT_TRUE(WaitUntil([&] { return receiver.Seen.size() == 12; }));
    // The first eleven must arrive with Percent 0 to 100 in the order they were posted.
    for (size_t i = 0; i < 11; ++i)
        EXPECT_EQ(receiver.Seen[i].Percent, int(i * 10));
    EXPECT_EQ(receiver.Seen.back().ResultCode, 3);
}

} // namespace
