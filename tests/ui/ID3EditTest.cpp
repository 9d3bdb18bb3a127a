/*
 * Drives the ID3 tag edit dialog from start to finish against real MP3 files. Files are tagged
 * with the external id3v2 tool and listed by it, so the 128-byte ID3v1 tag that the dialog writes
 * is checked by a second reader, and also byte by byte. Each test gets a fresh dialog, a temporary
 * folder and TScriptedPrompts, which answers file choices and message boxes in the order queued.
 * The last tests check the dialog's translated texts and that the main window opens it modally.
 */
#include "ui/ID3Edit.h"

#include "core/Global.h"
#include "core/IniFile.h"
#include "core/Messages.h"
#include "core/TextCodec.h"
#include "fixtures/AudioFiles.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"
#include "tags/id3.h"
#include "ui/MainForm.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Runs a program and returns its standard output; fails the test on error.
QByteArray RunTool(const QString& program, const QStringList& args) {
    // Waits up to 60 s. Failures are recorded as test failures, but the output is returned anyway
    // so the test can go on.
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    return p.readAllStandardOutput();
}

QString Id3v2() {
    // Searches PATH for the tool, and an empty result means it was not found.
    const QString id3v2 = QStandardPaths::findExecutable(QStringLiteral("id3v2"));
    EXPECT_FALSE(id3v2.isEmpty()) << "id3v2 is installed by scripts/setup-deps";
    return id3v2;
}

// What id3v2 lists for the file; it prints the tag's bytes as they stand (Windows-1252).
QString PeerListing(const QString& file) {
    // The listing is decoded as Windows-1252, so accented letters compare equal to the QStrings in
    // the tests.
    return DecodeWindows1252(RunTool(Id3v2(), {QStringLiteral("-l"), file}));
}

// One short MP3 without a tag, made by lame once per test process.
const QByteArray& LameMp3() {
    // The lambda runs once per process. It encodes a 0.3 s tone at 64 kbit/s, and every test
    // copies these bytes.
    static const QByteArray bytes = [] {
        const QString wav = TestRoot() + QStringLiteral("/tone.wav");
        const QString mp3 = TestRoot() + QStringLiteral("/tone.mp3");
        WriteToneWav(wav, 0.3);
        RunTool(QStringLiteral("lame"),
                {QStringLiteral("--silent"), QStringLiteral("-b"), QStringLiteral("64"), wav, mp3});
        return ReadFileBytes(mp3);
    }();
    return bytes;
}

