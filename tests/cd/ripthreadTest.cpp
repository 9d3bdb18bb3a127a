/*
 * Tests TCDRipThread, which rips one track of an opened image drive to "<title>.wav" in the output
 * folder, and NormalizeWavFile, which scales a WAV's samples in place. Rip runs a thread to the
 * end with a TRecorder as NotifyWindow, then delivers the posted WM_PROCESSINFO and WM_RIPFAILED
 * events so the test can inspect them. Percent values up to 100 are progress, 999 starts
 * normalising and 1000 is the final event with its ResultCode. The global AppOptions is reset
 * around each test, and every rip's bytes are compared with the BIN and a freshly built 44-byte
 * header.
 */
#include "cd/ripthread.h"

#include "audio/ByteOrder.h"
#include "audio/WavHeader.h"
#include "cd/akrip32.h"
#include "core/Global.h"
#include "core/Helpers.h"
#include "core/ProcessInfo.h"
#include "core/UniqueFd.h"
#include "fixtures/CdImages.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <vector>

namespace {

// Collects what a rip thread posts.
class TRecorder : public QObject {
public:
    // Handles the two custom event types by storing their payload and returning true; every other
    // event goes on to QObject.
    bool event(QEvent* e) override {
        if (e->type() == WM_PROCESSINFO) {
            Infos.push_back(static_cast<TProcessInfoEvent*>(e)->Info);
            return true;
        }
        if (e->type() == WM_RIPFAILED) {
            Failures.push_back(static_cast<TRipFailedEvent*>(e)->Code);
            return true;
        }
        return QObject::event(e);
    }
    // Every process-info event in the order posted.
    std::vector<TProcessInfo> Infos;
    // Codes of rip-failed events, which the tests expect with no process info at all.
    std::vector<int32_t> Failures;

    // Keeps progress events (Percent up to 100) on one side of the 999 marker. False gives the
    // rip's progress before it, true gives the normalising progress after it.
    std::vector<TProcessInfo> Progress(bool normalising) const {
        std::vector<TProcessInfo> result;
        bool afterStart = false;
        for (const TProcessInfo& i : Infos) {
            if (i.Percent == 999)
                afterStart = true;
            else if (i.Percent <= 100 && afterStart == normalising)
                result.push_back(i);
        }
        return result;
    }
    bool HasPercent(int32_t percent) const {
        for (const TProcessInfo& i : Infos)
            if (i.Percent == percent)
                return true;
        return false;
    }
};

const uint8_t* Bytes(const QByteArray& bytes, qsizetype offset) {
    return reinterpret_cast<const uint8_t*>(bytes.constData()) + offset;
}

// The 44-byte PCM header for 2 channels, 44100 Hz and 16 bits with the given data length, used to
// compare header bytes exactly.
QByteArray Header(uint32_t dataLength) {
    const auto h = MakePcmWavHeader(2, 44100, 16, dataLength);
    return QByteArray(reinterpret_cast<const char*>(h.data()), int(h.size()));
}

class RipThreadTest : public ::testing::Test {
protected:
    // Options are cleared first so only the output folder differs from the defaults.
    void SetUp() override {
        AppOptions.CommonOptions = {};
        AppOptions.CommonOptions.OutputFolder = Out.Path();
    }
    // Restoring default options keeps one test's rip time or normalising from carrying into the
    // next.
    void TearDown() override {
        for (HCDROM h = 1; h <= kMaxCDHandles; ++h)
            CloseCDHandle(h);
        AppOptions = TOptionsSetting{};
    }

    // Opens the image as the only image drive.
    HCDROM Open(const TTestImage& image) {
        SetImageDrives({image.Cue});
        return OpenImageDrive(0);
    }

