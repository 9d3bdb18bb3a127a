// The main window's playback, rename, history, mixer, help and about commands, and the list's
// keyboard and layout behaviour.

#include "ui/MainForm.h"

#include "DesktopUrls.h"
#include "core/Global.h"
#include "core/IniFile.h"
#include "core/Messages.h"
#include "fixtures/CdImages.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"
#include "ui/RecentLists.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace std::chrono_literals;

// Converts a length in seconds to a whole number of CD sectors, dropping any fraction of a sector.
// This lets the layouts below be written in fractions of a second.
int32_t Seconds(double s) {
    return int32_t(s * kCDSectorsPerSecond);
}

// Runs `act` on the modal window named `name` once it is up, and notes that it came.
class TModalHandler {
public:
    // The command that opens the dialog only returns once the dialog has closed, so a 10 ms timer
    // is what reaches the dialog while it is up. The timer runs for the handler's whole life.
    // Because of that, `act` must close the dialog, or it runs again on the next tick and Shown
    // keeps growing.
    TModalHandler(const char* name, std::function<void(QDialog*)> act)
        : Name_(QString::fromLatin1(name)), Act_(std::move(act)) {
        Timer_.setInterval(10);
        QObject::connect(&Timer_, &QTimer::timeout, [this] {
            auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // Other modal windows, such as a message box that the dialog itself raises, are
            // skipped. The action runs only once the named dialog is actually visible.
            if (!modal || modal->objectName() != Name_ || !modal->isVisible())
                return;
            // Shown counts the ticks that found the dialog. It equals the number of openings only
            // because each act closes the dialog before the next tick.
            ++Shown;
            Act_(modal);
        });
        Timer_.start();
    }
    int Shown = 0;

private:
    QString Name_;
    std::function<void(QDialog*)> Act_;
    // Declared last, so the timer is destroyed before Act_ and Name_, and its lambda can never see
    // them half destroyed.
    QTimer Timer_;
};

// The bytes with every all-zero stereo frame taken out: the silence a sound device writes while
// it waits, and any silent frames of the source alike.
QByteArray Audible(const QByteArray& pcm) {
    // Walks the buffer in 4-byte frames and drops any trailing 1 to 3 bytes. Both sides of a
    // comparison pass through this, so device padding and genuine silence in the track are removed
    // alike.
    QByteArray out;
    for (qsizetype i = 0; i + 4 <= pcm.size(); i += 4)
        if (pcm[i] || pcm[i + 1] || pcm[i + 2] || pcm[i + 3])
            out += pcm.mid(i, 4);
    return out;
}

class MainFormCommandsTest : public ::testing::Test {
protected:
    // SDL_DISKAUDIOFILE tells SDL's disk audio driver which file to write. Pointing it at
    // played.raw in the temporary images folder lets each test read back exactly what playback
    // produced. The previous value is kept for TearDown.
    void SetUp() override {
        OldSdlFile_ = qgetenv("SDL_DISKAUDIOFILE");
        qputenv("SDL_DISKAUDIOFILE", Played().toUtf8());
    }
    // The window goes first so that the player stops before its output file setting changes. The
    // image-drive variable is dropped so that the next test's StartUp sees no drive chosen and
    // falls back to its default disc.
    void TearDown() override {
        Form.reset();
        qputenv("SDL_DISKAUDIOFILE", OldSdlFile_);
        qunsetenv("TRACKMERE_CD_IMAGES");
    }

    QString Played() const { return Images.File(QStringLiteral("played.raw")); }

    // Builds a cue image named disc in the temporary folder and makes it the only image drive. The
    // image is returned so the test can read its bin file.
    TTestImage UseImage(const TImageLayout& layout) {
        const TTestImage image = MakeCueImage(Images.Path(), QStringLiteral("disc"), layout);
        SetImageDrives({image.Cue});
        return image;
    }