void SetOwnerWritable(const QString& path, bool writable) {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Only the owner's write bit changes, and the rest of the mode is kept.
    const mode_t mode = writable ? (st.st_mode | S_IWUSR) : (st.st_mode & ~mode_t(S_IWUSR));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Types the text character by character, as a keyboard or an input method delivers it.
void Type(QWidget* widget, const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair is sent as one two-unit event, so it counts as one character. For
        // example, an emoji has size 2, so n is 2 and i skips its low half.
        const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString character = text.mid(i, n);
        i += n - 1;
        // The key code is 0 and only the text is carried, as an input method delivers a character.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, character);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, character);
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
}

// A snapshot of the seven editable fields in the order Controls fills them. Genre is the combo
// index, where -1 means no entry and 0 is the empty entry.
struct TControls {
    QString Title, Artist, Album, Year, Comment;
    int Genre;
    QString Track;
};

class ID3EditTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(LameMp3().isEmpty());
        // Options are loaded before the dialog is built, so it starts in the default language.
        LoadOptions(); // the defaults, as the main window has them
        Form = std::make_unique<TfrmID3Edit>();
        Form->show();
    }

    // A fresh copy of the lame-made MP3, without a tag.
    QString Mp3(const QString& name) const {
        const QString path = Files.File(name);
        WriteFileBytes(path, LameMp3());
        return path;
    }

    // The same with a tag that id3v2 wrote from these arguments.
    QString PeerTagged(const QString& name, const QStringList& args) const {
        const QString path = Mp3(name);
        // -1 makes id3v2 write only the ID3v1 tag, which is the 128-byte tag this dialog handles.
        RunTool(Id3v2(), QStringList{QStringLiteral("-1")} + args + QStringList{path});
        return path;
    }

    template <typename T> T* Child(const char* name) const {
        T* child = Form->findChild<T*>(QString::fromLatin1(name));
        // A missing child is recorded as a failure and null is returned.
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QLineEdit* Edit(const char* name) const { return Child<QLineEdit>(name); }
    QPushButton* Button(const char* name) const { return Child<QPushButton>(name); }

    void Load(const QString& path) {
        // The answer is queued before the click, so the dialog's file choice returns this path.
        Prompts.AnswerFiles({path});
        Button("bLoadTag")->click();
    }
    void SaveAs(const QString& path) {
        Prompts.AnswerFiles({path});
        Button("bSaveAS")->click();
    }

    TControls Controls() const {
        return {Edit("ID3title")->text(),   Edit("ID3artist")->text(),
                Edit("ID3album")->text(),   Edit("ID3year")->text(),
                Edit("ID3comment")->text(), Child<QComboBox>("ID3genre")->currentIndex(),
                Edit("ID3track")->text()};
    }
    void ExpectControls(const TControls& c) const {
        const TControls now = Controls();
        EXPECT_EQ(now.Title, c.Title);
        EXPECT_EQ(now.Artist, c.Artist);
        EXPECT_EQ(now.Album, c.Album);
        EXPECT_EQ(now.Year, c.Year);
        EXPECT_EQ(now.Comment, c.Comment);
        EXPECT_EQ(now.Genre, c.Genre);
        EXPECT_EQ(now.Track, c.Track);
    }

    QString LoadedCaption(const QString& path) const {
        return path + QStringLiteral(": ID3 Tag Edit");
    }

    // Save and Remove are checked both as buttons and as actions, which must enable together.
    void ExpectSaveAndRemoveEnabled(bool enabled) const {
        EXPECT_EQ(Button("bSaveTag")->isEnabled(), enabled);
        EXPECT_EQ(Button("bRemoveTag")->isEnabled(), enabled);
        EXPECT_EQ(Child<QAction>("aSaveTag")->isEnabled(), enabled);
        EXPECT_EQ(Child<QAction>("aRemoveTag")->isEnabled(), enabled);
    }

    TScopedProgramFolder Program;
    TTempDir Files;
    TScriptedPrompts Prompts;
    std::unique_ptr<TfrmID3Edit> Form;
};

TEST_F(ID3EditTest, OpensEmptyWithSaveAndRemoveDisabledUntilALoad) {
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("ID3 Tag Edit"));
    ExpectControls({"", "", "", "", "", -1, ""});
    ExpectSaveAndRemoveEnabled(false);
    const QComboBox* genre = Child<QComboBox>("ID3genre");
    EXPECT_FALSE(genre->isEditable());
    ASSERT_EQ(genre->count(), kGenreListCount);
    EXPECT_EQ(genre->itemText(0), QString());
    // Entry 0 is the empty genre, and the named genres follow it.
    EXPECT_EQ(genre->itemText(118), QStringLiteral("Rock"));

    // Cancelling the file choice changes nothing.
    Button("bLoadTag")->click();
    ASSERT_EQ(Prompts.Records().size(), 1U);
    EXPECT_EQ(Prompts.Records()[0].Kind, TScriptedPrompts::TKind::OpenFiles);
    EXPECT_EQ(Prompts.Records()[0].Filter, QStringLiteral("Index files (*.mp3) (*.mp3)"));
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("ID3 Tag Edit"));
    ExpectSaveAndRemoveEnabled(false);

    // A file without a tag: the controls are cleared, and Save gives the file a tag.
    const QString file = Mp3("plain.mp3");
    Edit("ID3title")->setText(QStringLiteral("typed before"));
    Load(file);
    EXPECT_EQ(Form->windowTitle(), LoadedCaption(file));
    // A file without a tag clears the text fields but shows track "0", and the genre has no
    // selection.
    ExpectControls({"", "", "", "", "", -1, "0"});
    ExpectSaveAndRemoveEnabled(true);
    EXPECT_TRUE(PeerListing(file).contains(QStringLiteral("No ID3 tag")));

    Edit("ID3title")->setText(QStringLiteral("First Light"));
    Button("bSaveTag")->click();
    EXPECT_TRUE(Prompts.Messages().isEmpty());
    // Saving appends one 128-byte tag to the untagged file.
    EXPECT_EQ(ReadFileBytes(file).size(), LameMp3().size() + 128);
    EXPECT_TRUE(PeerListing(file).contains(QStringLiteral("Title  : First Light")));
}

