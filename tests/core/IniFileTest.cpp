/*
 * Pins down TIniFile and the Windows-1252 codec by writing raw bytes to a temporary file, loading
 * it, and checking reads, edits and the exact bytes that UpdateFile writes back. Reading follows
 * Windows profile rules: names ignore case, first occurrences win, and values are trimmed and lose
 * one pair of quotes. Writing must touch only the changed lines and keep each line's ending and
 * the file's encoding while the text still fits; it must refuse names that would not read back.
 * WriteString changes only the in-memory text, and nothing reaches disk until UpdateFile, which
 * reports failure and leaves the old file intact.
 */
#include "core/IniFile.h"
#include "core/TextCodec.h"
#include "support/TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// One read case: the raw file bytes, the section and key looked up, and the expected result.
// Expected is "def" whenever the lookup must fall back to the default passed in the loop below.
struct TReadCase {
    const char* Name;
    QByteArray File;
    const char* Section;
    const char* Key;
    QString Expected;
};

TEST(IniFile, ReadsWithWindowsProfileSemantics) {
    // The UTF-16 cases pass an explicit byte count because their text holds NUL bytes, which would
    // end a plain C string early. The LE case, for example, is 2 BOM bytes plus 11 two-byte units,
    // 24 in all. The duplicate-section case looks up j, which appears only in the second [S], and
    // gets the default because only the first section of a name is read. An empty value is found
    // rather than missing, so it gives QString(), not "def".
    const TReadCase cases[] = {
        {"plain", "[S]\nk=v\n", "S", "k", QStringLiteral("v")},
        {"names ignore case", "[Sect]\nKey=v\n", "sECT", "kEY", QStringLiteral("v")},
        {"first duplicate key wins", "[S]\nk=one\nk=two\n", "S", "k", QStringLiteral("one")},
        {"first duplicate section wins", "[S]\nk=one\n[S]\nk=two\nj=x\n", "S", "j",
         QStringLiteral("def")},
        {"value trimmed", "[S]\nk =   spaced value \t\n", "S", "k", QStringLiteral("spaced value")},
        {"one pair of quotes removed", "[S]\nk=\" lead\"\n", "S", "k", QStringLiteral(" lead")},
        {"only one pair", "[S]\nk=\"\"x\"\"\n", "S", "k", QStringLiteral("\"x\"")},
        {"text after first equals", "[S]\nk=a=b\n", "S", "k", QStringLiteral("a=b")},
        {"CRLF line ends", "[S]\r\nk=v\r\n", "S", "k", QStringLiteral("v")},
        {"missing key gives default", "[S]\nk=v\n", "S", "x", QStringLiteral("def")},
        {"missing section gives default", "[S]\nk=v\n", "T", "k", QStringLiteral("def")},
        {"keys before any section are not read", "k=v\n[S]\n", "S", "k", QStringLiteral("def")},
        {"empty value", "[S]\nk=\n", "S", "k", QString()},
        {"utf-8", "[S]\nk=Grüße\n", "S", "k", QStringLiteral("Grüße")},
        {"windows-1252 fallback", "[S]\nk=Gr\xFC\xDF\x65 \x80\n", "S", "k",
         QStringLiteral("Grüße €")},
        {"bom", "\xEF\xBB\xBF[S]\nk=v\n", "S", "k", QStringLiteral("v")},
        {"no final newline", "[S]\nk=v", "S", "k", QStringLiteral("v")},
        {"a byte-order mark inside is a character", "[S]\nj=\xEF\xBB\xBFw\n", "S", "j",
         QStringLiteral("\uFEFFw")},
        {"and so are two", "[S]\nj=\xEF\xBB\xBF\xEF\xBB\xBFw\n", "S", "j",
         QStringLiteral("\uFEFF\uFEFFw")},
        {"CR-only line ends", "[S]\rj=w\rk=v\r", "S", "k", QStringLiteral("v")},
        {"CR-only, last key", "[S]\rk=v\r[T]\rk=t", "T", "k", QStringLiteral("t")},
        {"CR CR LF line ends", "[S]\r\r\nk=v\r\r\nj=w\r\r\n", "S", "k", QStringLiteral("v")},
        {"blank CR-only lines", "[S]\r\r\rk=v\r", "S", "k", QStringLiteral("v")},
        {"UTF-16LE with BOM",
         QByteArray("\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0\xFC\0\xE5\x65\r\0\n\0", 24), "S", "k",
         QStringLiteral("ü日")},
        {"UTF-16BE with BOM", QByteArray("\xFE\xFF\0[\0S\0]\0\n\0k\0=\0v", 16), "S", "k",
         QStringLiteral("v")},
    };
    TTempDir dir;
    for (const TReadCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Every case rewrites the same file and loads a new TIniFile, so no state carries over
        // from one case to the next.
        WriteFileBytes(dir.File("a.ini"), c.File);
        const TIniFile ini(dir.File("a.ini"));
        EXPECT_EQ(ini.ReadString(QString::fromLatin1(c.Section), QString::fromLatin1(c.Key),
                                 QStringLiteral("def")),
                  c.Expected);
    }
}

