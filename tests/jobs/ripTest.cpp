/*
 * Tests TRipJob, the runner that rips CD tracks or takes files and sends each item through
 * resampling, normalising and an encoder step, by running whole jobs without a window. TJobRun
 * builds a job over a TRecordingView and its own MP3 and WMA wrappers; Start begins it and
 * WaitForClose polls until the view is closed. The tests then compare recorded messages, files in
 * the output folder and per-item states. Discs are CUE images, file items are generated tones, and
 * failures come from fake encoder scripts, locks, permissions and resource limits.
 */
#include "jobs/rip.h"

#include "EncoderTestSupport.h"
#include "cd/akrip32.h"
#include "core/Global.h"
#include "core/Messages.h"
#include "fixtures/AudioFiles.h"
#include "fixtures/CdImages.h"
#include "jobs/Mp3EncodeThread.h"
#include "jobs/WMAEncodeThread.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"
#include "tags/id3.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// What the runner showed, step by step.
class TRecordingView final : public IRipView {
public:
    // Each setter stores or appends what the job passed, so tests can check the order of captions
    // and group texts and the last elapsed and estimated values; Closes counts CloseView calls,
    // which WaitForClose waits on.
    QStringList Captions;
    QStringList Groups;
    QStringList EstimatedTexts;
    QString Elapsed;
    QString Estimated;
    // Both start visible so a test can see the job hide them; the WMA estimate test expects
    // InitializingVisible false after the first tick.
    bool InitializingVisible = true;
    bool GaugeTextVisible = true;
    int Gauge = 0;
    int Closes = 0;

    // Called inside SetCaption, so a test can act at the moment a caption is set, before the job
    // goes on; the disc-removal test ejects the tray there.
    std::function<void(const QString&)> OnCaption;

    void SetCaption(const QString& text) override {
        Captions << text;
        if (OnCaption)
            OnCaption(text);
    }
    void SetGroupText(const QString& text) override { Groups << text; }
    void SetElapsed(const QString& text) override { Elapsed = text; }
    void SetEstimated(const QString& text) override {
        Estimated = text;
        EstimatedTexts << text;
    }
    void SetInitializingVisible(bool visible) override { InitializingVisible = visible; }
    void SetGaugeTextVisible(bool visible) override { GaugeTextVisible = visible; }
    int GaugeProgress() const override { return Gauge; }
    void SetGaugeProgress(int percent) override { Gauge = percent; }
    void CloseView() override { ++Closes; }
};

// A job as a front end without a window runs it, with its own encoder wrappers.
struct TJobRun {
    // The view and wrappers are declared before Job, so Job is destroyed first while the objects
    // it refers to still exist.
    TRecordingView View;
    TMp3EncodeProcess Mp3;
    TWMAEncodeProcess Wma;
    std::unique_ptr<TRipJob> Job;

    // File items are started with HCDROM 0; a second call replaces and destroys any earlier job.
    void Start(ConversionKind kind, HCDROM handle, const QStringList& items) {
        Job = std::make_unique<TRipJob>(View, kind, handle, items, Mp3, Wma);
        Job->Start();
    }
    // Polls until the view has been closed at least once; a job that never closes fails after the
    // timeout.
    bool WaitForClose(std::chrono::milliseconds timeout = 120s) {
        return WaitUntil([&] { return View.Closes > 0; }, timeout);
    }
};

// Sample frames of a WAV file as sox counts them.
int64_t WavFrames(const QString& path) {
    // Returns -1 when soxi fails, so a missing or unreadable file never matches an expected frame
    // count.
    int exitCode = -1;
    const QByteArray out = RunProgram("soxi", {"-s", path}, &exitCode);
    return exitCode == 0 ? out.trimmed().toLongLong() : -1;
}

// Decodes a file with its peer into a WAV beside it and counts the frames.
int64_t DecodedFrames(const QString& file) {
    // lame decodes .mp3 and oggdec .ogg; any other extension leaves exitCode at -1 and gives -1.
    // The temporary WAV is removed in every case.
    const QString wav = file + QStringLiteral(".peer.wav");
    int exitCode = -1;
    if (file.endsWith(".mp3"))
        RunProgram("lame", {"--quiet", "--decode", file, wav}, &exitCode);
    else if (file.endsWith(".ogg"))
        RunProgram("oggdec", {"--quiet", "-o", wav, file}, &exitCode);
    const int64_t frames = exitCode == 0 ? WavFrames(wav) : -1;
    QFile::remove(wav);
    return frames;
}

// An ID3v1 tag is the last 128 bytes of a file and starts with "TAG".
bool HasId3Tag(const QString& file) {
    const QByteArray bytes = ReadFileBytes(file);
    return bytes.size() >= 128 && bytes.right(128).startsWith("TAG");
}

// Keeps the texts that contain part, in their order.
QStringList Matching(const QStringList& texts, const QString& part) {
    QStringList result;
    for (const QString& t : texts)
        if (t.contains(part))
            result << t;
    return result;
}

// A lame line with a progress figure, as lame prints it to its standard error.
const char* const kLameProgress =
    "printf '    10/116    (50%%)|    0:00/    0:00|    0:00/    0:00|   1.0x|    0:00 \\r' >&2";
// lame's last argument is its output.
const char* const kLameOutput = "for a; do out=\"$a\"; done";

// Names each item's Stage by indexing kNames, so the list must follow the order of the stage
// values.
QStringList States(const TRipJob& job) {
    static const char* const kNames[] = {"waiting", "ripping", "ripped", "encoding",
                                         "done",    "failed",  "skipped"};
    QStringList names;
    for (const TJobItemState& state : job.ItemStates())
        names << QString::fromLatin1(kNames[state.Stage]);
    return names;
}

// The MP3 failure text as it follows an item's title; mid(1) drops its leading line break where a
// test adds the title and break itself.
const QString kMp3Error =
    "\nCreate MP3 file error!\nPlease check the output and lame options or run application again.";

// WmaEstimatedSeconds gives the total seconds an encode should take, or nothing yet. Inputs under
// 2000000 bytes count as 2 s until that has passed, then elapsed + 1. Larger inputs scale elapsed
// time by expected over written output, the expected size being input × 1000 / the profile's
// ratio; output beyond that gives elapsed + 1.
TEST(WmaEstimate, SmallInputsTakeTwoSecondsAndLargeOnesFollowTheOutput) {
    struct TCase {
        int64_t Input;
        int64_t Output;
        int64_t Elapsed;
        int Profile;
        std::optional<int64_t> Total;
    };
    // The last case uses the default profile's ratio 21790: 3e12 / 21790 is about 137.7 million
    // bytes, 41011620 is about 29.8 % of it, and 100 s over that fraction gives 335.
    const TCase cases[] = {
        {1999999, -1, 0, 8, 2},
        {1000, 500, 1, 8, 2},
        {1000, 500, 2, 8, 3}, // once passed: elapsed + 1
        {1000, 500, 40, 8, 41},
        {2000000, 0, 3, 8, std::nullopt},  // nothing written yet
        {2000000, -1, 3, 8, std::nullopt}, // not even created
        // 21790000 bytes at ratio 21790 give 1000000 expected; a quarter after 5 s: 20 s.
        {21790000, 250000, 5, 8, 20},
        // Output beyond the expectation: the expectation grows with it.
        {21790000, 2000000, 10, 8, 11},
        // 3 GB: the products need 64 bits (ratio 7315 of profile 0).
        {3000000000, 41011620, 100, 0, 1000},
        {3000000000, 41011620, 100, 77, 335}, // an index outside the list: the default
    };
    for (const TCase& c : cases)
        EXPECT_EQ(WmaEstimatedSeconds(c.Input, c.Output, c.Elapsed, c.Profile), c.Total)
            << c.Input << " " << c.Output << " " << c.Elapsed;
}

// A track item is a two-digit track number followed by its title, which may be empty; a file
// item's base name drops only the last extension.
TEST(JobItems, TrackItemsCarryTheirPositionAndFileItemsTheirName) {
    EXPECT_EQ(TrackNumberOfItem("07ACDC Live"), 7);
    EXPECT_EQ(TitleOfItem("07ACDC Live"), "ACDC Live");
    EXPECT_EQ(TrackNumberOfItem("12"), 12);
    EXPECT_EQ(TitleOfItem("12"), "");
    EXPECT_EQ(BaseNameOfItem("/in/a b.c.wav"), "a b.c");
    EXPECT_EQ(BaseNameOfItem("/in/noext"), "noext");
}

// Encoders 1 keeps steps in sequence so captions and messages arrive in a fixed order; the WMA
// encoder must be built beside the tests.
class RipJobTest : public testing::Test {
protected:
    void SetUp() override {
        LoadOptions(); // the defaults
        AppOptions.CommonOptions.OutputFolder = Out.Path();
        AppOptions.CommonOptions.Encoders = 1; // one step after another, as these tests follow
        ASSERT_TRUE(QFileInfo(BinDir() + "/trackmere-wmaenc").isExecutable());
    }
    // Closes every handle a test may have opened, so drives opened in one test do not carry over.
    void TearDown() override {
        for (HCDROM h = 1; h <= kMaxCDHandles; ++h)
            CloseCDHandle(h);
    }