    // Rips one track to the end and delivers its events to Recorder.
    void Rip(HCDROM handle, int32_t trackNo, const QString& title, bool stopAtOnce = false) {
        // A new recorder per rip means Infos and Failures hold this rip's events only.
        Recorder = std::make_unique<TRecorder>();
        TCDRipThread thread(trackNo, title);
        thread.CdHandle = handle;
        thread.NotifyWindow = Recorder.get();
        // A stop set before Resume is already pending when the thread starts.
        thread.StopRequested = stopAtOnce;
        thread.Resume();
        // WaitFor blocks until the thread's run has ended, so all its events have been posted.
        thread.WaitFor();
        EXPECT_TRUE(thread.Finished());
        // No event loop runs in the tests, so the posted events are delivered here, on this
        // thread, before the checks.
        QCoreApplication::sendPostedEvents(Recorder.get());
    }

    TProcessInfo Last() const {
        // A Percent of -5 marks the case with no events, so a check on Last fails instead of
        // reading from an empty vector.
        return Recorder->Infos.empty() ? TProcessInfo{-5, {}, {}, 0} : Recorder->Infos.back();
    }

    TTempDir Dir;
    // Output folder of the rips, set as OutputFolder in SetUp.
    TTempDir Out;
    std::unique_ptr<TRecorder> Recorder;
};

// Tracks are laid out one after another in the BIN, so binSector grows by each track's length from
// the first track's start (0, or 75 after a pregap).
TEST_F(RipThreadTest, RipsEveryTrackBitForBitWithTheRightHeader) {
    TImageLayout plain = AudioLayout({123, 57, 10, 1});
    TImageLayout lead = AudioLayout({61, 44});
    lead.LeadSectors = 75; // the first INDEX 01 at 00:01:00
    struct TCase {
        const char* Name;
        TImageLayout Layout;
        int64_t FirstBinSector;
    };
    for (const TCase& c : {TCase{"plain", plain, 0}, TCase{"pregap", lead, 75}}) {
        SCOPED_TRACE(c.Name);
        const TTestImage img = MakeCueImage(Dir.Path(), QString::fromLatin1(c.Name), c.Layout);
        const HCDROM h = Open(img);
        int64_t binSector = c.FirstBinSector;
        for (size_t t = 0; t < c.Layout.Tracks.size(); ++t) {
            const int64_t sectors = c.Layout.Tracks[t].Sectors;
            const QString title =
                QStringLiteral("%1 %2").arg(QString::fromLatin1(c.Name)).arg(t + 1);
            Rip(h, int32_t(t + 1), title);
            EXPECT_EQ(Last().Percent, 1000);
            EXPECT_EQ(Last().ResultCode, rrDone);
            const QByteArray wav = ReadFileBytes(Out.File(title + QStringLiteral(".wav")));
            // Plain track 1 gives 44 + 123 * 2352 = 289340 bytes.
            ASSERT_EQ(wav.size(), 44 + sectors * 2352) << "track " << t + 1;
            EXPECT_TRUE(wav.left(44) == Header(uint32_t(sectors * 2352)));
            EXPECT_TRUE(wav.mid(44) == BinSectors(img.Bin, binSector, sectors))
                << "track " << t + 1;
            binSector += sectors;
        }
        CloseCDHandle(h);
    }
    // sox reads the header as the track's length.
    QProcess soxi;
    soxi.start(QStringLiteral("soxi"),
               {QStringLiteral("-s"), Out.File(QStringLiteral("plain 1.wav"))});
    ASSERT_TRUE(soxi.waitForFinished(30000));
    EXPECT_EQ(soxi.readAllStandardOutput().trimmed(), QByteArray::number(123 * 588));
}

TEST_F(RipThreadTest, ALongTrackReplacesWhateverFileWasThereExactly) {
    // Many reads go out per write: 1001 sectors end in part of a write and a short last read.
    const int64_t sectors = 1001;
    const TTestImage img = MakeCueImage(Dir.Path(), QStringLiteral("l"), AudioLayout({sectors}));
    const HCDROM h = Open(img);
    const QByteArray expected = Header(uint32_t(sectors * 2352)) + BinSectors(img.Bin, 0, sectors);
    struct TCase {
        const char* Title;
        QByteArray Before; // the file at the output path before the rip
        bool Exists;
    };
    // The file before the rip is absent, empty, shorter or 4 MiB long; in every case the result
    // must be exactly the expected bytes, so a longer file has to be cut down.
    for (const TCase& c : {TCase{"none", {}, false}, TCase{"empty", {}, true},
                           TCase{"shorter", QByteArray(5000, 'x'), true},
                           TCase{"longer", QByteArray(4 * 1024 * 1024, 'x'), true}}) {
        SCOPED_TRACE(c.Title);
        const QString path = Out.File(QString::fromLatin1(c.Title) + QStringLiteral(".wav"));
        if (c.Exists)
            WriteFileBytes(path, c.Before);
        Rip(h, 1, QString::fromLatin1(c.Title));
        EXPECT_EQ(Last().ResultCode, rrDone);
        const QByteArray wav = ReadFileBytes(path);
        ASSERT_EQ(wav.size(), expected.size());
        EXPECT_TRUE(wav == expected);
    }
}

// Track 2 is 1234 sectors, so the first report after 10 sectors is 10 * 100 / 1234, which rounds
// down to 0 percent.
TEST_F(RipThreadTest, ProgressEndsAt100AndShowsTimesOnlyOnceUnderWay) {
    const TTestImage img = MakeCueImage(Dir.Path(), QStringLiteral("p"), AudioLayout({20, 1234}));
    const HCDROM h = Open(img);
    Rip(h, 2, QStringLiteral("progress"));
    const std::vector<TProcessInfo> progress = Recorder->Progress(false);
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front().Percent, 0); // 10 of 1234 sectors
    EXPECT_EQ(progress.back().Percent, 100);
    int32_t previous = -1;
    for (const TProcessInfo& p : progress) {
        EXPECT_GE(p.Percent, previous);
        previous = p.Percent;
        EXPECT_EQ(p.ResultCode, 0);
        // At 0 percent no times are shown; after that both times are five characters long.
        if (p.Percent == 0) {
            EXPECT_TRUE(p.Elapsed.isEmpty());
            EXPECT_TRUE(p.Estimated.isEmpty());
        } else {
            EXPECT_EQ(p.Elapsed.size(), 5) << p.Elapsed.toStdString(); // a quick rip: 00:00
            EXPECT_EQ(p.Estimated.size(), 5);
        }
    }
    // Without normalising no 999 marker is posted.
    EXPECT_FALSE(Recorder->HasPercent(999));
    EXPECT_EQ(Last().Percent, 1000);
}

