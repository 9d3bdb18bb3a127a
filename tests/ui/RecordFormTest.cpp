// The recorder on SDL's disk driver: what it records is the ramp the test writes to
// SDL_DISKAUDIOFILEIN, read in real time.

#include "ui/RecordForm.h"

#include "core/Global.h"
#include "core/Paths.h"
#include "jobs/Mp3EncodeThread.h"
#include "jobs/WMAEncodeThread.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"
#include "tools/RecordTestSupport.h"
#include "ui/NewRecordFileForm.h"
#include "ui/RipForm.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Sample rate used both for the capture input and for the recordings checked against it.
constexpr int kRate = 8000;

// Throws with the name instead of returning null, so a missing widget ends the test with a report
// rather than a null dereference.
template <typename T> T* Widget(QWidget& form, const char* name) {
    T* child = form.findChild<T*>(QString::fromLatin1(name));
    if (!child)
        throw std::runtime_error(name);
    return child;
}

// Answers the next "New sound file" dialog with the format, or cancels it.
void AnswerNewDialog(int rate, int bits, int channels, bool ok = true) {
    // Heap-allocated because miNewClick blocks in the dialog's exec(). The timer must be armed
    // before that call, and it stops and deletes itself after answering the first dialog it sees.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [=] {
        auto* dialog = qobject_cast<TfrmNewRecordFile*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        dialog->Choose(rate, bits, channels);
        ok ? dialog->accept() : dialog->reject();
    });
    timer->start();
}

class RecordFormTest : public testing::Test {
protected:
    void SetUp() override {
        LoadOptions();
        // Twenty seconds of ramp at 8000 Hz, 160000 samples, so no recording in these tests runs
        // past the input.
        WriteCaptureInput(kRate * 20);
        Form.show();
    }
    void TearDown() override {
        // Whatever the test left, the window goes without asking.
        Prompts.AnswerMessage(TMsgResult::No);
        Form.close();
    }

    // New (rate, 16 bits, mono unless said), then records about ms milliseconds and stops.
    void RecordNew(int ms, int rate = kRate, int channels = 1) {
        // Armed before miNewClick, which opens the dialog modally.
        AnswerNewDialog(rate, 16, channels);
        Form.miNewClick();
        ASSERT_TRUE(Form.IsButtonEnabled(TfrmRecord::btRecord));
        RecordFor(ms);
    }
    // Record and then Stop on the media buttons. The assert checks that Stop became available once
    // recording began.
    void RecordFor(int ms) {
        Form.MediaPlayer1Click(TfrmRecord::btRecord);
        ASSERT_TRUE(Form.IsButtonEnabled(TfrmRecord::btStop));
        QTest::qWait(ms);
        Form.MediaPlayer1Click(TfrmRecord::btStop);
    }
    QString State() { return Widget<QLabel>(Form, "lbState")->text(); }
    QString Program(const char* name) { return Folder.File(QString::fromLatin1(name)); }

    TScopedProgramFolder Folder;
    TScriptedPrompts Prompts;
    int Mp3Jobs = 0;
    // Counts MP3 jobs so tests can check that none started while "MP3 format" was unticked.
    TfrmRecord Form{nullptr, [this](const QString&) { ++Mp3Jobs; }};
};

