/*
 * Tests the window that shows a rip or convert job: its captions and labels, that it closes itself
 * with Accepted once the job ends, that Stop, Escape and closing all end a running encoder, how a
 * two-encoder job reports its parallel steps, and which of its texts the language file replaces.
 * Each test builds a TRipForm with the fixture's two encode processes and runs it modally through
 * Exec. It then checks the job's state, the widgets and the files written to the temporary output
 * folder. An empty Prompts.Messages() shows that no message came up during the run.
 */
#include "ui/RipForm.h"

#include "core/Global.h"
#include "core/IniFile.h"
#include "fixtures/AudioFiles.h"
#include "fixtures/CdImages.h"
#include "jobs/Mp3EncodeThread.h"
#include "jobs/WMAEncodeThread.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>

namespace {

using namespace std::chrono_literals;

class RipFormTest : public testing::Test {
protected:
    void SetUp() override {
        // LoadOptions runs first so the two assignments below override whatever it loaded. With
        // Encoders at 1 the job runs one step at a time unless a test raises it after SetUp.
        LoadOptions();
        AppOptions.CommonOptions.OutputFolder = Out.Path();
        AppOptions.CommonOptions.Encoders = 1;
    }
    HCDROM OpenDisc(std::initializer_list<int32_t> sectors) {
        // Builds a cue image in Dir from the given sector counts, makes it the only image drive
        // and opens drive 0. The first test's {300, 450} gives the two items named 01One and
        // 02Two.
        const TTestImage image = MakeCueImage(Dir.Path(), "disc", AudioLayout(sectors));
        SetImageDrives({image.Cue});
        return OpenImageDrive(0);
    }

    template <typename T> static T* Child(QWidget* form, const char* name) {
        // A missing child records a failure that names it but still returns null, so the test
        // carries on with that null.
        T* child = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    // Runs the window modally; watch sees it every 10 ms while it is up. A job that has not
    // ended after a minute is stopped, so the test never waits for a person.
    int Exec(TRipForm& form, const std::function<void(TRipForm&)>& watch = {}) {
        QTimer timer;
        int ticks = 0;
        // The lambda runs inside form.exec()'s own event loop, so it sees the form while the job
        // runs. watch is skipped until the window is visible.
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (watch && form.isVisible())
                watch(form);
            // 6000 ticks of 10 ms make the one-minute limit. Stop is called only on that exact
            // tick, not on every later one.
            if (++ticks == 6000)
                form.btStopClick();
        });
        timer.start(10);
        return form.exec();
    }

    // Home is the program folder for this test, Dir holds the inputs and Out receives what the job
    // writes. Mp3 and Wma are passed to every TRipForm the tests build.
    TScopedProgramFolder Home;
    TTempDir Dir;
    TTempDir Out;
    TScriptedPrompts Prompts;
    TMp3EncodeProcess Mp3;
    TWMAEncodeProcess Wma;
};

TEST_F(RipFormTest, ShowsTheJobAndClosesItselfWhenTheJobHasEnded) {
    const TCDHandle handle(OpenDisc({300, 450}));
    // OutputFormat 1 makes the files come out as .wav, as the checks on One.wav and Two.wav show.
    AppOptions.CommonOptions.OutputFormat = 1; // WAV
    QWidget owner;
    // The owner gets a known geometry so the form's centre can be compared with the owner's
    // centre.
    owner.setGeometry(100, 100, 800, 600);
    TRipForm form(&owner, ckExtract, handle, {"01One", "02Two"}, Mp3, Wma);
    // The caption drops the two-digit prefix of the item, so "01One" shows as "One", counted as
    // track 01 of 02.
    EXPECT_EQ(form.windowTitle(), "Extracting(01/02): One");
    EXPECT_EQ(Child<QGroupBox>(&form, "GroupBox1")->title(), "Extracting");
    EXPECT_EQ(Child<QLabel>(&form, "Label3")->text(), "Initializing...");
    EXPECT_FALSE(Child<QProgressBar>(&form, "FlatGauge1")->isTextVisible());
    // Centred on its owner.
    EXPECT_EQ(form.frameGeometry().center().x(), owner.frameGeometry().center().x());

    // No watch is given, so only the form closing itself ends exec here; Accepted shows it closed
    // on its own and not through Stop.
    EXPECT_EQ(Exec(form), QDialog::Accepted);
    EXPECT_TRUE(form.Job().Finished());
    // The last progress of the last track is what the window shows at the end.
    EXPECT_EQ(form.windowTitle(), "Extracting(02/02): Two");
    auto* gauge = Child<QProgressBar>(&form, "FlatGauge1");
    EXPECT_EQ(gauge->value(), 100);
    EXPECT_TRUE(gauge->isTextVisible());
    EXPECT_TRUE(Child<QLabel>(&form, "Label3")->isHidden());
    EXPECT_FALSE(Child<QLabel>(&form, "Label1")->text().isEmpty());
    EXPECT_FALSE(Child<QLabel>(&form, "Label2")->text().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(Out.File("One.wav")));
    EXPECT_TRUE(QFileInfo::exists(Out.File("Two.wav")));
    EXPECT_TRUE(Prompts.Messages().isEmpty());
}