TEST_F(ID3EditTest, APeerTagLoadsFieldForFieldAndThePeerReadsWhatWeSave) {
    const QString file = PeerTagged("peer.mp3", {"-t", QString::fromUtf8("Crème brûlée"), "-a",
                                                 "Peer Artist", "-A", "Peer Album", "-y", "1987",
                                                 "-c", "From the peer", "-T", "12", "-g", "89"});
    Load(file);
    ExpectControls({QString::fromUtf8("Crème brûlée"), "Peer Artist", "Peer Album", "1987",
                    "From the peer", GenreToListIndex(89), "12"});
    EXPECT_EQ(Child<QComboBox>("ID3genre")->currentText(), QStringLiteral("Bluegrass"));

    Edit("ID3title")->setText(QString::fromUtf8("Über Straße"));
    Edit("ID3artist")->setText(QStringLiteral("Our Artist"));
    Edit("ID3comment")->setText(QStringLiteral("Saved by us"));
    Edit("ID3track")->setText(QStringLiteral("7"));
    // The + 1 skips the empty first entry. The peer reports the choice as Rock (17).
    Child<QComboBox>("ID3genre")->setCurrentIndex(FindGenreName("Rock") + 1);
    Button("bSaveTag")->click();
    EXPECT_TRUE(Prompts.Messages().isEmpty());

    const QString listing = PeerListing(file);
    EXPECT_TRUE(listing.contains(QString::fromUtf8("Title  : Über Straße")))
        << listing.toStdString();
    EXPECT_TRUE(listing.contains(QStringLiteral("Artist: Our Artist")));
    // The album and year were not edited, so they keep the peer's values through the save.
    EXPECT_TRUE(listing.contains(QStringLiteral("Album  : Peer Album")));
    EXPECT_TRUE(listing.contains(QStringLiteral("Year: 1987")));
    EXPECT_TRUE(listing.contains(QStringLiteral("Genre: Rock (17)")));
    EXPECT_TRUE(listing.contains(QStringLiteral("Comment: Saved by us")));
    EXPECT_TRUE(listing.contains(QStringLiteral("Track: 7")));
    // The tag was replaced in place, not appended again.
    EXPECT_EQ(ReadFileBytes(file).size(), LameMp3().size() + 128);
}

TEST_F(ID3EditTest, GenreTwoHundredLoadsAsTheEmptyEntryAndSavesAsNoGenre) {
    const QString file = PeerTagged("g200.mp3", {"-t", "Odd", "-g", "200"});
    Load(file);
    // Genre 200 has no entry in the list, so it loads as the empty entry at index 0.
    EXPECT_EQ(Child<QComboBox>("ID3genre")->currentIndex(), 0);
    EXPECT_EQ(Edit("ID3title")->text(), QStringLiteral("Odd"));
    Button("bSaveTag")->click();
    // The last byte of the file is the genre byte, and no genre is written as 255.
    EXPECT_EQ(uint8_t(ReadFileBytes(file).back()), 255);
    EXPECT_TRUE(PeerListing(file).contains(QStringLiteral("Genre: Unknown (255)")));
}

TEST_F(ID3EditTest, TrackZeroWritesAThirtyByteComment) {
    const QString file = PeerTagged("track.mp3", {"-c", "short", "-T", "9"});
    Load(file);
    EXPECT_EQ(Edit("ID3track")->text(), QStringLiteral("9"));
    const QString comment = QStringLiteral("123456789012345678901234567890");
    Edit("ID3comment")->setText(comment);
    Edit("ID3track")->setText(QStringLiteral("0"));
    Button("bSaveTag")->click();

    const QByteArray tag = ReadFileBytes(file).right(128);
    // Track 0 means no track, so the comment fills all 30 bytes from 97 to 126, including the byte
    // that otherwise holds the track.
    EXPECT_EQ(tag.mid(97, 30), comment.toLatin1());
    const QString listing = PeerListing(file);
    EXPECT_TRUE(listing.contains(QStringLiteral("Comment: ") + comment)) << listing.toStdString();
    EXPECT_FALSE(listing.contains(QStringLiteral("Track:")));
    Tid3tag reread;
    // The project's own reader must agree that the tag carries no track.
    ASSERT_EQ(reread.ReadTag(file), ID3_Done);
    EXPECT_FALSE(reread.HasTrack);
    EXPECT_EQ(reread.Comment, comment);
}