    // A disc of three tracks of 2, 3 and 4 seconds (track 2 a data track when asked), opened.
    HCDROM OpenDisc(bool secondUnreadable = false, bool secondData = false) {
        // Lengths are in sectors; at 2352 bytes and 588 sample frames each, 150 sectors is 88200
        // frames, 2 s at 44100 Hz.
        TImageLayout layout = AudioLayout({150, 225, 300});
        layout.Tracks[1].Data = secondData;
        const TTestImage image = MakeCueImage(Dir.Path(), "disc", layout);
        // The plain case opens the image as one drive; the rest builds a sheet with one BIN per
        // track.
        if (!secondUnreadable) {
            SetImageDrives({image.Cue});
            return OpenImageDrive(0);
        }
        // Each track in a file of its own; the second file ends early once the disc is read.
        const QByteArray bin = ReadFileBytes(image.Bin);
        // Offsets 0, 150 and 375 sectors cut the single BIN into one file per track.
        WriteFileBytes(Dir.File("t1.bin"), bin.left(150 * 2352));
        WriteFileBytes(Dir.File("t2.bin"), bin.mid(150 * 2352, 225 * 2352));
        WriteFileBytes(Dir.File("t3.bin"), bin.mid(375 * 2352));
        QByteArray sheet;
        for (int t = 1; t <= 3; ++t)
            sheet += "FILE \"t" + QByteArray::number(t) + ".bin\" BINARY\n  TRACK 0" +
                     QByteArray::number(t) + " AUDIO\n    INDEX 01 00:00:00\n";
        WriteFileBytes(Dir.File("split.cue"), sheet);
        SetImageDrives({Dir.File("split.cue")});
        const HCDROM handle = OpenImageDrive(0);
        TTOC toc;
        // The TOC is read while t2.bin is whole, so the job still expects 225 sectors of track 2;
        // cutting the file to 100 sectors then makes that rip fail. A 0 return tells the test that
        // setup failed.
        if (ReadTOC(handle, &toc) != SS_COMP || !QFile::resize(Dir.File("t2.bin"), 100 * 2352))
            return 0;
        return handle;
    }
    QString OutFile(const QString& name) const { return Out.File(name); }

    TScopedProgramFolder Home;
    TTempDir Dir;
    TTempDir Out;
    TScriptedPrompts Prompts;
    const QStringList Tracks{"01First", "02Second", "03Third"};
    // The frame count a correct rip of each track has, at 588 sample frames per sector.
    const int64_t TrackFrames[3] = {150 * 588, 225 * 588, 300 * 588};
};

// Every output format rips the three tracks: WAV by frame count, MP3 and Ogg by frames after
// decoding, WMA by duration within 0.1 s; KeepWav decides whether the rip WAV stays beside an
// encoded file.
TEST_F(RipJobTest, ExtractsThreeTracksToEachFormatThatDecodeToTheirLength) {
    struct TCase {
        int Format;
        const char* Extension;
        bool KeepWav;
        bool UseId3;
    };
    // Format 1 is WAV, 0 MP3, 2 Ogg and 3 WMA; 7 is none of these and leaves the rip WAV as the
    // result.
    const TCase cases[] = {
        {1, "wav", false, false},
        {0, "mp3", false, true},
        {0, "mp3", true, false},
        {2, "ogg", false, false},
        {3, "wma", false, false},
        {7, "wav", false, false}, // a format this program does not know: the rip is the result
    };
    const HCDROM handle = OpenDisc();
    ASSERT_NE(handle, 0);
    AppOptions.DiscInfo.Artist = "The Band";
    AppOptions.DiscInfo.Album = "Live";
    AppOptions.DiscInfo.Year = "1999";
    // 118 in the options must come out as 17 in the written tag.
    AppOptions.DiscInfo.Genre = 118; // Rock
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Extension);
        // The output folder is emptied per case so existence checks see only this case's files.
        QDir(Out.Path()).removeRecursively();
        QDir().mkpath(Out.Path());
        AppOptions.CommonOptions.OutputFormat = c.Format;
        AppOptions.CommonOptions.IsKeepWav = c.KeepWav;
        AppOptions.ID3.Use = c.UseId3;
        Prompts.Clear();
        TJobRun run;
        run.Start(ckExtract, handle, Tracks);
        ASSERT_TRUE(run.WaitForClose());
        EXPECT_TRUE(run.Job->Finished());
        EXPECT_EQ(run.View.Closes, 1);
        EXPECT_TRUE(Prompts.Messages().isEmpty()) << Prompts.Messages().join("|").toStdString();
        EXPECT_EQ(Matching(run.View.Captions, "Extracting("),
                  QStringList({"Extracting(01/03): First", "Extracting(02/03): Second",
                               "Extracting(03/03): Third"}));

        for (int i = 0; i < 3; ++i) {
            const QString title = Tracks[i].mid(2);
            const QString file = OutFile(title + '.' + c.Extension);
            ASSERT_TRUE(QFileInfo::exists(file)) << file.toStdString();
            // WAV output is expected for format 1 and for the unknown 7; otherwise the WAV may
            // stay only with KeepWav.
            const bool wavOutput = c.Format == 1 || c.Format == 7;
            EXPECT_EQ(QFileInfo::exists(OutFile(title + ".wav")), wavOutput || c.KeepWav)
                << title.toStdString();
            if (wavOutput)
                EXPECT_EQ(WavFrames(file), TrackFrames[i]);
            else if (c.Format == 0 || c.Format == 2)
                EXPECT_EQ(DecodedFrames(file), TrackFrames[i]);
            else
                EXPECT_NEAR(ProbeMedia(file)["duration"].toDouble(), TrackFrames[i] / 44100.0, 0.1);
            // Tags are checked only for MP3: present exactly when ID3 is on, and readable by id3v2
            // as well as by Tid3tag.
            if (c.Format != 0)
                continue;
            EXPECT_EQ(HasId3Tag(file), c.UseId3);
            if (c.UseId3) {
                Tid3tag tag;
                ASSERT_LT(tag.ReadTag(file), 256);
                EXPECT_EQ(tag.Title, title);
                EXPECT_EQ(tag.Artist, "The Band");
                EXPECT_EQ(tag.Album, "Live");
                EXPECT_EQ(tag.Year, "1999");
                EXPECT_EQ(tag.Genre, 17);
                EXPECT_EQ(tag.Track, i + 1);
                // The peer reads the same tag.
                const QByteArray id3 = RunProgram("id3v2", {"-l", file});
                EXPECT_TRUE(id3.contains(title.toUtf8())) << id3.toStdString();
                EXPECT_TRUE(id3.contains("The Band")) << id3.toStdString();
            }
        }
    }
}

// The second track's file is cut short after the TOC is read; for WAV and MP3 output the read
// error is shown once with the title, every track still gets its caption and RipIndex reaches 3.
TEST_F(RipJobTest, AnUnreadableTrackIsReportedOnceAndTheOthersAreStillRipped) {
    const HCDROM handle = OpenDisc(true);
    ASSERT_NE(handle, 0);
    for (int format : {1, 0}) {
        SCOPED_TRACE(format);
        AppOptions.CommonOptions.OutputFormat = format;
        Prompts.Clear();
        TJobRun run;
        run.Start(ckExtract, handle, Tracks);
        ASSERT_TRUE(run.WaitForClose());
        EXPECT_EQ(Matching(run.View.Captions, "Extracting(").size(), 3);
        EXPECT_EQ(Prompts.Messages(), QStringList{"Second\nError while reading CD information!"});
        EXPECT_EQ(run.Job->RipIndex(), 3);
        EXPECT_TRUE(QFileInfo::exists(OutFile(format == 1 ? "Third.wav" : "Third.mp3")));
        EXPECT_TRUE(QFileInfo::exists(OutFile(format == 1 ? "First.wav" : "First.mp3")));
        EXPECT_FALSE(QFileInfo::exists(OutFile("Second.mp3")));
    }
}

// A data track is named in one message and skipped; the tracks around it are still ripped.
TEST_F(RipJobTest, ADataTrackIsReportedAndTheOthersAreStillRipped) {
    const HCDROM handle = OpenDisc(false, true);
    ASSERT_NE(handle, 0);
    AppOptions.CommonOptions.OutputFormat = 1;
    TJobRun run;
    run.Start(ckExtract, handle, Tracks);
    ASSERT_TRUE(run.WaitForClose());
    EXPECT_EQ(Prompts.Messages(),
              QStringList{"Second is a data track and cannot be extracted as audio."});
    EXPECT_TRUE(QFileInfo::exists(OutFile("First.wav")));
    EXPECT_FALSE(QFileInfo::exists(OutFile("Second.wav")));
    EXPECT_TRUE(QFileInfo::exists(OutFile("Third.wav")));
}

TEST_F(RipJobTest, AWriteFailureNamesTheFileAndTheReasonAndTheJobGoesOn) {
    // A file-size limit stands in for a full disk: the first track (150 sectors) fits, the
    // second (225) does not, the third (300) does not either; each is reported.
    const HCDROM handle = OpenDisc();
    ASSERT_NE(handle, 0);
    AppOptions.CommonOptions.OutputFormat = 1;
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the test
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limit = old;
    // 200 sectors is 470400 bytes: First.wav is 44 + 150 × 2352 = 352844 bytes and fits, while 225
    // and 300 sectors do not.
    limit.rlim_cur = 200 * 2352;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    TJobRun run;
    run.Start(ckExtract, handle, Tracks);
    const bool closed = run.WaitForClose();
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The limit and the handler are restored before any assertion can leave the test.
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(closed);
    const QString reason = QString::fromLocal8Bit(std::strerror(EFBIG));
    EXPECT_EQ(Prompts.Messages(),
              (QStringList{OutFile("Second.wav") + " could not be written: " + reason,
                           OutFile("Third.wav") + " could not be written: " + reason}));
    // RipIndex still reaches 3, so the failed writes did not stop the job, and the first WAV is
    // whole.
    EXPECT_EQ(run.Job->RipIndex(), 3);
    EXPECT_EQ(ReadFileBytes(OutFile("First.wav")).size(), 44 + 150 * 2352);
}

