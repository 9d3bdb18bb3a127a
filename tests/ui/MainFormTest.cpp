/*
 * Drives the main window over cue-sheet image drives and checks what it lists, stores and reports:
 * the track table and its layout, titles read from and written back to cdinfo.dat, drive and disc
 * states in the status bar, the language files and menu, which commands are enabled, and the
 * extract and conversion jobs. Each test picks its image with UseImage or SetImageDrives before
 * StartUp creates and activates the window, and TearDown destroys the window and drops the
 * image-drive variable. THintCloser dismisses the no-device hint, TJobGuard counts job windows and
 * stops any left running, and TScriptedPrompts answers and records the prompts, so the tests run
 * without a person.
 */
#include "ui/MainForm.h"

#include "DesktopUrls.h"
#include "core/Global.h"
#include "core/Helpers.h"
#include "core/IniFile.h"
#include "core/Messages.h"
#include "core/UniqueFd.h"
#include "fixtures/AudioFiles.h"
#include "fixtures/CdImages.h"
#include "support/OtherUser.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"
#include "ui/RipForm.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Gives whole seconds plus extra sectors. For example, Seconds(20, 40) is 20 × kCDSectorsPerSecond
// + 40 sectors.
int32_t Seconds(int32_t s, int32_t frames = 0) {
    return s * kCDSectorsPerSecond + frames;
}

// Closes the no-device hint whenever it is the modal window, and counts how often it came.
class THintCloser {
public:
    // Polls every 10 ms for the hint as the active modal window and presses its btClose. Caption
    // keeps the title of the last hint seen.
    THintCloser() {
        Timer_.setInterval(10);
        QObject::connect(&Timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal->objectName() != QStringLiteral("frmNoDeviceHint"))
                return;
            ++Shown;
            Caption = modal->windowTitle();
            modal->findChild<QPushButton*>(QStringLiteral("btClose"))->click();
        });
        Timer_.start();
    }
    int Shown = 0;
    QString Caption;

private:
    QTimer Timer_;
};

class MainFormTest : public ::testing::Test {
protected:
    void TearDown() override {
        Form.reset();
        qunsetenv("TRACKMERE_CD_IMAGES");
    }

    // Replaces options.ini with a file that holds only the [Options] Lan key.
    void WriteLanguageSetting(const QString& lan) {
        WriteFileBytes(Program.File(QStringLiteral("options.ini")),
                       "[Options]\nLan=" + lan.toUtf8() + "\n");
    }

    // An image drive with this layout, listed first.
    TTestImage UseImage(const TImageLayout& layout, const QString& name = QStringLiteral("disc")) {
        // The image is placed in the temporary images folder and becomes the only image drive.
        const TTestImage image = MakeSparseCueImage(Images.Path(), name, layout);
        SetImageDrives({image.Cue});
        return image;
    }

    // Creates the window, shows it and lets the first activation run.
    void StartUp() {
        // The window is created after the test has chosen its image, so its first activation reads
        // that drive.
        Form = std::make_unique<TMainForm>();
        AppOptions.CommonOptions.Encoders = 1; // the jobs here follow one step after another
        Form->show();
        Form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
        QTest::qWait(20);
    }

    template <typename T> T* Child(const char* name) const {
        T* child = Form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QAction* Action(const char* name) const { return Child<QAction>(name); }

    // A row that does not exist gives an empty list, so the comparison fails instead of
    // dereferencing null.
    QStringList Row(int row) const {
        const QTreeWidgetItem* item = Child<QTreeWidget>("ListView1")->topLevelItem(row);
        if (!item)
            return {};
        return {item->text(0), item->text(1), item->text(2), item->text(3)};
    }

    std::vector<bool> Ticks() const {
        std::vector<bool> ticks;
        for (int row = 0; row < Form->TrackCount(); ++row)
            ticks.push_back(Form->IsTrackChecked(row));
        return ticks;
    }

    // Returns the object names of the checked language items. Exactly one is expected at any time.
    QStringList TickedLanguages() const {
        QStringList ticked;
        for (QAction* item : Child<QMenu>("miLanguage")->actions())
            if (item->isChecked())
                ticked << item->objectName();
        return ticked;
    }

    TScopedProgramFolder Program;
    TTempDir Images;
    TScriptedPrompts Prompts;
    // Hint is built with the fixture, so it is already polling when the window's first activation
    // raises the hint.
    THintCloser Hint;
    std::unique_ptr<TMainForm> Form;
};

TEST_F(MainFormTest, FillsTheListWithNumbersTitlesLengthsAndSizes) {
    // Track starts 00:02, 02:50, 05:10, 09:40, 09:45, 69:45, 70:05:40, 70:25:15.
    UseImage(AudioLayout({Seconds(168), Seconds(140), Seconds(270), Seconds(5), Seconds(3600),
                          Seconds(20, 40), Seconds(19, 50)}),
             QStringLiteral("lengths"));
    StartUp();

    // Sizes use 176400 bytes per second and MB of 1048576 bytes. For example, 168 × 176400 =
    // 29635200 bytes, which is 28.26. Lengths are minutes:seconds, so 3600 s shows as 60:00, not
    // as hours.
    const QStringList expected[] = {
        {"1", "Track01", "02:48", "28.26"}, {"2", "Track02", "02:20", "23.55"}, // 02:50 to 05:10
        {"3", "Track03", "04:30", "45.42"}, // 270 x 176400 bytes
        {"4", "Track04", "00:05", "00.84"}, {"5", "Track05", "60:00", "605.62"},
        {"6", "Track06", "00:20", "03.36"}, // frames are not counted
        {"7", "Track07", "00:20", "03.36"}, // 70:05:40 to 70:25:15
    };
    ASSERT_EQ(Form->TrackCount(), int(std::size(expected)));
    for (int row = 0; row < Form->TrackCount(); ++row)
        EXPECT_EQ(Row(row), expected[row]) << "row " << row;
    EXPECT_EQ(Ticks(), std::vector<bool>(7, true));
    // TrackNames is indexed by track number, so [7] is the last of the seven tracks.
    EXPECT_EQ(AppOptions.DiscInfo.TrackNames[7], QStringLiteral("Track07"));

    // The caption is IMAGE and the cue file name, separated by three spaces. With no job or error,
    // the status and idle texts are that caption.
    EXPECT_EQ(Form->DriveCaption(), QStringLiteral("IMAGE   lengths.cue"));
    EXPECT_EQ(Form->StatusText(), Form->DriveCaption());
    EXPECT_EQ(Form->IdleStatusText(), Form->DriveCaption());
    EXPECT_FALSE(Form->NoAudioCD());
    EXPECT_EQ(Hint.Shown, 0);
    EXPECT_EQ(TickedLanguages(), QStringList{QStringLiteral("miEnglish")});

    // The window as laid out: its size, the columns and their alignment.
    EXPECT_EQ(Form->size(), QSize(551, 501));
    // The window keeps its title and fixed size on a first start.
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Trackmere 3.0"));
    auto* list = Child<QTreeWidget>("ListView1");
    // The title takes the rest of the row, at least its own 230.
    const int title = list->viewport()->width() - (90 + 100 + 90);
    // 90 + 100 + 90 are the fixed widths of the number, length and size columns.
    EXPECT_GE(title, 230);
    const int widths[] = {90, title, 100, 90};
    const Qt::Alignment aligns[] = {Qt::AlignLeft, Qt::AlignLeft, Qt::AlignHCenter,
                                    Qt::AlignHCenter};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(list->columnWidth(c), widths[c]) << c;
        // Only the horizontal part of the alignment is compared, so vertical flags do not matter.
        EXPECT_EQ(Qt::Alignment(list->topLevelItem(0)->textAlignment(c)) & Qt::AlignHorizontal_Mask,
                  aligns[c])
            << c;
    }
    EXPECT_EQ(list->headerItem()->text(2), QStringLiteral("Length(min)"));
}