// An empty track field leaves the tag's track as it was; a loaded track above 99 is shown
// whole and saved unchanged.
TEST_F(ID3EditTest, EmptyTrackKeepsTheTrackAndThreeDigitTracksSurviveASave) {
    const QString file = PeerTagged("t150.mp3", {"-t", "Long", "-T", "150"});
    Load(file);
    EXPECT_EQ(Edit("ID3track")->text(), QStringLiteral("150"));
    Button("bSaveTag")->click();
    // Byte 126 of the tag holds the track.
    EXPECT_EQ(uint8_t(ReadFileBytes(file).right(128)[126]), 150);

    Edit("ID3track")->clear();
    Button("bSaveTag")->click();
    // Clearing the field does not write 0 over the stored track.
    EXPECT_EQ(uint8_t(ReadFileBytes(file).right(128)[126]), 150);

    // Once it is short again the field is back to two digits.
    QLineEdit* track = Edit("ID3track");
    Type(track, QStringLiteral("456"));
    // The field is empty now, so the two-digit limit applies again and the third typed digit is
    // refused.
    EXPECT_EQ(track->text(), QStringLiteral("45"));
    Button("bSaveTag")->click();
    EXPECT_TRUE(PeerListing(file).contains(QStringLiteral("Track: 45")));
}

TEST_F(ID3EditTest, TheTrackFieldTakesTwoDigitsTypedOrPasted) {
    struct TCase {
        const char* Start;
        int Cursor;
        const char* Typed;  // typed key by key
        const char* Pasted; // then pasted
        const char* Expected;
    };
    // Each case starts from Start with the cursor at Cursor. For example, pasting "45" before "3"
    // fits only the "4", giving "43".
    const TCase cases[] = {
        {"", 0, "a-7x", nullptr, "7"},
        {"", 0, "123", nullptr, "12"},
        {"12", 0, "3", nullptr, "12"}, // a third digit is refused wherever it goes
        {"12", 1, "+", nullptr, "12"},
        {"", 0, nullptr, "No. 5", "5"},
        {"", 0, nullptr, "a1b2c3", "12"},
        {"", 0, nullptr, "-4", "4"},
        {"", 0, nullptr, "text", ""},
        {"3", 0, nullptr, "45", "43"},        // what does not fit is the end of the paste
        {"", 0, nullptr, "\u0661\u0662", ""}, // other scripts' digits
    };
    QLineEdit* track = Edit("ID3track");
    for (const TCase& c : cases) {
        track->setText(QString::fromUtf8(c.Start));
        track->setCursorPosition(c.Cursor);
        if (c.Typed)
            Type(track, QString::fromUtf8(c.Typed));
        if (c.Pasted) {
            QApplication::clipboard()->setText(QString::fromUtf8(c.Pasted));
            track->paste();
        }
        EXPECT_EQ(track->text(), QString::fromUtf8(c.Expected))
            << c.Start << " / " << (c.Typed ? c.Typed : "") << " / " << (c.Pasted ? c.Pasted : "");
    }

    track->setText(QStringLiteral("42"));
    // Backspace removes one digit at a time down to an empty field, and the filter does not block
    // that.
    QTest::keyClick(track, Qt::Key_Backspace);
    EXPECT_EQ(track->text(), QStringLiteral("4"));
    QTest::keyClick(track, Qt::Key_Backspace);
    EXPECT_EQ(track->text(), QString());
}