// Three ways a rip cannot start, each with its messages, the files made and the final RipIndex.
TEST_F(RipJobTest, RipsThatCannotStartAreReportedAndTheJobGoesOn) {
    const HCDROM disc = OpenDisc();
    const QString longTitle(300, u'x'); // longer than a file name may be
    struct TCase {
        const char* Name;
        HCDROM Handle;
        bool Ejected;
        QStringList Items;
        QStringList Messages;
        QStringList Made;
        int Ripped;
    };
    // The setup failure text as it follows each title.
    const QString setupError = "\nCD extract failed!Please try again.";
    const TCase cases[] = {
        // No drive behind the handle: the rip thread cannot set it up.
        {"no drive",
         7,
         false,
         Tracks,
         {"First" + setupError, "Second" + setupError, "Third" + setupError},
         {},
         3},
        // The disc is gone: said once, and the job ends.
        {"no disc",
         disc,
         true,
         Tracks,
         {"The disc was removed. The extraction has stopped."},
         {},
         0},
        {"no such file name",
         disc,
         false,
         {"01" + longTitle, "02Second"},
         {Out.Path() + "/" + longTitle +
          ".wav is not a valid file name.Please rename the Title in the CD tracks list."},
         {"Second.mp3"},
         2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(Out.Path()).removeRecursively();
        QDir().mkpath(Out.Path());
        Prompts.Clear();
        // The tray is opened before the job and closed after it, so the next case finds the disc
        // again.
        if (c.Ejected) {
            ASSERT_TRUE(EjectTray(disc));
        }
        TJobRun run;
        run.Start(ckExtract, c.Handle, c.Items);
        ASSERT_TRUE(run.WaitForClose());
        EXPECT_EQ(Prompts.Messages(), c.Messages);
        EXPECT_EQ(run.Job->RipIndex(), c.Ripped);
        // Only the listed files may be made; the long name yields none and the second item still
        // gives its MP3.
        EXPECT_EQ(QDir(Out.Path()).entryList(QDir::Files), c.Made);
        if (c.Ejected) {
            ASSERT_TRUE(CloseTray(disc));
        }
    }
}

// The fake writes "not mp3" into its last argument but prints no progress; with ID3 on each track
// must fail with the MP3 error, the bad output be removed and the rip WAV kept.
TEST_F(RipJobTest, LameWithoutProgressIsAFailedStepAfterEachTrackWithoutTag) {
    // Writes something but never says how far it got.
    WriteFakeProgram(Home.File("lame"), "for a; do out=\"$a\"; done; printf 'not mp3' > \"$out\"");
    const HCDROM handle = OpenDisc();
    AppOptions.ID3.Use = true;
    TJobRun run;
    run.Start(ckExtract, handle, Tracks);
    ASSERT_TRUE(run.WaitForClose());
    EXPECT_EQ(Prompts.Messages(),
              QStringList({"First" + kMp3Error, "Second" + kMp3Error, "Third" + kMp3Error}));
    EXPECT_EQ(Matching(run.View.Captions, "Extracting(").size(), 3);
    for (const QString title : {"First", "Second", "Third"}) {
        // What lame left is no MP3: it goes.
        EXPECT_FALSE(QFileInfo::exists(OutFile(title + ".mp3"))) << title.toStdString();
        // The encoding failed: the ripped audio is not thrown away.
        EXPECT_TRUE(QFileInfo::exists(OutFile(title + ".wav"))) << title.toStdString();
    }
}

// Each step reports its own start failure and the job still goes on to RipIndex 3; the trailing 2
// is the errno appended to the encoder error text.
TEST_F(RipJobTest, MissingLameIsReportedForEachStepAndTheJobEnds) {
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", Dir.Path().toUtf8()); // no lame there, nor in the program folder
    const HCDROM handle = OpenDisc();
    TJobRun run;
    run.Start(ckExtract, handle, Tracks);
    const bool closed = run.WaitForClose();
    qputenv("PATH", oldPath);
    ASSERT_TRUE(closed);
    const QString error = "\nError while creating mp3 encoding process!2";
    EXPECT_EQ(Prompts.Messages(),
              QStringList({"First" + error, "Second" + error, "Third" + error}));
    EXPECT_EQ(run.Job->RipIndex(), 3);
    EXPECT_TRUE(QFileInfo::exists(OutFile("Second.wav")));
}

// A read-only file named Second.nor stands where the second track's scaled copy goes: that track's
// normalising is reported once, every track still shows a normalising caption and is encoded.
TEST_F(RipJobTest, AFailedNormalisationIsReportedAndTheTrackIsStillEncoded) {
    const HCDROM handle = OpenDisc();
    AppOptions.CommonOptions.IsNormalize = true;
    // The scaled copy cannot be made beside the second track.
    const QString blocker = OutFile("Second.nor");
    WriteFileBytes(blocker, "x");
    ASSERT_EQ(::chmod(QFile::encodeName(blocker).constData(), 0444), 0);
    TJobRun run;
    run.Start(ckExtract, handle, Tracks);
    ASSERT_TRUE(run.WaitForClose());
    EXPECT_EQ(Prompts.Messages(), QStringList{"Second\nError while normalizing the WAV file!"});
    EXPECT_EQ(Matching(run.View.Captions, "Normalizing(").size(), 3);
    // Every MP3, the second included, must decode to its track's full frame count.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(DecodedFrames(OutFile(Tracks[i].mid(2) + ".mp3")), TrackFrames[i]) << i;
}

TEST_F(RipJobTest, StoppingKeepsEveryRipWav) {
    const HCDROM handle = OpenDisc();
    TJobRun run;
    // Stop once the last track is being encoded: all three have been ripped.
    run.Start(ckExtract, handle, Tracks);
    // Waits for all three rips, or a job that closed early; stopping then must finish the job and
    // leave the MP3 wrapper inactive at once.
    ASSERT_TRUE(WaitUntil([&] { return run.Job->RipIndex() == 3 || run.View.Closes > 0; }, 60s));
    run.Job->btStopClick();
    EXPECT_TRUE(run.Job->Finished());
    EXPECT_FALSE(run.Mp3.Active);
    ASSERT_TRUE(run.WaitForClose());
    for (const QString title : {"First", "Second", "Third"})
        EXPECT_TRUE(QFileInfo::exists(OutFile(title + ".wav"))) << title.toStdString();
    // Stopped during the first rip: that one WAV stays, nothing else was made.
    QDir(Out.Path()).removeRecursively();
    QDir().mkpath(Out.Path());
    TJobRun early;
    early.Start(ckExtract, handle, Tracks);
    // Stop right after Start, during the first rip: only First.wav may remain and no message is
    // shown.
    early.Job->btStopClick();
    ASSERT_TRUE(early.WaitForClose());
    EXPECT_EQ(QDir(Out.Path()).entryList(QDir::Files), QStringList{"First.wav"});
    EXPECT_TRUE(Prompts.Messages().isEmpty());
}

// Twelve file items: each caption carries the item's two-digit position out of 12 and its path,
// and each 0.2 s tone decodes to 8820 frames (0.2 × 44100).
TEST_F(RipJobTest, TwelveWavFilesShowTheirPositionsAndBecomeMp3s) {
    QStringList items;
    for (int i = 1; i <= 12; ++i) {
        items << Dir.File(QStringLiteral("tone %1.wav").arg(i));
        WriteToneWav(items.back(), 0.2);
    }
    TJobRun run;
    run.Start(ckWavToMp3, 0, items);
    ASSERT_TRUE(run.WaitForClose());
    EXPECT_TRUE(Prompts.Messages().isEmpty());
    ASSERT_EQ(run.View.Captions.size(), 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(run.View.Captions[i],
                  QStringLiteral("Encoding(%1/12): %2").arg(TwoDigits(i + 1), items[i]));
        EXPECT_EQ(DecodedFrames(OutFile(QStringLiteral("tone %1.mp3").arg(i + 1))), 8820) << i;
    }
    // The group text begins as "Encoding WAV to MP3" and ends as "Encoding".
    EXPECT_EQ(run.View.Groups.first(), "Encoding WAV to MP3");
    EXPECT_EQ(run.View.Groups.last(), "Encoding");
}

TEST_F(RipJobTest, Mp3ToWavDecodesEachFile) {
    const QString wav = Dir.File("tone.wav");
    WriteToneWav(wav, 1.5);
    const QString mp3 = Dir.File("tone.mp3");
    int exitCode = -1;
    RunProgram("lame", {"--quiet", wav, mp3}, &exitCode);
    ASSERT_EQ(exitCode, 0);
    TJobRun run;
    run.Start(ckMp3ToWav, 0, {mp3});
    ASSERT_TRUE(run.WaitForClose());
    EXPECT_TRUE(Prompts.Messages().isEmpty());
    EXPECT_EQ(run.View.Captions, QStringList{"Decoding(01/01): " + mp3});
    EXPECT_EQ(run.View.Groups, QStringList{"Decoding MP3 to WAV"});
    // 1.5 s at 44100 Hz is 66150 frames.
    EXPECT_EQ(WavFrames(OutFile("tone.wav")), 66150);
}

// a.mp3 exists and is held with flock: the question is asked and answered Yes, then the lock fails
// that step with the second message, the old bytes stay, and b.wav is still encoded to 13230
// frames (0.3 s).
TEST_F(RipJobTest, ATargetInUseIsReportedAndTheNextItemIsEncoded) {
    const QString a = Dir.File("a.wav");
    const QString b = Dir.File("b.wav");
    WriteToneWav(a, 0.3);
    WriteToneWav(b, 0.3);
    WriteFileBytes(OutFile("a.mp3"), "old");
    TUniqueFd lock(::open(QFile::encodeName(OutFile("a.mp3")).constData(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(lock.Get(), LOCK_EX), 0);
    Prompts.AnswerMessage(TMsgResult::Yes);
    TJobRun run;
    run.Start(ckWavToMp3, 0, {a, b});
    ASSERT_TRUE(run.WaitForClose());
    EXPECT_EQ(Prompts.Messages(), QStringList({OutFile("a.mp3") + " has existed,overite it?",
                                               a + "maybe be used,operate fail!"}));
    EXPECT_EQ(ReadFileBytes(OutFile("a.mp3")), "old");
    EXPECT_EQ(DecodedFrames(OutFile("b.mp3")), 13230);
}

// Right after Start the timer runs; calling Timer1Timer by hand plays its first tick and must show
// 00:02 for this small input, hide the initialising text and leave the gauge at 0.
TEST_F(RipJobTest, WavToWmaEstimatesTwoSecondsForASmallInput) {
    const QString wav = Dir.File("small.wav");
    WriteToneWav(wav, 1.0);
    TJobRun run;
    run.Start(ckWavToWma, 0, {wav});
    EXPECT_TRUE(run.Job->TimerActive());
    run.Job->Timer1Timer(); // the first second, as the timer would
    EXPECT_EQ(run.View.Estimated, "00:02");
    EXPECT_FALSE(run.View.InitializingVisible);
    EXPECT_EQ(run.View.Gauge, 0);
    ASSERT_TRUE(run.WaitForClose());
    // The timer is stopped once the job has closed.
    EXPECT_FALSE(run.Job->TimerActive());
    EXPECT_TRUE(Prompts.Messages().isEmpty());
    EXPECT_EQ(run.View.Captions, QStringList{"Encoding(01/01): " + wav});
    EXPECT_EQ(run.View.Groups, QStringList{"Encoding WAV to WMA"});
    const auto probe = ProbeMedia(OutFile("small.wma"));
    EXPECT_EQ(probe.at("codec_name"), "wmav2");
    EXPECT_NEAR(probe.at("duration").toDouble(), 1.0, 0.1);
}

// With the encoder nowhere on its search path, each of three items gets the same message,
// EncodeIndex reaches 3 and the timer is stopped.
TEST_F(RipJobTest, AMissingWmaEncoderIsReportedOncePerItemAndTheJobEnds) {
    const QString a = Dir.File("a.wav");
    WriteToneWav(a, 0.2);
    TJobRun run;
    run.Wma.EncoderSearchPath = {Dir.Path()};
    run.Start(ckWavToWma, 0, {a, a, a});
    ASSERT_TRUE(run.WaitForClose());
    EXPECT_EQ(Prompts.Messages(), QStringList(3, GetMessageText(RES_NoWmaEncoder)));
    EXPECT_EQ(run.Job->EncodeIndex(), 3);
    EXPECT_FALSE(run.Job->TimerActive());
}

// A fake lame that sleeps: stop must end it and reap it at once, so kill with signal 0 fails for
// its id, and it must clear Active and reset the child id.
TEST_F(RipJobTest, StopEndsARunningEncoder) {
    WriteFakeProgram(Home.File("lame"), "exec sleep 30");
    const QString a = Dir.File("a.wav");
    WriteToneWav(a, 0.2);
    TJobRun run;
    run.Start(ckWavToMp3, 0, {a});
    const pid_t child = run.Mp3.ChildProcessId();
    ASSERT_GT(child, 0);
    run.Job->btStopClick();
    EXPECT_FALSE(run.Mp3.Active);
    EXPECT_EQ(run.Mp3.ChildProcessId(), -1);
    EXPECT_NE(::kill(child, 0), 0); // gone and reaped
    ASSERT_TRUE(run.WaitForClose());
    EXPECT_EQ(run.View.Closes, 1);
}

// What sox says of a sound file: its rate and the rough frequency of its first channel.
struct TSoxView {
    int Rate = 0;
    double Frequency = 0;
};
// sox prints its stat report on standard error, so it is read from the fourth argument and
// searched for the "Rough   frequency:" line; a missing line leaves 0.
TSoxView SoxView(const QString& file) {
    TSoxView view;
    view.Rate = RunProgram("soxi", {"-r", file}).trimmed().toInt();
    QByteArray stat;
    RunProgram("sox", {file, "-n", "remix", "1", "stat"}, nullptr, &stat);
    for (const QByteArray& line : stat.split('\n'))
        if (line.startsWith("Rough   frequency:"))
            view.Frequency = line.mid(line.indexOf(':') + 1).trimmed().toDouble();
    return view;
}

// Sources below 44100 Hz, 16- or 8-bit, are resampled into MyReTemp.wav in the output folder
// before encoding, with their own caption and group text; the temporary must appear during the job
// and be gone after. Sources at 44100 or 48000 Hz are encoded at their own rate.
TEST_F(RipJobTest, WavToOggResamplesSourcesBelow44100HzThroughATemporaryFile) {
    struct TCase {
        int Rate;
        int Bits;
        bool Resampled;
        int OutRate;
    };
    const TCase cases[] = {{22050, 16, true, 44100},
                           {48000, 16, false, 48000},
                           {44100, 16, false, 44100},
                           {22050, 8, true, 44100}};
    const QString temp = OutFile("MyReTemp.wav");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Rate);
        SCOPED_TRACE(c.Bits);
        const QString source = Dir.File(QStringLiteral("tone%1.wav").arg(c.Rate));
        QFile::remove(source);
        int exitCode = -1;
        RunProgram("sox",
                   {"-n", "-r", QString::number(c.Rate), "-b", QString::number(c.Bits), "-c", "2",
                    source, "synth", "1", "sine", "440", "vol", "0.5"},
                   &exitCode);
        ASSERT_EQ(exitCode, 0);
        TJobRun run;
        bool tempSeen = false;
        run.Start(ckWavToOgg, 0, {source});
        // Each poll also looks for the temporary, and tempSeen stays true once it has been seen.
        ASSERT_TRUE(WaitUntil(
            [&] {
                tempSeen = tempSeen || QFileInfo::exists(temp);
                return run.View.Closes > 0;
            },
            60s));
        EXPECT_TRUE(Prompts.Messages().isEmpty()) << Prompts.Messages().join('|').toStdString();
        const QString prefix = c.Resampled ? "Resampling(01/01): " : "Encoding(01/01): ";
        EXPECT_EQ(run.View.Captions.first(), prefix + source);
        EXPECT_EQ(run.View.Groups.first(), c.Resampled ? "Resampling WAV" : "Encoding WAV to OGG");
        if (c.Resampled) {
            EXPECT_EQ(run.View.Captions.last(), "Encoding(01/01): " + source);
            EXPECT_TRUE(tempSeen);
        }
        EXPECT_FALSE(QFileInfo::exists(temp));
        const QString ogg = OutFile(QStringLiteral("tone%1.ogg").arg(c.Rate));
        // A 1 s source yields its output rate in frames; resampling may add or drop up to 100, a
        // direct encode none.
        EXPECT_NEAR(double(DecodedFrames(ogg)), c.OutRate * 1.0, c.Resampled ? 100 : 0);
        const TSoxView view = SoxView(ogg);
        EXPECT_EQ(view.Rate, c.OutRate);
        EXPECT_NEAR(view.Frequency, 440, 20); // the tone, not noise
        QFile::remove(ogg);
    }
}

// The MP3 lane does the same through MyMP3ReTemp.wav, for a mono 22050 Hz and an 11025 Hz source;
// each resampled item gives two captions and two group texts.
TEST_F(RipJobTest, WavToMp3ResamplesSourcesBelow44100HzThroughATemporaryFile) {
    const QString source = Dir.File("low.wav");
    WriteToneWav(source, 1.0, 22050, 1);
    const QString other = Dir.File("other.wav");
    WriteToneWav(other, 1.0, 11025);
    TJobRun run;
    run.Start(ckWavToMp3, 0, {source, other});
    ASSERT_TRUE(run.WaitForClose());
    EXPECT_TRUE(Prompts.Messages().isEmpty()) << Prompts.Messages().join('|').toStdString();
    EXPECT_EQ(run.View.Captions,
              QStringList({"Resampling(01/02): " + source, "Encoding(01/02): " + source,
                           "Resampling(02/02): " + other, "Encoding(02/02): " + other}));
    EXPECT_EQ(run.View.Groups,
              QStringList({"Resampling WAV", "Encoding", "Resampling WAV", "Encoding"}));
    EXPECT_FALSE(QFileInfo::exists(OutFile("MyMP3ReTemp.wav")));
    const TSoxView view = SoxView(OutFile("low.mp3"));
    EXPECT_EQ(view.Rate, 44100);
    EXPECT_NEAR(view.Frequency, 440, 20);
}

// Each case makes its first item fail while writing and the next succeed: a header-only WAV, a
// target that is a folder, or a temporary that is a folder. Exactly one error message must be
// shown, and good's output must decode to over 20000 frames.
TEST_F(RipJobTest, AFailingStreamOutputIsReportedAndTheJobGoesOn) {
    const QString good = Dir.File("good.wav");
    WriteToneWav(good, 0.5);
    const QString low = Dir.File("low.wav");
    WriteToneWav(low, 0.5, 22050);
    const QString broken = Dir.File("broken.wav");
    WriteFileBytes(broken, QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16) + QByteArray(40, '\xff'));
    // Neither this target nor the resampling temporary can be written: folders stand there.
    ASSERT_TRUE(QDir().mkpath(OutFile("blocked.ogg")));
    const QString blocked = Dir.File("blocked.wav");
    WriteToneWav(blocked, 0.5);
    struct TCase {
        ConversionKind Kind;
        QStringList Items;
        bool BlockTemp;
        QStringList Made;
    };
    const TCase cases[] = {
        {ckWavToOgg, {broken, good}, false, {"good.ogg"}},
        {ckWavToOgg, {blocked, good}, false, {"good.ogg"}},
        {ckWavToOgg, {low, good}, true, {"good.ogg"}},
        {ckWavToMp3, {low, good}, true, {"good.mp3"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Items.first().toStdString() + (c.BlockTemp ? " temp" : ""));
        for (const char* name : {"good.ogg", "good.mp3"})
            QFile::remove(OutFile(name));
        // A folder is made at the temporary's name only when the case blocks it, and removed after
        // each case.
        const QString temp = OutFile(c.Kind == ckWavToOgg ? "MyReTemp.wav" : "MyMP3ReTemp.wav");
        if (c.BlockTemp) {
            ASSERT_TRUE(QDir().mkpath(temp));
        }
        Prompts.Clear();
        TJobRun run;
        run.Start(c.Kind, 0, c.Items);
        ASSERT_TRUE(run.WaitForClose(60s));
        EXPECT_EQ(Prompts.Messages().size(), 1) << Prompts.Messages().join('|').toStdString();
        EXPECT_EQ(Prompts.Records().front().Icon, TMsgIcon::Error);
        for (const QString& made : c.Made)
            EXPECT_GT(DecodedFrames(OutFile(made)), 20000) << made.toStdString();
        EXPECT_FALSE(QFileInfo::exists(OutFile("broken.ogg")));
        QDir(temp).removeRecursively();
    }
}

// Managed quality maps a position to one nominal rate (30 gives 96 kbit/s, 100 gives 320) with no
// upper rate; with it off, the three list indexes give nominal, upper and lower rates.
TEST_F(RipJobTest, VorbisSettingsGiveTheQualityOrTheThreeBitRates) {
    const QString source = Dir.File("tone.wav");
    WriteToneWav(source, 0.5);
    struct TCase {
        bool UseCompress;
        int Position;
        int Nominal, Maximum, Minimum; // list indexes
        QString Info;                  // what ogginfo says
    };
    const TCase cases[] = {
        {true, 30, 0, 0, 0, "Nominal bitrate: 96.000000 kb/s\nUpper bitrate not set"},
        {true, 100, 0, 0, 0, "Nominal bitrate: 320.000000 kb/s\nUpper bitrate not set"},
        // 128 nominal, 192 at most, 96 at least (list positions 8, 11 and 6).
        {false, 30, 8, 11, 6,
         "Nominal bitrate: 128.000000 kb/s\nUpper bitrate: 192.000000 kb/s\nLower bitrate: "
         "96.000000 kb/s"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Info.toStdString());
        AppOptions.OggOptions.IsUseCompress = c.UseCompress;
        AppOptions.OggOptions.CompressPosition = c.Position;
        AppOptions.OggOptions.NomalBitRate = c.Nominal;
        AppOptions.OggOptions.MaxBitRate = c.Maximum;
        AppOptions.OggOptions.MinBitRate = c.Minimum;
        // Two items: the second file is made like the first.
        const QString second = Dir.File("tone2.wav");
        // QFile::copy does not overwrite, so the second file is made in the first case and reused
        // by the later ones.
        QFile::copy(source, second);
        TJobRun run;
        run.Start(ckWavToOgg, 0, {source, second});
        ASSERT_TRUE(run.WaitForClose());
        for (const char* name : {"tone.ogg", "tone2.ogg"}) {
            const QString info = QString::fromUtf8(RunProgram("ogginfo", {OutFile(name)}));
            EXPECT_TRUE(info.contains(c.Info)) << name << "\n" << info.toStdString();
            QFile::remove(OutFile(name));
        }
    }
}

// A 60 s source keeps the Vorbis step running; once progress has been seen and the file exists,
// stop must close and remove it, open no extra descriptor and leave the source whole, without a
// message.
TEST_F(RipJobTest, StopDuringAVorbisStepClosesAndRemovesTheUnfinishedFile) {
    const QString source = Dir.File("long.wav");
    WriteToneWav(source, 60);
    const int descriptors = OpenDescriptorCount();
    TJobRun run;
    run.Start(ckWavToOgg, 0, {source});
    ASSERT_TRUE(WaitUntil([&] { return run.Job->ProgressSeen(); }, 30s));
    ASSERT_TRUE(QFileInfo::exists(OutFile("long.ogg")));
    run.Job->btStopClick();
    ASSERT_TRUE(run.WaitForClose());
    EXPECT_TRUE(run.Job->Finished());
    // A shorter file would look like a finished one: it goes, closed first.
    EXPECT_FALSE(QFileInfo::exists(OutFile("long.ogg")));
    EXPECT_LE(OpenDescriptorCount(), descriptors);
    EXPECT_EQ(WavFrames(source), 60 * 44100);
    EXPECT_TRUE(Prompts.Messages().isEmpty());
}

TEST_F(RipJobTest, ARecordingIsEncodedBesideItselfWithoutAQuestion) {
    const QString recording = Dir.File("take one.wav");
    WriteToneWav(recording, 0.5);
    WriteFileBytes(Dir.File("take one.mp3"), "older take");
    TJobRun run;
    run.Start(ckWavToMp3Beside, 0, {recording});
    ASSERT_TRUE(run.WaitForClose());
    EXPECT_TRUE(Prompts.Messages().isEmpty());
    EXPECT_EQ(run.View.Captions, QStringList{"Encoding(01/01): " + recording});
    EXPECT_EQ(DecodedFrames(Dir.File("take one.mp3")), 22050);
    EXPECT_TRUE(QDir(Out.Path()).isEmpty());
}

} // namespace