TEST_F(MainFormTest, DataTracksAreListedButNotTicked) {
    struct TCase {
        const char* Name;
        std::vector<bool> Data;
    };
    // In both layouts the data track is listed with its length but is not ticked.
    const TCase cases[] = {
        {"enhanced", {false, false, true}},  // audio session, then the data track
        {"mixedmode", {true, false, false}}, // data track first
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TImageLayout layout = AudioLayout({Seconds(10), Seconds(10), Seconds(10)});
        for (size_t i = 0; i < c.Data.size(); ++i)
            layout.Tracks[i].Data = c.Data[i];
        UseImage(layout, QString::fromLatin1(c.Name));
        StartUp();
        ASSERT_EQ(Form->TrackCount(), 3);
        std::vector<bool> ticks;
        for (bool data : c.Data)
            ticks.push_back(!data);
        EXPECT_EQ(Ticks(), ticks);
        EXPECT_EQ(Row(1)[2], QStringLiteral("00:10"));
        // The window is destroyed at the end of each case, so the next StartUp reads the next
        // image afresh.
        Form.reset();
    }
}

TEST_F(MainFormTest, AnEnhancedCdListsItsLastAudioTrackWithoutTheSessionGap) {
    TImageLayout layout = AudioLayout({Seconds(10), Seconds(20), Seconds(10)});
    layout.Tracks[2].Data = true;
    layout.Tracks[2].Session = 2;
    UseImage(layout);
    StartUp();
    ASSERT_EQ(Form->TrackCount(), 3);
    // The difference between 02:52 and 00:20 is the 152 seconds of session gap, which the list
    // must leave out of track 2.
    EXPECT_EQ(Row(1)[2], QStringLiteral("00:20")); // not 02:52 with the gap
    EXPECT_EQ(Row(2)[2], QStringLiteral("00:10"));
}

TEST_F(MainFormTest, ADiscTheCatalogueDoesNotKnowTakesItsCdTextNames) {
    TImageLayout layout = TitledLayout({Seconds(10), Seconds(12)});
    // Track 2 has no CD-Text title, so it falls back to the default name.
    layout.Tracks[1].Title.clear();
    layout.Title = "Night Music";
    layout.Performer = "The Quartet";
    UseImage(layout);
    StartUp();
    EXPECT_EQ(Form->TrackTitle(0), QStringLiteral("Track 1"));
    EXPECT_EQ(Form->TrackTitle(1), QStringLiteral("Track02")); // the disc has no title for it
    EXPECT_EQ(AppOptions.DiscInfo.Album, QStringLiteral("Night Music"));
    EXPECT_EQ(AppOptions.DiscInfo.Artist, QStringLiteral("The Quartet"));

    // What the user stores wins from then on.
    Form->SetTrackTitle(0, QStringLiteral("Prelude"));
    // Both the title and the album are changed in memory. Closing the window stores them in the
    // catalogue.
    AppOptions.DiscInfo.Album = QStringLiteral("Serenades");
    Form->close();
    Form.reset();
    StartUp();
    // On the second start the disc is known to the catalogue, so the stored values win over
    // CD-Text.
    EXPECT_EQ(Form->TrackTitle(0), QStringLiteral("Prelude"));
    EXPECT_EQ(AppOptions.DiscInfo.Album, QStringLiteral("Serenades"));
}