// The limits count the bytes the tag stores, and a character that Windows-1252 lacks shows as
// the "?" that will be written, before the save.
TEST_F(ID3EditTest, TextsShowWhatTheTagWillStoreAndCountItsBytes) {
    const QString euro = QString::fromUtf8("€");
    const QString emoji = QString::fromUtf8("😀");
    struct TCase {
        const char* Field;
        QString Typed;
        QString Pasted;
        QString Expected;
    };
    // The year allows 4 bytes, and € is one byte in Windows-1252, so € + "2000" keeps € + "200".
    // An emoji has no Windows-1252 form and becomes a single "?".
    const TCase cases[] = {
        {"ID3title", QString::fromUtf8("Nǐ hǎo 中文"), {}, QStringLiteral("N? h?o ??")},
        {"ID3title", {}, QString(40, u'x'), QString(30, u'x')},
        {"ID3artist", {}, euro.repeated(31), euro.repeated(30)},
        {"ID3album", {}, emoji.repeated(30), QString(30, u'?')},
        {"ID3year", {}, QStringLiteral("19991"), QStringLiteral("1999")},
        {"ID3year", euro + QStringLiteral("2000"), {}, euro + QStringLiteral("200")},
        {"ID3comment", QString(30, u'c') + QStringLiteral("d"), {}, QString(30, u'c')},
        {"ID3comment", {}, QString::fromUtf8("Ünïcödé ✓"), QString::fromUtf8("Ünïcödé ?")},
    };
    for (const TCase& c : cases) {
        QLineEdit* edit = Edit(c.Field);
        edit->clear();
        if (!c.Typed.isEmpty())
            Type(edit, c.Typed);
        if (!c.Pasted.isEmpty()) {
            QApplication::clipboard()->setText(c.Pasted);
            edit->paste();
        }
        // The field already shows the stored form before any save.
        EXPECT_EQ(edit->text(), c.Expected) << c.Field;
    }

    // What the fields show is what the file gets.
    const QString file = Mp3("bytes.mp3");
    Load(file);
    Edit("ID3title")->setText(QString::fromUtf8("Nǐ hǎo 中文"));
    Edit("ID3artist")->setText(euro.repeated(30));
    Edit("ID3album")->setText(emoji.repeated(30));
    const TControls shown = Controls();
    EXPECT_EQ(shown.Title, QStringLiteral("N? h?o ??"));
    Button("bSaveTag")->click();
    const QByteArray tag = ReadFileBytes(file).right(128);
    EXPECT_EQ(tag.mid(3, 9), QByteArray("N? h?o ??"));
    // 30 euro signs fit in the 30-byte artist field as 0x80 bytes. The emojis in the album field
    // become 30 "?".
    EXPECT_EQ(tag.mid(33, 30), QByteArray(30, '\x80'));
    EXPECT_EQ(tag.mid(63, 30), QByteArray(30, '?'));
    const QString listing = PeerListing(file);
    EXPECT_TRUE(listing.contains(QStringLiteral("Title  : N? h?o ??"))) << listing.toStdString();
    EXPECT_TRUE(listing.contains(QStringLiteral("Album  : ") + QString(30, u'?')));
}

TEST_F(ID3EditTest, SaveAsOntoAReadOnlyOrMissingFileReportsAndKeepsTheCaption) {
    const QString loaded = PeerTagged("loaded.mp3", {"-t", "Kept"});
    const QString readOnly = PeerTagged("readonly.mp3", {"-t", "Untouched"});
    // Write access is taken away from the owner, so saving onto this file fails.
    SetOwnerWritable(readOnly, false);
    const QString missing = Files.File("typed name.mp3");
    Load(loaded);
    const QByteArray loadedBytes = ReadFileBytes(loaded);
    const QByteArray readOnlyBytes = ReadFileBytes(readOnly);
    Edit("ID3title")->setText(QStringLiteral("Changed"));

    for (const QString& target : {readOnly, missing}) {
        Prompts.Clear();
        SaveAs(target);
        // Two records per attempt: the file choice and then the error box.
        ASSERT_EQ(Prompts.Records().size(), 2U) << target.toStdString();
        EXPECT_EQ(Prompts.Records()[0].Filter, QStringLiteral("Index files (*.mp3) (*.mp3)"));
        const TScriptedPrompts::TRecord& box = Prompts.Records()[1];
        EXPECT_EQ(box.Text, QStringLiteral("Could not save Tag!"));
        EXPECT_EQ(box.Icon, TMsgIcon::Information);
        EXPECT_EQ(box.Buttons, TMsgButtons::Ok);
        // A failed Save As keeps the caption on the loaded file, so later saves still go there.
        EXPECT_EQ(Form->windowTitle(), LoadedCaption(loaded));
    }
    EXPECT_EQ(ReadFileBytes(readOnly), readOnlyBytes);
    // A missing target is not created by Save As.
    EXPECT_FALSE(QFile::exists(missing));
    EXPECT_TRUE(PeerListing(readOnly).contains(QStringLiteral("Title  : Untouched")));
    // Save still goes to the loaded file.
    EXPECT_EQ(ReadFileBytes(loaded), loadedBytes);
    Button("bSaveTag")->click();
    EXPECT_TRUE(PeerListing(loaded).contains(QStringLiteral("Title  : Changed")));
}