namespace {

// Each fake encoder prints progress and then fails: lame writes "partial" and exits 1 or kills
// itself, the WMA fake prints a library error, a 100% line or a 50% line. Each item's message is
// its title plus the MP3 error or the encoder's own last line.
TEST_F(RipJobTest, AnEncoderThatFailsAfterProgressFailsItsStepAndKeepsTheRip) {
    struct TCase {
        const char* Name;
        int Format;
        const char* Program; // "lame" in the program folder, or the WMA encoder
        QString Body;
        QString Message; // after the title and a line break
    };
    const QString mp3Fail =
        QString(kLameOutput) + "; " + kLameProgress + "; printf 'partial' > \"$out\"; exit 1";
    const QString mp3Killed =
        QString(kLameOutput) + "; " + kLameProgress + "; printf 'partial' > \"$out\"; kill -9 $$";
    const TCase cases[] = {
        {"lame exits 1 after progress", 0, "lame", mp3Fail, kMp3Error.mid(1)},
        {"lame killed by a signal", 0, "lame", mp3Killed, kMp3Error.mid(1)},
        {"wmaenc cannot load its libraries", 3, "trackmere-wmaenc",
         "echo 'trackmere-wmaenc: error while loading shared libraries: libavcodec.so.59' >&2; "
         "exit 127",
         "trackmere-wmaenc: error while loading shared libraries: libavcodec.so.59"},
        {"wmaenc exits 1 after 100%", 3, "trackmere-wmaenc", "echo '100%'; exit 1", "100%"},
        {"wmaenc killed after progress", 3, "trackmere-wmaenc", "echo ' 50%'; kill -9 $$", "50%"},
    };
    const HCDROM handle = OpenDisc();
    AppOptions.ID3.Use = true;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(Out.Path()).removeRecursively();
        QDir().mkpath(Out.Path());
        QFile::remove(Home.File("lame"));
        WriteFakeProgram(Home.File(c.Program), c.Body);
        AppOptions.CommonOptions.OutputFormat = c.Format;
        Prompts.Clear();
        TJobRun run;
        // Points the WMA wrapper at the program folder, so the fake placed there is the one run.
        run.Wma.EncoderSearchPath = {Home.Path()};
        run.Start(ckExtract, handle, {"01First", "02Second"});
        ASSERT_TRUE(run.WaitForClose());
        EXPECT_EQ(Prompts.Messages(), QStringList({"First\n" + c.Message, "Second\n" + c.Message}));
        const QString ext = c.Format == 0 ? ".mp3" : ".wma";
        for (const QString title : {"First", "Second"}) {
            // The rip is kept, the unfinished target is gone, no tag was written anywhere.
            EXPECT_EQ(WavFrames(OutFile(title + ".wav")),
                      title == "First" ? TrackFrames[0] : TrackFrames[1]);
            EXPECT_FALSE(QFileInfo::exists(OutFile(title + ext))) << title.toStdString();
        }
        // Both items end failed, with the rip WAV written but neither encoded nor tagged.
        EXPECT_EQ(States(*run.Job), QStringList({"failed", "failed"}));
        for (const TJobItemState& state : run.Job->ItemStates()) {
            EXPECT_TRUE(state.RipWavWritten);
            EXPECT_FALSE(state.Encoded);
            EXPECT_FALSE(state.Tagged);
        }
        QFile::remove(Home.File(c.Program));
    }
}