TEST_F(MainFormTest, AnImageThatCannotBeReadSaysWhyInTheStatusBar) {
    const QString cue = Images.File(QStringLiteral("album.cue"));
    WriteFileBytes(cue,
                   "FILE \"Artist - Album.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    SetImageDrives({cue});
    StartUp();
    // A cue that names a missing data file lists no tracks. The reason is appended in brackets to
    // the no-disc text.
    EXPECT_EQ(Form->TrackCount(), 0);
    EXPECT_EQ(Form->StatusText(),
              QStringLiteral("Can not find audio CD in your CD device. (the data "
                             "file Artist - Album.bin is missing)"));
}

TEST_F(MainFormTest, TitlesComeFromTheCatalogueAndGoBackWhenTheWindowCloses) {
    UseImage(AudioLayout({Seconds(10), Seconds(12), Seconds(14)}));
    QString id;
    {
        TCDHandle h(OpenImageDrive(0));
        id = GetDiscId(h);
    }
    // The id names the catalogue section, so it must not be empty.
    ASSERT_FALSE(id.isEmpty());
    const QString catalogue = Program.File(QStringLiteral("cdinfo.dat"));
    // The [other] section must survive the window's write untouched. The empty "2=" must fall back
    // to Track02.
    WriteFileBytes(catalogue, "[other]\nArtist=Somebody else\n\n[" + id.toUtf8() +
                                  "]\nArtist=Ensemble\nAlbum=Strings\nYear=1999\nGenre=8\n"
                                  "Comment=live\nTrackNumber=3\n1=Overture\n2=\n3=Finale\n");
    StartUp();

    EXPECT_EQ(Form->TrackTitle(0), QStringLiteral("Overture"));
    EXPECT_EQ(Form->TrackTitle(1), QStringLiteral("Track02")); // stored empty
    EXPECT_EQ(Form->TrackTitle(2), QStringLiteral("Finale"));
    EXPECT_EQ(AppOptions.DiscInfo.Artist, QStringLiteral("Ensemble"));
    EXPECT_EQ(AppOptions.DiscInfo.Genre, 8);

    // The handle is taken before close, so the check below can show the window already closed it.
    const HCDROM handle = Form->CDHandle();
    Form->SetTrackTitle(1, QStringLiteral("Adagio"));
    AppOptions.DiscInfo.Album = QStringLiteral("Strings, remastered");
    Form->close();

    const TIniFile stored(catalogue);
    EXPECT_EQ(stored.ReadString(id, QStringLiteral("2"), {}), QStringLiteral("Adagio"));
    EXPECT_EQ(stored.ReadString(id, QStringLiteral("3"), {}), QStringLiteral("Finale"));
    EXPECT_EQ(stored.ReadInteger(id, QStringLiteral("TrackNumber"), 0), 3);
    EXPECT_EQ(stored.ReadString(id, QStringLiteral("Album"), {}),
              QStringLiteral("Strings, remastered"));
    EXPECT_EQ(stored.ReadString(QStringLiteral("other"), QStringLiteral("Artist"), {}),
              QStringLiteral("Somebody else"));
    // The close also writes the settings file.
    EXPECT_TRUE(QFileInfo::exists(Program.File(QStringLiteral("options.ini"))));
    EXPECT_FALSE(CloseCDHandle(handle)); // already closed by the window
    EXPECT_TRUE(Prompts.Messages().isEmpty());
}

// A cue sheet of three tracks numbered from 2, as on a disc whose first track is a hidden one
// that was left off.
QString MakeDiscFromTrackTwo(const QString& folder) {
    // Builds an ordinary three-track image, then renumbers the TRACK lines of its cue sheet.
    const TTestImage image = MakeSparseCueImage(
        folder, QStringLiteral("fromtwo"), AudioLayout({Seconds(10), Seconds(12), Seconds(14)}));
    QString cue = QString::fromUtf8(ReadFileBytes(image.Cue));
    // The renumbering runs from 3 down to 1, so each line moves only once. Going upward, 01 would
    // become 02 and the next pass would then turn both 02 lines into 03.
    for (int t = 3; t >= 1; --t)
        cue.replace(QStringLiteral("TRACK 0%1").arg(t), QStringLiteral("TRACK 0%1").arg(t + 1));
    WriteFileBytes(image.Cue, cue.toUtf8());
    return image.Cue;
}

TEST_F(MainFormTest, ADiscStartingAtTrackTwoKeepsItsNamesOverThreeRestarts) {
    SetImageDrives({MakeDiscFromTrackTwo(Images.Path())});
    StartUp();
    ASSERT_EQ(Form->TrackCount(), 3);
    // The number column shows the disc's own track numbers, which here start at 2.
    ASSERT_EQ(Row(0)[0], QStringLiteral("2"));
    const QStringList titles = {"Alpha", "Beta", "Gamma"};
    for (int row = 0; row < 3; ++row)
        Form->SetTrackTitle(row, titles[row]);
    Form->close();
    for (int restart = 1; restart <= 3; ++restart) {
        SCOPED_TRACE(restart);
        // AppOptions is reset before each restart, so the titles can only come from the catalogue
        // file, never from memory left by the previous run.
        AppOptions = TOptionsSetting{};
        StartUp();
        ASSERT_EQ(Form->TrackCount(), 3);
        for (int row = 0; row < 3; ++row)
            EXPECT_EQ(Form->TrackTitle(row), titles[row]) << row;
        Form->close();
    }
}

TEST_F(MainFormTest, EjectCloseTrayAndExitWithinASecondKeepTheDiscsNames) {
    UseImage(AudioLayout({Seconds(10), Seconds(12)}));
    QString id;
    {
        TCDHandle h(OpenImageDrive(0));
        id = GetDiscId(h);
    }
    const QString catalogue = Program.File(QStringLiteral("cdinfo.dat"));
    struct TCase {
        const char* Name;
        bool RemovalSeen; // the disc watch noticed the eject before the tray closed
    };
    for (const TCase& c : {TCase{"removal seen", true}, TCase{"all within one poll", false}}) {
        SCOPED_TRACE(c.Name);
        // The catalogue is rewritten for each case, so neither case depends on what the other
        // stored.
        WriteFileBytes(catalogue,
                       "[" + id.toUtf8() + "]\nArtist=Band\nTrackNumber=2\n1=Intro\n2=Song\n");
        StartUp();
        ASSERT_EQ(Form->TrackTitle(0), QStringLiteral("Intro"));
        Form->SetTrackTitle(1, QStringLiteral("Song, edited"));
        // In "all within one poll" the tray closes right after the eject, before the disc watch
        // can notice the removal.
        Action("EjectMenu")->trigger();
        if (c.RemovalSeen) {
            ASSERT_TRUE(WaitUntil([&] { return Form->TrackCount() == 0; }));
            // The edit made before the eject is stored with the removal.
            EXPECT_EQ(TIniFile(catalogue).ReadString(id, QStringLiteral("2"), {}),
                      QStringLiteral("Song, edited"));
        }
        // In both cases, closing leaves the edited title, the untouched one, the track count and
        // the artist in the disc's section.
        Action("CloseCdRomMenu")->trigger();
        Form->close();
        const TIniFile stored(catalogue);
        EXPECT_EQ(stored.ReadInteger(id, QStringLiteral("TrackNumber"), 0), 2);
        EXPECT_EQ(stored.ReadString(id, QStringLiteral("1"), {}), QStringLiteral("Intro"));
        EXPECT_EQ(stored.ReadString(id, QStringLiteral("2"), {}), QStringLiteral("Song, edited"));
        EXPECT_EQ(stored.ReadString(id, QStringLiteral("Artist"), {}), QStringLiteral("Band"));
        Form.reset();
    }
}

TEST_F(MainFormTest, ACatalogueThatCannotBeReadIsLeftAloneAndTheCloseSaysSo) {
    UseImage(AudioLayout({Seconds(10), Seconds(12)}));
    const QString catalogue = Program.File(QStringLiteral("cdinfo.dat"));
    const QByteArray before = "[1]\nArtist=One\n\n[2]\nArtist=Two\n\n[3]\nArtist=Three\n";
    WriteFileBytes(catalogue, before);
    // Mode 0200 lets the owner write the catalogue but not read it.
    ASSERT_EQ(::chmod(QFile::encodeName(catalogue).constData(), 0200), 0);
    StartUp();
    ASSERT_EQ(Form->TrackCount(), 2);
    {
        // Root reads any file; the close runs as a user who cannot read this one.
        TAsOtherUser other(Program.Path());
        // Without a second file-system identity, the unreadable file cannot be tested, so the test
        // is skipped.
        if (!other.Active())
            GTEST_SKIP() << "cannot take another file-system identity";
        Form->close();
    }
    // The file is kept byte for byte. The one prompt is an Error naming the file, and the settings
    // are still written.
    EXPECT_EQ(ReadFileBytes(catalogue), before);
    ASSERT_EQ(Prompts.Records().size(), 1u);
    EXPECT_EQ(Prompts.Records()[0].Text,
              catalogue + QStringLiteral(" could not be saved; the file was left as it was."));
    EXPECT_EQ(Prompts.Records()[0].Icon, TMsgIcon::Error);
    EXPECT_TRUE(QFileInfo::exists(Program.File(QStringLiteral("options.ini"))));
}

// The names of the files that arrive in a folder (created, linked or renamed into it), in
// the order the kernel saw them.
class TFolderArrivals {
public:
    // The watch reports both files written in place and files renamed into the folder.
    // Non-blocking reads let Names return when no events remain.
    explicit TFolderArrivals(const QString& folder) : Fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_TRUE(Fd_.Valid());
        EXPECT_GE(inotify_add_watch(Fd_.Get(), QFile::encodeName(folder).constData(),
                                    IN_CREATE | IN_MOVED_TO),
                  0);
    }

    // Reads until read() gives nothing, meaning no events are left. Each event is a header
    // followed by len bytes of padded name; events with len 0 carry no name. Names_ keeps growing
    // across calls.
    QStringList Names() {
        // The buffer is aligned so the header casts below are valid.
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(Fd_.Get(), buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0)
                    Names_ << QFile::decodeName(event->name);
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
        return Names_;
    }

private:
    TUniqueFd Fd_;
    QStringList Names_;
};

TEST_F(MainFormTest, ClosingStoresTheNamesFirstAndTheSettingsLast) {
    UseImage(AudioLayout({Seconds(10), Seconds(10)}));
    StartUp();
    ASSERT_EQ(Form->TrackCount(), 2);
    // The watch starts after StartUp, so only files written by the close are seen.
    TFolderArrivals arrivals(Program.Path());
    Form->close();
    QStringList finals;
    // Other names, such as temporary files of a write, are ignored. Each final file must arrive
    // once, the catalogue before the settings.
    for (const QString& name : arrivals.Names())
        if (name == QStringLiteral("cdinfo.dat") || name == QStringLiteral("options.ini"))
            finals << name;
    EXPECT_EQ(finals, (QStringList{QStringLiteral("cdinfo.dat"), QStringLiteral("options.ini")}));
}

TEST_F(MainFormTest, AHandleThatCannotBeClosedIsReportedAndTheCloseGoesOn) {
    UseImage(AudioLayout({Seconds(10), Seconds(10)}));
    StartUp();
    // Someone else closed the window's handle.
    ASSERT_TRUE(CloseCDHandle(Form->CDHandle()));
    // Closing the handle from outside makes the window's own close of it fail.
    const QString options = Program.File(QStringLiteral("options.ini"));
    bool settingsWritten = true;
    // The handler records whether the settings file already existed when the error was shown.
    // False shows that the settings come after the drive.
    Prompts.OnPrompt = [&](const TScriptedPrompts::TRecord&) {
        settingsWritten = QFileInfo::exists(options);
    };
    Form->close();
    ASSERT_EQ(Prompts.Records().size(), 1u);
    EXPECT_EQ(Prompts.Records()[0].Text, QStringLiteral("Error while closing CD handle!"));
    EXPECT_EQ(Prompts.Records()[0].Icon, TMsgIcon::Error);
    EXPECT_FALSE(settingsWritten); // the settings come after the drive
    EXPECT_TRUE(QFileInfo::exists(options));
    EXPECT_FALSE(Form->isVisible());
}

