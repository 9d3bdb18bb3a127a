/*
 * Runs the built encoder as a separate process and checks only what it shows from outside:
 * progress lines on standard output ending in "100%", the codec, rate, channels, duration and tags
 * that ProbeMedia reports for the result, an "ERROR" line on standard error with a non-zero exit
 * on failure, and no output file left behind by a failed run. Before each test the fixture
 * requires the binary to be executable and writes a two-second tone WAV into a fresh temporary
 * directory. RunEncoder wraps RunProgram and splits standard output into non-empty lines. The
 * later tests start the encoder through a shell with a file-size limit, or feed it through a named
 * pipe so it can be signalled while it is still encoding.
 */
#include "EncoderTestSupport.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Path of the encoder under BinDir; SetUp asserts it is executable, so a missing build fails every
// test at its first step.
QString Encoder() {
    return BinDir() + "/trackmere-wmaenc";
}

// ExitCode keeps -1 unless RunProgram stores the process's code.
struct TRun {
    int ExitCode = -1;
    QStringList Output; // standard output lines
    QString Error;      // standard error
};

TRun RunEncoder(const QStringList& args) {
    TRun run;
    QByteArray error;
    const QByteArray out = RunProgram(Encoder(), args, &run.ExitCode, &error);
    // SkipEmptyParts drops the empty piece after the final newline, so Output.back() is the last
    // line the encoder printed.
    run.Output = QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
    run.Error = QString::fromUtf8(error);
    return run;
}

class WmaEncTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFileInfo(Encoder()).isExecutable());
        Wav = Dir.File("tone.wav");
        WriteToneWav(Wav, 2.0);
    }
    TTempDir Dir;
    QString Wav;
};

TEST_F(WmaEncTest, ProgressLinesEndWithOneHundredPercent) {
    const QString wma = Dir.File("out.wma");
    const TRun run = RunEncoder({"-input", Wav, "-output", wma, "-a_setting", "128_44_2", "-author",
                                 "Two Words", "-description", "A longer description"});
    ASSERT_EQ(run.ExitCode, 0) << run.Error.toStdString();
    EXPECT_TRUE(run.Error.isEmpty());
    ASSERT_GE(run.Output.size(), 2);
    EXPECT_EQ(run.Output.back(), "100%");
    int last = -1;
    // Stops one line short of the end, because the last line was already checked to be "100%".
    for (qsizetype i = 0; i + 1 < run.Output.size(); ++i) {
        const QString& line = run.Output[i];
        ASSERT_TRUE(line.startsWith("Encoding: ") && line.endsWith("%")) << line.toStdString();
        // Strips the ten characters of "Encoding: " and the trailing "%": "Encoding: 37%" has size
        // 13, so mid(10, 2) gives "37".
        const int percent = line.mid(10, line.size() - 11).toInt();
        // Strictly rising, because TProgress prints a percentage only when it is larger than the
        // last one shown.
        EXPECT_GT(percent, last);
        // The encoder caps progress lines at 99 and keeps "100%" for the finished file.
        EXPECT_LT(percent, 100);
        last = percent;
    }
    const auto probe = ProbeMedia(wma);
    // at() throws for a missing key, so an absent property fails the test instead of comparing as
    // empty.
    EXPECT_EQ(probe.at("codec_name"), "wmav2");
    EXPECT_EQ(probe.at("sample_rate"), "44100");
    EXPECT_EQ(probe.at("channels"), "2");
    EXPECT_NEAR(probe.at("duration").toDouble(), 2.0, 0.1);
    // The -author value is expected back as the artist tag, and -description as the comment tag.
    EXPECT_EQ(probe.at("TAG:artist"), "Two Words");
    EXPECT_EQ(probe.at("TAG:comment"), "A longer description");
}

// Any input the libraries read is converted to the profile's rate, channels and planar float.
TEST_F(WmaEncTest, ConvertsRateChannelsAndSampleFormat) {
    const QString mono = Dir.File("mono48k24.wav");
    int code = -1;
    // sox writes a 1.5 s, 300 Hz sine as mono, 48 kHz, 24-bit samples, none of which match the
    // profile requested below.
    RunProgram("sox",
               {"-n", "-r", "48000", "-c", "1", "-b", "24", mono, "synth", "1.5", "sine", "300"},
               &code);
    ASSERT_EQ(code, 0);
    const QString wma = Dir.File("stereo.wma");
    // 32_22_2 asks for 22050 Hz stereo, so the encoder must resample and duplicate the single
    // channel.
    const TRun run = RunEncoder({"-input", mono, "-output", wma, "-a_setting", "32_22_2"});
    ASSERT_EQ(run.ExitCode, 0) << run.Error.toStdString();
    const auto probe = ProbeMedia(wma);
    EXPECT_EQ(probe.at("sample_rate"), "22050");
    EXPECT_EQ(probe.at("channels"), "2");
    EXPECT_NEAR(probe.at("duration").toDouble(), 1.5, 0.15);
    // No -author was given, so no artist tag may appear at all.
    EXPECT_EQ(probe.count("TAG:artist"), 0u);
}