TEST_F(RipFormTest, StopAndClosingTheWindowEndTheJob) {
    // The fake lame sleeps for 30 s, so the encoder is still running when the watch acts on its
    // first visible tick.
    WriteFakeProgram(Home.File("lame"), "exec sleep 30");
    const QString wav = Dir.File("a.wav");
    WriteToneWav(wav, 0.2);
    for (const char* how : {"stop", "escape", "close"}) {
        SCOPED_TRACE(how);
        // Handle 0 is passed because a WAV-to-MP3 job reads files, not a disc.
        TRipForm form(nullptr, ckWavToMp3, 0, {wav, wav}, Mp3, Wma);
        // Building the form already starts the first encode, so the child pid can be taken before
        // exec.
        EXPECT_TRUE(Mp3.Active);
        const pid_t child = Mp3.ChildProcessId();
        ASSERT_GT(child, 0);
        Exec(form, [&](TRipForm& f) {
            if (std::string(how) == "stop")
                f.findChild<QPushButton*>("btStop")->click();
            else if (std::string(how) == "escape")
                QTest::keyClick(&f, Qt::Key_Escape);
            else
                f.close();
        });
        EXPECT_TRUE(form.Job().Finished());
        // EncodeIndex staying 0 shows the second of the two items never started.
        EXPECT_EQ(form.Job().EncodeIndex(), 0);
        EXPECT_FALSE(Mp3.Active);
        // kill with signal 0 sends nothing and only probes the pid. A nonzero result means the
        // encoder process is gone.
        EXPECT_NE(::kill(child, 0), 0);
    }
    EXPECT_TRUE(Prompts.Messages().isEmpty());
}