    // Creates the window over the image drive (a default disc when the test chose none, so no
    // hint about a missing drive comes up), shows it and lets the first activation run.
    void StartUp() {
        // The image-drive variable is empty exactly when no UseImage ran earlier in this test.
        if (qEnvironmentVariableIsEmpty("TRACKMERE_CD_IMAGES"))
            UseImage(AudioLayout({Seconds(1)}));
        Form = std::make_unique<TMainForm>();
        Form->show();
        Form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
        // A short wait lets the events queued by the first activation run before the test starts
        // issuing commands.
        QTest::qWait(20);
    }

    // A missing child is reported as a failure that names it, and the lookup then returns null.
    template <typename T> T* Child(const char* name) const {
        T* child = Form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QAction* Action(const char* name) const { return Child<QAction>(name); }
    QTreeWidget* List() const { return Child<QTreeWidget>("ListView1"); }

    // Makes the row current. Commands such as aPlay and the F2 rename act on the current row.
    void Select(int row) { List()->setCurrentItem(List()->topLevelItem(row)); }

    // Stop, Pause enabled, as the menu shows them.
    QString PlayCommands() const {
        // Actions are refreshed first, so the string shows the state right now rather than the
        // state at the last refresh. "10" means Stop is on and Pause is off, as while paused. "00"
        // means nothing is playing.
        Form->UpdateActions();
        return QString(Action("aStop")->isEnabled() ? u'1' : u'0') +
               (Action("aPause")->isEnabled() ? u'1' : u'0');
    }

    // The fixtures come before Form, so even without TearDown the window would be destroyed before
    // the folders and prompts it uses.
    TScopedProgramFolder Program;
    TTempDir Images;
    TScriptedPrompts Prompts;
    std::unique_ptr<TMainForm> Form;

private:
    QByteArray OldSdlFile_;
};

TEST_F(MainFormCommandsTest, PlayRunsTheLastRowToTheDiscsEndAndTheEndStopsIt) {
    // Track 2 starts at sector Seconds(0.4) and runs for Seconds(0.6) sectors, which is also the
    // end of the disc.
    TImageLayout layout = AudioLayout({Seconds(0.4), Seconds(0.6)});
    const TTestImage image = UseImage(layout);
    StartUp();
    // The idle text is taken before playback, so the check after the end can show that Stop put it
    // back.
    const QString idle = Form->IdleStatusText();
    // Nothing plays yet, so both Stop and Pause are off.
    EXPECT_EQ(PlayCommands(), QStringLiteral("00"));
    Select(1);
    Action("aPlay")->trigger();
    EXPECT_TRUE(Form->IsPlaying());
    EXPECT_FALSE(Form->IsPaused());
    // While playing, the status bar names the track being played instead of the drive.
    EXPECT_EQ(Form->StatusText(), QStringLiteral("Play Track02"));
    EXPECT_EQ(PlayCommands(), QStringLiteral("11"));

    // The completion notice runs Stop.
    ASSERT_TRUE(WaitUntil([&] { return !Form->IsPlaying(); }, 10s));
    EXPECT_EQ(Form->StatusText(), idle);
    EXPECT_EQ(PlayCommands(), QStringLiteral("00"));
    // BinSectors takes a start sector and a count. Here they are the start and the length of track
    // 2.
    const QByteArray track = BinSectors(image.Bin, Seconds(0.4), Seconds(0.6));
    // Comparing only the audible frames shows that every sound frame of track 2 reached the
    // device, in order, and nothing from track 1 did.
    EXPECT_TRUE(Audible(ReadFileBytes(Played())) == Audible(track));
    EXPECT_TRUE(Prompts.Messages().isEmpty());
}

TEST_F(MainFormCommandsTest, PlayWhilePausedResumesThePausedTrackWhateverIsSelected) {
    const TTestImage image = UseImage(AudioLayout({Seconds(1.5), Seconds(1)}));
    StartUp();
    Select(0);
    Action("aPlay")->trigger();
    // Part of track 1 plays before the pause, so the resumed part must continue from that point.
    QTest::qWait(200);
    Action("aPause")->trigger();
    EXPECT_TRUE(Form->IsPaused());
    // Paused: Stop stays available and Pause is off.
    EXPECT_EQ(PlayCommands(), QStringLiteral("10"));
    QTest::qWait(200);

    // Selecting another row while paused must not change which track Play resumes.
    Select(1);
    Action("aPlay")->trigger();
    EXPECT_FALSE(Form->IsPaused());
    EXPECT_EQ(Form->StatusText(), QStringLiteral("Play Track01"));
    ASSERT_TRUE(WaitUntil([&] { return !Form->IsPlaying(); }, 10s));
    // Track 1 whole and once, none of track 2.
    const QByteArray track = BinSectors(image.Bin, 0, Seconds(1.5));
    // Any restart or skip would change the audible bytes and fail this comparison.
    EXPECT_TRUE(Audible(ReadFileBytes(Played())) == Audible(track));
}

TEST_F(MainFormCommandsTest, StopAndExtractEndPlaybackAtOnce) {
    // Both tracks last five seconds, so playback is still running at every check below.
    UseImage(AudioLayout({Seconds(5), Seconds(5)}));
    StartUp();
    Select(0);
    Action("aPlay")->trigger();
    QTest::qWait(100);
    Action("aStop")->trigger();
    // Stop takes effect at once: no waiting for the player to report back.
    EXPECT_FALSE(Form->IsPlaying());
    EXPECT_EQ(Form->StatusText(), Form->IdleStatusText());
    EXPECT_EQ(PlayCommands(), QStringLiteral("00"));

    // Play of another row while one plays starts that row afresh.
    Action("aPlay")->trigger();
    // Row 0 is still current, so the Play just above restarted track 1; this Play switches to
    // track 2.
    Select(1);
    Action("aPlay")->trigger();
    EXPECT_EQ(Form->StatusText(), QStringLiteral("Play Track02"));
    EXPECT_EQ(PlayCommands(), QStringLiteral("11"));
    // Stop while paused.
    Action("aPause")->trigger();
    // Stop from the paused state must clear both the playing and the paused flags.
    Action("aStop")->trigger();
    EXPECT_FALSE(Form->IsPlaying());
    EXPECT_FALSE(Form->IsPaused());
    // The wait lets any late notice from the stopped player arrive; the status must still read
    // idle afterwards.
    QTest::qWait(100);
    EXPECT_EQ(Form->StatusText(), Form->IdleStatusText());

    // Extract stops playback before its length check refuses the job.
    Action("aPlay")->trigger();
    ASSERT_TRUE(Form->IsPlaying());
    // A rip time limit that is switched on with zero seconds makes Extract refuse the job. It
    // still has to stop playback first.
    AppOptions.CommonOptions.OutputFolder = Images.Path();
    AppOptions.CommonOptions.EnableRipTime = true;
    AppOptions.CommonOptions.RipTime = 0;
    Action("ActionExtract")->trigger();
    EXPECT_FALSE(Form->IsPlaying());
    EXPECT_EQ(Form->StatusText(), Form->IdleStatusText());
    EXPECT_EQ(PlayCommands(), QStringLiteral("00"));
    // The only prompt is the refusal text keyed RES_Select_0.
    EXPECT_EQ(Prompts.Messages(), QStringList{GetMessageText(RES_Select_0)});
}

TEST_F(MainFormCommandsTest, ExitWhilePlayingStopsThePlayerAndClosesTheWindow) {
    UseImage(AudioLayout({Seconds(5)}));
    StartUp();
    Select(0);
    Action("aPlay")->trigger();
    QTest::qWait(100);
    Action("ActionExit")->trigger();
    // ActionExit hides the window and stops the player in the same call.
    EXPECT_FALSE(Form->isVisible());
    EXPECT_FALSE(Form->IsPlaying());
    // Nothing of the player is left to call the closed window.
    QTest::qWait(200);
    EXPECT_TRUE(Prompts.Messages().isEmpty());
}

TEST_F(MainFormCommandsTest, APlayerThatFailsStopsAndSaysWhy) {
    const TTestImage image = UseImage(AudioLayout({Seconds(2), Seconds(2)}));
    StartUp();
    // The second track's sectors are gone from the image.
    ASSERT_TRUE(QFile::resize(image.Bin, qint64(Seconds(2.5)) * 2352));
    // A raw CD sector is 2352 bytes. Cutting the bin to Seconds(2.5) sectors keeps all of the
    // 2-second track 1 and only the first half second of track 2.
    Select(1);
    Action("aPlay")->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !Form->IsPlaying(); }, 10s));
    // The read failure is reported in the status bar, not in a message box.
    EXPECT_EQ(Form->StatusText(), QStringLiteral("The CD's audio sectors cannot be read"));
    EXPECT_EQ(PlayCommands(), QStringLiteral("00"));
    EXPECT_TRUE(Prompts.Messages().isEmpty());
}