TEST(IniFile, IntegersAndBooleans) {
    TTempDir dir;
    // The value "h= 5 " reads as 5 because values are trimmed before parsing. "12x", "abc" and the
    // out-of-range 99999999999 all return the default rather than a partial number.
    WriteFileBytes(dir.File("a.ini"),
                   "[S]\na=42\nb=-7\nc=abc\nd=12x\ne=2\nf=yes\ng=99999999999\nh= 5 \n");
    const TIniFile ini(dir.File("a.ini"));
    EXPECT_EQ(ini.ReadInteger("S", "a", 0), 42);
    EXPECT_EQ(ini.ReadInteger("S", "b", 0), -7);
    EXPECT_EQ(ini.ReadInteger("S", "c", 3), 3);
    EXPECT_EQ(ini.ReadInteger("S", "d", 3), 3);
    EXPECT_EQ(ini.ReadInteger("S", "g", 3), 3);
    EXPECT_EQ(ini.ReadInteger("S", "h", 3), 5);
    // ReadBool takes "2" as true. With a false default, "yes" gives false, so words are not read
    // as true.
    EXPECT_TRUE(ini.ReadBool("S", "e", false));
    EXPECT_FALSE(ini.ReadBool("S", "f", false));
    EXPECT_TRUE(ini.ReadBool("S", "missing", true));
}

TEST(IniFile, WriteChangesOneLineAndKeepsEveryOtherByte) {
    TTempDir dir;
    // The file mixes a comment, a key with spaces around '=', an odd line without '=', and a blank
    // line, all ending in CRLF; only the A line may change.
    const QByteArray before = "; comment\r\n[One]\r\nA = 1\r\n  odd line  \r\n\r\n[Two]\r\nB=2\r\n";
    WriteFileBytes(dir.File("a.ini"), before);
    TIniFile ini(dir.File("a.ini"));
    // Section and key match case-insensitively, so "one"/"a" finds [One]/A. The rewritten line
    // keeps the file's spelling A and drops the spaces around '='.
    ini.WriteString("one", "a", "changed");
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(
        ReadFileBytes(dir.File("a.ini")),
        QByteArray("; comment\r\n[One]\r\nA=changed\r\n  odd line  \r\n\r\n[Two]\r\nB=2\r\n"));
}

TEST(IniFile, WriteAddsKeysToTheirSectionAndNewSectionsAtTheEnd) {
    TTempDir dir;
    // The source lacks a final newline, so appending E after B=2 must first end that line.
    WriteFileBytes(dir.File("a.ini"), "[One]\nA=1\n\n[Two]\nB=2");
    TIniFile ini(dir.File("a.ini"));
    ini.WriteString("One", "C", "3");
    ini.WriteString("Three", "D", "4");
    ini.WriteString("Two", "E", "5");
    ASSERT_TRUE(ini.UpdateFile());
    // New keys go right after the last key of their own section, before the blank line that comes
    // ahead of [Two]. The new section goes at the end after one blank line, and writing Three
    // before Two does not change the order.
    EXPECT_EQ(ReadFileBytes(dir.File("a.ini")),
              QByteArray("[One]\nA=1\nC=3\n\n[Two]\nB=2\nE=5\n\n[Three]\nD=4\n"));
}