TEST_F(MainFormTest, NoDriveShowsTheHintOnceAndTheWindowStillSpeaksTheLanguage) {
    // Max caps how many drives the call lists. When a real drive is found, the hint cannot be
    // provoked, so the test is skipped.
    TCDList list{};
    list.Max = 8;
    GetCDList(&list);
    if (list.Num != 0)
        GTEST_SKIP() << "this machine has a CD drive";

    struct TCase {
        const char* Lan;
        const char* FileMenu;
    };
    for (const TCase& c : {TCase{"English", "&File"}, TCase{"German", "&Datei"}}) {
        SCOPED_TRACE(c.Lan);
        WriteLanguageSetting(QString::fromLatin1(c.Lan));
        // The counter is reset for each language, since Hint lives for the whole test.
        Hint.Shown = 0;
        StartUp();
        // The hint comes up after the first activation, not during StartUp, so the test waits for
        // it.
        ASSERT_TRUE(WaitUntil([&] { return Hint.Shown == 1; }));
        EXPECT_EQ(Hint.Caption, QStringLiteral("Trackmere"));
        // Without a drive, the handle is 0 and the status shows the RES_NotFound_CDRom text in the
        // chosen language.
        EXPECT_EQ(Form->CDHandle(), 0);
        EXPECT_EQ(Form->StatusText(), GetMessageText(RES_NotFound_CDRom));
        EXPECT_EQ(Form->TrackCount(), 0);
        // The window is translated and its language ticked as when a drive is there.
        EXPECT_EQ(TickedLanguages(),
                  QStringList{QStringLiteral("mi") + QString::fromLatin1(c.Lan)});
        EXPECT_EQ(Child<QMenu>("miFile")->title(), QString::fromUtf8(c.FileMenu));

        // Activated again (a dialog closed, another window came and went): no second hint.
        QWidget other;
        // Another window takes activation and gives it back. The hint must not come again on this
        // second activation.
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        Form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
        QTest::qWait(100);
        EXPECT_EQ(Hint.Shown, 1);
        Form.reset();
    }
    // Message texts are global, so the English setting is written back and checked, leaving the
    // next tests in English.
    WriteLanguageSetting(QStringLiteral("English"));
    AppOptions.Options.Lan = QStringLiteral("English");
    EXPECT_EQ(GetMessageText(RES_NotFound_CDRom), QStringLiteral("No CD devices found!"));
}

TEST_F(MainFormTest, DriveWithoutDiscSaysSoWhenActivated) {
    const TTestImage image = UseImage(AudioLayout({Seconds(10)}));
    // Removing the cue leaves a drive but no disc. The handle is open and no hint is shown,
    // because the hint is only for a missing drive.
    QFile::remove(image.Cue);
    StartUp();
    EXPECT_NE(Form->CDHandle(), 0);
    EXPECT_TRUE(Form->NoAudioCD());
    EXPECT_EQ(Form->TrackCount(), 0);
    // The idle text still names the drive, while the status reports the missing disc.
    EXPECT_EQ(Form->IdleStatusText(), QStringLiteral("IMAGE   disc.cue"));
    EXPECT_EQ(Form->StatusText(), QStringLiteral("Can not find audio CD in your CD device."));
    EXPECT_EQ(Hint.Shown, 0);
    EXPECT_EQ(TickedLanguages(), QStringList{QStringLiteral("miEnglish")});
}

TEST_F(MainFormTest, TheListFollowsTheDiscLeavingAndComingBack) {
    const TTestImage image = UseImage(AudioLayout({Seconds(10), Seconds(20)}));
    StartUp();
    ASSERT_EQ(Form->TrackCount(), 2);
    const QString status = Form->StatusText();

    const QString away = Images.File(QStringLiteral("away.cue"));
    struct TWay {
        const char* Name;
        std::function<void()> Remove;
        std::function<void()> Restore;
    };
    // The disc leaves either because its image file is renamed away or because the tray is
    // ejected, and comes back the matching way.
    const TWay ways[] = {
        {"the image file", [&] { ASSERT_TRUE(QFile::rename(image.Cue, away)); },
         [&] { ASSERT_TRUE(QFile::rename(away, image.Cue)); }},
        {"the tray", [&] { Action("EjectMenu")->trigger(); },
         [&] { Action("CloseCdRomMenu")->trigger(); }},
    };
    // In each way the list empties while the status text stays the drive caption, then both rows
    // return.
    for (const TWay& way : ways) {
        SCOPED_TRACE(way.Name);
        way.Remove();
        ASSERT_TRUE(WaitUntil([&] { return Form->TrackCount() == 0; }));
        EXPECT_EQ(Form->StatusText(), status);
        way.Restore();
        ASSERT_TRUE(WaitUntil([&] { return Form->TrackCount() == 2; }));
        // The 20-second track gives 20 × 176400 = 3528000 bytes, which is 03.36.
        EXPECT_EQ(Row(1), (QStringList{"2", "Track02", "00:20", "03.36"}));
    }
}

TEST_F(MainFormTest, RefreshReadsTheDriveAgain) {
    UseImage(AudioLayout({Seconds(10), Seconds(20)}));
    StartUp();
    // The tray is moved directly through the handle. Only the Refresh command makes the window
    // read the drive here.
    ASSERT_TRUE(EjectTray(Form->CDHandle()));
    Action("bRefresh")->trigger();
    // Refresh reads the drive within the call, so the list is empty as soon as trigger() returns.
    EXPECT_EQ(Form->TrackCount(), 0);
    EXPECT_EQ(Form->StatusText(), GetMessageText(RES_Check_CDRom));

    ASSERT_TRUE(CloseTray(Form->CDHandle()));
    Action("bRefresh")->trigger();
    EXPECT_EQ(Form->TrackCount(), 2);
    EXPECT_EQ(Form->StatusText(), Form->DriveCaption());
}

TEST_F(MainFormTest, GermanLanguageFileTranslatesTheWindowAndItsMenus) {
    // The lowercase "german" in options.ini still selects the German file and ticks miGerman.
    CopyLanguageFile(QStringLiteral("German"), Program.Path());
    WriteLanguageSetting(QStringLiteral("german"));
    UseImage(AudioLayout({Seconds(10)}));
    StartUp();

    EXPECT_EQ(TickedLanguages(), QStringList{QStringLiteral("miGerman")});
    // The window title is not taken from the language file.
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Trackmere 3.0"));
    EXPECT_EQ(Child<QMenu>("miFile")->title(), QStringLiteral("&Datei"));
    EXPECT_EQ(Child<QMenu>("miClearHistory")->title(), QStringLiteral("&Verlauf löschen"));
    EXPECT_EQ(Action("ActionExtract")->text(), QStringLiteral("&Extrahieren"));
    EXPECT_EQ(Action("miGerman")->text(), QStringLiteral("&Deutsch"));
    EXPECT_EQ(Child<QToolButton>("tbEncode")->text(), QStringLiteral("Kodieren"));
    EXPECT_EQ(Child<QTreeWidget>("ListView1")->headerItem()->text(3), QStringLiteral("Größe(MB)"));
    EXPECT_EQ(Form->StatusText(), Form->DriveCaption()); // the status is not a text of the file
}