TEST_F(ID3EditTest, SaveAsCopiesTheTagAndLaterSavesGoToTheNewFile) {
    const QString source = PeerTagged("source.mp3", {"-t", "Source", "-a", "Band", "-T", "3"});
    const QString target = Mp3("target.mp3");
    // Save As works from a fresh dialog too, and enables Save and Remove.
    Edit("ID3title")->setText(QStringLiteral("Typed"));
    // Nothing was loaded yet. Save As still writes the typed tag and makes the target the current
    // file.
    SaveAs(target);
    EXPECT_EQ(Form->windowTitle(), LoadedCaption(target));
    ExpectSaveAndRemoveEnabled(true);
    EXPECT_TRUE(PeerListing(target).contains(QStringLiteral("Title  : Typed")));

    Load(source);
    SaveAs(target);
    EXPECT_TRUE(Prompts.Messages().isEmpty());
    EXPECT_EQ(ReadFileBytes(target).size(), LameMp3().size() + 128);
    // After Load, Save As writes the loaded fields, so the target's tag bytes equal the source's.
    EXPECT_EQ(ReadFileBytes(target).right(128), ReadFileBytes(source).right(128));
    EXPECT_EQ(Form->windowTitle(), LoadedCaption(target));
    // The file dialog opens in the folder of the current file.
    EXPECT_EQ(Prompts.Records().back().Folder, Files.Path());

    Edit("ID3title")->setText(QStringLiteral("Only the copy"));
    Button("bSaveTag")->click();
    EXPECT_TRUE(PeerListing(target).contains(QStringLiteral("Title  : Only the copy")));
    // Later saves go to the copy and leave the source as it was.
    EXPECT_TRUE(PeerListing(source).contains(QStringLiteral("Title  : Source")));
}

TEST_F(ID3EditTest, RemoveAsksWithNoAsDefaultAndCutsTheTagOnYes) {
    const QString file = PeerTagged("remove.mp3", {"-t", "Going", "-a", "Soon", "-T", "4"});
    Load(file);
    const QByteArray tagged = ReadFileBytes(file);
    const TControls loaded = Controls();

    Prompts.AnswerMessage(TMsgResult::No);
    Button("bRemoveTag")->click();
    // Record 0 is the file choice and record 1 is the question.
    ASSERT_EQ(Prompts.Records().size(), 2U);
    const TScriptedPrompts::TRecord& question = Prompts.Records()[1];
    EXPECT_EQ(question.Text, QStringLiteral("Do you want to remove these tags?"));
    EXPECT_EQ(question.Buttons, TMsgButtons::YesNoDefaultNo);
    EXPECT_EQ(question.Icon, TMsgIcon::Information);
    EXPECT_EQ(ReadFileBytes(file), tagged);
    // Answering No leaves both the file and the controls unchanged.
    ExpectControls(loaded);

    Prompts.AnswerMessage(TMsgResult::Yes);
    Button("bRemoveTag")->click();
    EXPECT_EQ(Prompts.Messages().size(), 2);
    // The file is back to the exact untagged bytes, so only the tag was cut.
    EXPECT_EQ(ReadFileBytes(file), LameMp3());
    EXPECT_TRUE(PeerListing(file).contains(QStringLiteral("No ID3 tag")));
    ExpectControls({"", "", "", "", "", -1, "0"});
    EXPECT_EQ(Form->windowTitle(), LoadedCaption(file));
    ExpectSaveAndRemoveEnabled(true);

    // Removing again finds nothing to cut and says nothing.
    Prompts.AnswerMessage(TMsgResult::Yes);
    Button("bRemoveTag")->click();
    // The only new message is the question itself, with no error.
    EXPECT_EQ(Prompts.Messages().size(), 3);
    EXPECT_EQ(ReadFileBytes(file), LameMp3());
}