// Under a minute, seconds keep up to three significant digits with trailing zeros dropped: 45678
// ms is "45.7 Sec". From a minute on, whole units only, and zero units are left out: 3605000 ms is
// "1Hour5 Sec", with no minutes.
TEST(FormatDuration, Table) {
    const struct {
        int64_t Ms;
        const char* Text;
    } cases[] = {
        {0, "0 Sec"},
        {5250, "5.25 Sec"},
        {12500, "12.5 Sec"},
        {45678, "45.7 Sec"},
        {60000, "1 Min"},
        {90000, "1 Min30 Sec"},
        {3600000, "1Hour"},
        {3725000, "1Hour2 Min5 Sec"},
        {3605000, "1Hour5 Sec"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDuration(c.Ms), QString::fromLatin1(c.Text)) << c.Ms;
}

TEST(FormatDuration, FollowsTheLanguage) {
    for (const char* language : {"German", "Chinese"})
        CopyLanguageFile(QString::fromLatin1(language), ProgramFolder());
    const struct {
        const char* Lan;
        int64_t Ms;
        const char* Text;
    } cases[] = {
        {"German", 5250, "5.25 Sek."},
        {"German", 90000, "1 Min. 30 Sek."},
        {"German", 3725000, "1 Std. 2 Min. 5 Sek."},
        {"Chinese", 3725000, "1小时2分5秒"},
        {"English", 3725000, "1Hour2 Min5 Sec"},
    };
    for (const auto& c : cases) {
        AppOptions.Options.Lan = QString::fromLatin1(c.Lan);
        EXPECT_EQ(FormatDuration(c.Ms), QString::fromUtf8(c.Text)) << c.Lan << ' ' << c.Ms;
    }
    // The language is global, so it is put back for later tests.
    AppOptions.Options.Lan = QStringLiteral("English");
}

TEST_F(RecordFormTest, StateTextsFollowTheLanguage) {
    CopyLanguageFile(QStringLiteral("German"), ProgramFolder());
    AppOptions.Options.Lan = QStringLiteral("German");
    {
        // A form built after the switch starts with German zero lengths.
        TfrmRecord fresh(nullptr, [](const QString&) {});
        EXPECT_EQ(Widget<QLabel>(fresh, "lbLength")->text(), QStringLiteral("0.00 Sek."));
        EXPECT_EQ(Widget<QLabel>(fresh, "lbPosition")->text(), QStringLiteral("0.00 Sek."));
    }
    const QString path = Folder.File(QStringLiteral("short.wav"));
    WriteFileBytes(path, MakeWav16(RampSamples(kRate), kRate, 1));
    Prompts.AnswerFiles({path});
    Form.miOpenClick();
    // Form was built while the language was still English, yet its length and state texts here are
    // German, so they follow the language at the time each is shown.
    EXPECT_EQ(Widget<QLabel>(Form, "lbLength")->text(), QStringLiteral("1 Sek."));
    Form.MediaPlayer1Click(TfrmRecord::btPlay);
    EXPECT_EQ(State(), QStringLiteral("Wiedergabe..."));
    Form.MediaPlayer1Click(TfrmRecord::btStop);
    RecordNew(300);
    EXPECT_EQ(State(), QStringLiteral("Aufnahme beendet!"));
    AppOptions.Options.Lan = QStringLiteral("English");
}

TEST_F(RecordFormTest, StartsEmpty) {
    EXPECT_EQ(Form.windowTitle(), QStringLiteral("Record"));
    for (auto b : {TfrmRecord::btPlay, TfrmRecord::btStop, TfrmRecord::btNext, TfrmRecord::btPrev,
                   TfrmRecord::btStep, TfrmRecord::btBack, TfrmRecord::btRecord})
        EXPECT_FALSE(Form.IsButtonEnabled(b)) << b;
    // Emitting aboutToShow runs the menu's update, so the actions' enabled states are current
    // before they are read.
    emit Form.StartMenu()->aboutToShow();
    EXPECT_FALSE(Form.SaveAction()->isEnabled());
    EXPECT_FALSE(Form.SaveAsAction()->isEnabled());
    EXPECT_FALSE(Form.UndoAction()->isEnabled());
    EXPECT_EQ(State(), QStringLiteral("-----------"));
    EXPECT_EQ(Form.WorkFile(), Program("MyTemp.wav"));
    EXPECT_FALSE(Form.Mp3FormatOption()->isChecked());
    // 400 steps with a tick every 40, giving ten marks. Later tests treat 400 as the end of the
    // file and 200 as its middle.
    EXPECT_EQ(Widget<QSlider>(Form, "TrackBar1")->maximum(), 400);
    EXPECT_EQ(Widget<QSlider>(Form, "TrackBar1")->tickInterval(), 40);
}

TEST_F(RecordFormTest, NewRecordingIsRecordedStoppedAndSaved) {
    // Cancelling the New dialog leaves no current file.
    AnswerNewDialog(44100, 8, 1, false);
    Form.miNewClick();
    EXPECT_TRUE(Form.CurrentFile().isEmpty()); // Cancel changes nothing

    AnswerNewDialog(kRate, 16, 1);
    Form.miNewClick();
    EXPECT_EQ(Form.CurrentFile(), Program("MyNoName.wav"));
    EXPECT_EQ(Form.windowTitle(), QStringLiteral("Record(NoName)"));
    // The empty header of the chosen format.
    const QByteArray header = ReadFileBytes(Program("MyNoName.wav"));
    // Before anything is recorded, the new file holds only the header of the chosen format, equal
    // to a WAV with no samples.
    EXPECT_EQ(header, MakeWav16({}, kRate, 1));
    EXPECT_TRUE(Form.IsButtonEnabled(TfrmRecord::btRecord));
    EXPECT_FALSE(Form.IsButtonEnabled(TfrmRecord::btPlay));
    EXPECT_EQ(Widget<QLabel>(Form, "lbLength")->text(), QStringLiteral("0.00 Sec"));

    Form.MediaPlayer1Click(TfrmRecord::btRecord);
    EXPECT_EQ(State(), QStringLiteral("Recording..."));
    EXPECT_TRUE(Form.Modified());
    EXPECT_TRUE(Form.RecordClockRunning());
    for (auto b : {TfrmRecord::btPlay, TfrmRecord::btNext, TfrmRecord::btRecord})
        EXPECT_FALSE(Form.IsButtonEnabled(b)) << b;
    emit Form.StartMenu()->aboutToShow();
    EXPECT_FALSE(Form.UndoAction()->isEnabled());
    EXPECT_FALSE(Form.SaveAction()->isEnabled());
    // Long enough for the record clock to show something other than zero.
    QTest::qWait(1300);
    EXPECT_NE(Widget<QLabel>(Form, "panRecordTime")->text(), QStringLiteral("00:00:00.0"));
    Form.MediaPlayer1Click(TfrmRecord::btStop);
    EXPECT_FALSE(Form.RecordClockRunning());
    EXPECT_EQ(State(), QStringLiteral("Record over!"));
    // Stopping leaves the position at the end of the recording.
    EXPECT_EQ(Widget<QSlider>(Form, "TrackBar1")->value(), 400);
    for (auto b :
         {TfrmRecord::btPlay, TfrmRecord::btNext, TfrmRecord::btPrev, TfrmRecord::btRecord})
        EXPECT_TRUE(Form.IsButtonEnabled(b)) << b;
    // Undo has nothing to go back to for a new recording.
    emit Form.StartMenu()->aboutToShow();
    EXPECT_FALSE(Form.UndoAction()->isEnabled());
    EXPECT_TRUE(Form.SaveAction()->isEnabled());

    const QString target = Folder.File(QStringLiteral("take.wav"));
    Prompts.AnswerSaveFile(target);
    Form.actSaveExecute();
    EXPECT_EQ(Form.CurrentFile(), target);
    EXPECT_FALSE(Form.Modified());
    EXPECT_EQ(Form.windowTitle(), QStringLiteral("Record(") + target + u')');
    EXPECT_FALSE(QFile::exists(Program("MyNoName.wav")));
    // After saving, the working copy and the saved file hold the same bytes, and the unnamed file
    // is removed.
    EXPECT_EQ(ReadFileBytes(Program("MyTemp.wav")), ReadFileBytes(target));
    EXPECT_EQ(Mp3Jobs, 0); // "MP3 format" is not ticked
    const auto samples = WavSamples(ReadFileBytes(target));
    EXPECT_GE(samples.size(), size_t(kRate));
    const auto heard = TrimSilence(samples);
    ASSERT_GT(heard.size(), size_t(kRate / 2));
    // Trimming silence and finding a run of the ramp shows that the captured input really reached
    // the file.
    EXPECT_TRUE(ContainsRun(RampSamples(kRate * 20), heard));
    EXPECT_TRUE(Prompts.Messages().isEmpty()) << Prompts.Messages().join(u'|').toStdString();
}

TEST_F(RecordFormTest, StopWaitsForTheWholeSecond) {
    AnswerNewDialog(kRate, 16, 1);
    Form.miNewClick();
    Form.MediaPlayer1Click(TfrmRecord::btRecord);
    // At 3.45 s the clock shows three seconds and a fraction.
    QTest::qWait(3450);
    const QString shown = Widget<QLabel>(Form, "panRecordTime")->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("00:00:03."))) << shown.toStdString();
    Form.MediaPlayer1Click(TfrmRecord::btStop);
    const QString last = Widget<QLabel>(Form, "panRecordTime")->text();
    // Stop waits for the current second to finish, so the clock ends at about four seconds and the
    // recorded length falls within 3800–4300 ms.
    EXPECT_TRUE(last == QStringLiteral("00:00:04.0") || last == QStringLiteral("00:00:03.9"))
        << last.toStdString();
    const int64_t length = Form.Device().LengthMs();
    EXPECT_GE(length, 3800);
    EXPECT_LE(length, 4300);
    EXPECT_TRUE(Widget<QLabel>(Form, "lbLength")->text().endsWith(QStringLiteral(" Sec")));
}