TEST_F(MainFormTest, ATranslatorsUtf16LanguageFileTranslatesTheWindowAndTheMessages) {
    // The shipped German file as a translator's tool saves it: UTF-16 with a byte-order mark.
    CopyLanguageFile(QStringLiteral("German"), Program.Path());
    // The German file is rewritten as a byte-order mark followed by the raw UTF-16 code units of
    // its text, two bytes each.
    const QString file = Program.File(QStringLiteral("CLan_German.ini"));
    const QString text = QString::fromUtf8(ReadFileBytes(file));
    WriteFileBytes(file,
                   QByteArray("\xFF\xFE", 2) +
                       QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
    WriteLanguageSetting(QStringLiteral("German"));
    UseImage(AudioLayout({Seconds(10)}));
    StartUp();
    EXPECT_EQ(Child<QMenu>("miFile")->title(), QStringLiteral("&Datei"));
    EXPECT_EQ(Child<QTreeWidget>("ListView1")->headerItem()->text(3), QStringLiteral("Größe(MB)"));
    // Message texts are read from the same file, so they are German too.
    EXPECT_EQ(GetMessageText(RES_NotFound_CDRom), QStringLiteral("Keine CD-Laufwerke gefunden!"));
}

TEST_F(MainFormTest, TheLanguageMenuSwitchesOnlyToLanguagesThatHaveAFile) {
    UseImage(AudioLayout({Seconds(10)}));
    StartUp();
    // A missing language file is reported as its program-folder path followed by this text.
    const QString other =
        QStringLiteral(" can not be found.\n\n") + QString::fromLatin1(kOtherLanguageHint);
    struct TCase {
        const char* Item;
        QString Message; // after the program-folder path of the file; empty = switched
        const char* Lan;
        const char* FileMenu;
    };
    // miOther has no file, so it leaves whichever language was active, English the first time and
    // German the second. The other items switch.
    const TCase cases[] = {
        // Every language of the menu ships a file; Other is the user's own.
        {"miOther", other, "English", "&File"}, {"miGerman", {}, "German", "&Datei"},
        {"miOther", other, "German", "&Datei"}, {"miTurkish", {}, "Turkish", "&Dosya"},
        {"miEnglish", {}, "English", "&File"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Item);
        Prompts.Clear();
        Action(c.Item)->trigger();
        if (c.Message.isEmpty()) {
            EXPECT_TRUE(Prompts.Records().empty());
        } else {
            ASSERT_EQ(Prompts.Records().size(), 1u);
            // Stripping the "mi" prefix gives the language name in the file name, for example
            // CLan_Other.ini.
            const QString name = QString::fromLatin1(c.Item).mid(2);
            EXPECT_EQ(Prompts.Records()[0].Text,
                      Program.File(QStringLiteral("CLan_") + name + QStringLiteral(".ini")) +
                          c.Message);
            // The missing-file message has no icon and only an OK button.
            EXPECT_EQ(Prompts.Records()[0].Icon, TMsgIcon::None);
            EXPECT_EQ(Prompts.Records()[0].Buttons, TMsgButtons::Ok);
        }
        EXPECT_EQ(AppOptions.Options.Lan, QString::fromLatin1(c.Lan));
        EXPECT_EQ(TickedLanguages(),
                  QStringList{QStringLiteral("mi") + QString::fromLatin1(c.Lan)});
        EXPECT_EQ(Child<QMenu>("miFile")->title(), QString::fromLatin1(c.FileMenu));
    }
    Form->close();
    // The last language chosen, English, is written to options.ini when the window closes.
    EXPECT_EQ(TIniFile(Program.File(QStringLiteral("options.ini")))
                  .ReadString(QStringLiteral("Options"), QStringLiteral("Lan"), {}),
              QStringLiteral("English"));
}

// In Arabic the status text (here the Latin name of the image drive) stands on the right, as
// the rest of the window reads; back in English on the left.
TEST_F(MainFormTest, TheStatusTextKeepsToTheReadingSide) {
    // The label is expected to start with IMAGE, so its text is the Latin drive caption.
    UseImage(AudioLayout({Seconds(10)}));
    StartUp();
    auto* panel = Child<QStatusBar>("StatusBar1")->findChild<QLabel*>();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->text().startsWith(QStringLiteral("IMAGE")));
    // The mean column of the panel's text pixels, as a share of its width.
    const auto textCentre = [&] {
        // The background is sampled at the middle of the second pixel row. Pixels whose grey
        // differs from it by more than 96 count as text. The result is their mean column as a
        // share of the width, or -1 when no pixel counts.
        const QImage image = panel->grab().toImage();
        const int background = qGray(image.pixel(image.width() / 2, 1));
        double sum = 0;
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (std::abs(qGray(image.pixel(x, y)) - background) > 96) {
                    sum += x;
                    ++count;
                }
        return count ? sum / count / image.width() : -1.0;
    };
    // Below 0.3 means the text sits on the left; above 0.7 in Arabic means it sits on the right.
    EXPECT_LT(textCentre(), 0.3);
    Action("miArabic")->trigger();
    ASSERT_EQ(AppOptions.Options.Lan, QStringLiteral("Arabic"));
    EXPECT_GT(textCentre(), 0.7);
    Action("miEnglish")->trigger();
    EXPECT_LT(textCentre(), 0.3);
}