TEST_F(ID3EditTest, RemoveOnAReadOnlyFileReportsAndKeepsTheFileAndTheControls) {
    const QString file = PeerTagged("locked.mp3", {"-t", "Stays", "-y", "2002", "-g", "17"});
    Load(file);
    SetOwnerWritable(file, false);
    const QByteArray tagged = ReadFileBytes(file);
    const TControls loaded = Controls();

    Prompts.AnswerMessage(TMsgResult::Yes);
    Button("bRemoveTag")->click();
    // Three records: the file choice, the question and the error box.
    ASSERT_EQ(Prompts.Records().size(), 3U);
    const TScriptedPrompts::TRecord& box = Prompts.Records()[2];
    EXPECT_EQ(box.Text, QStringLiteral("Could not remove Tag!"));
    EXPECT_EQ(box.Icon, TMsgIcon::Information);
    EXPECT_EQ(box.Buttons, TMsgButtons::Ok);
    // The failed removal leaves the file and the controls as they were.
    EXPECT_EQ(ReadFileBytes(file), tagged);
    EXPECT_TRUE(PeerListing(file).contains(QStringLiteral("Title  : Stays")));
    ExpectControls(loaded);

    // A file that has gone away is reported the same way.
    SetOwnerWritable(file, true);
    // The write bit is restored first, so the file can be deleted.
    ASSERT_TRUE(QFile::remove(file));
    Prompts.AnswerMessage(TMsgResult::Yes);
    Button("bRemoveTag")->click();
    EXPECT_EQ(Prompts.Messages().back(), QStringLiteral("Could not remove Tag!"));
    ExpectControls(loaded);
}

// A Load that cannot open its file still names it in the caption; Save then fails on that
// file instead of writing into the one loaded before.
TEST_F(ID3EditTest, SaveAfterALoadThatFailedDoesNotWriteTheFileLoadedBefore) {
    const QString first = PeerTagged("first.mp3", {"-t", "First"});
    Load(first);
    const QByteArray firstBytes = ReadFileBytes(first);
    const QString gone = Files.File("gone.mp3");
    Load(gone);
    EXPECT_EQ(Form->windowTitle(), LoadedCaption(gone));
    // The failed load still clears the controls as for an untagged file, and it shows no message.
    ExpectControls({"", "", "", "", "", -1, "0"});
    ExpectSaveAndRemoveEnabled(true);
    EXPECT_TRUE(Prompts.Messages().isEmpty());

    Edit("ID3title")->setText(QStringLiteral("Nowhere"));
    Button("bSaveTag")->click();
    EXPECT_EQ(Prompts.Messages(), QStringList{QStringLiteral("Could not save Tag!")});
    // Only the failed save's message appears, and the previously loaded file keeps its bytes.
    EXPECT_EQ(ReadFileBytes(first), firstBytes);
    EXPECT_FALSE(QFile::exists(gone));
}

TEST_F(ID3EditTest, CloseEndsTheDialogWithTheCancelResult) {
    Button("bClose")->click();
    EXPECT_FALSE(Form->isVisible());
    // Closing hides the dialog with the Rejected result.
    EXPECT_EQ(Form->result(), QDialog::Rejected);
}