// Several steps at once: the caption follows the oldest step and a line beneath the gauge
// names the steps under way and the items done; the window keeps answering meanwhile.
TEST_F(RipFormTest, AParallelJobNamesItsStepsUnderWayAndTheItemsDone) {
    // Two encoders let two steps run at once. The regex below allows one or two step numbers.
    AppOptions.CommonOptions.Encoders = 2;
    QStringList items;
    for (int i = 0; i < 6; ++i) {
        items << Dir.File(QStringLiteral("tone%1.wav").arg(i));
        // Tones of 1.5 s keep each step running long enough for several 10 ms ticks to catch two
        // steps together.
        WriteToneWav(items.back(), 1.5);
    }
    TRipForm form(nullptr, ckWavToMp3, 0, items, Mp3, Wma);
    auto* steps = Child<QLabel>(&form, "lbSteps");
    QStringList seen;
    QStringList captions;
    int ticks = 0;
    // The window keeps answering: no step holds the event loop for long, however fast the job.
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longestGap = 0;
    Exec(form, [&](TRipForm& f) {
        ++ticks;
        // restart() returns the time since the previous tick, so longestGap is the longest stretch
        // the event loop went without running the timer.
        longestGap = std::max(longestGap, sinceTick.restart());
        // Only changes are recorded, so seen lists each distinct text of the step line in the
        // order it appeared.
        if (steps->isVisible() && (seen.isEmpty() || seen.back() != steps->text()))
            seen << steps->text();
        if (captions.isEmpty() || captions.back() != f.windowTitle())
            captions << f.windowTitle();
    });
    EXPECT_TRUE(form.Job().Finished());
    // At most two steps at once, which matches the two encoders.
    EXPECT_EQ(form.Job().MostStepsAtOnce(), 2);
    EXPECT_TRUE(Prompts.Messages().isEmpty());
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(QFileInfo::exists(Out.File(QStringLiteral("tone%1.mp3").arg(i)))) << i;
    // Accepts, for example, "Encoding 03, 04 · 2 of 6 done" or "Encoding 05 · 4 of 6 done", or
    // just "6 of 6 done" once nothing is under way.
    const QRegularExpression line(
        QStringLiteral("^(Encoding (\\d\\d)(, \\d\\d)? \u00b7 [0-6] of 6 done|[0-6] of 6 done)$"));
    ASSERT_FALSE(seen.isEmpty());
    for (const QString& text : seen)
        EXPECT_TRUE(line.match(text).hasMatch()) << text.toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("Encoding 01, 02 \u00b7 0 of 6 done")))
        << seen.join('|').toStdString();
    EXPECT_GT(ticks, 0);
    // With ticks every 10 ms, a gap under 2 s means no step held the event loop that long.
    EXPECT_LT(longestGap, 2000);
    for (const QString& caption : captions)
        EXPECT_TRUE(caption.startsWith("Encoding(") || caption == "Extracting")
            << caption.toStdString();
}

// The design texts come from the language file; what the job shows stays.
TEST_F(RipFormTest, TranslatesItsTextsAndKeepsTheJobsOwn) {
    const TIniFile english(SourceDir() + "/lang/CLan_English.ini");
    const TIniFile german(SourceDir() + "/lang/CLan_German.ini");
    const QString wav = Dir.File("a.wav");
    WriteToneWav(wav, 0.2);
    // Three labels whose design texts the language file supplies, compared first against English
    // and then against German.
    const char* texts[] = {"Label3", "Label4", "Label5"};
    {
        TRipForm form(nullptr, ckWavToMp3, 0, {wav}, Mp3, Wma);
        for (const char* name : texts)
            EXPECT_EQ(english.ReadString("RipForm", name, {}), Child<QLabel>(&form, name)->text())
                << name;
        EXPECT_EQ(english.ReadString("RipForm", "btStop", {}),
                  Child<QPushButton>(&form, "btStop")->text());
        // Checks the English file itself carries "Extracting" for the group box and the caption.
        // The job replaces both while it runs, so the form alone cannot show them.
        EXPECT_EQ(english.ReadString("RipForm", "GroupBox1", {}), "Extracting");
        EXPECT_EQ(english.ReadString("RipForm", "RipForm", {}), "Extracting");
        // Ends the first form's job before the form is destroyed at the end of the block.
        form.btStopClick();
    }
    // The German file is copied into the program folder and selected before the second form is
    // built.
    CopyLanguageFile("German", Home.Path());
    AppOptions.Options.Lan = "German";
    TRipForm form(nullptr, ckWavToMp3, 0, {wav}, Mp3, Wma);
    // The texts are read only after show().
    form.show();
    for (const char* name : texts) {
        const QString text = Child<QLabel>(&form, name)->text();
        EXPECT_EQ(text, german.ReadString("RipForm", name, {})) << name;
        EXPECT_NE(text, english.ReadString("RipForm", name, {})) << name;
    }
    EXPECT_EQ(Child<QPushButton>(&form, "btStop")->text(), "Stopp");
    // The caption is the job's own text and keeps its English form with the full path, although
    // the labels are in German.
    EXPECT_EQ(form.windowTitle(), "Encoding(01/01): " + wav);
    EXPECT_EQ(Child<QGroupBox>(&form, "GroupBox1")->title(), "WAV wird zu MP3 kodiert");
    Exec(form);
    EXPECT_TRUE(form.Job().Finished());
}

} // namespace
