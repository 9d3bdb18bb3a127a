/*
 * Checks TWMAEncodeProcess, which runs the WMA encoder program built beside the tests, and the
 * helpers that pick its profile and build its arguments. Profile choice and argument building are
 * pure and tested from tables. The wrapper tests go through TWmaStep, whose end events carry
 * Percent 5000, and check the file made with ffprobe, the ResultCode, and how the wrapper behaves
 * when the encoder fails, is missing, or is restarted from inside its own end event.
 */
#include "jobs/WMAEncodeThread.h"

#include "EncoderTestSupport.h"
#include "core/Global.h"
#include "core/UniqueFd.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

#include <map>

#include <fcntl.h>
#include <sys/file.h>

namespace {

using namespace std::chrono_literals;

// The stored BitRate is an index into WmaProfiles: 0 to 32 are used as they are, while 33, 40 and
// -1 fall back to 8, and WmaProfileIndex writes 8 back into the options so a later read finds a
// valid index.
TEST(WmaProfiles, IndexOutsideTheListBecomesTheDefaultAndIsStoredBack) {
    TScopedProgramFolder home;
    const std::pair<int, int> cases[] = {{0, 0}, {8, 8}, {32, 32}, {33, 8}, {40, 8}, {-1, 8}};
    for (const auto& [stored, used] : cases) {
        AppOptions.WMAOptions.BitRate = stored;
        EXPECT_EQ(WmaProfileIndex(), used) << stored;
        EXPECT_EQ(AppOptions.WMAOptions.BitRate, used) << stored;
    }
    // Entry 8, the fallback, is "64_44_2" with ratio 21790, and entry 32 is the last; a profile
    // splits at "_" into bit rate, sample-rate key and channel count, as the encoding test reads
    // it.
    EXPECT_STREQ(WmaProfiles[8], "64_44_2");
    EXPECT_EQ(WmaSizeRatios[8], 21790);
    EXPECT_STREQ(WmaProfiles[32], "5_8_1");
    EXPECT_EQ(WmaSizeRatios[32], 261485);
}

// Index 5 gives the profile 128_44_2 in both forms; the author and description arguments follow
// only when UseId3 is set and the text is non-empty, each on its own. WmaArguments keeps every
// value as one list element, quotes and semicolons included, while WmaCommandLine quotes the two
// paths but not the tag texts.
TEST(WmaCommandLine, NamesOnlyWithTheTagSettingAndOnlyWhenSet) {
    struct TCase {
        bool UseId3;
        QString Artist;
        QString Comment;
        QString Tail;
        QStringList TailArguments;
    };
    const TCase cases[] = {
        {false, "The Band", "Live", "", {}},
        {true, "", "", "", {}},
        {true, "The Band", "", " -author The Band", {"-author", "The Band"}},
        {true, "", "Live at home", " -description Live at home", {"-description", "Live at home"}},
        {true,
         "A \"B\" C",
         "x; y",
         " -author A \"B\" C -description x; y",
         {"-author", "A \"B\" C", "-description", "x; y"}},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(WmaCommandLine("/usr/libexec/trackmere/trackmere-wmaenc", "/in/a b.wav",
                                 "/out/a b.wma", 5, c.UseId3, c.Artist, c.Comment),
                  "/usr/libexec/trackmere/trackmere-wmaenc -input \"/in/a b.wav\" -output "
                  "\"/out/a b.wma\" -a_setting 128_44_2" +
                      c.Tail);
        EXPECT_EQ(WmaArguments("/in/a b.wav", "/out/a b.wma", 5, c.UseId3, c.Artist, c.Comment),
                  QStringList({"-input", "/in/a b.wav", "-output", "/out/a b.wma", "-a_setting",
                               "128_44_2"}) +
                      c.TailArguments);
    }
}

using TWmaStep = TEncoderStep<TWMAEncodeProcess, 5000>;

// The encoder must sit executable in BinDir and ffprobe must be on PATH, since every check of an
// output goes through ProbeMedia.
class WMAEncodeProcessTest : public testing::Test {
protected:
    void SetUp() override {
        LoadOptions(); // the defaults
        ASSERT_TRUE(QFileInfo(BinDir() + "/trackmere-wmaenc").isExecutable())
            << "built beside the tests";
        ASSERT_FALSE(QStandardPaths::findExecutable("ffprobe").isEmpty());
    }
    TScopedProgramFolder Home;
    TTempDir Dir;
    TScriptedPrompts Prompts;
};

// One 1 s tone is encoded with each profile in turn, with tags whose artist carries a command
// substitution and whose comment carries quotes.
TEST_F(WMAEncodeProcessTest, EveryProfileEncodesWithItsRateChannelsAndNames) {
    const QString wav = Dir.File("tone.wav");
    WriteToneWav(wav, 1.0);
    AppOptions.ID3.Use = true;
    AppOptions.DiscInfo.Artist = "The Artist; $(touch pwned)";
    AppOptions.DiscInfo.Comment = "A \"quoted\" comment";
    // Keyed by the middle field of a profile name, so "44" in "64_44_2" means 44100 Hz.
    const std::map<QString, int> rates = {{"48", 48000}, {"44", 44100}, {"32", 32000},
                                          {"22", 22050}, {"16", 16000}, {"11", 11025},
                                          {"8", 8000}};
    for (int index = 0; index < kWmaProfileCount; ++index) {
        SCOPED_TRACE(WmaProfiles[index]);
        AppOptions.WMAOptions.BitRate = index;
        const QString wma = Dir.File(QStringLiteral("p%1.wma").arg(index));
        TWmaStep step;
        step.Start(wav, wma, ckWavToWma);
        EXPECT_TRUE(step.Process.CommandLine().startsWith(BinDir() + "/trackmere-wmaenc -input"));
        ASSERT_TRUE(step.WaitForEnd());
        ASSERT_EQ(step.Log.WithPercent(5000).size(), 1u);
        EXPECT_EQ(step.Log.Events.back().Percent, 5000);
        EXPECT_EQ(step.Log.Events.back().ResultCode, 2);
        // The wrapper posts exactly one 100 event per run, whose Elapsed reads 00:01 for this 1 s
        // tone.
        ASSERT_EQ(step.Log.WithPercent(100).size(), 1u);
        EXPECT_EQ(step.Log.WithPercent(100)[0].Elapsed, "00:01");

        // parts[0] is the bit rate in kbit/s, parts[1] the key into rates and parts[2] the channel
        // count ffprobe must report.
        const QStringList parts = QString::fromLatin1(WmaProfiles[index]).split(u'_');
        const auto probe = ProbeMedia(wma);
        EXPECT_EQ(probe.at("codec_name"), "wmav2");
        EXPECT_EQ(probe.at("sample_rate").toInt(), rates.at(parts[1]));
        EXPECT_EQ(probe.at("channels"), parts[2]);
        // Profiles below what the encoder takes are encoded at its lowest rate.
        EXPECT_NEAR(probe.at("bit_rate").toDouble(), qMax(24, parts[0].toInt()) * 1000.0, 1500.0);
        EXPECT_EQ(probe.at("TAG:artist"), "The Artist; $(touch pwned)");
        EXPECT_EQ(probe.at("TAG:comment"), "A \"quoted\" comment");
    }
    // Both folders are checked for the file the artist text would make if it reached a shell.
    EXPECT_FALSE(QFileInfo::exists(Dir.File("pwned")));
    EXPECT_FALSE(QFileInfo::exists(Home.File("pwned")));
}

// Index 40 is outside the list: the command line ends with the default profile, the options now
// hold 8, and with ID3 off the artist set here is not written.
TEST_F(WMAEncodeProcessTest, ProfileIndexOutsideTheListEncodesTheDefault) {
    const QString wav = Dir.File("tone.wav");
    WriteToneWav(wav, 0.5);
    AppOptions.ID3.Use = false;
    AppOptions.DiscInfo.Artist = "Not passed";
    AppOptions.WMAOptions.BitRate = 40;
    TWmaStep step;
    step.Start(wav, Dir.File("d.wma"), ckWavToWma);
    EXPECT_TRUE(step.Process.CommandLine().endsWith(" -a_setting 64_44_2"));
    EXPECT_EQ(AppOptions.WMAOptions.BitRate, 8);
    ASSERT_TRUE(step.WaitForEnd());
    EXPECT_EQ(step.Log.Events.back().ResultCode, 2);
    const auto probe = ProbeMedia(Dir.File("d.wma"));
    EXPECT_EQ(probe.at("sample_rate"), "44100");
    EXPECT_EQ(probe.count("TAG:artist"), 0u);
}

// A text file as input makes the encoder fail: the step ends with ResultCode 8 and the encoder's
// error line, starting with ERROR and naming the input, in Elapsed; there is no 100 event, no
// output file and the child is reaped.
TEST_F(WMAEncodeProcessTest, UnreadableInputEndsTheStepOnceWithTheErrorLine) {
    const QString input = Dir.File("noise.wav");
    WriteFileBytes(input, "this is not audio at all");
    const QString wma = Dir.File("noise.wma");
    TWmaStep step;
    step.Start(input, wma, ckWavToWma);
    ASSERT_TRUE(step.WaitForEnd());
    QTest::qWait(500); // the encoder has exited by now: its end must send nothing more
    const std::vector<TProcessInfo> ends = step.Log.WithPercent(5000);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].ResultCode, 8);
    EXPECT_TRUE(ends[0].Elapsed.startsWith("ERROR")) << ends[0].Elapsed.toStdString();
    EXPECT_TRUE(ends[0].Elapsed.contains(input));
    EXPECT_TRUE(step.Log.WithPercent(100).empty());
    EXPECT_FALSE(QFileInfo::exists(wma));
    EXPECT_EQ(step.Process.ChildProcessId(), -1);
}

