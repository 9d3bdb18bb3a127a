/*
 * Checks TMp3EncodeProcess, the wrapper that runs lame for one step, at three levels. The pure
 * functions that build lame's command line and parse its progress lines are fed fixed inputs. The
 * wrapper runs the installed lame on generated tones. It also runs short shell scripts written as
 * "lame" into the scoped program folder, which it runs in place of the installed one. Every
 * wrapper test goes through TMp3Step: Start sets the fields the job runner sets and calls Execute,
 * WaitForEnd polls the log for an event with Percent 2000, and the checks then read the logged
 * events, the command line and the child process id.
 */
#include "jobs/Mp3EncodeThread.h"

#include "EncoderTestSupport.h"
#include "core/Global.h"
#include "core/UniqueFd.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>

namespace {

using namespace std::chrono_literals;

// Each case starts from a fresh copy of the default options and changes only what its lambda
// changes, so the expected strings show how each field maps to a lame switch: the default gives -m
// j, StereoMode 0, 2, 3 and 4 give -m s, f, d and m, and 5 or -1 give no -m at all; MpegQuality 1
// gives -f, 2 gives -h and 3 nothing.
TEST(LameCommandLine, FromTheSettings) {
    TScopedProgramFolder home;
    LoadOptions(); // the defaults
    const TMp3Options defaults = AppOptions.Mp3Options;
    struct TCase {
        std::function<void(TMp3Options&)> Change;
        bool Encode;
        QString Expected;
    };
    // Both paths follow the switches in double quotes, so this tail ends every expected string,
    // the decode case included.
    const QString paths = QStringLiteral(" \"/in/a b.wav\" \"/out/a b.mp3\"");
    const TCase cases[] = {
        {[](TMp3Options&) {}, true, "lame -b 128 -m j"},
        {[](TMp3Options& o) { o.StereoMode = 0; }, true, "lame -b 128 -m s"},
        {[](TMp3Options& o) { o.StereoMode = 2; }, true, "lame -b 128 -m f"},
        {[](TMp3Options& o) { o.StereoMode = 3; }, true, "lame -b 128 -m d"},
        {[](TMp3Options& o) { o.StereoMode = 4; }, true, "lame -b 128 -m m"},
        {[](TMp3Options& o) { o.StereoMode = 5; }, true, "lame -b 128"},
        {[](TMp3Options& o) { o.StereoMode = -1; }, true, "lame -b 128"},
        {[](TMp3Options& o) { o.MpegQuality = 1; }, true, "lame -b 128 -m j -f"},
        {[](TMp3Options& o) { o.MpegQuality = 2; }, true, "lame -b 128 -m j -h"},
        {[](TMp3Options& o) { o.MpegQuality = 3; }, true, "lame -b 128 -m j"},
        {[](TMp3Options& o) { o.BitRate = 32; }, true, "lame -b 32 -m j"},
        {[](TMp3Options& o) {
             o.IsSelectVBR = true;
             o.VBRQuality = 2;
             o.MaxBitRate = 256;
         },
         true, "lame -b 128 -m j -V 2 -B 256"},
        {[](TMp3Options& o) {
             // With VBR chosen and nothing else changed, the defaults give -V 4 -B 320; -t appears
             // only together with VBR, as the next case, where IsVBRHead is set alone, shows.
             o.IsSelectVBR = true;
             o.IsVBRHead = true;
         },
         true, "lame -b 128 -m j -V 4 -B 320 -t"},
        {[](TMp3Options& o) { o.IsVBRHead = true; }, true, "lame -b 128 -m j"},
        {[](TMp3Options& o) {
             // All switches at once keep a fixed order: bit rate, mode, quality, then -V, -B and
             // -t.
             o.StereoMode = 4;
             o.MpegQuality = 2;
             o.IsSelectVBR = true;
             o.VBRQuality = 0;
             o.MaxBitRate = 192;
             o.IsVBRHead = true;
         },
         true, "lame -b 128 -m m -h -V 0 -B 192 -t"},
        {[](TMp3Options& o) { o.IsSelectVBR = true; }, false, "lame --decode"},
    };
    // Copying the defaults per case keeps one case's change out of the next; the last case shows
    // that with Encode false every encoding option, VBR included, is dropped for plain --decode.
    for (const TCase& c : cases) {
        TMp3Options o = defaults;
        c.Change(o);
        EXPECT_EQ(LameCommandLine(o, c.Encode, "/in/a b.wav", "/out/a b.mp3"), c.Expected + paths);
    }
}

// Lines as lame 3.100 writes them to standard error, split at CR and LF.
TEST(LameProgress, EncodingLines) {
    // Elapsed and Estimated are the CPU-time pair of a figure line, as the 116/116 line shows: CPU
    // 1:02/1:02 against real 1:03/1:03, and 1:02 is expected.
    struct TLine {
        QString Text;
        int Percent; // 0: no event
        QString Elapsed;
        QString Estimated;
    };
    const TLine lines[] = {
        {"LAME 3.100 64bits (http://lame.sf.net)", 0, "", ""},
        {"Encoding /music/100% Pure Love.wav to /music/100% Pure Love.mp3", 0, "", ""},
        {"Encoding as 44.1 kHz j-stereo MPEG-1 Layer III (11x) 128 kbps qval=3", 0, "", ""},
        {"    Frame          |  CPU time/estim | REAL time/estim | play/CPU |    ETA ", 0, "", ""},
        // The first progress figure fixes the column at its parenthesis.
        {"     0/       ( 0%)|    0:00/     :  |    0:00/     :  |         x|     :  ", 0, "", ""},
        {"   kbps      %     %\x1b[K", 0, "", ""},
        {"    0.0           \x1b[K\x1b[A\x1b[A\x1b[A", 0, "", ""},
        {"    10/116    ( 9%)|    0:01/    0:12|    0:01/    0:12|   9.1000x|    0:11 ", 9, "0:01",
         "0:12"},
        {"   100/116    (86%)|    0:00/    0:00|    0:00/    0:00|   120.52x|    0:00 ", 86, "0:00",
         "0:00"},
        // One digit, padded with a blank after the parenthesis.
        {"     6/116    ( 5%)|    0:02/    0:40|    0:02/    0:40|   3.0000x|    0:38 ", 5, "0:02",
         "0:40"},
        {"   kbps        MS  %     long switch short %\x1b[K", 0, "", ""},
        {"  128.0      100.0        98.5   1.0   0.5\x1b[K\x1b[A\x1b[A\x1b[A", 0, "", ""},
        {"   116/116   (100%)|    1:02/    1:02|    1:03/    1:03|   117.46x|    0:00 ", 100,
         "1:02", "1:02"},
        {"Writing LAME Tag...done", 0, "", ""},
        {"ReplayGain: -11.3dB", 0, "", ""},
    };
    // One column value is threaded through every call; it starts at 0 and is changed only by the
    // parser, and lines before the first figure, such as the file name holding "100%", must give
    // no event.
    int32_t column = 0;
    for (const TLine& line : lines) {
        const std::optional<TProcessInfo> info = ParseLameEncodeLine(line.Text, column);
        // Lines with no event include the "( 0%)" figure line itself, so the first figure fixes
        // the column without being posted.
        if (line.Percent == 0) {
            EXPECT_FALSE(info) << line.Text.toStdString();
            continue;
        }
        ASSERT_TRUE(info) << line.Text.toStdString();
        EXPECT_EQ(info->Percent, line.Percent) << line.Text.toStdString();
        EXPECT_EQ(info->Elapsed, line.Elapsed);
        EXPECT_EQ(info->Estimated, line.Estimated);
    }
    // The column is still the one the first figure line set, even after the one-digit "( 5%)"
    // line, whose padding moves the digit but not the parenthesis.
    EXPECT_EQ(column, 15);
}

TEST(LameProgress, DecodingLines) {
    struct TLine {
        QString Text;
        int64_t Elapsed;
        int Percent; // 0: no event
        QString ElapsedText;
        QString EstimatedText;
    };
    // Percent is frames done over the total, truncated, and Estimated comes from the given elapsed
    // seconds and that percent: 2/116 gives 1 %, so 10 s gives 1000 s, shown as 16:40; 25000/25840
    // gives 96 %, and 95 × 100 / 96 is about 98.96, shown as 01:39. Frame 1 gives 0 % and no
    // event, as do a zero total and a count that is not a number.
    const TLine lines[] = {
        {"input:  /music/Hit #1.mp3  (44.1 kHz, 2 channels, MPEG-1 Layer III)", 0, 0, "", ""},
        {"output: /music/Hit #1.wav  (16 bit, Microsoft WAVE)", 0, 0, "", ""},
        {"skipping initial 1105 samples (encoder+decoder delay)", 0, 0, "", ""},
        {"Frame#     1/116    128 kbps  LMSR           \b\b\b\b\b\b\b\b", 1, 0, "", ""},
        {"Frame#     2/116    128 kbps  LMSR           \b\b\b\b\b\b\b\b", 10, 1, "00:10", "16:40"},
        {"Frame#    58/116    128 kbps   MS            \b\b\b\b\b\b\b\b", 3, 50, "00:03", "00:06"},
        {"Frame#   116/116    128 kbps   MS            \b\b\b\b\b\b\b\b", 7, 100, "00:07", "00:07"},
        {"Frame# 25000/25840  128 kbps   MS            \b\b\b\b\b\b\b\b", 95, 96, "01:35", "01:39"},
        {"Frame#     3/     0", 1, 0, "", ""},
        {"Frame#   abc/116", 1, 0, "", ""},
    };
    // The decode column ends at 7, the length of the "Frame# " prefix every figure line starts
    // with.
    int32_t column = 0;
    for (const TLine& line : lines) {
        const std::optional<TProcessInfo> info =
            ParseLameDecodeLine(line.Text, column, line.Elapsed);
        if (line.Percent == 0) {
            EXPECT_FALSE(info) << line.Text.toStdString();
            continue;
        }
        ASSERT_TRUE(info) << line.Text.toStdString();
        EXPECT_EQ(info->Percent, line.Percent);
        EXPECT_EQ(info->Elapsed, line.ElapsedText);
        EXPECT_EQ(info->Estimated, line.EstimatedText);
    }
    EXPECT_EQ(column, 7);
}

using TMp3Step = TEncoderStep<TMp3EncodeProcess, 2000>;

// Loads default options and needs the installed lame; Home is the scoped program folder where a
// test can drop a fake "lame" that the wrapper then runs, and Prompts holds the answers
// PrepareTarget scripts.
class Mp3EncodeProcessTest : public testing::Test {
protected:
    void SetUp() override {
        LoadOptions(); // the defaults
        ASSERT_FALSE(QStandardPaths::findExecutable("lame").isEmpty())
            << "lame is installed by scripts/setup-deps";
    }
    TScopedProgramFolder Home;
    TTempDir Dir;
    TScriptedPrompts Prompts;
};

// Progress must stay within 1..100 and not go down; equal neighbours pass here, unlike the
// decoding test below, which asks for strictly rising figures.
void ExpectProgressInOrder(const TEventLog& log) {
    int last = 0;
    for (const TProcessInfo& e : log.Progress()) {
        EXPECT_GE(e.Percent, 1);
        EXPECT_LE(e.Percent, 100);
        EXPECT_GE(e.Percent, last);
        last = e.Percent;
    }
}

TEST_F(Mp3EncodeProcessTest, RealLameEncodesAndDecodes) {
    const QString wav = Dir.File("tone.wav");
    const QString mp3 = Dir.File("tone.mp3");
    WriteToneWav(wav, 6.0);
    TMp3Step step;
    step.Start(wav, mp3, ckWavToMp3);
    EXPECT_EQ(step.Process.CommandLine(), "lame -b 128 -m j \"" + wav + "\" \"" + mp3 + "\"");
    ASSERT_TRUE(step.WaitForEnd());
    ASSERT_FALSE(step.Log.Events.empty());
    // The end event is the last one logged and the only one, so no progress arrives after it.
    EXPECT_EQ(step.Log.Events.back().Percent, 2000);
    EXPECT_EQ(step.Log.Events.back().ResultCode, 2);
    EXPECT_EQ(step.Log.WithPercent(2000).size(), 1u);
    ASSERT_FALSE(step.Log.Progress().empty());
    EXPECT_EQ(step.Log.Progress().back().Percent, 100);
    ExpectProgressInOrder(step.Log);
    // Once the end event is in, the child has been reaped and the id reset to -1.
    EXPECT_EQ(step.Process.ChildProcessId(), -1);

    // The same wrapper decodes the MP3 again; sox reads the result.
    const QString decoded = Dir.File("decoded.wav");
    TMp3Step decode;
    decode.Start(mp3, decoded, ckMp3ToWav, false);
    EXPECT_EQ(decode.Process.CommandLine(), "lame --decode \"" + mp3 + "\" \"" + decoded + "\"");
    ASSERT_TRUE(decode.WaitForEnd());
    EXPECT_EQ(decode.Log.Events.back().ResultCode, 2);
    ASSERT_FALSE(decode.Log.Progress().empty());
    ExpectProgressInOrder(decode.Log);
    // The decoded file must last the 6 s of the tone to within 0.05 s and keep its 44100 Hz rate.
    const double seconds = RunProgram("soxi", {"-D", decoded}).trimmed().toDouble();
    EXPECT_NEAR(seconds, 6.0, 0.05);
    EXPECT_EQ(RunProgram("soxi", {"-r", decoded}).trimmed(), "44100");
}

// The name holds a percent sign, quotes, a hash, a command substitution, semicolons and
// backquotes; the step must succeed on such files, and the embedded touch must not run, which the
// absent "pwned" file in both folders shows.
TEST_F(Mp3EncodeProcessTest, NamesWithShellCharactersAndProgressMarksReachLameAsText) {
    const QString name = QStringLiteral("100% \"Hit\" #1 $(touch pwned); rm -f x; `id` 'q'");
    const QString wav = Dir.File(name + ".wav");
    const QString mp3 = Dir.File(name + ".mp3");
    WriteToneWav(wav, 3.0);
    TMp3Step step;
    step.Start(wav, mp3, ckWavToMp3);
    ASSERT_TRUE(step.WaitForEnd());
    EXPECT_EQ(step.Log.Events.back().ResultCode, 2);
    EXPECT_FALSE(step.Log.Progress().empty()) << "the % in the name must not fix the column";
    // More than 10000 bytes for 3 s shows lame really encoded the tone under that name.
    EXPECT_GT(GetFileSizeOf(mp3), 10000);
    EXPECT_FALSE(QFileInfo::exists(Dir.File("pwned")));
    EXPECT_FALSE(QFileInfo::exists(Home.File("pwned")));

    const QString back = Dir.File(name + " back.wav");
    TMp3Step decode;
    decode.Start(mp3, back, ckMp3ToWav, false);
    ASSERT_TRUE(decode.WaitForEnd());
    EXPECT_FALSE(decode.Log.Progress().empty()) << "the # in the name must not fix the column";
    // More than 500000 bytes means the tone came back through the decode with the same awkward
    // name.
    EXPECT_GT(GetFileSizeOf(back), 500000);
}

// lame is run from the temporary folder with relative names that look like its own switches; the
// step must succeed and write the file literally named "-o.mp3", so the names reach lame as file
// names.
TEST_F(Mp3EncodeProcessTest, PathStartingWithADashIsNotAnOption) {
    const QString oldCurrent = QDir::currentPath();
    QDir::setCurrent(Dir.Path());
    WriteToneWav(Dir.File("-V9.wav"), 1.0);
    TMp3Step step;
    step.Start("-V9.wav", "-o.mp3", ckWavToMp3);
    const bool ended = step.WaitForEnd();
    QDir::setCurrent(oldCurrent); // before anything can end the test
    ASSERT_TRUE(ended);
    EXPECT_EQ(step.Log.Events.back().ResultCode, 2);
    EXPECT_GT(GetFileSizeOf(Dir.File("-o.mp3")), 1000);
}

TEST_F(Mp3EncodeProcessTest, LameThatPrintsNothingStillEndsTheStep) {
    WriteFakeProgram(Home.File("lame"), "exit 0");
    TMp3Step step;
    step.Start(Dir.File("in.wav"), Dir.File("out.mp3"), ckWavToMp3);
    ASSERT_TRUE(step.WaitForEnd());
    ASSERT_EQ(step.Log.Events.size(), 1u);
    EXPECT_EQ(step.Log.Events[0].Percent, 2000);
    EXPECT_EQ(step.Log.Events[0].ResultCode, 2);
}

// A read can end in the middle of a line; the line is parsed once it is whole.
TEST_F(Mp3EncodeProcessTest, LineSplitAcrossReadsIsParsedWhole) {
    // The fake lame writes to standard error a 0% line that fixes the column, then a 50% line
    // split into two writes 0.4 s apart, then a 100% line with no CR before it exits. Exactly two
    // events means the split line was joined before parsing and the unterminated tail was parsed
    // at the end.
    WriteFakeProgram(
        Home.File("lame"),
        "printf '     0/       ( 0%%)|    0:00/     :  |\\r' >&2\n"
        "printf '    58/116    (5' >&2\n"
        "sleep 0.4\n"
        "printf '0%%)|    0:03/    0:06|    0:03/    0:06|   1.0000x|    0:03 \\r' >&2\n"
        "sleep 0.3\n"
        "printf '   116/116   (100%%)|    0:06/    0:06|' >&2");
    TMp3Step step;
    step.Start(Dir.File("in.wav"), Dir.File("out.mp3"), ckWavToMp3);
    ASSERT_TRUE(step.WaitForEnd());
    const std::vector<TProcessInfo> progress = step.Log.Progress();
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].Percent, 50);
    EXPECT_EQ(progress[0].Elapsed, "0:03");
    EXPECT_EQ(progress[1].Percent, 100); // the last line had no line break
    EXPECT_EQ(step.Log.Events.back().ResultCode, 2);
}

