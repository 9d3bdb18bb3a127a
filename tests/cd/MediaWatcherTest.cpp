#include "cd/MediaWatcher.h"

#include "fixtures/CdImages.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

class MediaWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        Image = MakeCueImage(Dir.Path(), QStringLiteral("w"), AudioLayout({20}));
        SetImageDrives({Image.Cue});
    }
    void TearDown() override { qunsetenv("TRACKMERE_CD_IMAGES"); }

    // The signals seen so far, in order: "+" arrived, "-" removed.
    QString Seen() const { return Events; }
    void Connect(TMediaWatcher& w) {
        QObject::connect(&w, &TMediaWatcher::DiscArrived, [this] { Events += u'+'; });
        QObject::connect(&w, &TMediaWatcher::DiscRemoved, [this] { Events += u'-'; });
    }
    bool WaitFor(const QString& events) {
        return WaitUntil([&] { return Events == events; }, 5s);
    }

    TTempDir Dir;
    TTestImage Image;
    QString Events;
};

TEST_F(MediaWatcherTest, ReportsTheTrayAndTheFileComingAndGoing) {
    TCDHandle h(OpenImageDrive(0));
    TMediaWatcher watcher(nullptr, 20ms);
    Connect(watcher);
    watcher.Watch(h);
    EXPECT_TRUE(watcher.DiscPresent());
    QTest::qWait(100);
    EXPECT_EQ(Seen(), QString()); // the state at Watch is known, not news

    ASSERT_TRUE(EjectTray(h));
    ASSERT_TRUE(WaitFor(QStringLiteral("-")));
    EXPECT_FALSE(watcher.DiscPresent());
    ASSERT_TRUE(CloseTray(h));
    ASSERT_TRUE(WaitFor(QStringLiteral("-+")));
    EXPECT_TRUE(watcher.DiscPresent());

    const QString away = Dir.File(QStringLiteral("away"));
    ASSERT_TRUE(QFile::rename(Image.Cue, away));
    ASSERT_TRUE(WaitFor(QStringLiteral("-+-")));
    ASSERT_TRUE(QFile::rename(away, Image.Cue));
    ASSERT_TRUE(WaitFor(QStringLiteral("-+-+")));

    // Another disc in its place: the old one goes, the new one comes.
    QFile::remove(Image.Cue);
    MakeCueImage(Dir.Path(), QStringLiteral("w"), AudioLayout({30, 30}));
    ASSERT_TRUE(WaitFor(QStringLiteral("-+-+-+")));
    QTest::qWait(100);
    EXPECT_EQ(Seen(), QStringLiteral("-+-+-+"));
}

TEST_F(MediaWatcherTest, WatchesOnlyTheCurrentHandle) {
    TCDHandle h(OpenImageDrive(0));
    TMediaWatcher watcher(nullptr, 20ms);
    Connect(watcher);
    EXPECT_EQ(watcher.Handle(), 0);
    EjectTray(h);
    QTest::qWait(100);
    EXPECT_EQ(Seen(), QString()); // nothing watched

    watcher.Watch(h); // starts with no disc
    EXPECT_FALSE(watcher.DiscPresent());
    CloseTray(h);
    ASSERT_TRUE(WaitFor(QStringLiteral("+")));

    watcher.Watch(0);
    EjectTray(h);
    QTest::qWait(100);
    CloseTray(h);
    EXPECT_EQ(Seen(), QStringLiteral("+"));
}

TEST_F(MediaWatcherTest, GoesAwayCleanlyWithReportsPending) {
    TCDHandle h(OpenImageDrive(0));
    {
        TMediaWatcher watcher(nullptr, 1ms);
        Connect(watcher);
        watcher.Watch(h);
        EjectTray(h);
        QTest::qSleep(50); // a report is posted but not delivered
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(Seen(), QString());
    CloseTray(h);
}

TEST_F(MediaWatcherTest, WatchLeavesEveryDriveCallToThePollingThread) {
    // A check on the caller's thread could wait behind a slow read of the drive. Errors of the
    // library are kept per thread: a check made here would leave its mark on this thread.
    TCDHandle h(OpenImageDrive(0));
    TMediaWatcher watcher(nullptr, 20ms);
    Connect(watcher);
    TTOC toc;
    ASSERT_EQ(ReadTOC(h, &toc), SS_COMP);
    watcher.Watch(9); // no such handle
    EXPECT_EQ(GetAspiLibError(), ALERR_NOERROR);
    watcher.Watch(h);
    EXPECT_EQ(GetAspiLibError(), ALERR_NOERROR);
    EXPECT_TRUE(watcher.DiscPresent()); // taken on the polling thread, not news
    QTest::qWait(100);
    EXPECT_EQ(Seen(), QString());
    ASSERT_TRUE(EjectTray(h));
    EXPECT_TRUE(WaitFor(QStringLiteral("-")));
    CloseTray(h);
}

} // namespace