TEST_F(MainFormCommandsTest, RenameByF2OrDoubleClickReachesTheCatalogueAndCancelChangesNothing) {
    UseImage(AudioLayout({Seconds(1), Seconds(1)}));
    QString id;
    {
        // The disc id is read through a separate handle that the scope closes before StartUp opens
        // the drive. The id is the catalogue section the titles are stored under.
        TCDHandle h(OpenImageDrive(0));
        id = GetDiscId(h);
    }
    StartUp();
    QString seen;
    bool okWhenEmpty = true;
    int answer = 0; // 0: Cancel, 1: OK with a new title
    // The same handler serves both openings. The value of answer at each opening decides whether
    // it presses OK or Cancel.
    TModalHandler rename("frmEditTrackName", [&](QDialog* dialog) {
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("eName"));
        auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("bOK"));
        // Title, text and selected text are joined, so the check below shows the whole current
        // title comes preselected.
        seen = dialog->windowTitle() + u'|' + name->text() + u'|' + name->selectedText();
        // Clearing the field first shows that OK is off for an empty title. The new text contains
        // a colon, which must survive into the stored title.
        name->clear();
        okWhenEmpty = ok->isEnabled();
        QTest::keyClicks(name, QStringLiteral("Adagio: slow"));
        if (answer == 1)
            ok->click();
        else
            dialog->findChild<QPushButton*>(QStringLiteral("bCancel"))->click();
    });

    Select(1);
    List()->setFocus();
    // The first opening runs with answer 0, so it cancels; the title must stay Track02.
    QTest::keyClick(List(), Qt::Key_F2);
    EXPECT_EQ(rename.Shown, 1);
    EXPECT_EQ(seen, QStringLiteral("Rename Track Title|Track02|Track02"));
    EXPECT_FALSE(okWhenEmpty);
    EXPECT_EQ(Form->TrackTitle(1), QStringLiteral("Track02"));

    answer = 1;
    // The single click makes row 0 current, so the double click renames that row and not row 1.
    const QRect first = List()->visualItemRect(List()->topLevelItem(0));
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, first.center());
    QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_EQ(rename.Shown, 2);
    EXPECT_EQ(Form->TrackTitle(0), QStringLiteral("Adagio: slow"));
    EXPECT_EQ(Form->TrackTitle(1), QStringLiteral("Track02"));

    // Closing writes the catalogue. The keys "1" and "2" in the disc's section are the track
    // numbers.
    Form->close();
    const TIniFile stored(Program.File(QStringLiteral("cdinfo.dat")));
    EXPECT_EQ(stored.ReadString(id, QStringLiteral("1"), {}), QStringLiteral("Adagio: slow"));
    EXPECT_EQ(stored.ReadString(id, QStringLiteral("2"), {}), QStringLiteral("Track02"));
}

