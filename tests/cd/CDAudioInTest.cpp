/*
 * Tests TCDAudioIn against cue/BIN disc images built in a temporary folder. Each track's PCM is
 * compared with the BIN sectors it should come from. A missing table of contents, absent track
 * numbers and a BIN truncated mid-pass are each checked for their messages. One track is also
 * played through TAudioOut into a file. TearDown closes every handle from 1 to kMaxCDHandles, so
 * drives opened by one test cannot carry over into the next.
 */
#include "cd/CDAudioIn.h"

#include "audio/ACS_Audio.h"
#include "fixtures/CdImages.h"
#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

// Reads a whole pass in reads of an odd size, so reads straddle the sector buffer.
QByteArray ReadPass(TCDAudioIn& in, int step = 7001) {
    // A step of 7001 bytes is not a multiple of the 2352-byte sector, so successive reads begin at
    // varying offsets inside sectors.
    QByteArray all;
    QByteArray buffer(step, '\0');
    in.StartReading();
    for (;;) {
        const int n = in.ReadData(buffer.data(), step);
        if (n <= 0)
            break;
        all += buffer.left(n);
    }
    in.StopReading();
    return all;
}

// Any std::exception is caught here, so errors of every exception type become their message.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

class CDAudioInTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (HCDROM h = 1; h <= kMaxCDHandles; ++h)
            CloseCDHandle(h);
    }
    TTempDir Dir;
};

TEST_F(CDAudioInTest, EachTrackRunsFromItsStartToTheNextAndTheLastToTheDiscsEnd) {
    TImageLayout layout = AudioLayout({23, 57, 11});
    // Track 1 starts at BIN sector 75, track 2 at 98 and track 3 at 155. binSector follows these
    // starts through the loop.
    layout.LeadSectors = 75; // track 1 does not start at the BIN's first sector
    const TTestImage img = MakeCueImage(Dir.Path(), QStringLiteral("disc"), layout);
    SetImageDrives({img.Cue});
    const TCDHandle drive(OpenImageDrive(0));
    ASSERT_NE(drive.Get(), 0);

    TCDAudioIn in;
    in.SetCDHandle(drive);
    EXPECT_EQ(in.BitsPerSample(), 16);
    EXPECT_EQ(in.ChannelCount(), 2);
    EXPECT_EQ(in.SampleRate(), 44100);
    int64_t binSector = 75;
    for (int p = 1; p <= 3; ++p) {
        const int64_t sectors = layout.Tracks[size_t(p - 1)].Sectors;
        in.SetTrackPosition(p);
        in.StartReading();
        // Size is known once reading starts, for example 23*2352 = 54096 bytes for track 1.
        EXPECT_EQ(in.Size(), sectors * 2352) << "track " << p;
        in.StopReading();
        const QByteArray pcm = ReadPass(in);
        EXPECT_EQ(pcm.size(), sectors * 2352) << "track " << p;
        EXPECT_TRUE(pcm == BinSectors(img.Bin, binSector, sectors)) << "track " << p;
        EXPECT_EQ(in.Position(), pcm.size());
        binSector += sectors;
    }
}

TEST_F(CDAudioInTest, NoDiscNoTrackAndUnreadableSectorsRaise) {
    const TTestImage img = MakeCueImage(Dir.Path(), QStringLiteral("bad"), AudioLayout({40, 40}));
    SetImageDrives({img.Cue});
    const TCDHandle drive(OpenImageDrive(0));
    TCDAudioIn in;
    // No CD handle has been set yet, so starting fails before any track is looked up.
    EXPECT_EQ(ErrorOf([&] { in.StartReading(); }), "The CD's table of contents cannot be read");
    in.SetCDHandle(drive);
    // Track numbers 0 and 3 both lie outside a two-track disc.
    for (int p : {0, 3}) {
        in.SetTrackPosition(p);
        EXPECT_EQ(ErrorOf([&] { in.StartReading(); }),
                  "Track " + std::to_string(p) + " is not on the disc");
        EXPECT_FALSE(in.Busy());
    }
    char byte;
    // The failed starts left the input idle, so a read raises instead of returning data.
    EXPECT_EQ(ErrorOf([&] { in.ReadData(&byte, 1); }), "The Stream is not opened");

    // The BIN cut short after the drive read the table: track 2's sectors are gone.
    in.SetTrackPosition(2);
    in.StartReading();
    // With no lead sectors, track 1 fills BIN sectors 0 to 39. A 45-sector BIN therefore keeps
    // only 5 of track 2's 40 sectors.
    QFile::resize(img.Bin, 45 * 2352);
    QByteArray buffer(40 * 2352, '\0');
    EXPECT_EQ(ErrorOf([&] {
                  while (in.ReadData(buffer.data(), int(buffer.size())) > 0) {
                  }
              }),
              "The CD's audio sectors cannot be read");
}

TEST_F(CDAudioInTest, PlaysATrackThroughTheSoundOutput) {
    const TTestImage img = MakeCueImage(Dir.Path(), QStringLiteral("play"), AudioLayout({30, 20}));
    SetImageDrives({img.Cue});
    const TCDHandle drive(OpenImageDrive(0));
    const QString played = Dir.File(QStringLiteral("played.raw"));
    // The sound output's disk audio device writes what it plays into this temp file, which the
    // test reads back below.
    qputenv("SDL_DISKAUDIOFILE", played.toUtf8());
    TCDAudioIn in;
    in.SetCDHandle(drive);
    in.SetTrackPosition(2);
    TAudioOut out;
    out.SetInput(&in);
    std::atomic<bool> done{false};
    std::string error;
    out.OnDone = [&](TComponent*) { done = true; };
    out.OnThreadException = [&](TComponent*, const std::exception& e) {
        error = e.what();
        done = true;
    };
    out.Run();
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
    out.OnDone = nullptr;
    out.OnThreadException = nullptr;
    EXPECT_EQ(error, "");
    const QByteArray heard = ReadFileBytes(played);
    // Track 2 of this layout begins at BIN sector 30 and spans 20 sectors.
    const QByteArray track = BinSectors(img.Bin, 30, 20);
    // The track, with nothing but the device's silence before and after it.
    const qsizetype at = heard.indexOf(track);
    ASSERT_GE(at, 0);
    // Every byte before and after the track must be zero.
    EXPECT_EQ(heard.left(at).count('\0'), at);
    EXPECT_EQ(heard.mid(at + track.size()).count('\0'), heard.size() - at - track.size());
}

} // namespace
