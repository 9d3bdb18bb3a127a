// The OGG player through SDL's disk driver, and both tool windows opened from the main menu.

#include "ToolSupport.h"

#include "audio/ACS_Audio.h"
#include "audio/ACS_Converters.h"
#include "audio/ACS_Vorbis.h"
#include "core/Global.h"
#include "core/IniFile.h"
#include "fixtures/CdImages.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"
#include "ui/MainForm.h"
#include "ui/OggPlayer.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

namespace {

// Each test gets its own program folder, temporary folder and scripted prompts. The dialogs they
// build never show a real picker or message box.
class OggPlayerTest : public ::testing::Test {
protected:
    template <typename T> T* Child(TfrmOggPlayer& form, const char* name) {
        T* child = form.findChild<T*>(QString::fromLatin1(name));
        // A missing child fails with its name, but the test goes on with the null pointer.
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QString Text(TfrmOggPlayer& form, const char* label) {
        return Child<QLabel>(form, label)->text();
    }
    // An Ogg Vorbis file made by oggenc from sox's synth ("synth seconds <synth>").
    QString MakeOgg(const QString& name, double seconds, int rate, int channels,
                    const QStringList& synth) {
        const QString wav = Dir.File(name + QStringLiteral(".src.wav"));
        // Sox synthesises from no input ("-n") a 16-bit WAV at the given rate and channel count;
        // the caller's synth arguments follow the length. For example, 3.0, 44100, 2 with "sine
        // 440 sine 660" gives three seconds of two tones.
        Sox(QStringList{QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate),
                        QStringLiteral("-c"), QString::number(channels), QStringLiteral("-b"),
                        QStringLiteral("16"), wav, QStringLiteral("synth"),
                        QString::number(seconds)} +
            synth);
        const QString ogg = Dir.File(name);
        QString out;
        // Quiet encoding at quality 2. On failure the captured output is printed with the exit
        // code.
        EXPECT_EQ(RunPeer(QStringLiteral("oggenc"),
                          {QStringLiteral("-Q"), QStringLiteral("-q"), QStringLiteral("2"),
                           QStringLiteral("-o"), ogg, wav},
                          &out),
                  0)
            << out.toStdString();
        return ogg;
    }
    void Play(TfrmOggPlayer& form, const QString& file) {
        // The answer is queued before the click, because BitBtn1Click asks Prompts for the file to
        // open.
        Prompts.AnswerFiles({file});
        form.BitBtn1Click();
    }
    // Playback counts as over only when the output is idle and the open button is enabled again.
    bool Idle(TfrmOggPlayer& form) {
        return form.AudioOut()->Status() == osIdle &&
               Child<QPushButton>(form, "BitBtn1")->isEnabled();
    }
    // Raw samples written by SDL's disk driver, which stands in for the sound card in the tests
    // that set it up.
    QString Played() const { return Dir.File(QStringLiteral("played.raw")); }