TEST_F(RecordFormTest, RecordingInsideAnOpenedFileInsertsAndUndoRestores) {
    const QString path = Folder.File(QStringLiteral("old.wav"));
    // One second of constant -5 samples, so any inserted audio stands out.
    const QByteArray original = MakeWav16(std::vector<int16_t>(size_t(kRate), -5), kRate, 1);
    WriteFileBytes(path, original);
    Prompts.AnswerFiles({path});
    Form.miOpenClick();
    EXPECT_EQ(Form.CurrentFile(), path);
    EXPECT_EQ(Form.windowTitle(), QStringLiteral("Record(") + path + u')');
    EXPECT_EQ(Widget<QLabel>(Form, "lbLength")->text(), QStringLiteral("1 Sec"));
    for (auto b : {TfrmRecord::btPlay, TfrmRecord::btNext, TfrmRecord::btRecord})
        EXPECT_TRUE(Form.IsButtonEnabled(b)) << b;
    EXPECT_EQ(ReadFileBytes(Form.WorkFile()), original);

    // 200 of 400 is the middle, i.e. 0.5 s into the one-second file.
    Widget<QSlider>(Form, "TrackBar1")->setValue(200); // the middle
    EXPECT_EQ(Widget<QLabel>(Form, "lbPosition")->text(), QStringLiteral("0.5 Sec"));
    RecordFor(600);
    // The recording went into the working copy; the document is untouched until saved.
    EXPECT_EQ(ReadFileBytes(path), original);
    emit Form.StartMenu()->aboutToShow();
    EXPECT_TRUE(Form.UndoAction()->isEnabled());
    Form.actSaveExecute();
    EXPECT_FALSE(Form.Modified());
    const auto samples = WavSamples(ReadFileBytes(path));
    const size_t half = size_t(kRate / 2);
    ASSERT_GT(samples.size(), size_t(kRate));
    // Half a second of -5 at each end shows that the take was inserted at the middle, pushing the
    // rest later, rather than written over it.
    EXPECT_TRUE(std::all_of(samples.begin(), samples.begin() + ptrdiff_t(half),
                            [](int16_t s) { return s == -5; }));
    EXPECT_TRUE(std::all_of(samples.end() - ptrdiff_t(half), samples.end(),
                            [](int16_t s) { return s == -5; }));
    const auto heard =
        TrimSilence({samples.begin() + ptrdiff_t(half), samples.end() - ptrdiff_t(half)});
    ASSERT_GT(heard.size(), size_t(kRate / 4));
    EXPECT_TRUE(ContainsRun(RampSamples(kRate * 20), heard));

    // A second take, thrown away by Undo: the working copy is the saved file again.
    const QByteArray saved = ReadFileBytes(path);
    Widget<QSlider>(Form, "TrackBar1")->setValue(0);
    RecordFor(400);
    EXPECT_NE(ReadFileBytes(Form.WorkFile()), saved);
    // No to the discard question keeps the second take in the working copy; Yes below restores the
    // saved file.
    Prompts.AnswerMessage(TMsgResult::No);
    Form.actUndoExecute();
    EXPECT_NE(ReadFileBytes(Form.WorkFile()), saved);
    Prompts.AnswerMessage(TMsgResult::Yes);
    Form.actUndoExecute();
    EXPECT_EQ(ReadFileBytes(Form.WorkFile()), saved);
    // Length in ms comes from the sample count: samples * 1000 / 8000.
    EXPECT_EQ(Form.Device().LengthMs(), int64_t(WavSamples(saved).size()) * 1000 / kRate);
    // After Undo, the position and length labels show the same text.
    EXPECT_EQ(Widget<QLabel>(Form, "lbLength")->text(), Widget<QLabel>(Form, "lbPosition")->text());
    EXPECT_EQ(Prompts.Messages().last(),
              QStringLiteral("Discard the modification since last save file."));
}