TEST_F(Mp3EncodeProcessTest, DecodingPostsEachFigureOnce) {
    // lame prints a line per frame: 1,148 of them for 30 seconds.
    const QString wav = Dir.File("long.wav");
    const QString mp3 = Dir.File("long.mp3");
    WriteToneWav(wav, 30.0);
    // The source MP3 is made with lame directly, so only the decode step is watched.
    RunProgram("lame", {"--quiet", wav, mp3});
    TMp3Step decode;
    decode.Start(mp3, Dir.File("back.wav"), ckMp3ToWav, false);
    ASSERT_TRUE(decode.WaitForEnd());
    const std::vector<TProcessInfo> progress = decode.Log.Progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_LE(progress.size(), 100u);
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_GT(progress[i].Percent, progress[i - 1].Percent) << i;
    EXPECT_EQ(progress.back().Percent, 100);
}

// A script that exits gives its exit code in ExitStatus; one that kills itself gives the signal
// number negated. ResultCode is 2 in every case, so only ExitStatus tells these runs apart.
TEST_F(Mp3EncodeProcessTest, TheEndEventCarriesTheExitStatusOrTheSignal) {
    struct TCase {
        const char* Body;
        int ExitStatus;
    };
    const TCase cases[] = {
        {"exit 0", 0},
        {"echo 'disk full' >&2; exit 1", 1},
        {"kill -TERM $$", -SIGTERM},
        {"kill -KILL $$", -SIGKILL},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Body);
        WriteFakeProgram(Home.File("lame"), c.Body);
        TMp3Step step;
        // ItemIndex set before Start must come back as Item on the end event.
        step.Process.ItemIndex = 4;
        step.Start(Dir.File("in.wav"), Dir.File("out.mp3"), ckWavToMp3);
        ASSERT_TRUE(step.WaitForEnd());
        const TProcessInfo end = step.Log.WithPercent(2000).at(0);
        EXPECT_EQ(end.ResultCode, 2);
        EXPECT_EQ(end.ExitStatus, c.ExitStatus);
        EXPECT_EQ(end.Item, 4);
    }
}