TEST(IniFile, ValuesWithBlanksOrQuotesSurviveWriteAndReload) {
    TTempDir dir;
    // Each value holds something that reading would strip: blanks at one end, or surrounding
    // quotes. Writing must store them in a form that the trim and one-pair quote removal turn back
    // into the original.
    const QString values[] = {QStringLiteral(" leading"),    QStringLiteral("trailing "),
                              QStringLiteral("\"quoted\""),  QStringLiteral("in \"side\""),
                              QStringLiteral("line\nbreak"), QString()};
    {
        TIniFile ini(dir.File("a.ini"));
        for (int i = 0; i < 6; ++i)
            ini.WriteString("S", QString::number(i), values[i]);
        // The writer goes out of scope here, so the values below come from a fresh load of the
        // file.
        ASSERT_TRUE(ini.UpdateFile());
    }
    const TIniFile ini(dir.File("a.ini"));
    for (int i = 0; i < 6; ++i) {
        // A line break cannot live in a one-line value, so it comes back as a space: "line\nbreak"
        // reads as "line break".
        const QString expected = i == 4 ? QStringLiteral("line break") : values[i];
        EXPECT_EQ(ini.ReadString("S", QString::number(i), "x"), expected) << i;
    }
}

TEST(IniFile, Windows1252FileStaysWindows1252WhileItCanHoldTheText) {
    TTempDir dir;
    // These bytes are not valid UTF-8, so the file loads as Windows-1252, as in the fallback read
    // case.
    WriteFileBytes(dir.File("a.ini"), "[S]\nk=Gr\xFC\xDF\x65\n");
    TIniFile ini(dir.File("a.ini"));
    // Both new characters exist in Windows-1252, so the appended line is written in that encoding
    // and the old line keeps every byte.
    ini.WriteString("S", "j", QStringLiteral("Ä€"));
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(ReadFileBytes(dir.File("a.ini")), QByteArray("[S]\nk=Gr\xFC\xDF\x65\nj=\xC4\x80\n"));
}