// The job runner handles the end event inside the send and starts its next step (or ends the
// job) from there; the wrapper must neither deadlock nor end a step twice.
TEST_F(WMAEncodeProcessTest, TheNextStepStartsFromInsideTheEndEvent) {
    const int descriptors = OpenDescriptorCount();
    const QString good = Dir.File("good.wav");
    WriteToneWav(good, 0.5);
    const QString bad = Dir.File("bad.wav");
    WriteFileBytes(bad, "garbage");
    {
        TWmaStep step;
        int ends = 0;
        // The handler runs inside the sent end event: on the first end (the bad input) it points
        // the same wrapper at the good input and calls Execute again, on the second it calls
        // Kill(0). Exactly two end events, ResultCode 8 then 2, and the descriptor count after the
        // block show neither call deadlocked, doubled an end or leaked.
        step.Log.OnEvent = [&](const TProcessInfo& e) {
            if (e.Percent != 5000)
                return;
            ++ends;
            if (ends == 1) { // the error: go on with the next item
                step.Process.InputFile = good;
                step.Process.OutputFile = Dir.File("good.wma");
                step.Process.Execute();
            } else { // the last item: the job ends
                step.Process.Kill(0);
            }
        };
        step.Start(bad, Dir.File("bad.wma"), ckWavToWma);
        ASSERT_TRUE(step.WaitForEnd(2));
        QTest::qWait(300);
        const std::vector<TProcessInfo> endEvents = step.Log.WithPercent(5000);
        ASSERT_EQ(endEvents.size(), 2u);
        EXPECT_EQ(endEvents[0].ResultCode, 8);
        EXPECT_EQ(endEvents[1].ResultCode, 2);
        EXPECT_FALSE(step.Process.Active);
        EXPECT_EQ(ProbeMedia(Dir.File("good.wma")).at("codec_name"), "wmav2");
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

// With EncoderSearchPath holding only an empty folder no child is started: an information message
// is shown and an end event with ResultCode 0 is sent and handled before Start returns, so the log
// is checked without waiting.
TEST_F(WMAEncodeProcessTest, MissingEncoderIsSaidAndEndsTheStep) {
    TWmaStep step;
    step.Process.EncoderSearchPath = {Dir.Path()};
    step.Start(Dir.File("in.wav"), Dir.File("out.wma"), ckWavToWma);
    // Sent: handled before Execute returned.
    ASSERT_EQ(step.Log.Events.size(), 1u);
    EXPECT_EQ(step.Log.Events[0].Percent, 5000);
    EXPECT_EQ(step.Log.Events[0].ResultCode, 0);
    ASSERT_EQ(Prompts.Records().size(), 1u);
    EXPECT_EQ(Prompts.Records()[0].Text,
              "Can not find WMA encoder (trackmere-wmaenc),please contact with "
              "support@trackmere.org!");
    EXPECT_EQ(Prompts.Records()[0].Icon, TMsgIcon::Information);
    EXPECT_EQ(step.Process.ChildProcessId(), -1);
}

// The MP3 cases without the beside kind: No gives 0 and a lock 1, while ckExtract writes without
// asking.
TEST_F(WMAEncodeProcessTest, ExistingTargetIsAskedAboutExceptForExtract) {
    const QString wav = Dir.File("tone.wav");
    WriteToneWav(wav, 0.3);
    const QString target = Dir.File("exists.wma");
    const TTargetCase cases[] = {
        {ckWavToWma, TMsgResult::No, false, 0},
        {ckWavToWma, TMsgResult::Yes, true, 1},
        {ckWavToWma, TMsgResult::Yes, false, 2},
        {ckExtract, std::nullopt, false, 2},
    };
    for (const TTargetCase& c : cases) {
        WriteFileBytes(target, "old");
        const TUniqueFd lock = PrepareTarget(Prompts, target, c);
        TWmaStep step;
        step.Start(wav, target, c.Kind);
        ASSERT_TRUE(step.WaitForEnd()) << int(c.Kind);
        EXPECT_EQ(step.Log.WithPercent(5000).back().ResultCode, c.ResultCode);
        ExpectTargetQuestion(Prompts, target, c);
        // The target is rewritten before each case, and its old bytes must stay exactly when the
        // ResultCode is not 2.
        EXPECT_EQ(ReadFileBytes(target) == "old", c.ResultCode != 2);
    }
}

} // namespace