// With PATH on an empty folder and no fake in the program folder, Execute throws EEncoderError at
// once instead of sending an end event; its text is the fixed message with the errno number
// appended, and the descriptor count, the child id and the empty log show nothing was left open,
// running or queued.
TEST_F(Mp3EncodeProcessTest, MissingLameIsAProcessCreationError) {
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", Dir.Path().toUtf8()); // an empty folder
    const int descriptors = OpenDescriptorCount();
    TMp3Step step;
    try {
        step.Start(Dir.File("in.wav"), Dir.File("out.mp3"), ckWavToMp3);
        ADD_FAILURE() << "no error raised";
    } catch (const EEncoderError& e) {
        EXPECT_EQ(e.Text(), "Error while creating mp3 encoding process!" + QString::number(ENOENT));
        EXPECT_EQ(e.ErrorNumber(), ENOENT);
    }
    qputenv("PATH", oldPath);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_EQ(step.Process.ChildProcessId(), -1);
    // Any event posted during the failed start would be delivered here; the log must stay empty.
    QCoreApplication::processEvents();
    EXPECT_TRUE(step.Log.Events.empty());
}

// The script names an interpreter that does not exist, so starting it fails with ENOENT just like
// a missing program, and it too is reported by throwing.
TEST_F(Mp3EncodeProcessTest, LameThatCannotBeRunIsAProcessCreationError) {
    WriteFileBytes(Home.File("lame"), "#!/nonexistent/interpreter\n");
    QFile::setPermissions(Home.File("lame"), QFile::ReadOwner | QFile::ExeOwner);
    TMp3Step step;
    try {
        step.Start(Dir.File("in.wav"), Dir.File("out.mp3"), ckWavToMp3);
        ADD_FAILURE() << "no error raised";
    } catch (const EEncoderError& e) {
        EXPECT_TRUE(e.Text().startsWith("Error while creating mp3 encoding process!"));
        EXPECT_EQ(e.ErrorNumber(), ENOENT);
    }
}