// 2263 sectors are about 30.2 seconds. A 30-second cut is 30 * 44100 * 4 = 5292000 bytes, or 2250
// sectors, while a 31-second limit exceeds the track so all of it is ripped.
TEST_F(RipThreadTest, RipTimeCutsTheTrack) {
    const TTestImage img = MakeCueImage(Dir.Path(), QStringLiteral("rt"), AudioLayout({2263, 10}));
    const HCDROM h = Open(img);
    struct TCase {
        bool Enable;
        int32_t Seconds;
        int64_t Bytes;
    };
    for (const TCase& c : {TCase{true, 30, 5292000}, TCase{false, 30, 2263 * 2352},
                           TCase{true, 31, 2263 * 2352}, TCase{true, 0, 0}}) {
        SCOPED_TRACE(c.Seconds);
        AppOptions.CommonOptions.EnableRipTime = c.Enable;
        AppOptions.CommonOptions.RipTime = c.Seconds;
        Rip(h, 1, QStringLiteral("cut"));
        EXPECT_EQ(Last().ResultCode, rrDone);
        const QByteArray wav = ReadFileBytes(Out.File(QStringLiteral("cut.wav")));
        EXPECT_EQ(wav.size(), 44 + c.Bytes);
        // The data length of the header sits at byte 40 and must match the cut.
        EXPECT_EQ(GetLE32(Bytes(wav, 40)), uint32_t(c.Bytes));
        EXPECT_TRUE(wav.mid(44) == BinSectors(img.Bin, 0, c.Bytes / 2352));
    }
}

