/*
 * Tests Tid3tag against files built byte by byte. Audio makes tag-free content and TagBytes makes
 * a 128-byte tag placed at the end. Covered are reading and writing tags in the version 1 and 1.1
 * layouts, trimming, Windows-1252 encoding and byte limits, and how open, read-only, lock and
 * size-limit failures leave the file. Also tested are the genre list mappings, and agreement with
 * a peer tag tool found on the PATH, whose output is parsed as text.
 */
#include "tags/id3.h"

#include "core/Helpers.h"
#include "core/TextCodec.h"
#include "core/UniqueFd.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// 128 bytes: "TAG" and the given fields, zero-padded.
QByteArray TagBytes(const QByteArray& title, const QByteArray& comment30, uint8_t genre) {
    // Layout: "TAG" at 0, title at 3, comment at 97, genre byte at 127; artist, album and year
    // stay zero. A field longer than its slot would run into the next one.
    QByteArray tag(128, '\0');
    tag.replace(0, 3, "TAG");
    tag.replace(3, title.size(), title);
    tag.replace(97, comment30.size(), comment30);
    tag[127] = char(genre);
    return tag;
}

QByteArray Audio(int size) {
    QByteArray bytes(size, '\0');
    // Byte values cycle through 0xF0 to 0xF6, none of which is 'T', 'A' or 'G', so no tag can be
    // detected by accident.
    for (int i = 0; i < size; ++i)
        bytes[i] = char(0xF0 + i % 7); // no "TAG" anywhere
    return bytes;
}

QByteArray LastTag(const QString& path) {
    // When a tag is present, it is the last 128 bytes.
    return ReadFileBytes(path).right(128);
}