    TScopedProgramFolder Program;
    TTempDir Dir;
    TScriptedPrompts Prompts;
};

TEST_F(OggPlayerTest, StartsIdleWithItsDesignedParts) {
    TfrmOggPlayer form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Ogg Player"));
    EXPECT_EQ(Text(form, "lFileName"), QStringLiteral("OGG"));
    EXPECT_EQ(Text(form, "lSampleRate"), QStringLiteral("bps"));
    EXPECT_EQ(Text(form, "lCurrentTime"), QStringLiteral("0:00"));
    EXPECT_EQ(Text(form, "lTotalTime"), QStringLiteral("0:00"));
    auto* bar = Child<QScrollBar>(form, "ScrollBar1");
    EXPECT_FALSE(bar->isEnabled());
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    auto* balance = Child<QSlider>(form, "TrackBar1");
    EXPECT_EQ(balance->minimum(), 0);
    EXPECT_EQ(balance->maximum(), 10);
    EXPECT_EQ(balance->value(), 5);
    // Slider position 5 of 0..10 gives the middle balance, 0.5.
    EXPECT_FLOAT_EQ(form.StereoBalance()->Balance(), 0.5f);
    EXPECT_EQ(form.LevelTimer()->interval(), 50);
    EXPECT_EQ(form.TimeTimer()->interval(), 500);
    EXPECT_FALSE(form.LevelTimer()->isActive());
    EXPECT_FALSE(form.TimeTimer()->isActive());
    EXPECT_EQ(form.AudioOut()->Volume(), 255);
    EXPECT_EQ(form.AudioOut()->BaseChannel(), 0);
    EXPECT_TRUE(form.AudioOut()->SuspendWhenIdle());
    // The level display starts in the dialog's own colour.
    EXPECT_EQ(form.LevelBitmap().size(), QSize(373, 57));
    const QImage image = form.LevelBitmap().toImage();
    // The corner pixel of the fresh drawing must be the dialog's window colour, not black.
    EXPECT_EQ(image.pixelColor(0, 0), form.palette().color(QPalette::Window));
    EXPECT_EQ(Child<QLabel>(form, "Image1")->size(), QSize(373, 57));
}

TEST_F(OggPlayerTest, PlaysEveryDecodedSampleAsOggdecDecodesIt) {
    TScopedDiskAudio disk(Played(), false);
    const QString ogg = MakeOgg(QStringLiteral("tone.ogg"), 3.0, 44100, 2,
                                {QStringLiteral("sine"), QStringLiteral("440"),
                                 QStringLiteral("sine"), QStringLiteral("660")});
    const QString decoded = Dir.File(QStringLiteral("oggdec.raw"));
    // oggdec's raw decode (-R) of the same file is the reference the player's output must equal.
    ASSERT_EQ(RunPeer(QStringLiteral("oggdec"), {QStringLiteral("-Q"), QStringLiteral("-R"),
                                                 QStringLiteral("-o"), decoded, ogg}),
              0);
    TfrmOggPlayer form;
    Play(form, ogg);
    // While playing, the open button is locked and both timers run.
    EXPECT_FALSE(Child<QPushButton>(form, "BitBtn1")->isEnabled());
    EXPECT_TRUE(Child<QScrollBar>(form, "ScrollBar1")->isEnabled());
    EXPECT_TRUE(form.LevelTimer()->isActive());
    EXPECT_TRUE(form.TimeTimer()->isActive());
    EXPECT_EQ(Text(form, "lFileName"), QStringLiteral("tone"));
    EXPECT_EQ(Text(form, "lSampleRate"), QStringLiteral("44100 bps"));
    EXPECT_EQ(Text(form, "lTotalTime"), QStringLiteral("0:03"));
    // Up to a minute is allowed, since the disk driver may play at real speed.
    ASSERT_TRUE(WaitUntil([&] { return Idle(form); }, std::chrono::seconds(60)));
    EXPECT_FALSE(Child<QScrollBar>(form, "ScrollBar1")->isEnabled());
    EXPECT_FALSE(form.LevelTimer()->isActive());
    EXPECT_FALSE(form.TimeTimer()->isActive());
    EXPECT_TRUE(Prompts.Messages().isEmpty());

    // Silent frames are dropped from both sides, so silence the output adds before or after the
    // sound does not count.
    const auto expected = WithoutSilentFrames(RawSamples(decoded), 2);
    // 2 * 44100 * 29 / 10 = 255780 samples, 2.9 seconds of stereo, so two nearly empty streams
    // cannot pass as equal.
    ASSERT_GT(expected.size(), size_t(2 * 44100 * 29 / 10));
    EXPECT_TRUE(WithoutSilentFrames(RawSamples(Played()), 2) == expected);
}

TEST_F(OggPlayerTest, OnlyAFileNamedOggThatTheReaderAcceptsIsPlayed) {
    TScopedDiskAudio disk(Played(), false);
    const QString ogg = MakeOgg(QStringLiteral("song.OGG"), 0.5, 22050, 1,
                                {QStringLiteral("sine"), QStringLiteral("500")});
    const QString mp3 = Dir.File(QStringLiteral("song.mp3"));
    ASSERT_TRUE(QFile::copy(ogg, mp3));
    const QString fake = Dir.File(QStringLiteral("fake.ogg"));
    WriteFileBytes(fake, "OggS but not really a Vorbis stream");
    const QString shortName = Dir.File(QStringLiteral("ogg"));
    ASSERT_TRUE(QFile::copy(ogg, shortName));
    struct TCase {
        QString File;
        bool Plays;
        const char* Name;
    };
    // A valid stream under an .mp3 name, an .ogg that is not Vorbis, a name with no extension and
    // a missing file are refused. Only song.OGG plays, so the extension check ignores case.
    const TCase cases[] = {
        {mp3, false, "OGG"},       {fake, false, "OGG"},
        {shortName, false, "OGG"}, {Dir.File(QStringLiteral("missing.ogg")), false, "OGG"},
        {ogg, true, "song"},
    };
    TfrmOggPlayer form;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File.toStdString());
        Prompts.Clear();
        Play(form, c.File);
        if (c.Plays) {
            EXPECT_TRUE(Prompts.Messages().isEmpty());
            EXPECT_FALSE(Child<QPushButton>(form, "BitBtn1")->isEnabled());
            ASSERT_TRUE(WaitUntil([&] { return Idle(form); }));
        } else {
            // The picker is recorded first, then the error box, so the message is the second
            // record.
            ASSERT_EQ(Prompts.Records().size(), size_t(2)); // the picker, then the box
            EXPECT_EQ(Prompts.Records()[1].Text, QStringLiteral("Ogg file is not valid."));
            EXPECT_EQ(Prompts.Records()[1].Buttons, TMsgButtons::Ok);
            EXPECT_EQ(form.AudioOut()->Status(), osIdle);
            EXPECT_TRUE(Child<QPushButton>(form, "BitBtn1")->isEnabled());
            EXPECT_FALSE(Child<QScrollBar>(form, "ScrollBar1")->isEnabled());
        }
        // A played file shows its name without the extension. A refused file leaves the label at
        // its starting "OGG".
        EXPECT_EQ(Text(form, "lFileName"), QString::fromLatin1(c.Name));
    }
    // A cancelled picker changes nothing.
    Prompts.Clear();
    form.BitBtn1Click();
    EXPECT_EQ(Prompts.Messages(), QStringList());
    EXPECT_EQ(form.AudioOut()->Status(), osIdle);
}