// With the second track unreadable and ID3 on, the states are done, failed, done; the done items
// are encoded, tagged and record their output path, and the failure keeps its text.
TEST_F(RipJobTest, EventsNameTheirItemAndEachItemRecordsWhatBecameOfIt) {
    const HCDROM handle = OpenDisc(true); // the second track cannot be read
    AppOptions.ID3.Use = true;
    TJobRun run;
    run.Start(ckExtract, handle, Tracks);
    ASSERT_TRUE(run.WaitForClose());
    EXPECT_EQ(Prompts.Messages(), QStringList{"Second\nError while reading CD information!"});
    EXPECT_EQ(States(*run.Job), QStringList({"done", "failed", "done"}));
    const auto& states = run.Job->ItemStates();
    EXPECT_TRUE(states[0].Encoded && states[0].Tagged && states[2].Encoded && states[2].Tagged);
    EXPECT_EQ(states[0].Output, OutFile("First.mp3"));
    EXPECT_FALSE(states[1].RipWavWritten);
    EXPECT_TRUE(states[1].Failure.contains("Error while reading CD information!"));
    // The rip WAVs of the encoded tracks went; the failed rip left nothing, not even a header.
    EXPECT_EQ(QDir(Out.Path()).entryList(QDir::Files), QStringList({"First.mp3", "Third.mp3"}));
    // SummaryText counts made, failed and skipped items and names the folder.
    EXPECT_EQ(run.Job->SummaryText(),
              "Done: 2 file(s) made, 1 failed, 0 skipped - in " + Out.Path());

    // The encoders name the item in every event.
    const QString wav = Dir.File("a.wav");
    WriteToneWav(wav, 0.5);
    // The wrapper driven directly with ItemIndex 7: every event, progress and end, must carry 7 as
    // Item, and the end's ExitStatus must be 0.
    TMp3EncodeProcess lame;
    TEventLog log;
    lame.Active = true;
    lame.NotifyWindow = &log;
    lame.InputFile = wav;
    lame.OutputFile = Dir.File("a.mp3");
    lame.JobKind = ckWavToMp3Beside;
    lame.ItemIndex = 7;
    lame.Execute();
    ASSERT_TRUE(WaitUntil([&] { return !log.WithPercent(2000).empty(); }, 60s));
    ASSERT_FALSE(log.Events.empty());
    for (const TProcessInfo& e : log.Events)
        EXPECT_EQ(e.Item, 7) << e.Percent;
    EXPECT_EQ(log.WithPercent(2000)[0].ExitStatus, 0);
}