TEST_F(WmaEncTest, BitRateBelowWhatTheCodecTakesIsRaisedAndSaid) {
    const QString wma = Dir.File("low.wma");
    // 5_8_1 is 5 kbit/s, 8000 Hz, mono; OpenEncoder starts at 5000 bit/s and steps by 1000 until
    // the codec opens, which this test expects at 24 kbit/s.
    const TRun run = RunEncoder({"-input", Wav, "-output", wma, "-a_setting", "5_8_1"});
    ASSERT_EQ(run.ExitCode, 0) << run.Error.toStdString();
    ASSERT_FALSE(run.Output.isEmpty());
    // The notice is printed while the encoder is opened, before Encode prints any progress, so it
    // is the first line.
    EXPECT_EQ(run.Output.front(),
              "Bit rate 5 kbit/s is below what the encoder accepts: encoding at 24 kbit/s");
    EXPECT_EQ(run.Output.back(), "100%");
    const auto probe = ProbeMedia(wma);
    EXPECT_EQ(probe.at("sample_rate"), "8000");
    EXPECT_EQ(probe.at("channels"), "1");
}

TEST_F(WmaEncTest, FailuresPrintAnErrorLineAndLeaveNoOutput) {
    // Named .wav but holds text, so opening the input must fail.
    WriteFileBytes(Dir.File("text.wav"), "plain text, not audio");
    const QString out = Dir.File("out.wma");
    struct TCase {
        QStringList Args;
        QString Error;
    };
    // The cases in order: no arguments; -a_setting missing; an option left without its value; an
    // unknown option; 45 kHz not in the rate table; 3 channels; trailing text after the channel
    // count; a missing input; an unreadable input; an output folder that does not exist.
    const TCase cases[] = {
        {{}, "ERROR: usage: trackmere-wmaenc -input"},
        {{"-input", Wav, "-output", out}, "ERROR: usage:"},
        {{"-input", Wav, "-output", out, "-a_setting"}, "ERROR: option -a_setting needs a value"},
        {{"-input", Wav, "-output", out, "-bitrate", "64"}, "ERROR: unknown option -bitrate"},
        {{"-input", Wav, "-output", out, "-a_setting", "64_45_2"},
         "ERROR: unknown setting 64_45_2"},
        {{"-input", Wav, "-output", out, "-a_setting", "64_44_3"},
         "ERROR: unknown setting 64_44_3"},
        {{"-input", Wav, "-output", out, "-a_setting", "64_44_2x"},
         "ERROR: unknown setting 64_44_2x"},
        {{"-input", Dir.File("missing.wav"), "-output", out, "-a_setting", "64_44_2"},
         "ERROR: cannot open input " + Dir.File("missing.wav")},
        {{"-input", Dir.File("text.wav"), "-output", out, "-a_setting", "64_44_2"},
         "ERROR: cannot open input " + Dir.File("text.wav")},
        {{"-input", Wav, "-output", Dir.File("no/such/folder.wma"), "-a_setting", "64_44_2"},
         "ERROR: cannot create output " + Dir.File("no/such/folder.wma")},
    };
    // Every case fails before or at creating the output, so the shared out path must still be
    // absent after each one.
    for (const TCase& c : cases) {
        const TRun run = RunEncoder(c.Args);
        EXPECT_NE(run.ExitCode, 0) << c.Args.join(' ').toStdString();
        EXPECT_TRUE(run.Error.startsWith(c.Error)) << run.Error.toStdString();
        EXPECT_FALSE(run.Output.contains("100%"));
        // out is the same path for all cases, so a file left by one case would also show up in the
        // checks of the cases after it.
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

TEST_F(WmaEncTest, OutputNamingTheInputIsRefused) {
    // Kept so the input can be proven unchanged byte for byte.
    const QByteArray before = ReadFileBytes(Wav);
    // "/./" makes the text differ from Wav while naming the same file, so the refusal must come
    // from comparing files, not strings.
    const TRun run =
        RunEncoder({"-input", Wav, "-output", Dir.Path() + "/./tone.wav", "-a_setting", "64_44_2"});
    EXPECT_NE(run.ExitCode, 0);
    EXPECT_TRUE(run.Error.startsWith("ERROR: the output would overwrite the input"));
    EXPECT_EQ(ReadFileBytes(Wav), before);
}

// A write that fails part way (here: the file size limit) removes the unfinished file.
TEST_F(WmaEncTest, WriteFailureRemovesTheUnfinishedFile) {
    const QString wma = Dir.File("big.wma");
    int code = -1;
    QByteArray error;
    // trap '' XFSZ makes the shell ignore SIGXFSZ, and an ignored signal stays ignored across
    // exec; ulimit -f 8 caps files the encoder writes at 8 blocks; exec replaces the shell, so the
    // exit code is the encoder's; "$0", "$1" and "$2" are the three arguments that follow the
    // script.
    RunProgram("sh",
               {"-c",
                "trap '' XFSZ; ulimit -f 8; exec \"$0\" -input \"$1\" -output \"$2\" "
                "-a_setting 192_48_2",
                Encoder(), Wav, wma},
               &code, &error);
    EXPECT_NE(code, 0);
    EXPECT_TRUE(error.startsWith("ERROR: cannot write output")) << error.constData();
    EXPECT_FALSE(QFileInfo::exists(wma));
}

// Started with the signal's default action, the encoder itself ignores SIGXFSZ: the limit is a
// write failure with its ERROR line, not a silent death by signal.
TEST_F(WmaEncTest, FileSizeLimitIsAWriteFailureNotASignal) {
    const QString wma = Dir.File("limited.wma");
    QProcess encoder;
    encoder.setProgram("sh");
    // trap - restores the default action, so only the encoder's own handling of SIGXFSZ keeps the
    // limit from killing it.
    encoder.setArguments({"-c",
                          "trap - XFSZ; ulimit -f 8; exec \"$0\" -input \"$1\" -output \"$2\" "
                          "-a_setting 192_48_2",
                          Encoder(), Wav, wma});
    encoder.start();
    ASSERT_TRUE(encoder.waitForFinished(60000));
    // NormalExit separates a process that exited with a code from one that died by a signal.
    EXPECT_EQ(encoder.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(encoder.exitCode(), 0);
    EXPECT_TRUE(encoder.readAllStandardError().startsWith("ERROR: cannot write output"));
    EXPECT_FALSE(QFileInfo::exists(wma));
}

TEST_F(WmaEncTest, AskedToEndItRemovesItsUnfinishedOutput) {
    // The input comes through a pipe that stays open: the encoder is midway when asked.
    const QString fifo = Dir.File("in.fifo");
    // A named pipe lets the test choose how much input the encoder gets and keep it from ever
    // reaching end of input.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString wma = Dir.File("stopped.wma");
    QProcess encoder;
    // The encoder's open of the pipe for reading waits until a writer opens it.
    encoder.start(Encoder(), {"-input", fifo, "-output", wma, "-a_setting", "128_44_2"});
    ASSERT_TRUE(encoder.waitForStarted());
    // Opening for writing waits for the encoder's read end; O_CLOEXEC keeps this write end out of
    // processes started afterwards.
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const QString source = Dir.File("long.wav");
    // Twenty seconds of tone, of which only the first 1000000 bytes are sent, so the encoder stays
    // waiting for more.
    WriteToneWav(source, 20.0);
    // Enough for the encoder to have begun its output, not the whole input.
    const QByteArray part = ReadFileBytes(source).left(1000000);
    // A full pipe makes this write wait until the encoder reads, so it returns only once the
    // encoder has taken the data in.
    ASSERT_EQ(::write(writer, part.constData(), size_t(part.size())), part.size());
    // The output exists once the encoder has opened it for writing, which is the point where an
    // unfinished file would be left behind.
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(wma); }));
    encoder.terminate(); // SIGTERM
    // The writer is closed only after this wait: closing it earlier would give the encoder end of
    // input and let it finish normally instead of being stopped.
    const bool ended = encoder.waitForFinished(10000);
    ::close(writer);
    // Keeps a hung encoder from outliving the test.
    if (!ended)
        encoder.kill();
    ASSERT_TRUE(ended);
    EXPECT_EQ(encoder.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(encoder.exitCode(), 0);
    // "stopped" is the text Encode throws when it sees the request between reads.
    EXPECT_TRUE(encoder.readAllStandardError().startsWith("ERROR: stopped"));
    EXPECT_FALSE(QFileInfo::exists(wma));
}

// Asked to end while it waits for more input (everything sent so far is encoded, the writer
// still open): the wait ends and so does the encoder.
TEST_F(WmaEncTest, AskedToEndWhileWaitingForInputItEnds) {
    const QString fifo = Dir.File("idle.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString wma = Dir.File("idle.wma");
    QProcess encoder;
    encoder.start(Encoder(), {"-input", fifo, "-output", wma, "-a_setting", "128_44_2"});
    ASSERT_TRUE(encoder.waitForStarted());
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const QString source = Dir.File("idle-source.wav");
    WriteToneWav(source, 20.0);
    // Less data than in the other test, so the encoder uses it all up and blocks for more.
    const QByteArray part = ReadFileBytes(source).left(300000);
    ASSERT_EQ(::write(writer, part.constData(), size_t(part.size())), part.size());
    // Waiting in the pipe's read: all it got is used up.
    const QString wchan = QStringLiteral("/proc/%1/wchan").arg(encoder.processId());
    ASSERT_TRUE(WaitUntil(
        [&] { return QFileInfo::exists(wma) && ReadFileBytes(wchan).contains("pipe_read"); }));
    // Sent while the encoder is blocked in the read, which the signal has to interrupt for the
    // encoder to see the request.
    encoder.terminate();
    const bool ended = encoder.waitForFinished(10000);
    ::close(writer);
    if (!ended)
        encoder.kill();
    ASSERT_TRUE(ended);
    EXPECT_NE(encoder.exitCode(), 0);
    EXPECT_TRUE(encoder.readAllStandardError().startsWith("ERROR: stopped"));
    EXPECT_FALSE(QFileInfo::exists(wma));
}

} // namespace