TEST_F(MainFormTest, CommandsAreEnabledByTheTicksTheSelectionAndTheList) {
    UseImage(AudioLayout({Seconds(10), Seconds(10), Seconds(10)}));
    StartUp();
    // Builds one character per command, '1' when enabled, in the order given by the comment below.
    auto enabled = [&] {
        QString s;
        for (const char* name :
             {"ActionExtract", "aPlay", "aEditTrackName", "aStop", "aPause", "aQueryCDDB"})
            s += Action(name)->isEnabled() ? u'1' : u'0';
        s += Child<QToolButton>("tbExtract")->isEnabled() ? u'1' : u'0';
        return s;
    };
    //                        Extract Play Rename Stop Pause Query | toolbar Extract
    EXPECT_EQ(enabled(), QStringLiteral("100001"
                                        "1"));
    // With no ticks, both Extract entries turn off. The CD query stays on while a disc is there.
    Action("ActionNoSelect")->trigger();
    EXPECT_EQ(Ticks(), std::vector<bool>(3, false));
    EXPECT_EQ(enabled(), QStringLiteral("000001"
                                        "0"));

    // Ctrl+click ticks the row; a plain click selects it.
    auto* list = Child<QTreeWidget>("ListView1");
    // Ctrl+click changes only the tick. The plain click that follows makes the row current, which
    // enables Play and Rename. Stop and Pause stay off because nothing plays.
    const QRect second = list->visualItemRect(list->topLevelItem(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, second.center());
    EXPECT_EQ(Ticks(), (std::vector<bool>{false, true, false}));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(Form->SelectedRow(), 1);
    EXPECT_EQ(enabled(), QStringLiteral("111001"
                                        "1"));

    // The shortcuts work while the list has the focus.
    list->setFocus();
    // Ctrl+A still reaches ActionSelectAll while the list has the focus.
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(Ticks(), std::vector<bool>(3, true));

    // Once the list is empty, every command is off, the CD query included.
    ASSERT_TRUE(EjectTray(Form->CDHandle()));
    ASSERT_TRUE(WaitUntil([&] { return Form->TrackCount() == 0; }));
    EXPECT_EQ(enabled(), QStringLiteral("000000"
                                        "0"));
}

TEST_F(MainFormTest, MenusToolbarAndPopupCarryEveryCommand) {
    StartUp();
    struct TItem {
        const char* Menu;
        const char* Name;
        const char* Shortcut;
    };
    // Some actions, such as ActionExtract and aPlay, sit in both a menu and PopupMenu1 as the same
    // QAction. An empty shortcut means none is set.
    const TItem items[] = {
        {"miFile", "ActionWavToMp3", "Ctrl+W"},
        {"miFile", "mnuMp3ToWav", ""},
        {"miFile", "miWAVtoOGG", ""},
        {"miFile", "miWAVtoWMA", ""},
        {"miFile", "miWAVtoWAV", ""},
        {"miFile", "Openoutputdirectory1", ""},
        {"miFile", "bRefresh", ""},
        {"miFile", "EjectMenu", "Ctrl+E"},
        {"miFile", "CloseCdRomMenu", "Ctrl+L"},
        {"miFile", "ActionExit", ""},
        {"miActions", "ActionExtract", "Ctrl+X"},
        {"miActions", "ActionRecord", "Ctrl+R"},
        {"miActions", "miOGGPlayer", ""},
        {"miActions", "aPlay", "Ctrl+P"},
        {"miActions", "aPause", ""},
        {"miActions", "aStop", ""},
        {"miActions", "VolumeControlMenu", "Ctrl+V"},
        {"miClearHistory", "miRealOnePlayer", ""},
        {"miClearHistory", "miWindowsMediaPlayer", ""},
        {"miEdit", "ActionSelectAll", "Ctrl+A"},
        {"miEdit", "ActionNoSelect", "Ctrl+N"},
        {"miEdit", "aQueryCDDB", ""},
        {"miEdit", "aEditTrackName", "F2"},
        {"miEdit", "aID3Edit", ""},
        {"miEdit", "ActionOptionSet", "Ctrl+O"},
        {"miHelp", "mnuHelp", "F1"},
        {"miHelp", "mnuAbout", ""},
        {"PopupMenu1", "ActionExtract", "Ctrl+X"},
        {"PopupMenu1", "ActionSelectAll", "Ctrl+A"},
        {"PopupMenu1", "ActionNoSelect", "Ctrl+N"},
        {"PopupMenu1", "aPlay", "Ctrl+P"},
        {"PopupMenu1", "aPause", ""},
        {"PopupMenu1", "aStop", ""},
        {"PopupMenu1", "aEditTrackName", "F2"},
    };
    // Each action must be in the named menu and carry exactly that shortcut.
    for (const TItem& item : items) {
        SCOPED_TRACE(item.Name);
        QAction* action = Action(item.Name);
        ASSERT_NE(action, nullptr);
        EXPECT_TRUE(Child<QMenu>(item.Menu)->actions().contains(action)) << item.Menu;
        EXPECT_EQ(action->shortcut(), QKeySequence(QString::fromLatin1(item.Shortcut)));
    }
    QStringList menus;
    for (QAction* a : Form->menuBar()->actions())
        menus << a->text();
    EXPECT_EQ(menus, (QStringList{"&File", "&Actions", "&Edit", "Language", "&Help"}));

    // Separators are shown as "-"; every other item is its object name without the "mi" prefix.
    QStringList languages;
    for (QAction* a : Child<QMenu>("miLanguage")->actions())
        languages << (a->isSeparator() ? QStringLiteral("-") : a->objectName().mid(2));
    EXPECT_EQ(languages.join(u' '), QStringLiteral("Arabic Chinese Czech Danish English German "
                                                   "Hungarian Netherlands Portuguese Slovenian "
                                                   "Spanish Swedish Turkish - Other"));

    // Toolbar buttons show their own captions under an icon and run the menu's command.
    for (const char* name :
         {"tbExtract", "tbEncode", "tbRecord", "tbFolder", "tbOptions", "tbHomePage", "tbExit"}) {
        // Each toolbar button needs an icon, its text under the icon, and a size of at least 44 by
        // 36.
        auto* button = Child<QToolButton>(name);
        EXPECT_FALSE(button->icon().isNull()) << name;
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        EXPECT_GE(button->width(), 44);
        EXPECT_GE(button->height(), 36);
    }
    // tbExit runs the same exit as the menu: the window closes and the settings are written.
    QTest::mouseClick(Child<QToolButton>("tbExit"), Qt::LeftButton);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_TRUE(QFileInfo::exists(Program.File(QStringLiteral("options.ini"))));
}

TEST_F(MainFormTest, TheOutputFolderAndTheHomePageOpenWithTheDesktop) {
    StartUp();
    TDesktopUrls desktop;
    const QString folder = Program.File(QStringLiteral("Music"));
    AppOptions.CommonOptions.OutputFolder = folder;
    // A missing output folder opens nothing and gives one Error message.
    Child<QToolButton>("tbFolder")->click();
    EXPECT_TRUE(desktop.Opened.isEmpty());
    EXPECT_EQ(Prompts.Messages(),
              QStringList{folder + QStringLiteral(",The output directory does not exist.")});
    EXPECT_EQ(Prompts.Records().back().Icon, TMsgIcon::Error);

    ASSERT_TRUE(QDir().mkpath(folder));
    Action("Openoutputdirectory1")->trigger();
    Action("miHomePage")->trigger();
    EXPECT_EQ(desktop.Opened, (QStringList{QUrl::fromLocalFile(folder).toString(),
                                           QStringLiteral("https://trackmere.org")}));
    // Once the folder exists, both the folder and the home page open, with no new message.
    EXPECT_EQ(Prompts.Messages().size(), 1);
}

// Every text of the window and the hint stands in the shipped English file as shown, and the
// German file has a text for each.
TEST_F(MainFormTest, TheLanguageFilesCoverEveryText) {
    StartUp();
    // The English file is read from the source tree. Each text shown must equal its English entry,
    // and the German file must have a non-empty entry for the same key.
    const TIniFile english(SourceDir() + QStringLiteral("/lang/CLan_English.ini"));
    const TIniFile german(SourceDir() + QStringLiteral("/lang/CLan_German.ini"));
    QStringList checked;
    auto check = [&](const QString& section, const QString& key, const QString& text) {
        checked << key;
        EXPECT_EQ(english.ReadString(section, key, QStringLiteral("<missing>")), text)
            << section.toStdString() << "/" << key.toStdString();
        EXPECT_FALSE(german.ReadString(section, key, {}).isEmpty())
            << section.toStdString() << "/" << key.toStdString();
    };
    // Actions count when they have a name, are not separators and do not belong to a submenu.
    // Submenus are checked through their QMenu title instead.
    for (QAction* a : Form->findChildren<QAction*>())
        if (!a->objectName().isEmpty() && !a->isSeparator() && a->menu() == nullptr)
            check(QStringLiteral("Menu_MainForm"), a->objectName(), a->text());
    for (QMenu* m : Form->findChildren<QMenu*>())
        if (!m->title().isEmpty())
            check(QStringLiteral("Menu_MainForm"), m->objectName(), m->title());
    // The toolbar's own internal buttons, whose names start with "qt_", are left out.
    for (QToolButton* b : Child<QToolBar>("ToolBar1")->findChildren<QToolButton*>())
        if (!b->objectName().isEmpty() && !b->objectName().startsWith(QStringLiteral("qt_")))
            check(QStringLiteral("MainForm"), b->objectName(), b->text());
    auto* list = Child<QTreeWidget>("ListView1");
    for (int c = 0; c < list->columnCount(); ++c)
        check(QStringLiteral("MainForm"), QStringLiteral("ListView1_Column") + QString::number(c),
              list->headerItem()->text(c));
    // The total fixes how many texts were checked, so any text added to or removed from the window
    // changes it.
    EXPECT_EQ(checked.size(), 28 + 14 + 6 + 7 + 4);
}

// Counts the job windows shown, and stops one that is still up after a minute, so no test
// waits for a person.
class TJobGuard : public QObject {
public:
    // The application-wide filter sees the Show of every TRipForm. The 10 ms timer counts ticks
    // while a TRipForm is the active modal, so 6000 ticks is one minute without a new job window.
    TJobGuard() {
        qApp->installEventFilter(this);
        QObject::connect(&Timer_, &QTimer::timeout, [this] {
            auto* form = qobject_cast<TRipForm*>(QApplication::activeModalWidget());
            if (form && ++Ticks_ > 6000)
                form->btStopClick();
        });
        Timer_.start(10);
    }
    ~TJobGuard() override { qApp->removeEventFilter(this); }
    int Jobs = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A new job window is counted and restarts the one-minute count.
        if (event->type() == QEvent::Show && qobject_cast<TRipForm*>(watched)) {
            ++Jobs;
            Ticks_ = 0;
        }
        // The filter only watches: every event still reaches its target.
        return false;
    }

private:
    QTimer Timer_;
    int Ticks_ = 0;
};