TEST_F(MainFormCommandsTest, AboutShowsTheProductItsVersionAndItsPages) {
    StartUp();
    QStringList texts;
    // Collects every non-empty label plus the window title, so the checks do not depend on which
    // label holds which text.
    TModalHandler about("frmAbout", [&](QDialog* dialog) {
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                texts << label->text();
        texts << dialog->windowTitle();
        // btOK closes the About window, which also makes trigger() return.
        dialog->findChild<QPushButton*>(QStringLiteral("btOK"))->click();
    });
    Action("mnuAbout")->trigger();
    EXPECT_EQ(about.Shown, 1);
    EXPECT_TRUE(texts.contains(QStringLiteral("Trackmere")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Version 3.0")));
    EXPECT_TRUE(texts.contains(QStringLiteral("trackmere.org")));
    EXPECT_TRUE(texts.contains(QStringLiteral("About Trackmere")));
}

TEST_F(MainFormCommandsTest, HelpOpensTheManualOfTheLanguageWithTheDesktop) {
    StartUp();
    // desktop.Opened collects the URLs the window hands to the desktop, in order.
    TDesktopUrls desktop;
    // The installed manual (the build tree mirrors the installed layout).
    Action("mnuHelp")->trigger();
    // With no manual in the program folder, the installed English one is used.
    ASSERT_EQ(desktop.Opened.size(), 1);
    EXPECT_TRUE(desktop.Opened[0].endsWith(QStringLiteral("/share/trackmere/help/en/index.html")))
        << desktop.Opened[0].toStdString();

    // One in the program folder comes first, in the language of the window.
    const QString german = Program.File(QStringLiteral("help/de/index.html"));
    // A German manual placed in the program folder is preferred over the installed one when the
    // window's language is German.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(german).path()));
    WriteFileBytes(german, "<html><body>Hilfe</body></html>\n");
    // AppOptions is global, so switching the language here affects the next Help call directly.
    AppOptions.Options.Lan = QStringLiteral("German");
    Action("mnuHelp")->trigger();
    EXPECT_EQ(desktop.Opened.last(), QUrl::fromLocalFile(german).toString());
    // Reset so that later tests start in English.
    AppOptions.Options.Lan = QStringLiteral("English");
    EXPECT_TRUE(Prompts.Messages().isEmpty());
}

TEST_F(MainFormCommandsTest, ClearHistoryReportsHowManyEntriesWentFromEachList) {
    StartUp();
    const QString vlc = VlcRecentMediaFile();
    const QString xbel = DesktopRecentFilesFile();
    // Both history files must lie under the test root, so the deletions never touch the user's
    // real lists.
    ASSERT_TRUE(vlc.startsWith(TestRoot()));
    ASSERT_TRUE(xbel.startsWith(TestRoot()));
    QDir().mkpath(QFileInfo(vlc).path());
    QDir().mkpath(QFileInfo(xbel).path());

    // With neither file present, each command still reports a count, and that count is 0.
    Action("miRealOnePlayer")->trigger();
    Action("miWindowsMediaPlayer")->trigger();
    EXPECT_EQ(Prompts.Messages(), (QStringList{QStringLiteral("0 list records are deleted!"),
                                               QStringLiteral("0 list records are deleted!")}));
    Prompts.Clear();

    // The recent-media list has three entries. All three go, and the list becomes the value
    // "@Invalid()", the same as the other key in the file.
    WriteFileBytes(vlc, "[General]\nfiledialog-path=@Invalid()\n\n[RecentsMRL]\n"
                        "list=file:///m/a.ogg, file:///m/b.ogg, file:///m/c.ogg\n"
                        "times=0, 0, 0\n");
    QByteArray bookmarks;
    // Bookmark i was modified on January 10 + i, so a smaller i is older. Nine of the twelve go:
    // the newest nine.
    for (int i = 0; i < 12; ++i)
        bookmarks += "<bookmark href=\"file:///m/" + QByteArray::number(i) +
                     ".wav\" added=\"2024-01-01T00:00:00Z\" modified=\"2024-01-" +
                     QByteArray::number(10 + i) +
                     "T00:00:00Z\" visited=\"2024-01-01T00:00:00Z\">"
                     "<info><metadata owner=\"http://freedesktop.org\"><mime:mime-type "
                     "type=\"audio/x-wav\"/></metadata></info></bookmark>\n";
    WriteFileBytes(xbel,
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\" "
                   "xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\" "
                   "xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\">\n" +
                       bookmarks + "</xbel>\n");
    Action("miRealOnePlayer")->trigger();
    Action("miWindowsMediaPlayer")->trigger();
    // The first message is for miRealOnePlayer (the three list entries), the second for
    // miWindowsMediaPlayer (the nine bookmarks).
    EXPECT_EQ(Prompts.Messages(), (QStringList{QStringLiteral("3 list records are deleted!"),
                                               QStringLiteral("9 list records are deleted!")}));
    const TIniFile conf(vlc);
    EXPECT_EQ(conf.ReadString(QStringLiteral("RecentsMRL"), QStringLiteral("list"), {}),
              QStringLiteral("@Invalid()"));
    EXPECT_EQ(conf.ReadString(QStringLiteral("General"), QStringLiteral("filediAlog-path"), {}),
              QStringLiteral("@Invalid()"));
    // The three oldest stay, whole.
    const QByteArray left = ReadFileBytes(xbel);
    // Only bookmarks 0, 1 and 2 may remain.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(left.contains("file:///m/" + QByteArray::number(i) + ".wav"), i < 3) << i;
    // The remaining bookmarks keep their nested metadata, and the mime namespace declaration on
    // the root stays.
    EXPECT_EQ(left.count("mime:mime-type type=\"audio/x-wav\""), 3);
    EXPECT_TRUE(
        left.contains("xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\""));
}

TEST_F(MainFormCommandsTest, ClearingVlcsListWhileVlcRunsAsksFirst) {
    StartUp();
    const QString vlc = VlcRecentMediaFile();
    QDir().mkpath(QFileInfo(vlc).path());
    QByteArray list = "[RecentsMRL]\nlist=";
    for (int i = 0; i < 10; ++i)
        list += (i ? ", " : "") + QByteArray("file:///m/") + QByteArray::number(i);
    WriteFileBytes(vlc, list + "\n");
    // A process whose name is "vlc".
    const QString fake = Images.File(QStringLiteral("vlc"));
    // A copy of /bin/sleep named vlc is enough for a lookup by process name to find it. The
    // 30-second sleep keeps it alive through the test.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), fake));
    QProcess running;
    running.start(fake, {QStringLiteral("30")});
    ASSERT_TRUE(running.waitForStarted());
    ASSERT_TRUE(IsProcessRunning(QStringLiteral("vlc")));

    // No to the question leaves the file byte for byte as it was.
    Prompts.AnswerMessage(TMsgResult::No);
    Action("miRealOnePlayer")->trigger();
    ASSERT_EQ(Prompts.Records().size(), 1u);
    EXPECT_EQ(Prompts.Records()[0].Text,
              QStringLiteral("Please close VLC media player firstly.Continue?"));
    EXPECT_EQ(Prompts.Records()[0].Buttons, TMsgButtons::YesNoDefaultNo);
    EXPECT_TRUE(ReadFileBytes(vlc) == list + "\n");

    // After Yes, 8 of the 10 entries go and the last two, 8 and 9, remain.
    Prompts.AnswerMessage(TMsgResult::Yes);
    Action("miRealOnePlayer")->trigger();
    EXPECT_EQ(Prompts.Messages().last(), QStringLiteral("8 list records are deleted!"));
    EXPECT_EQ(TIniFile(vlc).ReadString(QStringLiteral("RecentsMRL"), QStringLiteral("list"), {}),
              QStringLiteral("file:///m/8, file:///m/9"));
    // The fake process is killed and reaped so it does not outlive the test.
    running.kill();
    running.waitForFinished();
}

TEST_F(MainFormCommandsTest, VolumeControlRunsAMixerOrSaysNoneIsInstalled) {
    StartUp();
    TTempDir bin;
    const QString marker = bin.File(QStringLiteral("ran"));
    // Writes a shell script with the given body and makes it executable by its owner, so PATH
    // lookups find it as a program.
    auto fake = [&](const char* name, const QByteArray& body) {
        const QString path = bin.File(QString::fromLatin1(name));
        WriteFileBytes(path, "#!/bin/sh\n" + body + "\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    const QByteArray oldPath = qgetenv("PATH");
    // PATH holds only the temporary folder, so no real mixer or terminal can be found.
    qputenv("PATH", bin.Path().toUtf8());

    // With nothing on PATH, the command only reports that no mixer is installed.
    Action("VolumeControlMenu")->trigger();
    EXPECT_EQ(Prompts.Messages(),
              QStringList{QStringLiteral("No volume control is installed. Please install "
                                         "pavucontrol, or alsamixer (alsa-utils).")});

    // alsamixer alone is run inside a terminal. The fake terminal writes its own arguments, so the
    // marker should read "terminal -e" followed by the full alsamixer path.
    fake("alsamixer", "exit 0");
    fake("x-terminal-emulator", "echo \"terminal $*\" > '" + marker.toUtf8() + "'");
    Action("VolumeControlMenu")->trigger();
    // The mixer runs apart from the window, so the test waits for the marker file to appear.
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(marker); }));
    EXPECT_TRUE(ReadFileBytes(marker).trimmed() == "terminal -e " + bin.File("alsamixer").toUtf8());
    QFile::remove(marker);

    // With pavucontrol also on PATH it is chosen over alsamixer and started directly, with no
    // terminal.
    fake("pavucontrol", "echo pavucontrol > '" + marker.toUtf8() + "'");
    Action("VolumeControlMenu")->trigger();
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(marker); }));
    EXPECT_TRUE(ReadFileBytes(marker).trimmed() == "pavucontrol");
    // Only the first, no-mixer message was ever shown.
    EXPECT_EQ(Prompts.Messages().size(), 1);
    qputenv("PATH", oldPath);
}