// A 300 s tone keeps lame busy; after the first progress event, Kill(0) must return within a
// second with the wrapper inactive, the child reaped and every descriptor it opened closed again.
TEST_F(Mp3EncodeProcessTest, KillEndsARunningLameAtOnce) {
    const QString wav = Dir.File("long.wav");
    WriteToneWav(wav, 300.0);
    const int descriptors = OpenDescriptorCount();
    TMp3Step step;
    step.Start(wav, Dir.File("long.mp3"), ckWavToMp3);
    const pid_t child = step.Process.ChildProcessId();
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WaitUntil([&] { return !step.Log.Progress().empty(); }));

    const TStopwatch watch;
    step.Process.Kill(0);
    EXPECT_LT(watch.Seconds(), 1.0);
    EXPECT_FALSE(step.Process.Active);
    EXPECT_EQ(step.Process.ChildProcessId(), -1);
    errno = 0;
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1); // reaped: no zombie left
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    // Progress parsed before the kill may still sit in the queue; nothing may follow it.
    QCoreApplication::sendPostedEvents();
    const size_t seen = step.Log.Events.size();
    QTest::qWait(300);
    EXPECT_EQ(step.Log.Events.size(), seen); // no end event after a kill
    EXPECT_TRUE(step.Log.WithPercent(2000).empty());
}