// Every text of the dialog stands in the English file as shown; in German each is translated
// when the dialog is shown, and the caption comes from the message texts.
TEST(ID3EditLanguage, ShowsItsTextsInTheCurrentLanguage) {
    TScopedProgramFolder program;
    TTempDir files;
    TScriptedPrompts prompts;
    const TIniFile english(SourceDir() + QStringLiteral("/lang/CLan_English.ini"));
    const TIniFile german(SourceDir() + QStringLiteral("/lang/CLan_German.ini"));
    const QString section = QStringLiteral("frmID3Edit");
    LoadOptions();

    QStringList names;
    {
        // The dialog in this block is destroyed before the language changes, so the German dialog
        // below is built fresh.
        TfrmID3Edit form;
        for (QLabel* label : form.findChildren<QLabel*>()) {
            names << label->objectName();
            EXPECT_EQ(english.ReadString(section, label->objectName(), {}), label->text());
        }
        for (QAbstractButton* button : form.findChildren<QAbstractButton*>()) {
            names << button->objectName();
            EXPECT_EQ(english.ReadString(section, button->objectName(), {}), button->text());
        }
        auto* group = form.findChild<QGroupBox*>(QStringLiteral("GroupBox1"));
        EXPECT_EQ(english.ReadString(section, group->objectName(), {}), group->title());
    }
    // Every label and button name is collected so the German pass can check the same set.
    EXPECT_EQ(names.size(), 7 + 5);
    EXPECT_EQ(english.ReadString("ResourceString", "RES_RemoveTag_Error", {}),
              QStringLiteral("Could not remove Tag!"));
    EXPECT_EQ(german.ReadString("ResourceString", "RES_RemoveTag_Error", {}),
              QString::fromUtf8("Das Tag konnte nicht entfernt werden!"));

    CopyLanguageFile(QStringLiteral("German"), program.Path());
    AppOptions.Options.Lan = QStringLiteral("German");
    TfrmID3Edit form;
    // The texts are compared after show, when they are translated.
    form.show();
    for (const QString& name : names) {
        auto* widget = form.findChild<QWidget*>(name);
        const QString text = qobject_cast<QLabel*>(widget)
                                 ? qobject_cast<QLabel*>(widget)->text()
                                 : qobject_cast<QAbstractButton*>(widget)->text();
        EXPECT_EQ(text, german.ReadString(section, name, {})) << name.toStdString();
    }
    EXPECT_EQ(form.findChild<QPushButton*>(QStringLiteral("bRemoveTag"))->text(),
              QStringLiteral("Tag &entfernen"));
    EXPECT_EQ(form.findChild<QGroupBox*>(QStringLiteral("GroupBox1"))->title(),
              QStringLiteral("ID3-Tag"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("ID3-Tag bearbeiten"));
    EXPECT_FALSE(form.findChild<QPushButton*>(QStringLiteral("bSaveTag"))->isEnabled());

    // The caption keeps its state in German, and the new message is German too.
    const QString file = files.File("de.mp3");
    WriteFileBytes(file, LameMp3());
    prompts.AnswerFiles({file});
    form.findChild<QPushButton*>(QStringLiteral("bLoadTag"))->click();
    EXPECT_EQ(form.windowTitle(), file + QString::fromUtf8(": ID3-Tag bearbeiten"));
    EXPECT_TRUE(form.findChild<QPushButton*>(QStringLiteral("bSaveTag"))->isEnabled());
    // Taking away write access makes Save fail, so the German error text appears.
    SetOwnerWritable(file, false);
    form.findChild<QPushButton*>(QStringLiteral("bSaveTag"))->click();
    EXPECT_EQ(prompts.Messages().back(),
              QString::fromUtf8("Das Tag konnte nicht gespeichert werden!"));
}

// The main window's "ID3 Tag Edit" command opens the editor modally over itself.
TEST(ID3EditCommand, TheMainWindowCommandOpensTheEditorModally) {
    TScopedProgramFolder program;
    TScriptedPrompts prompts;
    TMainForm main;
    QString caption;
    QWidget* owner = nullptr;
    QTimer closer;
    // Triggering the action blocks while the dialog runs modally, so a timer polls every 10 ms for
    // it.
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // Other modal widgets, or no modal widget at all, are left alone until the dialog appears.
        if (!modal || modal->objectName() != QStringLiteral("frmID3Edit"))
            return;
        caption = modal->windowTitle();
        owner = modal->parentWidget();
        // Clicking Close ends the modal run and lets trigger() return.
        modal->findChild<QPushButton*>(QStringLiteral("bClose"))->click();
    });
    closer.start();
    main.findChild<QAction*>(QStringLiteral("aID3Edit"))->trigger();
    EXPECT_EQ(caption, QStringLiteral("ID3 Tag Edit"));
    EXPECT_EQ(owner, &main);
    // No editor is left as a child of the main window after it closes.
    EXPECT_EQ(main.findChild<TfrmID3Edit*>(), nullptr);
}

} // namespace