TEST_F(OggPlayerTest, TheTotalTimeShowsMinutesAndTwoDigitSeconds) {
    TScopedDiskAudio disk(Played(), true);
    struct TCase {
        double Seconds;
        const char* Text;
    };
    // Minutes are not padded and seconds always take two digits: 59 s shows "0:59" and 600 s shows
    // "10:00".
    for (const TCase c : {TCase{59.0, "0:59"}, TCase{600.0, "10:00"}}) {
        SCOPED_TRACE(c.Text);
        // The length is in the file name, so each case encodes a file of its own.
        const QString ogg = MakeOgg(QStringLiteral("long%1.ogg").arg(c.Seconds), c.Seconds, 8000, 1,
                                    {QStringLiteral("sine"), QStringLiteral("300")});
        TfrmOggPlayer form;
        Play(form, ogg);
        EXPECT_EQ(Text(form, "lTotalTime"), QString::fromLatin1(c.Text));
        EXPECT_EQ(Text(form, "lSampleRate"), QStringLiteral("8000 bps"));
        // Stopping at once spares playing ten minutes of tone.
        form.bStopClick();
        EXPECT_TRUE(WaitUntil([&] { return Idle(form); }));
    }
}

TEST_F(OggPlayerTest, PauseHoldsTheTimeDisplayAndStopEndsPlayback) {
    TScopedDiskAudio disk(Played(), true);
    const QString ogg = MakeOgg(QStringLiteral("five.ogg"), 5.0, 22050, 2,
                                {QStringLiteral("sine"), QStringLiteral("500")});
    TfrmOggPlayer form;
    // While nothing plays the pause button changes nothing.
    form.BitBtn2Click();
    EXPECT_EQ(form.AudioOut()->Status(), osIdle);
    EXPECT_FALSE(form.TimeTimer()->isActive());
    EXPECT_EQ(form.ElapsedMilliseconds(), 0);

    Play(form, ogg);
    // Half a second played is still under one second, so the time label still reads "0:00".
    ASSERT_TRUE(WaitUntil([&] { return form.ElapsedMilliseconds() >= 500; }));
    EXPECT_EQ(Text(form, "lCurrentTime"), QStringLiteral("0:00"));
    form.BitBtn2Click();
    EXPECT_EQ(form.AudioOut()->Status(), osPaused);
    EXPECT_FALSE(form.TimeTimer()->isActive());
    EXPECT_FALSE(form.LevelTimer()->isActive());
    // The elapsed time is read while paused and must not move over the next 700 ms.
    const int32_t held = form.ElapsedMilliseconds();
    QTest::qWait(700);
    EXPECT_EQ(form.ElapsedMilliseconds(), held);
    EXPECT_EQ(form.AudioOut()->Status(), osPaused);

    form.BitBtn2Click();
    EXPECT_EQ(form.AudioOut()->Status(), osRunning);
    EXPECT_TRUE(form.TimeTimer()->isActive());
    // Resuming restarts the time timer, so the count goes past the held value by a full second.
    EXPECT_TRUE(WaitUntil([&] { return form.ElapsedMilliseconds() >= held + 1000; }));
    // The "0:0" prefix holds because the file lasts five seconds, so the elapsed seconds stay a
    // single digit.
    EXPECT_EQ(Text(form, "lCurrentTime"),
              QStringLiteral("0:0%1").arg(form.ElapsedMilliseconds() / 1000));

    // Stop from a pause resumes the output first, so the pass can end.
    form.BitBtn2Click();
    form.bStopClick();
    EXPECT_FALSE(form.TimeTimer()->isActive());
    ASSERT_TRUE(WaitUntil([&] { return Idle(form); }));
    EXPECT_FALSE(Child<QScrollBar>(form, "ScrollBar1")->isEnabled());
    EXPECT_FALSE(form.LevelTimer()->isActive());
}