TEST_F(RecordFormTest, PlaybackRunsToTheEnd) {
    const QString path = Folder.File(QStringLiteral("short.wav"));
    WriteFileBytes(path, MakeWav16(RampSamples(kRate), kRate, 1));
    Prompts.AnswerFiles({path});
    Form.miOpenClick();
    Form.MediaPlayer1Click(TfrmRecord::btPlay);
    EXPECT_EQ(State(), QStringLiteral("Playing..."));
    EXPECT_TRUE(Form.PlayClockRunning());
    EXPECT_TRUE(Form.IsButtonEnabled(TfrmRecord::btStop));
    EXPECT_FALSE(Form.IsButtonEnabled(TfrmRecord::btPlay));
    // A one-second ramp is given up to ten seconds to finish playing.
    ASSERT_TRUE(WaitUntil([&] { return !Form.PlayClockRunning(); }, std::chrono::seconds(10)));
    EXPECT_EQ(State(), QStringLiteral("-----------"));
    EXPECT_EQ(Widget<QSlider>(Form, "TrackBar1")->value(), 400);
    for (auto b : {TfrmRecord::btPlay, TfrmRecord::btPrev, TfrmRecord::btRecord})
        EXPECT_TRUE(Form.IsButtonEnabled(b)) << b;
    // Prev jumps to the start and Next to the end.
    Form.MediaPlayer1Click(TfrmRecord::btPrev);
    EXPECT_EQ(Widget<QSlider>(Form, "TrackBar1")->value(), 0);
    Form.MediaPlayer1Click(TfrmRecord::btNext);
    EXPECT_EQ(Widget<QSlider>(Form, "TrackBar1")->value(), 400);
}