TEST_F(MainFormCommandsTest, SpaceTicksTheSelectedRowsAndTheTitleTakesTheRoom) {
    UseImage(AudioLayout({Seconds(1), Seconds(1), Seconds(1)}));
    StartUp();
    ASSERT_EQ(Form->TrackCount(), 3);
    Select(1);
    List()->setFocus();
    // Every row starts ticked. Space on the current row 1 unticks it and leaves row 0 as it was.
    QTest::keyClick(List(), Qt::Key_Space);
    EXPECT_FALSE(Form->IsTrackChecked(1));
    EXPECT_TRUE(Form->IsTrackChecked(0));
    QTest::keyClick(List(), Qt::Key_Space);
    EXPECT_TRUE(Form->IsTrackChecked(1));
    // After untick-all, Space ticks only the current row. A single tick is enough to enable
    // Extract.
    Action("ActionNoSelect")->trigger();
    QTest::keyClick(List(), Qt::Key_Space);
    EXPECT_TRUE(Form->IsTrackChecked(1));
    EXPECT_FALSE(Form->IsTrackChecked(2));
    EXPECT_TRUE(Action("ActionExtract")->isEnabled());

    QHeaderView* header = List()->header();
    // Widening the window by 200 pixels must go to the title column: it grows by at least 200
    // while the other three keep their widths.
    const int title = header->sectionSize(1);
    const int others = header->sectionSize(0) + header->sectionSize(2) + header->sectionSize(3);
    Form->resize(Form->width() + 200, Form->height());
    ASSERT_TRUE(WaitUntil([&] { return header->sectionSize(1) >= title + 200; }));
    EXPECT_EQ(header->sectionSize(0) + header->sectionSize(2) + header->sectionSize(3), others);
}

TEST_F(MainFormCommandsTest, TheLightPanelsKeepDarkTextUnderADarkTheme) {
    // Dark backgrounds with light text are set before StartUp, so the window is built under the
    // dark theme.
    const QPalette old = QApplication::palette();
    QPalette dark = old;
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        dark.setColor(role, QColor(40, 40, 40));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(role, QColor(240, 240, 240));
    QApplication::setPalette(dark);
    StartUp();
    // Lightness runs from 0 to 255, so a difference above 128 means the text stands clearly apart
    // from its background.
    auto contrast = [](QColor a, QColor b) { return std::abs(a.lightness() - b.lightness()); };
    const QPalette list = List()->palette();
    EXPECT_GT(contrast(list.color(QPalette::Base), list.color(QPalette::Text)), 128);
    auto* bar = Child<QStatusBar>("StatusBar1");
    // Each status bar label is checked against the bar's own background.
    for (QLabel* label : bar->findChildren<QLabel*>())
        EXPECT_GT(contrast(bar->palette().color(QPalette::Window),
                           label->palette().color(QPalette::WindowText)),
                  128);
    // The old palette is put back, so later tests get the normal theme.
    QApplication::setPalette(old);
}

} // namespace