TEST(IniFile, TextWindows1252CannotHoldTurnsTheWholeFileIntoUtf8) {
    struct TCase {
        const char* Name;
        const char* Section;
        const char* Key;
    };
    // The first three cases put text that Windows-1252 cannot hold into a new key, an existing
    // key, and a new section's name and value. The last writes a value that fits, under a section
    // name that does not.
    const TCase cases[] = {
        {"a new key", "S", "new"},
        {"a changed key", "S", "k"},
        {"a new section", "日本", "k"},
        // Only the section name needs UTF-8: the key line must follow it.
        {"a new section, value fits", "日本", "k"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir dir;
        // The comment line's bytes are not valid UTF-8, so the load picks Windows-1252. After the
        // update the same characters must appear encoded as UTF-8.
        WriteFileBytes(dir.File("a.ini"), "[S]\r\nk=Gr\xFC\xDF\x65\r\n; \x80 \x81\r\n");
        TIniFile ini(dir.File("a.ini"));
        ASSERT_EQ(ini.Encoding(), TIniFile::TEncoding::Windows1252);
        // Case names ending in "fits" get a value that Windows-1252 can encode, so in that case
        // only the section name forces the conversion.
        const QString value = QByteArray(c.Name).endsWith("fits") ? QStringLiteral("Grüße")
                                                                  : QStringLiteral("日本語 ?");
        ini.WriteString(QString::fromUtf8(c.Section), QString::fromLatin1(c.Key), value);
        ASSERT_TRUE(ini.UpdateFile());
        const QByteArray bytes = ReadFileBytes(dir.File("a.ini"));
        // The whole file must now be valid UTF-8, not only the new line.
        EXPECT_TRUE(IsValidUtf8(bytes));
        // Every old line is the same text, now in UTF-8.
        EXPECT_TRUE(bytes.contains("\r\n; \xE2\x82\xAC \xC2\x81\r\n")) << bytes.toStdString();
        const TIniFile reloaded(dir.File("a.ini"));
        EXPECT_EQ(reloaded.Encoding(), TIniFile::TEncoding::Utf8);
        EXPECT_EQ(reloaded.ReadString(QString::fromUtf8(c.Section), QString::fromLatin1(c.Key), {}),
                  value);
        // Unless the case overwrote S/k itself, the old Windows-1252 value must still read back
        // unchanged after conversion.
        if (QByteArray(c.Key) != "k" || QByteArray(c.Section) != "S") {
            EXPECT_EQ(reloaded.ReadString("S", "k", {}), QStringLiteral("Grüße"));
        }
    }
}

TEST(IniFile, Windows1252TextThatWouldReadAsUtf8AfterAWriteIsWrittenAsUtf8) {
    TTempDir dir;
    // "Ã©" in Windows-1252 is a valid UTF-8 sequence; the \xFF alone made the file 1252.
    WriteFileBytes(dir.File("a.ini"), "[S]\na=\xC3\xA9\nk=\xFF\n");
    TIniFile ini(dir.File("a.ini"));
    // Before the write the file is Windows-1252, so the two bytes read as two characters.
    EXPECT_EQ(ini.ReadString("S", "a", {}), QStringLiteral("Ã©"));
    // Once \xFF is replaced, every byte left forms valid UTF-8. A Windows-1252 write would
    // therefore reload as UTF-8 and change a, so the writer must switch to UTF-8 to keep "Ã©".
    ini.WriteString("S", "k", "plain");
    ASSERT_TRUE(ini.UpdateFile());
    const TIniFile reloaded(dir.File("a.ini"));
    EXPECT_EQ(reloaded.ReadString("S", "a", {}), QStringLiteral("Ã©"));
    EXPECT_EQ(reloaded.ReadString("S", "k", {}), QStringLiteral("plain"));
}

TEST(IniFile, WritesKeepEveryKindOfLineEndAndEncoding) {
    struct TCase {
        const char* Name;
        QByteArray Before;
        QByteArray After;
    };
    // Builds a UTF-16LE file from UTF-8 text: the FF FE mark, then the string's UTF-16 units in
    // host byte order, s.size() * 2 bytes of them.
    auto utf16le = [](const char* text) {
        const QString s = QString::fromUtf8(text);
        return QByteArray("\xFF\xFE", 2) +
               QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
    };
    // Every case gets the same three writes: change S/k, add S/n, and add a new section U. In the
    // mixed case the added lines end in LF like the first line, the existing CRLF and CR ends
    // stay, and [U] follows the existing empty line without another being added. In the CR-only
    // case the unterminated x=1 gets a CR first.
    const TCase cases[] = {
        {"CR only", "[S]\rk=1\r\r[T]\rx=1", "[S]\rk=2\rn=3\r\r[T]\rx=1\r\r[U]\rn=3\r"},
        {"CR CR LF", "[S]\r\r\nk=1\r\r\n", "[S]\r\r\nk=2\r\r\nn=3\r\r\n\r\r\n[U]\r\r\nn=3\r\r\n"},
        {"mixed ends keep their own", "[S]\nk=1\r\n\r", "[S]\nk=2\r\nn=3\n\r[U]\nn=3\n"},
        {"UTF-16LE", utf16le("[S]\r\nk=1\r\n; ü\r\n"),
         utf16le("[S]\r\nk=2\r\n; ü\r\nn=3\r\n\r\n[U]\r\nn=3\r\n")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir dir;
        WriteFileBytes(dir.File("a.ini"), c.Before);
        TIniFile ini(dir.File("a.ini"));
        ini.WriteString("S", "k", "2");
        ini.WriteString("S", "n", "3");
        ini.WriteString("U", "n", "3");
        ASSERT_TRUE(ini.UpdateFile());
        EXPECT_EQ(ReadFileBytes(dir.File("a.ini")), c.After);
    }
}

TEST(IniFile, BrokenUtf16IsReadButNeverWritten) {
    TTempDir dir;
    // An odd byte at the end and a lone surrogate would not survive a rewrite.
    const QByteArray broken[] = {QByteArray("\xFF\xFE[\0S\0]\0\n\0k\0=\0v\0\n", 15),
                                 QByteArray("\xFF\xFE[\0S\0]\0\n\0k\0=\0v\0\x00\xD8", 18)};
    for (const QByteArray& bytes : broken) {
        WriteFileBytes(dir.File("a.ini"), bytes);
        // The first file has an odd byte count and the second ends in a high surrogate with no
        // partner; both still load and can be read.
        TIniFile ini(dir.File("a.ini"));
        EXPECT_TRUE(ini.ValueExists("S", "k"));
        ini.WriteString("S", "j", "x");
        // UpdateFile refuses rather than rewrite text it could not store back as the same bytes.
        // It sets an error message and leaves the file untouched.
        EXPECT_FALSE(ini.UpdateFile());
        EXPECT_FALSE(ini.ErrorString().isEmpty());
        EXPECT_EQ(ReadFileBytes(dir.File("a.ini")), bytes);
    }
}

TEST(IniFile, UnchangedFileIsNotRewrittenAndMissingFileNotCreated) {
    TTempDir dir;
    // A TIniFile on a missing file starts empty. With nothing written, UpdateFile succeeds without
    // creating the file.
    TIniFile missing(dir.File("none.ini"));
    EXPECT_TRUE(missing.UpdateFile());
    EXPECT_FALSE(QFile::exists(dir.File("none.ini")));

    WriteFileBytes(dir.File("a.ini"), "[S]\nk=v\n");
    TIniFile ini(dir.File("a.ini"));
    // Writing the value that is already stored is no change, so Modified stays false.
    ini.WriteString("S", "k", "v");
    EXPECT_FALSE(ini.Modified());
}

TEST(IniFile, FailedUpdateLeavesTheOldFile) {
    TTempDir dir;
    QDir(dir.Path()).mkpath("folder");
    WriteFileBytes(dir.File("folder/a.ini"), "[S]\nk=old\n");
    TIniFile ini(dir.File("folder/a.ini"));
    ini.WriteString("S", "k", "new");
    // The folder is replaced by a plain file: nothing can be written there any more.
    ASSERT_TRUE(QDir(dir.Path()).rename("folder", "moved"));
    WriteFileBytes(dir.File("folder"), "not a folder");
    // UpdateFile fails because the parent path is now a plain file. The original, moved away, must
    // still hold its old bytes.
    EXPECT_FALSE(ini.UpdateFile());
    EXPECT_EQ(ReadFileBytes(dir.File("moved/a.ini")), QByteArray("[S]\nk=old\n"));
}

TEST(IniFile, BinaryGarbageLoadsWithoutCrashing) {
    TTempDir dir;
    QByteArray junk;
    // Fills 4096 bytes from a fixed arithmetic sequence, so the junk is the same on every run. A
    // valid section is spliced in at offset 100.
    for (int i = 0; i < 4096; ++i)
        junk.append(char((i * 7919 + 13) & 0xFF));
    junk.insert(100, "\n[S]\nk=v\n");
    WriteFileBytes(dir.File("a.ini"), junk);
    TIniFile ini(dir.File("a.ini"));
    EXPECT_EQ(ini.ReadString("S", "k", "d"), "v");
    ini.WriteString("S", "k", "w");
    // The update must succeed despite the garbage, and a fresh load must see the new value.
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(TIniFile(dir.File("a.ini")).ReadString("S", "k", "d"), "w");
}

TEST(IniFile, NamesThatWouldNotReadBackAreNotWritten) {
    TTempDir dir;
    TIniFile ini(dir.File("a.ini"));
    // Each pair breaks the line format: an empty section name, a section holding ']' or a line
    // break, an empty key, or a key that starts with '[' or holds '=' or a carriage return.
    const std::pair<const char*, const char*> names[] = {
        {"", "k"}, {"S]", "k"}, {"S\n", "k"}, {"S", ""}, {"S", "[k"}, {"S", "a=b"}, {"S", "k\r"}};
    for (const auto& [section, key] : names)
        ini.WriteString(QString::fromLatin1(section), QString::fromLatin1(key), "v");
    // Every write is dropped, so the object stays unmodified and holds no text at all.
    EXPECT_FALSE(ini.Modified());
    EXPECT_TRUE(ini.Contents().isEmpty());
}

TEST(TextCodec, Windows1252RoundTrip) {
    QByteArray all;
    // Collects every byte from 0x20 to 0xFF except the five listed; these must come back unchanged
    // after decoding and re-encoding.
    for (int b = 0x20; b < 0x100; ++b)
        if (b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D)
            all.append(char(b));
    EXPECT_EQ(EncodeWindows1252(DecodeWindows1252(all)), all);
    // Characters outside Windows-1252 become '?'. The emoji takes two UTF-16 units yet gives a
    // single '?', while € encodes to \x80.
    EXPECT_EQ(EncodeWindows1252(QStringLiteral("€ Ω 😀")), QByteArray("\x80 ? ?"));
}

} // namespace