TEST_F(RecordFormTest, MissingFileShowsThreeLinesAndTheDialogAgain) {
    const QString missing = Folder.File(QStringLiteral("typed.wav"));
    Prompts.AnswerFiles({missing});
    Form.miOpenClick(); // the second dialog is cancelled
    int dialogs = 0;
    for (const auto& r : Prompts.Records())
        if (r.Kind == TScriptedPrompts::TKind::OpenFiles) {
            ++dialogs;
            EXPECT_EQ(r.Text, QStringLiteral("Please select a sound file to open"));
            // Both open dialogs carry the same caption and start in the program folder.
            EXPECT_EQ(r.Folder, Folder.Path());
        }
    // The missing name is reported once, and then the open dialog is shown a second time.
    EXPECT_EQ(dialogs, 2);
    ASSERT_EQ(Prompts.Messages().size(), 1);
    EXPECT_EQ(Prompts.Messages().first(),
              missing + QStringLiteral("\nCould not be found\uFF01\nPlease check the filename "
                                       "correct or not"));
    EXPECT_TRUE(Form.CurrentFile().isEmpty());
}

TEST_F(RecordFormTest, SaveRefusesAnMp3Name) {
    RecordNew(300);
    // The extension check ignores case: "MP3" here and "mp3" below are both refused, and nothing
    // changes.
    Prompts.AnswerSaveFile(Folder.File(QStringLiteral("take.MP3")));
    Form.actSaveExecute();
    EXPECT_EQ(Prompts.Messages(), QStringList{QStringLiteral("The save file should be WAV!")});
    EXPECT_EQ(Form.CurrentFile(), Program("MyNoName.wav"));
    EXPECT_TRUE(Form.Modified());
    EXPECT_FALSE(QFile::exists(Folder.File(QStringLiteral("take.MP3"))));
    // Save As refuses it too.
    Prompts.AnswerSaveFile(Folder.File(QStringLiteral("take.mp3")));
    Form.actSaveAsExecute();
    EXPECT_EQ(Prompts.Messages().size(), 2);
    EXPECT_EQ(Form.CurrentFile(), Program("MyNoName.wav"));
}