// With Active cleared, Kill(0) leaves the child alone (same id), yet destroying the step at the
// closing brace must end and reap it and close its descriptors, as the checks after the block
// show.
TEST_F(Mp3EncodeProcessTest, KillWithoutActiveDoesNothingAndDestructionEndsTheChild) {
    WriteFakeProgram(Home.File("lame"), "exec sleep 30");
    const int descriptors = OpenDescriptorCount();
    pid_t child = -1;
    {
        TMp3Step step;
        step.Start(Dir.File("in.wav"), Dir.File("out.mp3"), ckWavToMp3);
        child = step.Process.ChildProcessId();
        step.Process.Active = false;
        step.Process.Kill(0);
        EXPECT_EQ(step.Process.ChildProcessId(), child);
    }
    errno = 0;
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

// A No gives ResultCode 0 and a locked target 1, both before lame starts; ckExtract and
// ckWavToMp3Beside go ahead without asking even while the lock is held.
TEST_F(Mp3EncodeProcessTest, ExistingTargetIsAskedAboutExceptForExtractAndBeside) {
    WriteFakeProgram(Home.File("lame"), "exit 0");
    const QString target = Dir.File("exists.mp3");
    WriteFileBytes(target, "old");
    const TTargetCase cases[] = {
        {ckWavToMp3, TMsgResult::No, false, 0}, {ckMp3ToWav, TMsgResult::No, false, 0},
        {ckWavToMp3, TMsgResult::Yes, true, 1}, {ckWavToMp3, TMsgResult::Yes, false, 2},
        {ckExtract, std::nullopt, true, 2},     {ckWavToMp3Beside, std::nullopt, true, 2},
    };
    for (const TTargetCase& c : cases) {
        // The lock lives in the returned descriptor, so it is held for this iteration and dropped
        // when lock goes out of scope.
        const TUniqueFd lock = PrepareTarget(Prompts, target, c);
        TMp3Step step;
        step.Start(Dir.File("in.wav"), target, c.Kind);
        ASSERT_TRUE(step.WaitForEnd()) << int(c.Kind);
        EXPECT_EQ(step.Log.Events.back().ResultCode, c.ResultCode) << int(c.Kind);
        ExpectTargetQuestion(Prompts, target, c);
        // A declined or locked target must stop the step before lame runs, so no command line was
        // built.
        if (c.ResultCode != 2) {
            EXPECT_TRUE(step.Process.CommandLine().isEmpty()) << "nothing was started";
        }
    }
}

} // namespace