TEST_F(OggPlayerTest, DraggingToHalfOfA200SecondFileJumpsToItsMiddle) {
    // Writing to played.raw starts before the file is made, so everything the player outputs lands
    // in it.
    TScopedDiskAudio disk(Played(), true);
    // A sweep whose frequency tells the time: 100 Hz + 20 Hz per second.
    const int rate = 22050;
    // Sox sweeps 100 Hz to 4100 Hz over 200 s, which is (4100 - 100) / 200 = 20 Hz per second.
    const QString ogg = MakeOgg(QStringLiteral("sweep.ogg"), 200.0, rate, 1,
                                {QStringLiteral("sine"), QStringLiteral("100:4100")});
    TfrmOggPlayer form;
    Play(form, ogg);
    EXPECT_EQ(Text(form, "lTotalTime"), QStringLiteral("3:20"));
    auto* bar = Child<QScrollBar>(form, "ScrollBar1");
    // Position 50 of 0..100 is half of 200000 ms, so the elapsed time becomes 100000 ms and the
    // label 1:40.
    bar->setSliderPosition(50); // the user's drag: a move action
    EXPECT_EQ(form.ElapsedMilliseconds(), 100000);
    ASSERT_TRUE(WaitUntil([&] { return Text(form, "lCurrentTime") == QStringLiteral("1:40"); }));
    // The queued blocks play out first, then the middle of the file.
    QTest::qWait(2500);
    // After 2.5 s more the bar may only have moved on from the middle.
    EXPECT_GE(bar->value(), 50);
    form.bStopClick();
    ASSERT_TRUE(WaitUntil([&] { return Idle(form); }));

    const auto played = WithoutSilentFrames(RawSamples(Played()), 2);
    const size_t frames = played.size() / 2;
    // A window is a fifth of a second, 4410 frames at 22050 Hz. The scan steps a quarter window
    // and looks for the first stretch above 1000 Hz, which the start of the file never reaches.
    const size_t window = size_t(rate) / 5;
    size_t jump = 0;
    for (size_t f = 0; f + window < frames; f += window / 4)
        if (ToneFrequency(played, 2, 0, rate, f, f + window / 4) > 1000) {
            // Half a window is added so the measuring window lies past the jump rather than across
            // it.
            jump = f + window / 2;
            break;
        }
    // When no jump is found, the frequency of each window is printed to show what was played.
    if (jump == 0)
        for (size_t f = 0; f + window < frames; f += window)
            std::cerr << f << ": " << ToneFrequency(played, 2, 0, rate, f, f + window) << "\n";
    ASSERT_GT(jump, size_t(0)) << "no jump in " << frames << " frames";
    const double hz = ToneFrequency(played, 2, 0, rate, jump, jump + window);
    // Frequency maps back to time as (hz - 100) / 20: for example 2100 Hz gives 100 s, the middle
    // of the file.
    const double landedAt = (hz - 100) / 20;
    EXPECT_GE(landedAt, 99.5) << hz;
    EXPECT_LE(landedAt, 102.5) << hz;
    // Both channels carry the mono file alike at the middle balance.
    EXPECT_NEAR(ChannelRms(played, 2, 0, jump, jump + window),
                ChannelRms(played, 2, 1, jump, jump + window), 1.0);
}