// The BIN ends at sector 125 and track 2 starts at 100. Reads 100–109 and 110–119 succeed, but
// 120–129 fails, the track is abandoned and the header's length stays 0.
TEST_F(RipThreadTest, UnreadableSectorsAbandonTheTrackWithAnEmptyHeader) {
    const TTestImage img = MakeCueImage(Dir.Path(), QStringLiteral("bad"), AudioLayout({100, 50}));
    const HCDROM h = Open(img);
    TTOC toc;
    ASSERT_EQ(ReadTOC(h, &toc), SS_COMP);
    ASSERT_TRUE(QFile::resize(img.Bin, 125 * 2352));
    Rip(h, 2, QStringLiteral("bad"));
    EXPECT_EQ(Last().Percent, 1000);
    EXPECT_EQ(Last().ResultCode, rrReadFailed);
    const QByteArray wav = ReadFileBytes(Out.File(QStringLiteral("bad.wav")));
    EXPECT_TRUE(wav.left(44) == Header(0));
    EXPECT_EQ(wav.size(), 44 + 20 * 2352); // the two good reads stay in the file
    // The final event is posted exactly once, even when the rip fails.
    EXPECT_EQ(std::count_if(Recorder->Infos.begin(), Recorder->Infos.end(),
                            [](const TProcessInfo& i) { return i.Percent == 1000; }),
              1);
}