// In WAV output the unreadable second track leaves no file at all.
TEST_F(RipJobTest, AFailedRipLeavesNoWav) {
    const HCDROM handle = OpenDisc(true);
    AppOptions.CommonOptions.OutputFormat = 1;
    TJobRun run;
    run.Start(ckExtract, handle, Tracks);
    ASSERT_TRUE(run.WaitForClose());
    EXPECT_EQ(QDir(Out.Path()).entryList(QDir::Files), QStringList({"First.wav", "Third.wav"}));
    EXPECT_EQ(States(*run.Job), QStringList({"done", "failed", "done"}));
}

// The output folder is a link to the source folder, so each target resolves to its own source:
// every lane must refuse with one message before asking, keep the source bytes and fail the item.
// The last two sources carry the resampling temporaries' names at 22050 Hz.
TEST_F(RipJobTest, ATargetThatIsItsOwnSourceIsRefusedInEveryLane) {
    // The output folder reached through a symbolic link to the sources' folder.
    const QString link = Dir.File("out-link");
    ASSERT_TRUE(QFile::link(Dir.Path(), link));
    AppOptions.CommonOptions.OutputFolder = link;
    const QString mp3Source = Dir.File("song.wav"); // an MP3 named .wav, decoded to song.wav
    {
        const QString wav = Dir.File("tmp-tone.wav");
        WriteToneWav(wav, 0.5);
        // lame writes an MP3 under the name song.wav, which is also the decode lane's target.
        RunProgram("lame", {"--quiet", wav, mp3Source});
        QFile::remove(wav);
    }
    struct TCase {
        ConversionKind Kind;
        const char* Source;
        int SampleRate = 44100;
    };
    const TCase cases[] = {
        {ckWavToMp3, "song.mp3"},
        {ckWavToWma, "song.wma"},
        {ckWavToOgg, "song.ogg"},
        {ckMp3ToWav, "song.wav"},
        // A source below 44100 Hz that is the resampling temporary itself.
        {ckWavToOgg, "MyReTemp.wav", 22050},
        {ckWavToMp3, "MyMP3ReTemp.wav", 22050},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Source);
        const QString source = Dir.File(c.Source);
        if (c.Kind != ckMp3ToWav)
            WriteToneWav(source, 0.5, c.SampleRate);
        const QByteArray before = ReadFileBytes(source);
        Prompts.Clear();
        Prompts.AnswerMessage(TMsgResult::Yes); // were it asked, replacing would be agreed
        TJobRun run;
        run.Start(c.Kind, 0, {source});
        ASSERT_TRUE(run.WaitForClose());
        EXPECT_EQ(Prompts.Messages(),
                  QStringList{link + "/" + c.Source +
                              " is the file being converted; it cannot be its own target."});
        EXPECT_EQ(ReadFileBytes(source), before);
        EXPECT_EQ(States(*run.Job), QStringList{"failed"});
    }
}

// A text file given as WAV or MP3 is named in one message and marked failed; the good item after
// it is still made, and nothing else appears in the folder.
TEST_F(RipJobTest, SourcesThatTheLaneCannotTakeAreNamedAndTheJobGoesOn) {
    const QString bad = Dir.File("bad.wav");
    WriteFileBytes(bad, QByteArray("This is a text file, not a sound.\n").repeated(200));
    const QString badMp3 = Dir.File("bad.mp3");
    WriteFileBytes(badMp3, QByteArray("This is a text file, not a sound.\n").repeated(200));
    const QString good = Dir.File("good.wav");
    WriteToneWav(good, 0.3);
    const QString goodMp3 = Dir.File("good.mp3");
    RunProgram("lame", {"--quiet", good, goodMp3});
    struct TCase {
        ConversionKind Kind;
        QString Bad;
        QString Good;
        QString Made;
        QString Message;
    };
    const TCase cases[] = {
        {ckWavToMp3, bad, good, "good.mp3", " is not a WAV file that can be converted."},
        {ckWavToOgg, bad, good, "good.ogg", " is not a WAV file that can be converted."},
        {ckWavToWma, bad, good, "good.wma", " is not a WAV file that can be converted."},
        {ckMp3ToWav, badMp3, goodMp3, "good.wav", " is not an MP3 file that can be decoded."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Made.toStdString());
        QDir(Out.Path()).removeRecursively();
        QDir().mkpath(Out.Path());
        Prompts.Clear();
        TJobRun run;
        run.Start(c.Kind, 0, {c.Bad, c.Good});
        ASSERT_TRUE(run.WaitForClose());
        EXPECT_EQ(Prompts.Messages(), QStringList{c.Bad + c.Message});
        EXPECT_EQ(QDir(Out.Path()).entryList(QDir::Files), QStringList{c.Made});
        EXPECT_EQ(States(*run.Job), QStringList({"failed", "done"}));
    }
}

// Each kind must show one message naming the folder with a non-empty reason after the fixed text,
// mark all three items failed and rip nothing.
TEST_F(RipJobTest, AFolderThatCannotBeWrittenIsSaidOnceAndEndsTheJob) {
    const HCDROM handle = OpenDisc();
    const QString wav = Dir.File("a.wav");
    WriteToneWav(wav, 0.2);
    // /proc exists but takes no new files, even for root; so does a folder below a file.
    WriteFileBytes(Dir.File("plain"), "x");
    for (const QString& folder : {QString("/proc"), Dir.File("plain")}) {
        for (ConversionKind kind : {ckExtract, ckWavToMp3}) {
            SCOPED_TRACE(folder.toStdString() + " " + std::to_string(kind));
            AppOptions.CommonOptions.OutputFolder = folder;
            Prompts.Clear();
            TJobRun run;
            run.Start(kind, kind == ckExtract ? handle : 0,
                      kind == ckExtract ? Tracks : QStringList{wav, wav, wav});
            ASSERT_TRUE(run.WaitForClose());
            ASSERT_EQ(Prompts.Messages().size(), 1) << Prompts.Messages().join('|').toStdString();
            const QString message = Prompts.Messages()[0];
            EXPECT_TRUE(message.startsWith(folder + " cannot be written to. The job has stopped: "))
                << message.toStdString();
            EXPECT_GT(message.size(),
                      (folder + " cannot be written to. The job has stopped: ").size());
            EXPECT_EQ(States(*run.Job), QStringList(3, "failed"));
            EXPECT_EQ(run.Job->RipIndex(), 0);
        }
    }
}