TEST_F(OggPlayerTest, TheBalanceBarSetsTheBalanceInTenths) {
    TfrmOggPlayer form;
    auto* bar = Child<QSlider>(form, "TrackBar1");
    // Each tenth of the bar sets a tenth of the balance: 0 gives 0.0, 3 gives 0.3, 10 gives 1.0.
    for (const auto& [position, balance] :
         std::vector<std::pair<int, float>>{{0, 0.0f}, {10, 1.0f}, {3, 0.3f}, {5, 0.5f}}) {
        bar->setValue(position);
        EXPECT_FLOAT_EQ(form.StereoBalance()->Balance(), balance) << position;
    }
}

TEST_F(OggPlayerTest, TheLevelDisplayDrawsGreenBarsElevenPixelsApartOnBlack) {
    TScopedDiskAudio disk(Played(), true);
    const QString ogg =
        MakeOgg(QStringLiteral("loud.ogg"), 3.0, 44100, 2,
                {QStringLiteral("whitenoise"), QStringLiteral("vol"), QStringLiteral("0.8")});
    TfrmOggPlayer form;
    Play(form, ogg);
    // The timer draws every 50 ms; wait for a drawing with the noise in it.
    auto greenColumns = [&] {
        const QImage drawn = form.LevelBitmap().toImage();
        int n = 0;
        for (int i = 0; i < 32; ++i)
            n += drawn.pixelColor(11 * i + 1, drawn.height() - 1) == QColor(0, 128, 0);
        return n;
    };
    ASSERT_TRUE(WaitUntil([&] { return greenColumns() >= 16; }));
    // The level timer is stopped first, so no later drawing replaces the one being checked.
    form.LevelTimer()->stop();
    form.bStopClick();
    const QImage image = form.LevelBitmap().toImage();
    ASSERT_EQ(image.size(), QSize(373, 57));
    const QColor green(0, 128, 0);
    int bars = 0;
    for (int x = 0; x < image.width(); ++x) {
        // Integer division maps each column in the two pixels either side of a bar's centre to
        // that bar. For example, x = 10 gives bar 1, centre 12, distance 2. x = 9 gives bar 0,
        // centre 1, distance 8, so it is outside any bar.
        const int bar = (x + 1) / 11; // the bar nearest to the column
        const bool inBar = bar < 32 && std::abs(x - (11 * bar + 1)) <= 2;
        bool greenSeen = false;
        for (int y = 0; y < image.height(); ++y) {
            const QColor c = image.pixelColor(x, y);
            ASSERT_TRUE(c == Qt::black || c == green) << x << "," << y;
            if (c == green) {
                ASSERT_TRUE(inBar) << "green at column " << x;
                greenSeen = true;
            }
        }
        // A bar is counted once, at its centre column, and only if green appears there.
        if (greenSeen && x == 11 * bar + 1) {
            ++bars;
            // A bar stands on the bottom edge.
            EXPECT_EQ(image.pixelColor(x, image.height() - 1), green) << x;
        }
    }
    EXPECT_GE(bars, 16);
    EXPECT_TRUE(WaitUntil([&] { return Idle(form); }));
}

TEST_F(OggPlayerTest, ClosingStopsTheSoundBeforeTheWindowGoes) {
    TScopedDiskAudio disk(Played(), true);
    const QString ogg = MakeOgg(QStringLiteral("close.ogg"), 5.0, 22050, 2,
                                {QStringLiteral("sine"), QStringLiteral("500")});
    // Four ways to end the dialog while it plays. Freed destroys the window without closing it.
    enum THow { CloseButton, TitleBar, Escape, Freed };
    for (const THow how : {CloseButton, TitleBar, Escape, Freed}) {
        SCOPED_TRACE(int(how));
        auto form = std::make_unique<TfrmOggPlayer>();
        bool playingWhenAsked = false;
        bool idleWhenHidden = false;
        // The zero-delay shot runs inside the dialog's own event loop, once exec has started.
        // Freed never calls exec, so there it runs inside WaitUntil.
        QTimer::singleShot(0, form.get(), [&] {
            Play(*form, ogg);
            // 300 ms lets playback reach the running state before the dialog is asked to go.
            QTest::qWait(300);
            playingWhenAsked = form->AudioOut()->Status() == osRunning;
            switch (how) {
            case CloseButton:
                form->findChild<QPushButton*>(QStringLiteral("bClose"))->click();
                break;
            case TitleBar:
                form->close();
                break;
            case Escape:
                QTest::keyClick(form.get(), Qt::Key_Escape);
                break;
            case Freed:
                // The form is destroyed from inside its own callback. Afterwards the pointer is
                // null, so the idle check below is skipped for this case.
                form.reset();
                break;
            }
            if (form)
                idleWhenHidden = form->AudioOut()->Status() == osIdle;
        });
        if (how == Freed) {
            ASSERT_TRUE(WaitUntil([&] { return !form; }));
            EXPECT_TRUE(playingWhenAsked);
            continue;
        }
        // Every way of closing, whether the button, the title bar or Escape, ends exec as
        // Rejected.
        EXPECT_EQ(form->exec(), QDialog::Rejected);
        EXPECT_TRUE(playingWhenAsked);
        EXPECT_TRUE(idleWhenHidden);
        EXPECT_EQ(form->AudioOut()->Status(), osIdle);
        // No blocks may stay queued once closing has stopped the output.
        EXPECT_EQ(form->AudioOut()->QueuedBlocks(), 0);
        form.reset();
        // The short wait lets events queued by the destroyed form run before the next case.
        QTest::qWait(10);
    }
}