TEST_F(MainFormTest, ExtractChecksTheDriveTheTicksTheFolderAndTheLength) {
    UseImage(AudioLayout({Seconds(1), Seconds(1)}));
    StartUp();
    TJobGuard guard;
    const QString folder = Program.File(QStringLiteral("Out"));
    // The question is the missing folder's path, followed by the offer to create it.
    const QString question =
        folder + QStringLiteral(",The output directory does not exist.\ncreates a new directory?");
    constexpr TMsgIcon info = TMsgIcon::Information;
    struct TCase {
        const char* Name;
        bool Drive;
        bool Ticked;
        const char* Folder; // "" = the missing Out folder, else a folder below it
        std::optional<TMsgResult> Answer;
        bool ZeroRipTime;
        QStringList Messages;
        std::vector<TMsgIcon> Icons; // of those messages
        bool FolderMade;
        bool OutIsFile = false; // a file stands where the folder's parent should be
    };
    // Cases run in this order. In "folder not creatable", Out is a file, so creating Out/deeper
    // fails with ENOTDIR. In "parents missing", both levels are made before the zero-length
    // refusal.
    const TCase cases[] = {
        {"no drive",
         false,
         true,
         "",
         {},
         false,
         {QStringLiteral("Please access CD devices rightly above all!")},
         {info},
         false},
        {"no tick",
         true,
         false,
         "",
         {},
         false,
         {QStringLiteral("Please select a track at least!")},
         {info},
         false},
        {"folder declined", true, true, "", TMsgResult::No, false, {question}, {info}, false},
        {"folder not creatable",
         true,
         true,
         "/deeper",
         TMsgResult::Yes,
         false,
         {folder + "/deeper,The output directory does not exist.\ncreates a new directory?",
          "Cannot create " + folder + "/deeper: " + QString::fromLocal8Bit(std::strerror(ENOTDIR))},
         {info, TMsgIcon::Error},
         false,
         true},
        // Missing parents are made as well.
        {"parents missing",
         true,
         true,
         "/missing/deeper",
         TMsgResult::Yes,
         true,
         {folder + "/missing/deeper,The output directory does not exist.\ncreates a new "
                   "directory?",
          QStringLiteral("You select to extract 0 second, please change it on Options dialog.")},
         {info, info},
         true},
        // The folder is made before the length is checked.
        {"zero seconds",
         true,
         true,
         "",
         TMsgResult::Yes,
         true,
         {question, QStringLiteral("You select to extract 0 second, please change it on "
                                   "Options dialog.")},
         {info, info},
         true},
    };
    const HCDROM drive = Form->CDHandle();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both a leftover folder and a leftover file named Out are removed, so each case starts
        // from nothing at that path.
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        if (c.OutIsFile)
            WriteFileBytes(folder, "not a folder");
        Prompts.Clear();
        if (c.Answer)
            Prompts.AnswerMessage(*c.Answer);
        // A handle of 0 stands for no drive; the real handle is restored after the loop.
        Form->SetCDHandle(c.Drive ? drive : 0);
        AppOptions.CommonOptions.OutputFolder = folder + QString::fromLatin1(c.Folder);
        AppOptions.CommonOptions.EnableRipTime = c.ZeroRipTime;
        AppOptions.CommonOptions.RipTime = 0;
        for (int row = 0; row < Form->TrackCount(); ++row)
            Form->SetTrackChecked(row, c.Ticked);
        Form->ActionExtractExecute();
        EXPECT_EQ(Prompts.Messages(), c.Messages);
        std::vector<TMsgIcon> icons;
        for (const TScriptedPrompts::TRecord& r : Prompts.Records())
            icons.push_back(r.Icon);
        EXPECT_EQ(icons, c.Icons);
        EXPECT_EQ(QFileInfo(folder).isDir(), c.FolderMade);
        // No case reaches a job window: each one stops at a message.
        EXPECT_EQ(guard.Jobs, 0);
        QFile::remove(folder);
    }
    // The window gets its own handle back, so it closes it normally at teardown.
    Form->SetCDHandle(drive);
}

TEST_F(MainFormTest, ExtractSendsTheTickedRowsByPositionWithTheirTitlesCleaned) {
    // These lengths are in sectors, not seconds. Track 5 therefore starts at 40 + 50 + 60 + 70 =
    // 220.
    const TTestImage image =
        MakeCueImage(Images.Path(), QStringLiteral("tones"), AudioLayout({40, 50, 60, 70, 80}));
    SetImageDrives({image.Cue});
    StartUp();
    TJobGuard guard;
    AppOptions.CommonOptions.OutputFolder = Program.File(QStringLiteral("Out"));
    AppOptions.CommonOptions.OutputFormat = 1; // WAV
    ASSERT_TRUE(QDir().mkpath(AppOptions.CommonOptions.OutputFolder));
    // In file names, '/', ':', '?', '<', '*', '|', '\' and '>' are dropped, while the quotes and
    // spaces stay. That turns "AC/DC: Live?" into "ACDC Live" and the fifth title into "\"Five\" "
    // with a trailing space.
    Form->SetTrackTitle(1, QStringLiteral("AC/DC: Live?"));
    Form->SetTrackTitle(4, QStringLiteral("\"Five\" <*|\\>"));
    Action("ActionNoSelect")->trigger();
    Form->SetTrackChecked(1, true);
    Form->SetTrackChecked(4, true);
    // Without the length limit a rip time of 0 is fine.
    AppOptions.CommonOptions.RipTime = 0;
    // The toolbar button starts exactly one job, and no message comes up.
    Child<QToolButton>("tbExtract")->click();
    EXPECT_EQ(guard.Jobs, 1);
    EXPECT_TRUE(Prompts.Messages().isEmpty()) << Prompts.Messages().join('|').toStdString();
    const QDir out(AppOptions.CommonOptions.OutputFolder);
    // The list is sorted by name, and '"' sorts before 'A'.
    EXPECT_EQ(out.entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("\"Five\" .wav"), QStringLiteral("ACDC Live.wav")}));
    // Positions 02 and 05 picked the second and fifth tracks of the disc.
    EXPECT_EQ(ReadFileBytes(out.filePath(QStringLiteral("ACDC Live.wav"))).mid(44),
              BinSectors(image.Bin, 40, 50));
    // mid(44) skips the canonical 44-byte WAV header, leaving the raw sectors.
    EXPECT_EQ(ReadFileBytes(out.filePath(QStringLiteral("\"Five\" .wav"))).mid(44),
              BinSectors(image.Bin, 220, 80));
    // Only the file name is cleaned; the title in the list keeps its characters.
    EXPECT_EQ(Form->TrackTitle(1), QStringLiteral("AC/DC: Live?"));
    // The job window is gone; the status bar says what it did.
    EXPECT_EQ(Form->StatusText(),
              QStringLiteral("Done: 2 file(s) made, 0 failed, 0 skipped - in ") +
                  AppOptions.CommonOptions.OutputFolder);
}