// Each title gives a path that cannot be written: a 256-character name, a missing folder, a
// read-only file, a file under an exclusive flock and a directory named folder.wav.
TEST_F(RipThreadTest, AFileThatCannotBeCreatedGivesResult5) {
    const TTestImage img = MakeCueImage(Dir.Path(), QStringLiteral("c"), AudioLayout({20}));
    const HCDROM h = Open(img);
    const QString readOnly = Out.File(QStringLiteral("readonly.wav"));
    WriteFileBytes(readOnly, "keep");
    QFile::setPermissions(readOnly, QFile::ReadOwner);
    const QString locked = Out.File(QStringLiteral("locked.wav"));
    WriteFileBytes(locked, "keep");
    TUniqueFd lock(::open(QFile::encodeName(locked).constData(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(lock.Get(), LOCK_EX), 0);
    QDir(Out.Path()).mkdir(QStringLiteral("folder.wav"));
    for (const QString& title :
         {QString(256, u'x'), QStringLiteral("no/such/folder"), QStringLiteral("readonly"),
          QStringLiteral("locked"), QStringLiteral("folder")}) {
        SCOPED_TRACE(title.left(20).toStdString());
        Rip(h, 1, title);
        // A create failure posts only the final event, with no progress first.
        ASSERT_EQ(Recorder->Infos.size(), 1u);
        EXPECT_EQ(Last().Percent, 1000);
        EXPECT_EQ(Last().ResultCode, rrCreateFailed);
    }
    // The lock is released before the locked file is read back; both files must still hold "keep".
    lock.Reset();
    EXPECT_EQ(ReadFileBytes(readOnly), "keep");
    EXPECT_EQ(ReadFileBytes(locked), "keep");
}

TEST_F(RipThreadTest, OnlyARegularFileIsWrittenTo) {
    // A FIFO would hold the open (and Stop) forever; a device would swallow the track.
    const TTestImage img = MakeCueImage(Dir.Path(), QStringLiteral("c"), AudioLayout({20}));
    const HCDROM h = Open(img);
    ASSERT_EQ(::mkfifo(QFile::encodeName(Out.File(QStringLiteral("fifo.wav"))).constData(), 0644),
              0);
    // A symlink to /dev/null is not a regular file, so the rip refuses it just like the FIFO.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), Out.File(QStringLiteral("null.wav"))));
    for (const char* title : {"fifo", "null"}) {
        SCOPED_TRACE(title);
        Rip(h, 1, QString::fromLatin1(title));
        ASSERT_EQ(Recorder->Infos.size(), 1u);
        EXPECT_EQ(Last().ResultCode, rrCreateFailed);
    }
    // A link to a regular file is followed as before.
    WriteFileBytes(Dir.File(QStringLiteral("target.wav")), "old");
    ASSERT_TRUE(
        QFile::link(Dir.File(QStringLiteral("target.wav")), Out.File(QStringLiteral("link.wav"))));
    Rip(h, 1, QStringLiteral("link"));
    EXPECT_EQ(Last().ResultCode, rrDone);
    // The rip wrote through the link into the target file, which now holds the header and 20
    // sectors.
    EXPECT_EQ(ReadFileBytes(Dir.File(QStringLiteral("target.wav"))).size(), 44 + 20 * 2352);
}

TEST_F(RipThreadTest, AWriteFailureHasItsOwnResultWithTheSystemsReason) {
    const TTestImage img = MakeCueImage(Dir.Path(), QStringLiteral("w"), AudioLayout({300}));
    const HCDROM h = Open(img);
    // A file-size limit stands in for a full disk: writes beyond it fail with EFBIG.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Room for 100 sectors, so the write fails partway into the 300-sector track.
    small.rlim_cur = 100 * 2352;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Rip(h, 1, QStringLiteral("full"));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(Last().Percent, 1000);
    EXPECT_EQ(Last().ResultCode, rrWriteFailed);
    // On a write failure, the Elapsed field carries the system's error text.
    EXPECT_EQ(Last().Elapsed, QString::fromLocal8Bit(std::strerror(EFBIG)));
    const QByteArray wav = ReadFileBytes(Out.File(QStringLiteral("full.wav")));
    EXPECT_TRUE(wav.left(44) == Header(0)); // no usable track
}

// The data track is found before any file is made, so only the final event with rrDataTrack is
// posted.
TEST_F(RipThreadTest, ADataTrackIsRefusedBeforeAnyFileIsMade) {
    TImageLayout layout = AudioLayout({40, 30});
    layout.Tracks[1].Data = true;
    const TTestImage img = MakeCueImage(Dir.Path(), QStringLiteral("d"), layout);
    const HCDROM h = Open(img);
    Rip(h, 2, QStringLiteral("data"));
    ASSERT_EQ(Recorder->Infos.size(), 1u);
    EXPECT_EQ(Last().Percent, 1000);
    EXPECT_EQ(Last().ResultCode, rrDataTrack);
    EXPECT_FALSE(QFile::exists(Out.File(QStringLiteral("data.wav"))));
}

TEST_F(RipThreadTest, AnEnhancedCdsLastAudioTrackRipsAtItsTrueLength) {
    // Audio session, then a data session: the TOC's length of track 2 runs over the gap.
    QByteArray bin;
    TTestImage plain = MakeCueImage(Dir.Path(), QStringLiteral("plain"), AudioLayout({60, 45}));
    // 30 data sectors follow the 105 audio sectors, and the cue puts track 3 (session 2) at
    // 00:01:30, which is sector 105.
    bin = ReadFileBytes(plain.Bin) + QByteArray(30 * 2352, '\x11');
    WriteFileBytes(Dir.File(QStringLiteral("cdplus.bin")), bin);
    WriteFileBytes(Dir.File(QStringLiteral("cdplus.cue")),
                   "FILE \"cdplus.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                   "  TRACK 02 AUDIO\n    INDEX 01 00:00:60\nREM SESSION 02\n"
                   "  TRACK 03 MODE2/2352\n    INDEX 01 00:01:30\n");
    SetImageDrives({Dir.File(QStringLiteral("cdplus.cue"))});
    const HCDROM h = OpenImageDrive(0);
    TTOC toc;
    ASSERT_EQ(ReadTOC(h, &toc), SS_COMP);
    // The TOC puts track 3 11400 sectors past the end of track 2's audio, yet the rip must still
    // take only 45 sectors.
    EXPECT_EQ(TocEntrySectors(toc.Tracks[2]) - TocEntrySectors(toc.Tracks[1]), 45 + 11400);
    Rip(h, 2, QStringLiteral("last"));
    EXPECT_EQ(Last().ResultCode, rrDone);
    const QByteArray wav = ReadFileBytes(Out.File(QStringLiteral("last.wav")));
    EXPECT_TRUE(wav.left(44) == Header(45 * 2352));
    EXPECT_TRUE(wav.mid(44) == BinSectors(plain.Bin, 60, 45));
}

// Each failure before the output file is opened posts only WM_RIPFAILED: handle 7 was never
// opened, and the others fail at the TOC.
TEST_F(RipThreadTest, DriveAndTocFailuresWriteNothing) {
    const TTestImage img = MakeCueImage(Dir.Path(), QStringLiteral("f"), AudioLayout({20, 20}));
    const HCDROM h = Open(img);
    struct TCase {
        const char* Name;
        HCDROM Handle;
        int32_t TrackNo;
        bool Ejected;
        int32_t Code;
    };
    for (const TCase& c :
         {TCase{"no handle", 7, 1, false, rfDriveSetup}, TCase{"no disc", h, 1, true, rfReadToc},
          TCase{"track 0", h, 0, false, rfReadToc},
          TCase{"beyond the last track", h, 3, false, rfReadToc}}) {
        SCOPED_TRACE(c.Name);
        if (c.Ejected)
            EjectTray(h);
        Rip(c.Handle, c.TrackNo, QStringLiteral("none"));
        // The tray is closed after every case so the next case finds the disc again.
        CloseTray(h);
        EXPECT_EQ(Recorder->Failures, std::vector<int32_t>{c.Code});
        EXPECT_TRUE(Recorder->Infos.empty());
        EXPECT_FALSE(QFile::exists(Out.File(QStringLiteral("none.wav"))));
    }
}

// Normalising is switched on to show that a stopped rip is neither normalised nor finished: no 999
// and no 1000 event.
TEST_F(RipThreadTest, StopLeavesACorrectHeaderAndNoCompletion) {
    const TTestImage img = MakeCueImage(Dir.Path(), QStringLiteral("s"), AudioLayout({200}));
    const HCDROM h = Open(img);
    AppOptions.CommonOptions.IsNormalize = true;
    AppOptions.CommonOptions.NormalizePercent = 50;
    Rip(h, 1, QStringLiteral("stopped"), true);
    const QByteArray wav = ReadFileBytes(Out.File(QStringLiteral("stopped.wav")));
    ASSERT_EQ(wav.size(), 44 + 10 * 2352); // the read under way finishes
    EXPECT_TRUE(wav.left(44) == Header(10 * 2352));
    EXPECT_TRUE(wav.mid(44) == BinSectors(img.Bin, 0, 10)); // not normalised
    EXPECT_FALSE(Recorder->HasPercent(1000));
    EXPECT_FALSE(Recorder->HasPercent(999));
}

TEST_F(RipThreadTest, NormalisingScalesTheRippedTrackInPlace) {
    // 10000 sectors: bytes x 100 runs past 32 bits, so the percentages must be computed in 64.
    TImageLayout layout = AudioLayout({10000});
    // The sparse image checks normalising progress over a long track; the 300-sector tone checks
    // sample values.
    const TTestImage sparse = MakeSparseCueImage(Dir.Path(), QStringLiteral("long"), layout);
    const TTestImage tone = MakeCueImage(Dir.Path(), QStringLiteral("tone"), AudioLayout({300}));
    AppOptions.CommonOptions.IsNormalize = true;
    for (int32_t percent : {95, 100}) {
        SCOPED_TRACE(percent);
        AppOptions.CommonOptions.NormalizePercent = percent;
        // The handle is opened afresh for each percentage and closed at the end of its round.
        HCDROM h = Open(tone);
        Rip(h, 1, QStringLiteral("tone"));
        EXPECT_EQ(Last().Percent, 1000);
        EXPECT_EQ(Last().ResultCode, rrDone);
        const QByteArray wav = ReadFileBytes(Out.File(QStringLiteral("tone.wav")));
        const QByteArray source = BinSectors(tone.Bin, 0, 300);
        ASSERT_EQ(wav.size(), 44 + source.size());
        EXPECT_TRUE(wav.left(44) == Header(uint32_t(source.size())));
        const float gain = float(percent) / 100.0f;
        bool same = true;
        for (qsizetype i = 0; i < source.size() && same; i += 2) {
            const auto v = int16_t(GetLE16(Bytes(source, i)));
            const auto w = int16_t(GetLE16(Bytes(wav, 44 + i)));
            // Gain is computed in float, then each sample is rounded with nearbyint in the default
            // rounding mode, as the rip is expected to do.
            same = w == int16_t(std::nearbyint(double(v) * double(gain)));
        }
        EXPECT_TRUE(same);
        if (percent == 100) {
            EXPECT_TRUE(wav.mid(44) == source);
        }
        // The temporary .nor copy must be gone after a successful normalise.
        EXPECT_FALSE(QFile::exists(Out.File(QStringLiteral("tone.nor"))));
        CloseCDHandle(h);
    }

    const HCDROM h = Open(sparse);
    Rip(h, 1, QStringLiteral("long"));
    EXPECT_EQ(Last().ResultCode, rrDone);
    // The normalising progress must never go down or above 100, and it must end at 100.
    const std::vector<TProcessInfo> progress = Recorder->Progress(true);
    ASSERT_FALSE(progress.empty());
    int32_t previous = 0;
    for (const TProcessInfo& p : progress) {
        EXPECT_GE(p.Percent, previous);
        EXPECT_LE(p.Percent, 100);
        previous = p.Percent;
    }
    EXPECT_EQ(progress.back().Percent, 100);
    EXPECT_EQ(GetFileSizeOf(Out.File(QStringLiteral("long.wav"))), 44 + 10000 * 2352);
}

TEST_F(RipThreadTest, ANormalisingFailureKeepsTheRippedWavAndSays6) {
    const TTestImage img = MakeCueImage(Dir.Path(), QStringLiteral("n"), AudioLayout({40}));
    const HCDROM h = Open(img);
    AppOptions.CommonOptions.IsNormalize = true;
    AppOptions.CommonOptions.NormalizePercent = 50;
    // A directory at the .nor path stops the scaled copy. The rip still posts 999, then fails with
    // rrNormalizeFailed and leaves the unscaled WAV.
    QDir(Out.Path()).mkdir(QStringLiteral("blocked.nor")); // the scaled copy cannot be made
    Rip(h, 1, QStringLiteral("blocked"));
    EXPECT_TRUE(Recorder->HasPercent(999));
    EXPECT_EQ(Last().Percent, 1000);
    EXPECT_EQ(Last().ResultCode, rrNormalizeFailed);
    const QByteArray wav = ReadFileBytes(Out.File(QStringLiteral("blocked.wav")));
    EXPECT_TRUE(wav.left(44) == Header(40 * 2352));
    EXPECT_TRUE(wav.mid(44) == BinSectors(img.Bin, 0, 40));
}

// Packs the values as little-endian 16-bit samples.
QByteArray Samples(std::initializer_list<int16_t> values) {
    QByteArray bytes;
    for (int16_t v : values) {
        uint8_t le[2];
        PutLE16(le, uint16_t(v));
        bytes.append(reinterpret_cast<const char*>(le), 2);
    }
    return bytes;
}

TEST(NormalizeWavFileTest, RoundsHalfToEvenAndSaturates) {
    TTempDir dir;
    const QString path = dir.File(QStringLiteral("n.wav"));
    struct TCase {
        int32_t Percent;
        std::initializer_list<int16_t> In, Out;
    };
    // At 50 percent, 3 → 1.5 → 2 and 5 → 2.5 → 2 show rounding to even; at 200 percent, 20000 →
    // 40000 saturates to 32767. At 95 percent with a float gain, 10 gives just under 9.5, so it
    // becomes 9.
    for (const TCase& c : {
             TCase{95, {-1, 10, 1000, -32768, 32767, 0}, {-1, 9, 950, -31130, 31129, 0}},
             TCase{100, {-1, 12345, -32768, 32767}, {-1, 12345, -32768, 32767}},
             TCase{0, {-1, 12345, -32768, 32767}, {0, 0, 0, 0}},
             TCase{50, {3, 5, -3, -5, 1}, {2, 2, -2, -2, 0}},
             TCase{200, {20000, -20000, 32767, -32768, 100}, {32767, -32768, 32767, -32768, 200}},
         }) {
        SCOPED_TRACE(c.Percent);
        const QByteArray data = Samples(c.In);
        // One odd byte after the data must come out unchanged.
        WriteFileBytes(path, Header(uint32_t(data.size())) + data + QByteArray("\x7f", 1));
        std::vector<std::pair<int64_t, int64_t>> calls;
        ASSERT_EQ(
            NormalizeWavFile(path, c.Percent,
                             [&](int64_t done, int64_t total) { calls.emplace_back(done, total); }),
            TNormalizeOutcome::Done);
        const QByteArray out = ReadFileBytes(path);
        EXPECT_TRUE(out.left(44) == Header(uint32_t(data.size())));
        EXPECT_TRUE(out.mid(44, data.size()) == Samples(c.Out));
        EXPECT_EQ(out.right(1), QByteArray("\x7f", 1)); // a lone last byte stays as it is
        const int64_t total = 44 + data.size() + 1;
        // The callback runs exactly twice, once at the end of the header and once at the total
        // size. With 5 samples the total is 44 + 10 + 1 = 55.
        EXPECT_EQ(calls, (std::vector<std::pair<int64_t, int64_t>>{{44, total}, {total, total}}));
    }
}

TEST(NormalizeWavFileTest, FailureOrStopLeavesTheWavAndNoCopy) {
    TTempDir dir;
    const QString path = dir.File(QStringLiteral("w.wav"));
    const QByteArray data(200000, '\x40');
    const QByteArray original = Header(uint32_t(data.size())) + data;
    WriteFileBytes(path, original);
    // The temporary copy is the same name with .nor in the same folder.
    const QString nor = NormalizeTempPath(path);
    EXPECT_EQ(nor, dir.File(QStringLiteral("w.nor")));

    std::atomic<bool> stop{true};
    // A stop flag already set gives Stopped, with the WAV unchanged and no copy left behind.
    EXPECT_EQ(NormalizeWavFile(path, 50, {}, &stop), TNormalizeOutcome::Stopped);
    EXPECT_EQ(ReadFileBytes(path), original);
    EXPECT_FALSE(QFile::exists(nor));

    // The disc fills up halfway through the copy.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // A 100000-byte limit stops the roughly 200 KB copy halfway; the result is Failed, the
    // original stays intact and the partial copy is removed.
    small.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const TNormalizeOutcome outcome = NormalizeWavFile(path, 50);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(outcome, TNormalizeOutcome::Failed);
    EXPECT_EQ(ReadFileBytes(path), original);
    EXPECT_FALSE(QFile::exists(nor));

    // A missing input file gives Failed.
    EXPECT_EQ(NormalizeWavFile(dir.File(QStringLiteral("missing.wav")), 50),
              TNormalizeOutcome::Failed);
}

} // namespace