TEST_F(OggPlayerTest, TheLanguageFilesHoldEveryTextAndGermanIsShown) {
    TfrmOggPlayer english;
    const TIniFile en(SourceDir() + QStringLiteral("/lang/CLan_English.ini"));
    const TIniFile de(SourceDir() + QStringLiteral("/lang/CLan_German.ini"));
    // The language section is named after the form, and the window title's key is the section name
    // itself.
    const QString section = english.objectName();
    auto check = [&](const QString& key, const QString& text) {
        EXPECT_EQ(en.ReadString(section, key, QStringLiteral("<missing>")), text)
            << key.toStdString();
        EXPECT_FALSE(de.ReadString(section, key, {}).isEmpty()) << key.toStdString();
    };
    check(section, english.windowTitle());
    for (QWidget* w : english.findChildren<QWidget*>()) {
        // Labels with no text are skipped. Push buttons are checked even when empty.
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty())
            check(w->objectName(), label->text());
        if (auto* button = qobject_cast<QPushButton*>(w))
            check(w->objectName(), button->text());
        if (!w->toolTip().isEmpty())
            check(w->objectName() + QStringLiteral("_Hint"), w->toolTip());
    }

    CopyLanguageFile(QStringLiteral("German"), Program.Path());
    AppOptions.Options.Lan = QStringLiteral("German");
    TfrmOggPlayer form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Ogg-Player"));
    EXPECT_EQ(Child<QPushButton>(form, "bClose")->text(), QStringLiteral("Schließen"));
    EXPECT_TRUE(
        Child<QPushButton>(form, "BitBtn1")->toolTip().contains(QStringLiteral("Ogg-Datei")));
}

// Both tools open from their menu items of the main window.
TEST(ToolMenusTest, WavToWavAndOggPlayerOpenTheirWindows) {
    TScopedProgramFolder program;
    TTempDir images;
    TScriptedPrompts prompts;
    // A one-track cue image gives the main window a drive to start with.
    const TTestImage image = MakeCueImage(images.Path(), QStringLiteral("disc"), AudioLayout({75}));
    SetImageDrives({image.Cue});
    {
        TMainForm form;
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        struct TCase {
            const char* Action;
            const char* Window;
            const char* Caption;
        };
        for (const TCase c : {TCase{"miWAVtoWAV", "frmResample", "WAV to WAV"},
                              TCase{"miOGGPlayer", "frmOggPlayer", "Ogg Player"}}) {
            SCOPED_TRACE(c.Action);
            QString caption;
            QTimer poll;
            poll.setInterval(10);
            QObject::connect(&poll, &QTimer::timeout, [&] {
                auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                // Other modal windows are ignored until the one named for this case is active.
                if (!modal || modal->objectName() != QString::fromLatin1(c.Window))
                    return;
                caption = modal->windowTitle();
                modal->findChild<QPushButton*>(QStringLiteral("bClose"))->click();
            });
            poll.start();
            auto* action = form.findChild<QAction*>(QString::fromLatin1(c.Action));
            ASSERT_NE(action, nullptr);
            // trigger does not return until the modal tool window has closed.
            action->trigger();
            poll.stop();
            EXPECT_EQ(caption, QString::fromLatin1(c.Caption));
        }
    }
    // The image drives chosen above are cleared once the main form is gone.
    qunsetenv("TRACKMERE_CD_IMAGES");
}

} // namespace