// CreateFolderPath makes every missing level, succeeds on an existing folder, and on failure sets
// reason to the system's text, ENOTDIR for a path below a file.
TEST_F(RipJobTest, CreatingAFolderMakesTheWholePathOrGivesTheReason) {
    QString reason;
    const QString deep = Dir.File("a/b/c");
    EXPECT_TRUE(CreateFolderPath(deep, &reason));
    EXPECT_TRUE(QFileInfo(deep).isDir());
    EXPECT_TRUE(CreateFolderPath(deep, &reason)); // already there
    WriteFileBytes(Dir.File("file"), "x");
    EXPECT_FALSE(CreateFolderPath(Dir.File("file/sub"), &reason));
    EXPECT_EQ(reason, QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    EXPECT_FALSE(CreateFolderPath("/proc/trackmere/x", &reason));
    EXPECT_FALSE(reason.isEmpty());
}

// Answers are taken in order: No for Second.mp3 keeps the user's file and skips the track, Yes for
// Third.mp3 lets a full rip replace it.
TEST_F(RipJobTest, ExtractAsksBeforeReplacingAndANoSkipsTheTrack) {
    const HCDROM handle = OpenDisc();
    AppOptions.CommonOptions.OutputFormat = 0;
    WriteFileBytes(OutFile("Second.mp3"), "the user's own");
    WriteFileBytes(OutFile("Third.mp3"), "replace me");
    Prompts.AnswerMessage(TMsgResult::No);
    Prompts.AnswerMessage(TMsgResult::Yes);
    TJobRun run;
    run.Start(ckExtract, handle, Tracks);
    ASSERT_TRUE(run.WaitForClose());
    EXPECT_EQ(Prompts.Messages(), QStringList({OutFile("Second.mp3") + " has existed,overite it?",
                                               OutFile("Third.mp3") + " has existed,overite it?"}));
    EXPECT_EQ(ReadFileBytes(OutFile("Second.mp3")), "the user's own");
    EXPECT_EQ(DecodedFrames(OutFile("Third.mp3")), TrackFrames[2]);
    EXPECT_EQ(States(*run.Job), QStringList({"done", "skipped", "done"}));
    EXPECT_EQ(QDir(Out.Path()).entryList(QDir::Files),
              QStringList({"First.mp3", "Second.mp3", "Third.mp3"}));
    EXPECT_EQ(run.Job->SummaryText(),
              "Done: 2 file(s) made, 0 failed, 1 skipped - in " + Out.Path());
}

// The folder already holds the job's targets: Track01.wav read-only, Track02.wav locked, both MP3s
// replaceable on Yes, while the fake lame writes a byte and fails after progress. Every file must
// keep its bytes and nothing else may remain, hidden files included.
TEST_F(RipJobTest, TheUsersFilesSurviveAJobWhoseEveryStepFails) {
    const HCDROM handle = OpenDisc();
    AppOptions.CommonOptions.OutputFormat = 0;
    AppOptions.ID3.Use = true;
    WriteFakeProgram(Home.File("lame"), QString(kLameOutput) + "; " + kLameProgress +
                                            "; printf 'x' > \"$out\"; exit 1");
    const QStringList names{"Track01.wav", "Track02.wav", "Track03.wav", "Track02.mp3",
                            "Track03.mp3"};
    std::map<QString, QByteArray> before;
    for (const QString& name : names) {
        before[name] = ("the user's " + name).toUtf8().repeated(50);
        WriteFileBytes(OutFile(name), before[name]);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(OutFile("Track01.wav")).constData(), 0444), 0);
    TUniqueFd lock(
        ::open(QFile::encodeName(OutFile("Track02.wav")).constData(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(lock.Get(), LOCK_EX), 0);
    for (int i = 0; i < 4; ++i)
        Prompts.AnswerMessage(TMsgResult::Yes); // every replacement agreed to
    TJobRun run;
    run.Start(ckExtract, handle, {"01Track01", "02Track02", "03Track03"});
    ASSERT_TRUE(run.WaitForClose());
    // Track01 fails at its rip WAV; Track02 is asked about its MP3, then fails at its WAV; Track03
    // is asked about and then fails in lame, so the messages follow the order of the steps.
    EXPECT_EQ(
        Prompts.Messages(),
        QStringList({OutFile("Track01.wav") + "maybe be used,operate fail!",
                     OutFile("Track02.mp3") + " has existed,overite it?",
                     OutFile("Track02.wav") + "maybe be used,operate fail!",
                     OutFile("Track03.mp3") + " has existed,overite it?", "Track03" + kMp3Error}));
    for (const QString& name : names)
        EXPECT_EQ(ReadFileBytes(OutFile(name)), before[name]) << name.toStdString();
    QStringList sorted = names;
    sorted.sort();
    // Nothing of the job's is left beside them, hidden or not.
    EXPECT_EQ(QDir(Out.Path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), sorted);
    EXPECT_EQ(States(*run.Job), QStringList(3, "failed"));
}

// Two fake lames write "part" and sleep, one ending on the stop request and one ignoring TERM;
// with KillGraceMs at 300, stop must end and reap either, remove the partial a.mp3 and mark the
// item failed.
TEST_F(RipJobTest, StopAsksTheEncoderToEndAndRemovesItsUnfinishedTarget) {
    struct TCase {
        const char* Name;
        QString Body;
    };
    const TCase cases[] = {
        {"ends when asked", QString(kLameOutput) + "; printf 'part' > \"$out\"; exec sleep 30"},
        {"ignores the request",
         QString(kLameOutput) + "; trap '' TERM; printf 'part' > \"$out\"; exec sleep 30"},
    };
    const QString a = Dir.File("a.wav");
    WriteToneWav(a, 0.2);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFakeProgram(Home.File("lame"), c.Body);
        TJobRun run;
        run.Mp3.KillGraceMs = 300;
        run.Start(ckWavToMp3, 0, {a});
        ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(OutFile("a.mp3")); }));
        const pid_t child = run.Mp3.ChildProcessId();
        run.Job->btStopClick();
        EXPECT_NE(::kill(child, 0), 0); // ended and reaped
        EXPECT_FALSE(QFileInfo::exists(OutFile("a.mp3")));
        EXPECT_EQ(States(*run.Job), QStringList{"failed"});
        ASSERT_TRUE(run.WaitForClose());
    }
    // The same for a WMA step.
    WriteFakeProgram(Home.File("trackmere-wmaenc"),
                     "printf 'part' > \"$4\"; echo ' 10%'; exec sleep 30");
    // The fake WMA encoder writes "part" into its fourth argument, the output after -input, its
    // path and -output, prints 10% and sleeps; stop must remove the file without a message.
    TJobRun wma;
    wma.Wma.EncoderSearchPath = {Home.Path()};
    wma.Wma.KillGraceMs = 300;
    wma.Start(ckWavToWma, 0, {a});
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(OutFile("a.wma")); }));
    wma.Job->btStopClick();
    EXPECT_FALSE(QFileInfo::exists(OutFile("a.wma")));
    EXPECT_TRUE(Prompts.Messages().isEmpty());
    ASSERT_TRUE(wma.WaitForClose());
}

TEST_F(RipJobTest, ADiscRemovedDuringExtractStopsTheJobWithOneMessage) {
    const HCDROM handle = OpenDisc();
    AppOptions.CommonOptions.OutputFormat = 0;
    TJobRun run;
    // Out while the first track is being encoded: the next rip finds no disc.
    bool ejected = false;
    // The tray is ejected from inside SetCaption when the first encode starts, so the next rip
    // finds no disc: one message, states done, failed and waiting, and no Second.wav.
    run.View.OnCaption = [&](const QString& caption) {
        if (!ejected && caption.startsWith("Encoding(01/03)"))
            ejected = EjectTray(handle);
    };
    run.Start(ckExtract, handle, Tracks);
    ASSERT_TRUE(run.WaitForClose());
    ASSERT_TRUE(ejected);
    EXPECT_EQ(Prompts.Messages(), QStringList{"The disc was removed. The extraction has stopped."});
    EXPECT_EQ(States(*run.Job), QStringList({"done", "failed", "waiting"}));
    EXPECT_TRUE(QFileInfo::exists(OutFile("First.mp3")));
    EXPECT_FALSE(QFileInfo::exists(OutFile("Second.wav")));
    ASSERT_TRUE(CloseTray(handle));
}

// LooksLikeMp3 accepts an MP3 with a leading ID3v2 tag and one without, and rejects a WAV, 4000
// bytes of 0xFF and a missing file.
TEST(Mp3Source, FramesAfterAnOptionalTagMakeAnMp3) {
    TTempDir dir;
    const QString wav = dir.File("t.wav");
    WriteToneWav(wav, 0.3);
    const QString mp3 = dir.File("t.mp3");
    RunProgram("lame", {"--quiet", "--id3v2-only", "--tt", "Title", wav, mp3});
    EXPECT_TRUE(LooksLikeMp3(mp3));
    const QString plain = dir.File("p.mp3");
    RunProgram("lame", {"--quiet", wav, plain});
    EXPECT_TRUE(LooksLikeMp3(plain));
    EXPECT_FALSE(LooksLikeMp3(wav));
    WriteFileBytes(dir.File("x.mp3"), QByteArray(4000, '\xFF'));
    EXPECT_FALSE(LooksLikeMp3(dir.File("x.mp3")));
    EXPECT_FALSE(LooksLikeMp3(dir.File("missing.mp3")));
}

} // namespace

namespace {

// What a job left in a folder: each file's name with its bytes; a Vorbis file as the samples
// it decodes to (oggdec's WAV).
std::map<QString, QByteArray> FolderContents(const QString& folder) {
    // The decoded WAV goes under TestRoot, outside the folder being listed, and an undecodable
    // Vorbis file maps to a fixed text so it still compares.
    std::map<QString, QByteArray> contents;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        const QString path = dir.filePath(name);
        if (!name.endsWith(".ogg")) {
            contents[name] = ReadFileBytes(path);
            continue;
        }
        const QString wav = TestRoot() + "/decoded-" + name + ".wav";
        int exitCode = -1;
        RunProgram("oggdec", {"--quiet", "-o", wav, path}, &exitCode);
        contents[name] = exitCode == 0 ? ReadFileBytes(wav) : QByteArray("undecodable");
        QFile::remove(wav);
    }
    return contents;
}

// The children of this process still alive (or unreaped).
QStringList ChildrenOfThisProcess() {
    // Lists every /proc entry whose parent id is this process, zombies included, as the pid
    // followed by "pid (comm)".
    QStringList children;
    const QString self = QString::number(::getpid());
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // pid (comm) state ppid ...: the name may hold blanks, so read after its ")".
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // After the ") " the fields are state then parent id, so fields[1] is compared with this
        // pid.
        if (fields.size() > 1 && fields[1] == self.toLatin1())
            children << pid + " " + line.left(line.lastIndexOf(')') + 1);
    }
    return children;
}

} // namespace