TEST_F(RecordFormTest, SaveAsOverAnExistingFileAsksFirst) {
    RecordNew(300);
    const QString target = Folder.File(QStringLiteral("there.wav"));
    WriteFileBytes(target, "keep me");
    Prompts.AnswerSaveFile(target);
    // No to the overwrite question leaves the existing file untouched; Yes below writes it.
    Prompts.AnswerMessage(TMsgResult::No);
    Form.actSaveAsExecute();
    EXPECT_EQ(ReadFileBytes(target), QByteArray("keep me"));
    EXPECT_EQ(Prompts.Messages().last(), target + QStringLiteral(" has existed,overite it?"));
    Prompts.AnswerSaveFile(target);
    Prompts.AnswerMessage(TMsgResult::Yes);
    Form.actSaveAsExecute();
    EXPECT_EQ(Form.CurrentFile(), target);
    EXPECT_FALSE(Form.Modified());
    // 300 ms at 8000 Hz is about 2400 samples, comfortably above the 1600 required.
    EXPECT_GT(WavSamples(ReadFileBytes(target)).size(), size_t(kRate / 5));
    EXPECT_FALSE(QFile::exists(Program("MyNoName.wav")));
}

// Cancel on the save question keeps the window and the recording.
TEST_F(RecordFormTest, CancelOnCloseKeepsWorking) {
    RecordNew(300);
    const QByteArray recorded = ReadFileBytes(Program("MyNoName.wav"));
    // More than a 44-byte header, so samples were recorded.
    ASSERT_GT(recorded.size(), 44);
    Prompts.AnswerMessage(TMsgResult::Cancel);
    Form.close();
    EXPECT_TRUE(Form.isVisible());
    EXPECT_EQ(Prompts.Records().back().Buttons, TMsgButtons::YesNoCancel);
    EXPECT_EQ(Prompts.Messages().last(), QStringLiteral("NoName has been modified,Save it?"));
    EXPECT_EQ(ReadFileBytes(Program("MyNoName.wav")), recorded);
    EXPECT_TRUE(Form.Modified());
    EXPECT_TRUE(Form.IsButtonEnabled(TfrmRecord::btPlay));
    // A dismissed question is a Cancel as well.
    Form.close();
    EXPECT_TRUE(Form.isVisible());
    // No closes without saving; the unsaved recording stays in its file.
    Prompts.AnswerMessage(TMsgResult::No);
    Form.close();
    EXPECT_FALSE(Form.isVisible());
    EXPECT_EQ(ReadFileBytes(Program("MyNoName.wav")), recorded);
    // Closing without saving still removes the working copy.
    EXPECT_FALSE(QFile::exists(Form.WorkFile()));
}