void SetOwnerWritable(const QString& path, bool writable) {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Only the owner write bit changes; all other mode bits are kept.
    const mode_t mode = writable ? (st.st_mode | S_IWUSR) : (st.st_mode & ~mode_t(S_IWUSR));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

struct TFields {
    QString Title, Artist, Album, Year, Comment;
    bool HasTrack;
    int Track;
    int Genre;
};

void ExpectFields(const Tid3tag& tag, const TFields& f) {
    EXPECT_EQ(tag.Title, f.Title);
    EXPECT_EQ(tag.Artist, f.Artist);
    EXPECT_EQ(tag.Album, f.Album);
    EXPECT_EQ(tag.Year, f.Year);
    EXPECT_EQ(tag.Comment, f.Comment);
    EXPECT_EQ(tag.HasTrack, f.HasTrack);
    EXPECT_EQ(tag.Track, f.Track);
    EXPECT_EQ(tag.Genre, f.Genre);
}

TEST(Id3Tag, ANewTagIsEmpty) {
    const Tid3tag tag;
    // A new tag has no track and genre 255, the number that list position 0 stands for.
    ExpectFields(tag, {"", "", "", "", "", false, 0, 255});
    EXPECT_TRUE(tag.FileName.isEmpty());
}

TEST(Id3Tag, ShortFileHasNoTagAndGetsOneAppended) {
    TTempDir dir;
    const QString file = dir.File("short.mp3");
    WriteFileBytes(file, Audio(100));
    Tid3tag tag;
    // 100 bytes is less than a tag's 128, so there is no tag; the file name is still recorded.
    EXPECT_EQ(tag.ReadTag(file), ID3_NoTag);
    EXPECT_EQ(tag.FileName, file);
    tag.SetTitle("Abc");
    EXPECT_EQ(tag.WriteTag(file), ID3_Done);
    const QByteArray bytes = ReadFileBytes(file);
    // The tag is appended: 100 + 128 = 228 bytes.
    ASSERT_EQ(bytes.size(), 228);
    EXPECT_EQ(bytes.left(100), Audio(100));
    EXPECT_TRUE(bytes.mid(100).startsWith("TAGAbc"));
}

TEST(Id3Tag, AnExistingTagIsReplacedInPlace) {
    TTempDir dir;
    const QString file = dir.File("tagged.mp3");
    WriteFileBytes(file, Audio(500) + TagBytes("Old", "x", 17));
    Tid3tag tag;
    tag.SetTitle("New");
    EXPECT_EQ(tag.WriteTag(file), ID3_Done);
    const QByteArray bytes = ReadFileBytes(file);
    // The old tag is overwritten in place, so the size stays 500 + 128 = 628 rather than growing.
    ASSERT_EQ(bytes.size(), 628);
    EXPECT_EQ(bytes.left(500), Audio(500));
    EXPECT_EQ(bytes.mid(500, 6), "TAGNew");
}

TEST(Id3Tag, TrackNumberLayoutIsByteExact) {
    TTempDir dir;
    const QString file = dir.File("t.mp3");
    WriteFileBytes(file, Audio(300));
    Tid3tag tag;
    tag.SetTitle("Abc");
    tag.SetArtist("Art");
    tag.SetAlbum("Alb");
    tag.SetYear("1999");
    tag.SetComment("Hi");
    tag.SetTrack(7);
    tag.Genre = 17;
    ASSERT_EQ(tag.WriteTag(file), ID3_Done);

    // Expected bytes in the 1.1 layout: three 30-byte texts, a 4-byte year, then a 28-byte
    // comment. After the comment come a zero byte, the track byte and the genre byte, 128 in all.
    QByteArray expected;
    expected += "TAG";
    expected += "Abc" + QByteArray(27, '\0');
    expected += "Art" + QByteArray(27, '\0');
    expected += "Alb" + QByteArray(27, '\0');
    expected += "1999";
    expected += "Hi" + QByteArray(26, '\0');
    expected += '\0';
    expected += char(7);
    expected += char(17);
    EXPECT_EQ(LastTag(file), expected);

    Tid3tag back;
    EXPECT_EQ(back.ReadTag(file), ID3_Done);
    ExpectFields(back, {"Abc", "Art", "Alb", "1999", "Hi", true, 7, 17});
}

TEST(Id3Tag, TrackNumberTakesTheLastTwoCommentBytes) {
    TTempDir dir;
    const QString file = dir.File("t.mp3");
    WriteFileBytes(file, Audio(10));
    Tid3tag tag;
    tag.SetComment("123456789012345678901234567890");
    EXPECT_EQ(tag.Comment.size(), 30);
    tag.SetTrack(9);
    ASSERT_EQ(tag.WriteTag(file), ID3_Done);
    // With a track, only 28 comment bytes fit, and the object keeps the cut comment it wrote.
    EXPECT_EQ(tag.Comment, "1234567890123456789012345678"); // what was written stays
    EXPECT_EQ(LastTag(file).mid(97, 30),
              QByteArray("1234567890123456789012345678") + '\0' + '\x09');
}

TEST(Id3Tag, TrackZeroWritesAThirtyByteComment) {
    TTempDir dir;
    const QString file = dir.File("t.mp3");
    WriteFileBytes(file, Audio(10));
    Tid3tag tag;
    tag.SetComment("123456789012345678901234567890");
    // Track 0 writes no track byte, so all 30 comment bytes are used and read back with HasTrack
    // false.
    tag.SetTrack(0);
    ASSERT_EQ(tag.WriteTag(file), ID3_Done);
    Tid3tag back;
    ASSERT_EQ(back.ReadTag(file), ID3_Done);
    EXPECT_FALSE(back.HasTrack);
    EXPECT_EQ(back.Track, 0);
    EXPECT_EQ(back.Comment, "123456789012345678901234567890");
}

TEST(Id3Tag, OneObjectReadsAVersionOneOneTagThenAPlainOne) {
    TTempDir dir;
    const QString v11 = dir.File("v11.mp3");
    const QString v10 = dir.File("v10.mp3");
    // The first file's comment is 13 text bytes plus 15 zeros, which is 28 bytes. Then a zero and
    // track 12 follow.
    WriteFileBytes(
        v11,
        Audio(10) +
            TagBytes("A", QByteArray("short comment") + QByteArray(15, '\0') + '\0' + char(12), 0));
    WriteFileBytes(v10, Audio(10) + TagBytes("B", "abcdefghijklmnopqrstuvwxyz1234", 0));
    Tid3tag tag;
    ASSERT_EQ(tag.ReadTag(v11), ID3_Done);
    EXPECT_TRUE(tag.HasTrack);
    EXPECT_EQ(tag.Track, 12);
    EXPECT_EQ(tag.Comment, "short comment");
    // Reading the plain tag clears HasTrack and Track, so values from the earlier 1.1 tag do not
    // linger.
    ASSERT_EQ(tag.ReadTag(v10), ID3_Done);
    EXPECT_FALSE(tag.HasTrack);
    EXPECT_EQ(tag.Track, 0);
    EXPECT_EQ(tag.Comment, "abcdefghijklmnopqrstuvwxyz1234");
}

TEST(Id3Tag, OnlyTheTailOfAFieldIsTrimmed) {
    struct TCase {
        QByteArray Field;
        QString Expected;
    };
    // Trailing spaces, zeros and 0xFF bytes are trimmed in any mix. An inner zero and leading
    // spaces are kept, and an all-space field reads as empty.
    const TCase cases[] = {
        {"Song" + QByteArray(26, ' '), "Song"},
        {"Song" + QByteArray(26, '\0'), "Song"},
        {"Song" + QByteArray(26, '\xFF'), "Song"},
        {QByteArray("Song \0\xFF \0", 9) + QByteArray(21, ' '), "Song"},
        {QByteArray("So\0ng", 5) + QByteArray(25, '\0'), QString::fromUtf8("So\0ng", 5)},
        {QByteArray("  lead"), "  lead"},
        {QByteArray(30, ' '), ""},
    };
    TTempDir dir;
    const QString file = dir.File("t.mp3");
    for (const TCase& c : cases) {
        WriteFileBytes(file, Audio(10) + TagBytes(c.Field, "", 255));
        Tid3tag tag;
        ASSERT_EQ(tag.ReadTag(file), ID3_Done);
        EXPECT_EQ(tag.Title, c.Expected) << c.Field.toHex().constData();
    }
}

TEST(Id3Tag, GenreByteOutsideTheListIsFlagged) {
    struct TCase {
        uint8_t Genre;
        TId3Result Result;
        int ListIndex;
    };
    // Numbers 0 to 147 are listed; 148 to 254 read with ID3_GenreNotListed and map to position 0;
    // 255 means no genre and reads as done.
    const TCase cases[] = {
        {0, ID3_Done, 18},
        {147, ID3_Done, 137},
        {148, ID3_GenreNotListed, 0},
        {200, ID3_GenreNotListed, 0},
        {254, ID3_GenreNotListed, 0},
        {255, ID3_Done, 0},
    };
    TTempDir dir;
    const QString file = dir.File("g.mp3");
    for (const TCase& c : cases) {
        WriteFileBytes(file, Audio(10) + TagBytes("x", "", c.Genre));
        Tid3tag tag;
        EXPECT_EQ(tag.ReadTag(file), c.Result) << int(c.Genre);
        // The genre byte is kept as read even when it is not listed.
        EXPECT_EQ(tag.Genre, c.Genre);
        EXPECT_EQ(GenreToListIndex(tag.Genre), c.ListIndex) << int(c.Genre);
    }
}

TEST(Id3Tag, FileWithoutTagKeepsTheFieldsOfTheLastRead) {
    TTempDir dir;
    WriteFileBytes(dir.File("a.mp3"), Audio(10) + TagBytes("Kept", "", 3));
    WriteFileBytes(dir.File("b.mp3"), Audio(400));
    Tid3tag tag;
    ASSERT_EQ(tag.ReadTag(dir.File("a.mp3")), ID3_Done);
    // A tagless file updates FileName but leaves the fields from the earlier read.
    EXPECT_EQ(tag.ReadTag(dir.File("b.mp3")), ID3_NoTag);
    EXPECT_EQ(tag.Title, "Kept");
    EXPECT_EQ(tag.FileName, dir.File("b.mp3"));
}

TEST(Id3Tag, MissingAndUnsuitableFilesFailToOpen) {
    TTempDir dir;
    const QString fifo = dir.File("pipe.mp3");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    // A missing file, a folder, a FIFO and an empty path are all refused by both ReadTag and
    // WriteTag.
    for (const QString& path : {dir.File("missing.mp3"), dir.Path(), fifo, QString()}) {
        Tid3tag tag;
        EXPECT_EQ(tag.ReadTag(path), ID3_OpenError) << path.toStdString();
        EXPECT_EQ(tag.WriteTag(path), ID3_OpenError) << path.toStdString();
    }
    Tid3tag tag;
    EXPECT_EQ(tag.ReadTag(dir.File("missing.mp3")), ID3_OpenError);
    // A failed open does not record the file name.
    EXPECT_TRUE(tag.FileName.isEmpty());
}

TEST(Id3Tag, ReadOnlyFileIsLeftUntouched) {
    TTempDir dir;
    const QString file = dir.File("ro.mp3");
    const QByteArray before = Audio(200) + TagBytes("Old", "", 1);
    WriteFileBytes(file, before);
    SetOwnerWritable(file, false);
    Tid3tag tag;
    tag.SetTitle("New");
    // Writing reports ID3_ReadOnly; removing the tag fails silently, and the file keeps every
    // byte.
    EXPECT_EQ(tag.WriteTag(file), ID3_ReadOnly);
    ASSERT_EQ(tag.ReadTag(file), ID3_Done);
    tag.RemoveTag();
    EXPECT_EQ(ReadFileBytes(file), before);
    SetOwnerWritable(file, true);
}

TEST(Id3Tag, FileLockedByAnotherWriterCannotBeOpened) {
    TTempDir dir;
    const QString file = dir.File("locked.mp3");
    const QByteArray before = Audio(200);
    WriteFileBytes(file, before);
    const TUniqueFd other(::open(QFile::encodeName(file).constData(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(other);
    // Another descriptor holds an exclusive flock, and WriteTag reports the conflict as an open
    // error without touching the file.
    ASSERT_EQ(::flock(other.Get(), LOCK_EX), 0);
    Tid3tag tag;
    tag.SetTitle("x");
    EXPECT_EQ(tag.WriteTag(file), ID3_OpenError);
    EXPECT_EQ(ReadFileBytes(file), before);
}

// The file size limit lets only half of an appended tag through: the file is left as it was.
TEST(Id3Tag, TagThatCannotBeAppendedWholeLeavesTheFileAsItWas) {
    TTempDir dir;
    const QString file = dir.File("limit.mp3");
    const QByteArray before = Audio(1000);
    WriteFileBytes(file, before);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // The hard limit must allow raising the soft limit to 1064 bytes, which is 1000 audio bytes
    // plus half of the 128-byte tag.
    ASSERT_TRUE(old.rlim_max == RLIM_INFINITY || old.rlim_max > 1064);
    // With SIGXFSZ ignored, writing past the limit fails with an error instead of killing the
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old;
    limit.rlim_cur = 1064;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    Tid3tag tag;
    tag.SetTitle("Half");
    const TId3Result result = tag.WriteTag(file);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(result, ID3_WriteError);
    EXPECT_EQ(ReadFileBytes(file), before);
}

TEST(Id3Tag, EqualsSignWritesToTheFileLastRead) {
    TTempDir dir;
    const QString file = dir.File("plain.mp3");
    WriteFileBytes(file, Audio(1000));
    Tid3tag tag;
    ASSERT_EQ(tag.ReadTag(file), ID3_NoTag);
    tag.SetArtist("Someone");
    // "=" names the file of the last read; appending the tag gives 1000 + 128 = 1128 bytes.
    EXPECT_EQ(tag.WriteTag("="), ID3_Done);
    EXPECT_EQ(GetFileSizeOf(file), 1128);
    Tid3tag back;
    ASSERT_EQ(back.ReadTag(file), ID3_Done);
    EXPECT_EQ(back.Artist, "Someone");

    Tid3tag fresh; // no file read yet: "=" names nothing
    // With no file read, "=" names nothing and opening fails.
    EXPECT_EQ(fresh.WriteTag("="), ID3_OpenError);
}

TEST(Id3Tag, RemoveTagCutsExactlyTheTag) {
    TTempDir dir;
    const QString tagged = dir.File("tagged.mp3");
    const QString plain = dir.File("plain.mp3");
    WriteFileBytes(tagged, Audio(300) + TagBytes("T", "", 1));
    WriteFileBytes(plain, Audio(300));
    Tid3tag tag;
    ASSERT_EQ(tag.ReadTag(tagged), ID3_Done);
    tag.RemoveTag();
    // Exactly the last 128 bytes are cut; the fields in memory stay.
    EXPECT_EQ(ReadFileBytes(tagged), Audio(300));
    EXPECT_EQ(tag.Title, "T"); // the fields stay

    ASSERT_EQ(tag.ReadTag(plain), ID3_NoTag);
    tag.RemoveTag();
    // A file without a tag is left as it is.
    EXPECT_EQ(ReadFileBytes(plain), Audio(300));

    tag.FileName = dir.File("gone.mp3");
    // A missing file is ignored without an error.
    tag.RemoveTag(); // nothing to do, nothing raised
}

TEST(Id3Tag, TextsAreWindows1252OnDiskAndLimitsCountThoseBytes) {
    TTempDir dir;
    const QString file = dir.File("cp.mp3");
    WriteFileBytes(file, Audio(10));
    Tid3tag tag;
    // Text is stored in Windows-1252. Characters it cannot hold are written as '?', as the artist
    // shows. Length limits count the encoded bytes.
    tag.SetTitle(QString::fromUtf8("Café € Ünïcödé"));
    tag.SetArtist(QString::fromUtf8("日本の歌")); // not in Windows-1252
    // 31 characters, one outside the BMP: cut to 30 characters, i.e. 30 bytes on disk.
    tag.SetAlbum(QString::fromUtf8("🎵") + QString(30, u'é'));
    // The character outside the BMP takes two UTF-16 units but counts as one character. Cutting 31
    // characters to 30 keeps it plus 29 of the rest.
    EXPECT_EQ(tag.Album, QString::fromUtf8("🎵") + QString(29, u'é'));
    tag.SetYear(QString::fromUtf8("’99x"));
    EXPECT_EQ(tag.Year, QString::fromUtf8("’99x"));
    ASSERT_EQ(tag.WriteTag(file), ID3_Done);

    const QByteArray onDisk = LastTag(file);
    EXPECT_EQ(onDisk.mid(3, 14), QByteArray("Caf\xE9 \x80 \xDCn\xEF"
                                            "c\xF6"
                                            "d\xE9"));
    EXPECT_EQ(onDisk.mid(33, 5), QByteArray("????\0", 5));
    EXPECT_EQ(onDisk.mid(63, 30), "?" + QByteArray(29, '\xE9'));
    EXPECT_EQ(onDisk.mid(93, 4), "\x92"
                                 "99x");
    // After writing, the object holds the text as encoded, with '?' in place of the lost
    // characters.
    EXPECT_EQ(tag.Artist, "????"); // the object holds what the file holds

    Tid3tag back;
    ASSERT_EQ(back.ReadTag(file), ID3_Done);
    EXPECT_EQ(back.Title, QString::fromUtf8("Café € Ünïcödé"));
    EXPECT_EQ(back.Album, "?" + QString(29, u'é'));
    EXPECT_EQ(back.Year, QString::fromUtf8("’99x"));
}

TEST(Id3Tag, EveryByteSurvivesReadingAndWritingBack) {
    // The five bytes Windows-1252 leaves unassigned included: loading and saving a tag
    // changes nothing.
    TTempDir dir;
    const QString file = dir.File("all.mp3");
    const QByteArray unassigned("\x81\x8D\x8F\x90\x9D");
    QByteArray high;
    // All 32 bytes from 0x80 to 0x9F; the comment takes the first 30.
    for (int b = 0x80; b < 0xA0; ++b)
        high.append(char(b));
    WriteFileBytes(file, Audio(10) + TagBytes(unassigned + "x", high.left(30), 3));
    Tid3tag tag;
    ASSERT_EQ(tag.ReadTag(file), ID3_Done);
    // Unassigned bytes read as the code points with the same numbers, which is what lets them be
    // written back unchanged.
    EXPECT_EQ(tag.Title, QString::fromUtf16(u"\u0081\u008D\u008F\u0090\u009Dx"));
    const QByteArray before = ReadFileBytes(file);
    ASSERT_EQ(tag.WriteTag(file), ID3_Done);
    EXPECT_EQ(ReadFileBytes(file), before);
    EXPECT_EQ(EncodeWindows1252(DecodeWindows1252(high)), high);
}

TEST(Id3Tag, DecomposedAccentsAreWrittenComposed) {
    TTempDir dir;
    const QString file = dir.File("nfc.mp3");
    WriteFileBytes(file, Audio(10));
    Tid3tag tag;
    const QString decomposed = QString::fromUtf16(u"Cafe\u0301");
    // Thirty decomposed letters are sixty characters but thirty bytes: none is cut off.
    QString many;
    // Each letter is a base letter and a combining accent. They are composed before encoding, so
    // 60 UTF-16 units become 30 bytes and nothing is cut.
    for (int i = 0; i < 30; ++i)
        many += QString::fromUtf16(u"e\u0301");
    tag.SetTitle(decomposed);
    tag.SetAlbum(many);
    ASSERT_EQ(tag.WriteTag(file), ID3_Done);
    const QByteArray onDisk = LastTag(file);
    EXPECT_EQ(onDisk.mid(3, 5), QByteArray("Caf\xE9\0", 5));
    EXPECT_EQ(onDisk.mid(63, 30), QByteArray(30, '\xE9'));
    EXPECT_EQ(EncodeWindows1252(decomposed), QByteArray("Caf\xE9"));
    Tid3tag back;
    ASSERT_EQ(back.ReadTag(file), ID3_Done);
    EXPECT_EQ(back.Title, QString::fromUtf8("Café"));
}

TEST(Id3Tag, FieldsLongerThanTheirPlaceAreCutOnWrite) {
    TTempDir dir;
    const QString file = dir.File("long.mp3");
    WriteFileBytes(file, Audio(10));
    Tid3tag tag;
    // Direct assignment skips the setter's limit, so WriteTag cuts the title to 30 characters and
    // the year to 4, updates the object and appends 10 + 128 = 138 bytes.
    tag.Title = QString(40, u'x'); // assigned directly, past the setter
    tag.Year = "20245";
    ASSERT_EQ(tag.WriteTag(file), ID3_Done);
    EXPECT_EQ(GetFileSizeOf(file), 138);
    EXPECT_EQ(tag.Title, QString(30, u'x'));
    EXPECT_EQ(tag.Year, "2024");
}

TEST(GenreList, PositionsNumbersAndNames) {
    const QStringList& list = GenreList();
    // 149 positions: 0 is the empty entry for "no genre" (number 255), and 1 to 148 hold one name
    // for each of the numbers 0 to 147.
    ASSERT_EQ(list.size(), 149);
    EXPECT_EQ(list[0], "");
    EXPECT_EQ(list[1], "A Cappella");
    EXPECT_EQ(list[148], "Vocal");

    struct TRow {
        int Position;
        int Genre;
        const char* Name;
    };
    const TRow rows[] = {
        {0, 255, ""},
        {1, 123, "A Cappella"},
        {6, 40, "Alt. Rock"},
        {17, 89, "Bluegrass"},
        {18, 0, "Blues"},
        {26, 136, "Christian Gangsta"},
        {44, 127, "Drum & Base"},
        {53, 84, "Fast-Fusion"},
        {55, 81, "Folk/Rock"},
        {61, 59, "Gangsta Rap"},
        {96, 12, "Other"},
        {107, 67, "Psychedelic"},
        {108, 93, "Psychedelic Rock"},
        {118, 17, "Rock"},
        {148, 28, "Vocal"},
    };
    for (const TRow& r : rows) {
        EXPECT_EQ(list[r.Position], r.Name);
        EXPECT_EQ(ListIndexToGenre(r.Position), r.Genre) << r.Position;
        if (r.Position > 0) {
            EXPECT_EQ(GenreToListIndex(r.Genre), r.Position) << r.Genre;
            // FindGenreName matches the exact, case-sensitive name and returns position - 1, or -1
            // for no match.
            EXPECT_EQ(FindGenreName(r.Name), r.Position - 1) << r.Name;
        }
    }
    // Every genre number 0-147 has exactly one position, and the two mappings agree.
    for (int genre = 0; genre < 148; ++genre)
        EXPECT_EQ(ListIndexToGenre(GenreToListIndex(genre)), genre);
    // Numbers with no position map to position 0.
    for (int outside : {-1, 148, 149, 200, 255, 256})
        EXPECT_EQ(GenreToListIndex(outside), 0) << outside;
    // Positions outside the list map to 255, the "no genre" number.
    for (int outside : {-1, 149, 1000})
        EXPECT_EQ(ListIndexToGenre(outside), 255) << outside;
    EXPECT_EQ(FindGenreName("rock"), -1);
    EXPECT_EQ(FindGenreName(""), -1);
    EXPECT_EQ(FindGenreName("Rock "), -1);
}

// Runs a program and returns its standard output as raw bytes; fails the test on error.
QByteArray RunTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    // Waits up to 30 seconds; on a nonzero exit code, the tool's standard error is shown in the
    // failure.
    EXPECT_TRUE(p.waitForFinished(30000)) << program.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    return p.readAllStandardOutput();
}

// The genre names of a peer tool agree with ours on every number, apart from the eight that
// this program spells its own way.
TEST(GenreList, NumbersAgreeWithThePeerTagTool) {
    const QString id3v2 = QStandardPaths::findExecutable("id3v2");
    ASSERT_FALSE(id3v2.isEmpty()) << "id3v2 is installed by scripts/setup-deps";
    // "Psychedelic" (67) is one of them, but the peer spells it alike.
    const QStringList ownSpelling = {"A Cappella",  "Alt. Rock", "Christian Gangsta", "Drum & Base",
                                     "Fast-Fusion", "Folk/Rock", "Gangsta Rap"};
    int compared = 0;
    // Each genre line is read as a number, a colon and a name; lines without a colon are skipped.
    for (const QByteArray& line : RunTool(id3v2, {"-L"}).split('\n')) {
        const int colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const int genre = line.left(colon).trimmed().toInt();
        const QString peerName = QString::fromLatin1(line.mid(colon + 1)).trimmed();
        const QString ours = GenreList()[GenreToListIndex(genre)];
        if (ownSpelling.contains(ours))
            continue;
        EXPECT_EQ(ours.compare(peerName, Qt::CaseInsensitive), 0)
            << genre << " " << ours.toStdString() << " / " << peerName.toStdString();
        ++compared;
    }
    // 148 numbers minus the 7 names spelled differently leaves 141 compared.
    EXPECT_EQ(compared, 148 - 7);
}

TEST(Id3Interop, PeerReadsWhatWeWrite) {
    const QString id3v2 = QStandardPaths::findExecutable("id3v2");
    ASSERT_FALSE(id3v2.isEmpty());
    TTempDir dir;
    const QString file = dir.File("ours.mp3");
    WriteFileBytes(file, Audio(2000));
    Tid3tag tag;
    tag.SetTitle(QString::fromUtf8("Über Straße"));
    tag.SetArtist("The Artist");
    tag.SetAlbum("An Album");
    tag.SetYear("2001");
    tag.SetComment("Nice one");
    tag.SetTrack(5);
    // "Rock" sits at position 118, found as 117 + 1, which maps to number 17, the number the
    // listing must show.
    tag.Genre = uint8_t(ListIndexToGenre(FindGenreName("Rock") + 1));
    ASSERT_EQ(tag.WriteTag(file), ID3_Done);

    // id3v2 prints the tag's bytes as they stand: Windows-1252 here.
    const QString listing = DecodeWindows1252(RunTool(id3v2, {"-l", file}));
    EXPECT_TRUE(listing.contains(QString::fromUtf8("Title  : Über Straße")))
        << listing.toStdString();
    EXPECT_TRUE(listing.contains("Artist: The Artist"));
    EXPECT_TRUE(listing.contains("Album  : An Album"));
    EXPECT_TRUE(listing.contains("Year: 2001"));
    EXPECT_TRUE(listing.contains("Genre: Rock (17)"));
    EXPECT_TRUE(listing.contains("Comment: Nice one"));
    EXPECT_TRUE(listing.contains("Track: 5"));
}

TEST(Id3Interop, WeReadWhatThePeerWrites) {
    const QString id3v2 = QStandardPaths::findExecutable("id3v2");
    ASSERT_FALSE(id3v2.isEmpty());
    TTempDir dir;
    const QString file = dir.File("peer.mp3");
    WriteFileBytes(file, Audio(2000));
    RunTool(id3v2,
            {"-1", "-t", QString::fromUtf8("Crème brûlée"), "-a", "Peer Artist", "-A", "Peer Album",
             "-y", "1987", "-c", "From the peer", "-T", "12", "-g", "89", file});
    Tid3tag tag;
    ASSERT_EQ(tag.ReadTag(file), ID3_Done);
    ExpectFields(tag, {QString::fromUtf8("Crème brûlée"), "Peer Artist", "Peer Album", "1987",
                       "From the peer", true, 12, 89});
    // Genre 89 maps to the list name "Bluegrass".
    EXPECT_EQ(GenreList()[GenreToListIndex(tag.Genre)], "Bluegrass");
    // 2000 + 128 bytes: the peer added only the 128-byte version 1 tag.
    EXPECT_EQ(GetFileSizeOf(file), 2128);
}

} // namespace