// The same job with one encoder and with four leaves the same files: WAVs, MP3s (tags and
// all) and WMAs byte for byte, Vorbis files with the same samples, the same messages, and the
// same files after each kind of failure.
TEST_F(RipJobTest, OneAndFourEncodersLeaveTheSameFiles) {
    // The fake lame below hands the items it does not fail to this real one.
    const QString realLame = QStandardPaths::findExecutable("lame");
    ASSERT_FALSE(realLame.isEmpty());
    const TTestImage five = MakeCueImage(Dir.Path(), "five", AudioLayout({110, 150, 90, 130, 100}));
    const QStringList fiveTracks{"01One", "02Two", "03Three", "04Four", "05Five"};
    // File items: tones of different lengths and rates, one to be resampled, one no WAV.
    QStringList wavs;
    for (int i = 0; i < 4; ++i) {
        wavs << Dir.File(QStringLiteral("tone%1.wav").arg(i));
        // tone2 is 22050 Hz so it is resampled, tone3 is mono, and lengths run from 0.6 to 1.2 s.
        WriteToneWav(wavs.back(), 0.6 + 0.2 * i, i == 2 ? 22050 : 44100, i == 3 ? 1 : 2);
    }
    wavs << Dir.File("broken.wav");
    WriteFileBytes(wavs.back(), "RIFF, but nothing after it");
    QStringList mp3s;
    for (int i = 0; i < 3; ++i) {
        mp3s << Dir.File(QStringLiteral("song%1.mp3").arg(i));
        int exitCode = -1;
        RunProgram("lame", {"--quiet", wavs[i], mp3s.back()}, &exitCode);
        ASSERT_EQ(exitCode, 0);
    }
    mp3s << Dir.File("notmp3.mp3");
    WriteFileBytes(mp3s.back(), QByteArray(4000, 'x'));
    const QString fakeWma = Dir.File("fakewma");
    QDir().mkpath(fakeWma);

    enum TFailure { None, Unreadable, LameFailsOnOne, WmaErrorOnOne, Declined };
    struct TCase {
        const char* Name;
        ConversionKind Kind;
        int Format;
        TFailure Failure;
    };
    const TCase cases[] = {
        {"extract mp3 tagged", ckExtract, 0, None},
        {"extract ogg", ckExtract, 2, None},
        {"extract wma", ckExtract, 3, None},
        {"extract mp3, a track unreadable", ckExtract, 0, Unreadable},
        {"extract mp3, lame fails on one", ckExtract, 0, LameFailsOnOne},
        {"extract wma, the encoder fails on one", ckExtract, 3, WmaErrorOnOne},
        {"extract ogg, one declined", ckExtract, 2, Declined},
        {"wav to mp3", ckWavToMp3, 0, None},
        {"wav to mp3, lame fails on one", ckWavToMp3, 0, LameFailsOnOne},
        {"wav to mp3, one declined", ckWavToMp3, 0, Declined},
        {"wav to ogg", ckWavToOgg, 0, None},
        {"wav to ogg, one declined", ckWavToOgg, 0, Declined},
        {"wav to wma", ckWavToWma, 0, None},
        {"wav to wma, the encoder fails on one", ckWavToWma, 0, WmaErrorOnOne},
        {"mp3 to wav", ckMp3ToWav, 0, None},
    };
    AppOptions.DiscInfo.Artist = "The Band";
    AppOptions.DiscInfo.Album = "Live";
    AppOptions.ID3.Use = true;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(Home.File("lame"));
        // The fake lame exits 3 for the second track or tone1 and runs the real lame for the rest;
        // the WMA fake prints an ERROR line for the fourth track or tone3.
        if (c.Failure == LameFailsOnOne)
            WriteFakeProgram(Home.File("lame"),
                             "case \"$*\" in *Two*|*tone1*) exit 3;; esac; exec '" + realLame +
                                 "' \"$@\"");
        QFile::remove(fakeWma + "/trackmere-wmaenc");
        if (c.Failure == WmaErrorOnOne)
            WriteFakeProgram(fakeWma + "/trackmere-wmaenc",
                             "case \"$*\" in *Four*|*tone3*) echo 'ERROR: cannot encode'; exit 1;; "
                             "esac; exec '" +
                                 BinDir() + "/trackmere-wmaenc' \"$@\"");
        HCDROM handle = 0;
        QStringList items;
        if (c.Kind == ckExtract) {
            if (c.Failure == Unreadable) {
                handle = OpenDisc(true);
                items = Tracks;
            } else {
                SetImageDrives({five.Cue});
                handle = OpenImageDrive(0);
                items = fiveTracks;
            }
            ASSERT_NE(handle, 0);
        } else {
            items = c.Kind == ckMp3ToWav ? mp3s : wavs;
        }
        AppOptions.CommonOptions.OutputFormat = c.Format;
        // One slot per pass: index 0 for one encoder, 1 for four.
        std::map<QString, QByteArray> left[2];
        QStringList messages[2];
        QStringList states[2];
        for (int pass = 0; pass < 2; ++pass) {
            const int encoders = pass == 0 ? 1 : 4;
            SCOPED_TRACE(encoders);
            QDir(Out.Path()).removeRecursively();
            QDir().mkpath(Out.Path());
            // A user's file sits at the third item's target and must still hold its bytes after
            // the pass.
            if (c.Failure == Declined) {
                // The user's file in the way of the third item, kept when asked.
                const QString target = c.Kind == ckExtract    ? OutFile("Three.ogg")
                                       : c.Kind == ckWavToOgg ? OutFile("tone2.ogg")
                                                              : OutFile("tone2.mp3");
                WriteFileBytes(target, "the user's own");
                Prompts.AnswerMessage(TMsgResult::No);
            }
            AppOptions.CommonOptions.Encoders = encoders;
            Prompts.Clear();
            TJobRun run;
            if (c.Failure == WmaErrorOnOne)
                run.Wma.EncoderSearchPath = QStringList{fakeWma};
            run.Start(c.Kind, handle, items);
            ASSERT_TRUE(run.WaitForClose());
            EXPECT_EQ(run.Job->Encoders(), encoders);
            // With four encoders a file job must run at least two steps at once at some point.
            if (encoders == 4 && c.Kind != ckExtract) {
                EXPECT_GE(run.Job->MostStepsAtOnce(), 2);
            }
            left[pass] = FolderContents(Out.Path());
            if (c.Failure == Declined) {
                const QString kept = c.Kind == ckExtract    ? "Three.ogg"
                                     : c.Kind == ckWavToOgg ? "tone2.ogg"
                                                            : "tone2.mp3";
                EXPECT_EQ(ReadFileBytes(OutFile(kept)), "the user's own") << kept.toStdString();
            }
            messages[pass] = Prompts.Messages();
            // Sorted, so only which messages were shown is compared, not their order.
            messages[pass].sort();
            states[pass] = States(*run.Job);
            EXPECT_TRUE(run.Job->ChildProcessIds().empty());
        }
        QStringList names[2];
        for (int pass = 0; pass < 2; ++pass)
            for (const auto& [name, bytes] : left[pass])
                names[pass] << name;
        // Both passes must leave the same non-empty set of names, each file non-empty and equal in
        // content.
        EXPECT_EQ(names[0], names[1]);
        EXPECT_FALSE(names[0].isEmpty());
        for (const auto& [name, bytes] : left[0]) {
            EXPECT_FALSE(bytes.isEmpty()) << name.toStdString();
            EXPECT_TRUE(left[1].count(name) && left[1][name] == bytes)
                << name.toStdString() << " differs";
        }
        EXPECT_EQ(messages[0], messages[1]);
        EXPECT_EQ(states[0], states[1]);
        if (c.Failure != None) {
            EXPECT_FALSE(messages[0].isEmpty());
        }
        if (handle)
            CloseCDHandle(handle);
    }
}

// Stop pressed at random moments of jobs running four steps at once: no encoder child is left,
// no unfinished file, no temporary, and the user's files stay.
TEST_F(RipJobTest, StopAtRandomMomentsOfAParallelJobLeavesNoChildAndNoPartialFile) {
    // Five tracks and five 3 s tones, the odd-numbered ones at 22050 Hz so they are resampled.
    const TTestImage disc =
        MakeCueImage(Dir.Path(), "stops", AudioLayout({300, 260, 340, 280, 320}));
    const QStringList tracks{"01One", "02Two", "03Three", "04Four", "05Five"};
    QStringList wavs;
    for (int i = 0; i < 5; ++i) {
        wavs << Dir.File(QStringLiteral("tone%1.wav").arg(i));
        WriteToneWav(wavs.back(), 3.0, i % 2 ? 22050 : 44100);
    }
    struct TKind {
        ConversionKind Kind;
        int Format;
    };
    const TKind kinds[] = {{ckExtract, 0},  {ckExtract, 2},  {ckExtract, 3},
                           {ckWavToMp3, 0}, {ckWavToOgg, 0}, {ckWavToWma, 0}};
    const char* const extensions[] = {"mp3", "wav", "ogg", "wma"};
    // A fixed seed makes the kinds and delays repeat from run to run, so a failing round can be
    // found again from its trace.
    std::mt19937 random(20261213);
    AppOptions.CommonOptions.Encoders = 4;
    SetImageDrives({disc.Cue});
    const HCDROM handle = OpenImageDrive(0);
    ASSERT_NE(handle, 0);
    const TStopwatch budget;
    int rounds = 0;
    // At least six rounds, and more up to 40 while under 25 s.
    while (rounds < 6 || (budget.Seconds() < 25.0 && rounds < 40)) {
        const TKind kind = kinds[random() % std::size(kinds)];
        const int delayMs = int(random() % 1500);
        SCOPED_TRACE(QStringLiteral("round %1: kind %2 format %3 after %4 ms")
                         .arg(rounds)
                         .arg(kind.Kind)
                         .arg(kind.Format)
                         .arg(delayMs)
                         .toStdString());
        ++rounds;
        QDir(Out.Path()).removeRecursively();
        QDir().mkpath(Out.Path());
        AppOptions.CommonOptions.OutputFormat = kind.Format;
        Prompts.Clear();
        TJobRun run;
        run.Start(kind.Kind, kind.Kind == ckExtract ? handle : 0,
                  kind.Kind == ckExtract ? tracks : wavs);
        // Waits a random 0 to 1499 ms, or less if the job closes first, then presses stop.
        WaitUntil([&] { return run.View.Closes > 0; }, std::chrono::milliseconds(delayMs));
        run.Job->btStopClick();
        EXPECT_TRUE(run.Job->Finished());
        EXPECT_TRUE(run.Job->ChildProcessIds().empty());
        // No child of this process may remain, reaped or not.
        EXPECT_EQ(ChildrenOfThisProcess(), QStringList{});
        ASSERT_TRUE(run.WaitForClose(10s));
        EXPECT_TRUE(Prompts.Messages().isEmpty()) << Prompts.Messages().join('|').toStdString();
        // Every file left is an item's finished output, or (extracting) a rip WAV.
        const QString extension =
            QString::fromLatin1(extensions[kind.Kind == ckExtract    ? kind.Format
                                           : kind.Kind == ckWavToOgg ? 2
                                           : kind.Kind == ckWavToWma ? 3
                                                                     : 0]);
        QStringList done;
        for (const TJobItemState& item : run.Job->ItemStates())
            if (item.Stage == TJobItemState::Done)
                done << QFileInfo(item.Output).fileName();
        // Every file left must be a done item's output with the kind's extension; WAVs are allowed
        // only while extracting.
        for (const QString& name : QDir(Out.Path()).entryList(QDir::Files | QDir::Hidden)) {
            if (kind.Kind == ckExtract && name.endsWith(".wav"))
                continue;
            EXPECT_TRUE(done.contains(name)) << name.toStdString() << " left unfinished";
            EXPECT_TRUE(name.endsWith("." + extension)) << name.toStdString();
        }
        // Done MP3 and Ogg outputs must decode to at least one frame.
        for (const QString& name : done) {
            if (name.endsWith(".mp3") || name.endsWith(".ogg")) {
                EXPECT_GT(DecodedFrames(OutFile(name)), 0) << name.toStdString();
            }
        }
    }
    CloseCDHandle(handle);
    // Records in the test report how many rounds the time budget allowed.
    RecordProperty("rounds", rounds);
}