TEST_F(RecordFormTest, CloseAfterSavingDeletesTheWorkingCopyAndKeepsTheTick) {
    Form.Mp3FormatOption()->setChecked(true);
    const QString path = Folder.File(QStringLiteral("doc.wav"));
    WriteFileBytes(path, MakeWav16(std::vector<int16_t>(100, 4), kRate, 1));
    Prompts.AnswerFiles({path});
    Form.miOpenClick();
    ASSERT_TRUE(QFile::exists(Form.WorkFile()));
    // An opened file that was not changed closes with no question.
    Form.close();
    EXPECT_FALSE(Form.isVisible());
    // The "MP3 format" tick survives in the options after the window closes.
    EXPECT_TRUE(AppOptions.RecordOptions.SaveMp3);
    EXPECT_FALSE(QFile::exists(Form.WorkFile()));
    EXPECT_TRUE(Prompts.Messages().isEmpty());
}

// The MP3 copy needs no CD drive and leaves the user's output format alone; it is a real lame
// file that decodes to the recording's length.
TEST(RecordFormMp3, CopyBesideTheWavWithoutDriveOrFormatChange) {
    TScopedProgramFolder folder;
    TScriptedPrompts prompts;
    LoadOptions();
    // Ten seconds of stereo at 44100 Hz, counted as samples across both channels.
    WriteCaptureInput(44100 * 2 * 10);
    // The check below confirms the MP3 copy does not change this output format.
    AppOptions.CommonOptions.OutputFormat = 2; // OGG
    TMp3EncodeProcess mp3;
    TWMAEncodeProcess wma;
    QStringList jobs;
    // The MP3 hook runs a rip form that converts the saved WAV into an MP3 beside it, and records
    // which WAV it was given.
    TfrmRecord form(nullptr, [&](const QString& wav) {
        jobs << wav;
        TRipForm rip(nullptr, ckWavToMp3Beside, 0, {wav}, mp3, wma);
        rip.exec();
    });
    form.show();
    form.Mp3FormatOption()->setChecked(true);
    AnswerNewDialog(44100, 16, 2);
    form.miNewClick();
    form.MediaPlayer1Click(TfrmRecord::btRecord);
    QTest::qWait(1000);
    form.MediaPlayer1Click(TfrmRecord::btStop);
    const QString wav = folder.File(QStringLiteral("voice.wav"));
    prompts.AnswerSaveFile(wav);
    form.actSaveExecute();
    ASSERT_EQ(jobs, QStringList{wav});
    EXPECT_TRUE(form.Mp3Done());
    EXPECT_EQ(AppOptions.CommonOptions.OutputFormat, 2);
    EXPECT_TRUE(prompts.Messages().isEmpty()) << prompts.Messages().join(u'|').toStdString();
    const QString mp3File = folder.File(QStringLiteral("voice.mp3"));
    ASSERT_TRUE(QFileInfo(mp3File).size() > 0);
    const QString decoded = folder.File(QStringLiteral("decoded.wav"));
    QProcess lame;
    lame.start(QStringLiteral("lame"),
               {QStringLiteral("--quiet"), QStringLiteral("--decode"), mp3File, decoded});
    ASSERT_TRUE(lame.waitForFinished(60000));
    ASSERT_EQ(lame.exitCode(), 0);
    // Stereo frames are samples / 2. The decoded MP3 may differ from the WAV by up to 0.06 s, 2646
    // frames.
    const int64_t wavFrames = int64_t(WavSamples(ReadFileBytes(wav)).size()) / 2;
    const int64_t mp3Frames = int64_t(WavSamples(ReadFileBytes(decoded)).size()) / 2;
    EXPECT_GT(wavFrames, 44100 / 2);
    EXPECT_NEAR(double(mp3Frames), double(wavFrames), 44100 * 0.06);

    // A second save of the same document asks nothing about the MP3 file it made.
    Widget<QSlider>(form, "TrackBar1")->setValue(400);
    form.MediaPlayer1Click(TfrmRecord::btRecord);
    QTest::qWait(300);
    form.MediaPlayer1Click(TfrmRecord::btStop);
    form.actSaveExecute();
    // The second save starts a second MP3 job and asks nothing about the MP3 already there.
    EXPECT_EQ(jobs.size(), 2);
    EXPECT_TRUE(prompts.Messages().isEmpty());
    prompts.AnswerMessage(TMsgResult::No);
    form.close();
}

} // namespace