TEST_F(MainFormTest, ADiscRemovedDuringExtractsQuestionIsSeenAfterIt) {
    UseImage(AudioLayout({Seconds(1), Seconds(1)}));
    StartUp();
    TJobGuard guard;
    AppOptions.CommonOptions.OutputFolder = Program.File(QStringLiteral("NewOut"));
    Prompts.AnswerMessage(TMsgResult::Yes); // create the folder
    bool ejected = false;
    // During the folder question, the handler ejects the disc and keeps the event loop running for
    // 2.5 seconds, so the disc watch can report the removal.
    Prompts.OnPrompt = [&](const TScriptedPrompts::TRecord&) {
        if (ejected)
            return;
        ejected = EjectTray(Form->CDHandle());
        // The watcher's report arrives while the question is open: the list stays.
        WaitUntil([] { return false; }, std::chrono::milliseconds(2500));
        // While the question is open, the report is held and the list is kept.
        EXPECT_TRUE(Form->HoldsDiscChanges());
        EXPECT_EQ(Form->TrackCount(), 2);
    };
    // Yes creates the folder; the drive is then checked again.
    Form->ActionExtractExecute();
    Prompts.OnPrompt = nullptr;
    ASSERT_TRUE(ejected);
    // Checked again after the question: no job window without a disc.
    EXPECT_EQ(Prompts.Messages().size(), 2);
    // The second message is the no-drive text from that second check, so no job window opens.
    EXPECT_EQ(Prompts.Messages().value(1),
              QStringLiteral("Please access CD devices rightly above all!"));
    EXPECT_EQ(guard.Jobs, 0);
    EXPECT_FALSE(Form->HoldsDiscChanges());
    // The held report is acted on after the command, and the list empties.
    EXPECT_TRUE(WaitUntil([&] { return Form->TrackCount() == 0; }));
    ASSERT_TRUE(CloseTray(Form->CDHandle()));
}

TEST_F(MainFormTest, ADiscRemovedDuringAnExtractionStopsItWithOneMessage) {
    UseImage(AudioLayout({Seconds(1), Seconds(1), Seconds(1), Seconds(1)}));
    StartUp();
    TJobGuard guard;
    AppOptions.CommonOptions.OutputFolder = Program.File(QStringLiteral("Out"));
    AppOptions.CommonOptions.OutputFormat = 0;
    ASSERT_TRUE(QDir().mkpath(AppOptions.CommonOptions.OutputFolder));
    // An encoder that takes its time: the disc goes while it runs.
    WriteFakeProgram(Program.File(QStringLiteral("lame")), QStringLiteral("exec sleep 20"));
    // OutputFormat 0 uses the fake lame in the program folder, which sleeps 20 seconds. The eject
    // comes 300 ms into the job.
    const HCDROM drive = Form->CDHandle();
    bool ejected = false;
    QTimer::singleShot(300, [&] { ejected = EjectTray(drive); });
    const TStopwatch watch;
    Form->ActionExtractExecute();
    EXPECT_TRUE(ejected);
    // Finishing well under the encoder's 20 seconds shows that the job did not wait for it.
    EXPECT_LT(watch.Seconds(), 15.0); // not waiting for the encoder
    EXPECT_EQ(guard.Jobs, 1);
    EXPECT_EQ(Prompts.Messages(),
              QStringList{QStringLiteral("The disc was removed. The extraction has stopped.")});
    // The result counts one failed file and none made.
    EXPECT_EQ(Form->TrackCount(), 0); // the held report is acted on once the job has ended
    EXPECT_TRUE(Form->StatusText().startsWith(QStringLiteral("Done: 0 file(s) made, 1 failed")))
        << Form->StatusText().toStdString();
    ASSERT_TRUE(CloseTray(drive));
}

TEST_F(MainFormTest, CtrlClickTogglesTheTickOnceWhereverOnTheRow) {
    UseImage(AudioLayout({Seconds(1), Seconds(1)}));
    StartUp();
    auto* list = Child<QTreeWidget>("ListView1");
    const QRect row = list->visualItemRect(list->topLevelItem(0));
    // The check box at the left, the number, the title and the far right.
    for (int x : {row.left() + 4, row.left() + 10, row.left() + 16, row.left() + 24,
                  row.center().x(), row.right() - 4}) {
        // Positions run from the check box across the number and title to the far right. At each
        // one, a Ctrl+click must flip row 0's tick exactly once.
        SCOPED_TRACE(x);
        const bool before = Form->IsTrackChecked(0);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          QPoint(x, row.center().y()));
        EXPECT_NE(Form->IsTrackChecked(0), before);
        EXPECT_TRUE(Form->IsTrackChecked(1)); // the other row is untouched
    }
}

TEST_F(MainFormTest, FileConversionsAskForTheFilesAndRunTheirJob) {
    StartUp();
    TJobGuard guard;
    const QString folder = Program.File(QStringLiteral("Out"));
    const QString in = Program.File(QStringLiteral("in"));
    ASSERT_TRUE(QDir().mkpath(in));
    WriteToneWav(in + QStringLiteral("/a.wav"), 0.3);
    WriteToneWav(in + QStringLiteral("/b.wav"), 0.3);
    WriteToneWav(in + QStringLiteral("/c.wav"), 0.3);
    // The open-file prompt must use exactly these filter strings.
    const QString wavFilter = QStringLiteral("Sound file(*.wav) (*.wav);; Any file(*.*) (*)");
    const QString mp3Filter = QStringLiteral("MP3 file(*.mp3) (*.mp3);; Any file(*.*) (*)");
    // Each case leaves its files for the next; the last one takes the folder away.
    struct TCase {
        // Files are the answer given to the open-file prompt; an empty list acts as a cancel.
        const char* Action;
        QString Filter;
        QStringList Files;
        bool Job;
        QStringList Folder; // what the output folder holds afterwards
        QStringList Messages;
    };
    // The state after both WAV-to-OGG and WAV-to-WMA have run on c.wav.
    const QStringList all{"a.mp3", "a.wav", "b.mp3", "c.ogg", "c.wma"};
    // The MP3-to-WAV case reads a.mp3 from the output folder and writes a.wav beside it. In the
    // last case the folder is removed first, so there is only the message and no job.
    const TCase cases[] = {
        {"ActionWavToMp3", wavFilter, {in + "/a.wav", in + "/b.wav"}, true, {"a.mp3", "b.mp3"}, {}},
        {"mnuMp3ToWav", mp3Filter, {folder + "/a.mp3"}, true, {"a.mp3", "a.wav", "b.mp3"}, {}},
        {"miWAVtoWMA", wavFilter, {in + "/c.wav"}, true, {"a.mp3", "a.wav", "b.mp3", "c.wma"}, {}},
        {"miWAVtoOGG", wavFilter, {in + "/c.wav"}, true, all, {}},
        {"ActionWavToMp3", wavFilter, {}, false, all, {}}, // cancelled
        {"miWAVtoWMA",
         wavFilter,
         {in + "/c.wav"},
         false,
         {},
         {"The output directory does not exist.Please check the output directory setting."}},
    };
    AppOptions.CommonOptions.OutputFolder = folder;
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Action);
        // An empty expected folder marks the case that runs with the output folder removed.
        if (c.Folder.isEmpty())
            QDir(folder).removeRecursively();
        Prompts.Clear();
        const int jobs = guard.Jobs;
        Prompts.AnswerFiles(c.Files);
        Action(c.Action)->trigger();
        ASSERT_FALSE(Prompts.Records().empty());
        // Every conversion first asks for files, even in the case where the folder is missing.
        EXPECT_EQ(Prompts.Records().front().Kind, TScriptedPrompts::TKind::OpenFiles);
        EXPECT_EQ(Prompts.Records().front().Filter, c.Filter);
        EXPECT_EQ(Prompts.Messages(), c.Messages);
        EXPECT_EQ(guard.Jobs - jobs, c.Job ? 1 : 0);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), c.Folder);
    }
}

} // namespace
