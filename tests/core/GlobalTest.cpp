/*
 * Tests the loading and saving of the options file and of the per-disc catalogue, each test
 * working in its own TScopedProgramFolder and going through the shared AppOptions global. An
 * options test calls LoadOptions, reads or changes AppOptions, then calls SaveOptions and checks
 * the file through TIniFile or as raw bytes. Disc tests do the same with LoadDiscInfo and
 * SaveDiscInfo, keyed by a disc id. The cases cover defaults, values adjusted on load, damaged and
 * Windows-1252 files, and foreign keys kept through a save. They also cover reads or writes that
 * fail and must leave the old file untouched.
 */
#include "core/Global.h"
#include "core/IniFile.h"
#include "core/Paths.h"
#include "core/TextCodec.h"
#include "support/OtherUser.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <string_view>

#include <sys/stat.h>

using namespace std::string_view_literals;

namespace {

// Builds the array from the view's size instead of stopping at the first zero byte, so the damaged
// inputs below can carry embedded NUL bytes through to the file.
QByteArray Bytes(std::string_view bytes) {
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// Every key of options.ini in file order with its default text.
const std::pair<const char*, const char*> kDefaultKeys[] = {
    {"CommonOptions/OutputFormat", "0"},
    {"CommonOptions/IsKeepWav", "0"},
    {"CommonOptions/IsNormalize", "0"},
    {"CommonOptions/NormalizePercent", "95"},
    {"CommonOptions/EnableRipTime", "0"},
    {"CommonOptions/RipTime", "0"},
    {"Mp3Options/IsSelectVBR", "0"},
    {"Mp3Options/IsVBRHead", "0"},
    {"Mp3Options/BitRate", "128"},
    {"Mp3Options/MaxBitRate", "320"},
    {"Mp3Options/MpegQuality", "0"},
    {"Mp3Options/VBRQuality", "4"},
    {"Mp3Options/StereoMode", "1"},
    {"OggOptions/IsUseCompress", "1"},
    {"OggOptions/CompressPosition", "30"},
    {"OggOptions/MaxBitRate", "0"},
    {"OggOptions/NomalBitRate", "0"},
    {"OggOptions/MinBitRate", "0"},
    {"WMAOptions/BitRate", "8"},
    {"CDOptions/Index", "-1"},
    {"CDOptions/CDDb", "0"},
    {"RecordOptions/SaveMp3", "0"},
    {"QueryCDDB/Server", "gnudb.gnudb.org"},
    {"QueryCDDB/Script", "/~cddb/cddb.cgi"},
    {"QueryCDDB/UseProxy", "0"},
    {"QueryCDDB/ProxyAddress", ""},
    {"QueryCDDB/Port", "80"},
    {"QueryCDDB/Email", "trackmere@localhost"},
    {"ID3/Use", "0"},
    {"Options/Lan", "English"},
};

// Splits a "Section/Key" path at its slash and reads that key as text. The fallback "<missing>"
// makes an absent key fail the comparison instead of matching an empty default such as
// ProxyAddress.
QString Value(const TIniFile& ini, const char* path) {
    const QStringList parts = QString::fromLatin1(path).split(u'/');
    return ini.ReadString(parts[0], parts[1], QStringLiteral("<missing>"));
}

// With no options.ini present, a load followed by a save must write every key of the table with
// its default. It must also write OutputFolder under the program folder and Encoders, whose
// default depends on the machine but must lie between 1 and kMaxEncoders.
TEST(Options, FirstRunWritesEveryKeyWithItsDefault) {
    TScopedProgramFolder home;
    LoadOptions();
    ASSERT_TRUE(SaveOptions());
    const TIniFile ini(home.File("options.ini"));
    for (const auto& [key, value] : kDefaultKeys)
        EXPECT_EQ(Value(ini, key), QString::fromLatin1(value)) << key;
    EXPECT_EQ(Value(ini, "CommonOptions/OutputFolder"), home.Path() + "/Output");
    // One encoding step per core, however many this machine has.
    EXPECT_EQ(Value(ini, "CommonOptions/Encoders"), QString::number(DefaultEncoders()));
    EXPECT_GE(DefaultEncoders(), 1);
    EXPECT_LE(DefaultEncoders(), kMaxEncoders);

    // Sections and keys come in the table's order.
    const QString text = QString::fromUtf8(ReadFileBytes(home.File("options.ini")));
    // Each header must be found after the previous one, and starting at -1 lets the first sit at
    // offset 0. A missing header makes indexOf return -1, which can never exceed last, so it fails
    // the check too.
    qsizetype last = -1;
    for (const char* section :
         {"[CommonOptions]", "[Mp3Options]", "[OggOptions]", "[WMAOptions]", "[CDOptions]",
          "[RecordOptions]", "[QueryCDDB]", "[ID3]", "[Options]"}) {
        const qsizetype at = text.indexOf(QString::fromLatin1(section));
        EXPECT_GT(at, last) << section;
        last = at;
    }
}

// One load case: the raw file text, a check on AppOptions, and the single key whose saved text is
// compared. Check runs twice, after the first load and again after the save and reload.
struct TLoadCase {
    const char* Name;
    QByteArray File;
    std::function<void(const TOptionsSetting&)> Check;
    const char* SavedKey = nullptr; // what the next save writes back
    const char* SavedValue = nullptr;
};

TEST(Options, LoadingAppliesTheEncodings) {
    const TLoadCase cases[] = {
        {"CompressPosition 5 reads as 30", "[OggOptions]\nCompressPosition=5\n",
         [](const TOptionsSetting& o) { EXPECT_EQ(o.OggOptions.CompressPosition, 30); },
         "OggOptions/CompressPosition", "30"},
        {"CompressPosition 250 reads as 100", "[OggOptions]\nCompressPosition=250\n",
         [](const TOptionsSetting& o) { EXPECT_EQ(o.OggOptions.CompressPosition, 100); },
         "OggOptions/CompressPosition", "100"},
        {"IsKeepWav yes is false", "[CommonOptions]\nIsKeepWav=yes\n",
         [](const TOptionsSetting& o) { EXPECT_FALSE(o.CommonOptions.IsKeepWav); },
         "CommonOptions/IsKeepWav", "0"},
        {"IsKeepWav 2 is true", "[CommonOptions]\nIsKeepWav=2\n",
         [](const TOptionsSetting& o) { EXPECT_TRUE(o.CommonOptions.IsKeepWav); },
         "CommonOptions/IsKeepWav", "1"},
        {"Port abc stays text", "[QueryCDDB]\nPort=abc\n",
         [](const TOptionsSetting& o) { EXPECT_EQ(o.QueryCDDB.Port, "abc"); }, "QueryCDDB/Port",
         "abc"},
        {"two MaxBitRate keys and two BitRate keys",
         "[Mp3Options]\nMaxBitRate=256\nBitRate=192\n[OggOptions]\nMaxBitRate=7\n"
         "[WMAOptions]\nBitRate=3\n",
         [](const TOptionsSetting& o) {
             EXPECT_EQ(o.Mp3Options.MaxBitRate, 256);
             EXPECT_EQ(o.Mp3Options.BitRate, 192);
             EXPECT_EQ(o.OggOptions.MaxBitRate, 7);
             EXPECT_EQ(o.WMAOptions.BitRate, 3);
         },
         "OggOptions/MaxBitRate", "7"},
        {"malformed integer gives the default", "[Mp3Options]\nBitRate=fast\n",
         [](const TOptionsSetting& o) { EXPECT_EQ(o.Mp3Options.BitRate, 128); },
         "Mp3Options/BitRate", "128"},
        {"out-of-range index passes through", "[WMAOptions]\nBitRate=40\n",
         [](const TOptionsSetting& o) { EXPECT_EQ(o.WMAOptions.BitRate, 40); },
         "WMAOptions/BitRate", "40"},
        {"leading space kept by quotes", "[CommonOptions]\nOutputFolder=\" /x\"\n",
         [](const TOptionsSetting& o) { EXPECT_EQ(o.CommonOptions.OutputFolder, " /x"); },
         "CommonOptions/OutputFolder", " /x"},
        {"Encoders 0 reads as 1", "[CommonOptions]\nEncoders=0\n",
         [](const TOptionsSetting& o) { EXPECT_EQ(o.CommonOptions.Encoders, 1); },
         "CommonOptions/Encoders", "1"},
        {"Encoders 64 reads as the most", "[CommonOptions]\nEncoders=64\n",
         [](const TOptionsSetting& o) { EXPECT_EQ(o.CommonOptions.Encoders, kMaxEncoders); },
         "CommonOptions/Encoders", "16"},
        {"Encoders 3 stays", "[CommonOptions]\nEncoders=3\n",
         [](const TOptionsSetting& o) { EXPECT_EQ(o.CommonOptions.Encoders, 3); },
         "CommonOptions/Encoders", "3"},
        {"names ignore case", "[commonoptions]\nisnormalize=1\n",
         [](const TOptionsSetting& o) { EXPECT_TRUE(o.CommonOptions.IsNormalize); },
         "CommonOptions/IsNormalize", "1"},
    };
    // Each case runs load, check, save, compare the saved key, then reload and check again. So a
    // value adjusted on load, such as CompressPosition 5 becoming 30 or Encoders 64 becoming 16,
    // must be written in its adjusted form and survive its own round trip.
    for (const TLoadCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new folder per case means each options.ini holds only that case's text.
        TScopedProgramFolder home;
        WriteFileBytes(home.File("options.ini"), c.File);
        LoadOptions();
        c.Check(AppOptions);
        ASSERT_TRUE(SaveOptions());
        EXPECT_EQ(Value(TIniFile(home.File("options.ini")), c.SavedKey),
                  QString::fromUtf8(c.SavedValue));
        LoadOptions();
        c.Check(AppOptions);
    }
}

// A save must change only the edited value in place. The leading comment line, the unknown
// MyOwnKey and the whole [Extra] section keep both their text and their position.
TEST(Options, SaveKeepsForeignKeysAndUnrelatedLines) {
    TScopedProgramFolder home;
    WriteFileBytes(home.File("options.ini"),
                   "; my notes\n[Mp3Options]\nBitRate=192\nMyOwnKey=keep me\n[Extra]\nx=1\n");
    LoadOptions();
    AppOptions.Mp3Options.BitRate = 256;
    ASSERT_TRUE(SaveOptions());
    const QByteArray text = ReadFileBytes(home.File("options.ini"));
    EXPECT_TRUE(text.startsWith("; my notes\n[Mp3Options]\nBitRate=256\nMyOwnKey=keep me\n"));
    EXPECT_TRUE(text.contains("[Extra]\nx=1\n"));
}

// Each file is damaged in a different way: cut off inside a key, wrapped in stray binary bytes, or
// holding broken headers and lines. The one well-formed BitRate=160 must still load, every other
// key must keep its default, and a save must still succeed.
TEST(Options, DamagedFilesLoadWhatTheyCan) {
    const QByteArray files[] = {
        QByteArray("[Mp3Options]\nBitRate=160\n[OggOptions]\nCompressPos"), // truncated
        Bytes("\x00\x01\x02\n[Mp3Options]\nBitRate=160\n\xFF\xFE\x00\x00"sv),
        QByteArray("[[[Mp3Options]\n==\n=BitRate\n[Mp3Options\nBitRate=160\n"),
    };
    for (const QByteArray& file : files) {
        TScopedProgramFolder home;
        WriteFileBytes(home.File("options.ini"), file);
        LoadOptions();
        EXPECT_EQ(AppOptions.Mp3Options.BitRate, 160);
        EXPECT_EQ(AppOptions.OggOptions.CompressPosition, 30);
        EXPECT_EQ(AppOptions.Options.Lan, "English");
        EXPECT_TRUE(SaveOptions());
    }
}

// Points TRACKMERE_HOME at a subfolder and loads from it. Renaming that folder away and putting a
// plain file at its old path leaves SaveOptions nowhere to write. The save must report failure,
// and the moved options.ini must keep its original bytes.
TEST(Options, FailedSaveLeavesTheOldFile) {
    TScopedProgramFolder home;
    const QString folder = home.File("prog");
    QDir().mkpath(folder);
    qputenv("TRACKMERE_HOME", folder.toUtf8());
    WriteFileBytes(folder + "/options.ini", "[Mp3Options]\nBitRate=192\n");
    LoadOptions();
    AppOptions.Mp3Options.BitRate = 64;
    ASSERT_TRUE(QDir(home.Path()).rename("prog", "moved"));
    WriteFileBytes(folder, "the program folder is now a file");
    EXPECT_FALSE(SaveOptions());
    EXPECT_EQ(ReadFileBytes(home.File("moved/options.ini")), "[Mp3Options]\nBitRate=192\n");
}

// With no section for the id, the load clears the earlier Artist and fills the defaults: Genre -1,
// TrackNumber 100 and titles named TrackNN with at least two digits. So track 1 gives Track01, 99
// gives Track99 and 100 gives Track100.
TEST(DiscInfo, MissingSectionGivesDefaults) {
    TScopedProgramFolder home;
    AppOptions.DiscInfo.Artist = "old";
    LoadDiscInfo("12345");
    const TCDInfo& d = AppOptions.DiscInfo;
    EXPECT_EQ(d.Artist, "");
    EXPECT_EQ(d.Genre, -1);
    EXPECT_EQ(d.TrackNumber, 100);
    EXPECT_EQ(d.TrackNames[1], "Track01");
    EXPECT_EQ(d.TrackNames[99], "Track99");
    EXPECT_EQ(d.TrackNames[100], "Track100");
}

// An empty id is a no-op both ways. The current values stay, and the save reports success without
// creating cdinfo.dat.
TEST(DiscInfo, EmptyIdLoadsAndStoresNothing) {
    TScopedProgramFolder home;
    AppOptions.DiscInfo.Artist = "kept";
    LoadDiscInfo(QString());
    EXPECT_EQ(AppOptions.DiscInfo.Artist, "kept");
    EXPECT_TRUE(SaveDiscInfo(QString()));
    EXPECT_FALSE(QFile::exists(home.File("cdinfo.dat")));
}

// An empty stored title (key 2) falls back to its default name. Slots above the stored TrackNumber
// of 3 are not touched by the load, so slot 4 keeps the text set before it.
TEST(DiscInfo, EmptyTitleBecomesDefaultAndHigherEntriesStay) {
    TScopedProgramFolder home;
    WriteFileBytes(home.File("cdinfo.dat"),
                   "[-42]\nArtist=A\nAlbum=B\nYear=1999\nGenre=17\nComment=C\nTrackNumber=3\n"
                   "1=First\n2=\n3=Third\n");
    AppOptions.DiscInfo.TrackNames[4] = "earlier four";
    LoadDiscInfo("-42");
    const TCDInfo& d = AppOptions.DiscInfo;
    EXPECT_EQ(d.Artist, "A");
    EXPECT_EQ(d.Year, "1999");
    EXPECT_EQ(d.Genre, 17);
    EXPECT_EQ(d.TrackNames[1], "First");
    EXPECT_EQ(d.TrackNames[2], "Track02");
    EXPECT_EQ(d.TrackNames[3], "Third");
    EXPECT_EQ(d.TrackNames[4], "earlier four");
}

// TrackNumber 150 is kept as read, but only titles 1 to 100 are loaded and saved. Key 101 still
// holds its stored "T101" after the save, because the save does not rewrite it.
TEST(DiscInfo, TrackNumberAbove100ReadsAndWritesOnly100Titles) {
    TScopedProgramFolder home;
    QByteArray file = "[7]\nTrackNumber=150\n";
    for (int n = 1; n <= 150; ++n)
        file += QByteArray::number(n) + "=T" + QByteArray::number(n) + "\n";
    WriteFileBytes(home.File("cdinfo.dat"), file);
    LoadDiscInfo("7");
    EXPECT_EQ(AppOptions.DiscInfo.TrackNumber, 150);
    EXPECT_EQ(AppOptions.DiscInfo.TrackNames[100], "T100");
    ASSERT_TRUE(SaveDiscInfo("7"));
    EXPECT_EQ(TIniFile(home.File("cdinfo.dat")).ReadString("7", "101", "x"), "T101");
}

// Saving a new section must leave [other] at the file's start. Reloading must give back a leading
// space, and a title containing a semicolon and quotes, exactly as they were set.
TEST(DiscInfo, SaveWritesOneSectionAndLeavesOthers) {
    TScopedProgramFolder home;
    WriteFileBytes(home.File("cdinfo.dat"), "[other]\nArtist=Someone\n");
    TCDInfo& d = AppOptions.DiscInfo;
    d.Artist = " Spaced";
    d.Album = "Album";
    d.Genre = -1;
    d.TrackNumber = 2;
    d.TrackNames[1] = "Eins";
    d.TrackNames[2] = "Zwei; \"drei\"";
    ASSERT_TRUE(SaveDiscInfo("-1894770423"));
    EXPECT_TRUE(ReadFileBytes(home.File("cdinfo.dat")).startsWith("[other]\nArtist=Someone\n"));

    // Resetting DiscInfo first means every checked value comes from the file; d still refers to
    // AppOptions.DiscInfo.
    AppOptions.DiscInfo = TCDInfo{};
    LoadDiscInfo("-1894770423");
    EXPECT_EQ(d.Artist, " Spaced");
    EXPECT_EQ(d.Genre, -1);
    EXPECT_EQ(d.TrackNumber, 2);
    EXPECT_EQ(d.TrackNames[2], "Zwei; \"drei\"");
    EXPECT_EQ(d.TrackNames[3], QString()); // not read: TrackNumber is 2
}

// A non-numeric Genre falls back to -1, while a negative TrackNumber is kept as read. The trailing
// binary bytes and the unclosed header stop neither Artist from loading nor the save.
TEST(DiscInfo, DamagedCatalogueLoadsWhatItCan) {
    TScopedProgramFolder home;
    WriteFileBytes(home.File("cdinfo.dat"),
                   Bytes("[5]\nArtist=Ok\nGenre=x\nTrackNumber=-3\n\x00\xff[6"sv));
    LoadDiscInfo("5");
    EXPECT_EQ(AppOptions.DiscInfo.Artist, "Ok");
    EXPECT_EQ(AppOptions.DiscInfo.Genre, -1);
    EXPECT_EQ(AppOptions.DiscInfo.TrackNumber, -3);
    EXPECT_TRUE(SaveDiscInfo("5"));
}

// A catalogue of several discs.
const QByteArray kThreeDiscs = "[100]\nArtist=First\nTrackNumber=2\n1=One\n2=Two\n\n"
                               "[200]\nArtist=Second\nTrackNumber=1\n1=Solo\n\n"
                               "[300]\nArtist=Third\nTrackNumber=1\n1=Last\n";

// The catalogue is made write-only with mode 0200 and then used as another identity. The load sees
// nothing, and a save for a new disc must fail with an error naming the file. The three stored
// discs must not be replaced by a file holding only disc 400.
TEST(DiscInfo, ACatalogueThatCannotBeReadIsNeverWrittenOver) {
    TScopedProgramFolder home;
    const QString catalogue = home.File("cdinfo.dat");
    WriteFileBytes(catalogue, kThreeDiscs);
    ASSERT_EQ(::chmod(QFile::encodeName(catalogue).constData(), 0200), 0);
    {
        TAsOtherUser other(home.Path());
        // The whole check depends on acting as another identity, so the test is skipped when that
        // cannot be taken.
        if (!other.Active())
            GTEST_SKIP() << "cannot take another file-system identity";
        LoadDiscInfo("200");
        EXPECT_EQ(AppOptions.DiscInfo.Artist, QString()); // read as empty
        AppOptions.DiscInfo.Artist = "New disc";
        AppOptions.DiscInfo.TrackNumber = 1;
        AppOptions.DiscInfo.TrackNames[1] = "New title";
        QString error;
        EXPECT_FALSE(SaveDiscInfo("400", &error));
        EXPECT_TRUE(error.contains(catalogue)) << error.toStdString();
    }
    // The stored bytes must equal the three-disc text exactly, so the failed save wrote nothing.
    EXPECT_EQ(ReadFileBytes(catalogue), kThreeDiscs);
}

TEST(DiscInfo, ACatalogueWithAReadErrorIsNeverWrittenOver) {
    TScopedProgramFolder home;
    // Reading /proc/self/mem from its start fails with an I/O error.
    const QString catalogue = home.File("cdinfo.dat");
    // With the catalogue a symbolic link to that file, the save's read of the existing catalogue
    // fails. The save must return false with a non-empty message.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), catalogue));
    AppOptions.DiscInfo.Artist = "New disc";
    QString error;
    EXPECT_FALSE(SaveDiscInfo("400", &error));
    EXPECT_FALSE(error.isEmpty());
    // The link must still point at the same target, showing the save did not put a new file in its
    // place.
    EXPECT_EQ(QFileInfo(catalogue).symLinkTarget(), QStringLiteral("/proc/self/mem"));
}

// This is the options counterpart of the unreadable catalogue. Unable to read the file, the load
// falls back to defaults (BitRate 128) and the save must fail. The stored BitRate 256, the
// language and the [Mine] section are then not lost to a rewrite from defaults.
TEST(Options, SettingsThatCannotBeReadAreNeverWrittenOver) {
    TScopedProgramFolder home;
    const QString options = home.File("options.ini");
    const QByteArray before = "[Mp3Options]\nBitRate=256\n[Options]\nLan=German\n[Mine]\nx=1\n";
    WriteFileBytes(options, before);
    ASSERT_EQ(::chmod(QFile::encodeName(options).constData(), 0200), 0);
    {
        TAsOtherUser other(home.Path());
        if (!other.Active())
            GTEST_SKIP() << "cannot take another file-system identity";
        LoadOptions();
        EXPECT_EQ(AppOptions.Mp3Options.BitRate, 128); // the defaults
        QString error;
        EXPECT_FALSE(SaveOptions(&error));
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_EQ(ReadFileBytes(options), before);
}

// An old catalogue with Windows-1252 bytes and CRLF line ends must decode to the expected accented
// text. After Japanese text is saved for disc 200, the whole file, disc 100 included, must be
// valid UTF-8. Both discs must then read back unchanged.
TEST(DiscInfo, AWindows1252CatalogueTakesAJapaneseTitleAndKeepsEveryOtherDisc) {
    TScopedProgramFolder home;
    const QByteArray old =
        "[100]\r\nArtist=Bj\xF6rk\r\nTrackNumber=2\r\n1=J\xF3ga\r\n2=Hunter \x96 live\r\n"
        "\r\n[200]\r\nArtist=Caf\xE9 \x80\r\nTrackNumber=1\r\n1=Cr\xE8me\r\n";
    WriteFileBytes(home.File("cdinfo.dat"), old);
    LoadDiscInfo("200");
    EXPECT_EQ(AppOptions.DiscInfo.Artist, QStringLiteral("Café €"));
    AppOptions.DiscInfo.Artist = QStringLiteral("坂本龍一");
    AppOptions.DiscInfo.TrackNames[1] = QStringLiteral("戦場のメリークリスマス");
    ASSERT_TRUE(SaveDiscInfo("200"));
    EXPECT_TRUE(IsValidUtf8(ReadFileBytes(home.File("cdinfo.dat"))));

    AppOptions.DiscInfo = TCDInfo{};
    LoadDiscInfo("200");
    EXPECT_EQ(AppOptions.DiscInfo.Artist, QStringLiteral("坂本龍一"));
    EXPECT_EQ(AppOptions.DiscInfo.TrackNames[1], QStringLiteral("戦場のメリークリスマス"));
    LoadDiscInfo("100");
    EXPECT_EQ(AppOptions.DiscInfo.Artist, QStringLiteral("Björk"));
    EXPECT_EQ(AppOptions.DiscInfo.TrackNames[1], QStringLiteral("Jóga"));
    EXPECT_EQ(AppOptions.DiscInfo.TrackNames[2], QStringLiteral("Hunter – live"));
}

// The options file gets the same conversion: the non-UTF-8 folder name decodes on load. After a
// folder name with Japanese characters is saved, both it and the untouched [Mine] note read back
// correctly.
TEST(Options, AWindows1252SettingsFileTakesAnyFolderName) {
    TScopedProgramFolder home;
    WriteFileBytes(
        home.File("options.ini"),
        "[CommonOptions]\nOutputFolder=/home/j\xFCrgen/Musik\n[Mine]\nNote=gr\xFC\xDF\n");
    LoadOptions();
    EXPECT_EQ(AppOptions.CommonOptions.OutputFolder, QStringLiteral("/home/jürgen/Musik"));
    AppOptions.CommonOptions.OutputFolder = QStringLiteral("/home/jürgen/Musik/日本語");
    ASSERT_TRUE(SaveOptions());
    LoadOptions();
    EXPECT_EQ(AppOptions.CommonOptions.OutputFolder, QStringLiteral("/home/jürgen/Musik/日本語"));
    EXPECT_EQ(TIniFile(home.File("options.ini")).ReadString("Mine", "Note", {}),
              QStringLiteral("grüß"));
}

// A disc whose first track is 2 may be stored by row, as in old files where key 1 means track 2,
// or by track number with a FirstTrack key. Both layouts must load into TrackNames[2] to [4].
TEST(DiscInfo, TitlesOfADiscStartingAtTrackTwoKeepTheirTracks) {
    TScopedProgramFolder home;
    struct TCase {
        const char* Name;
        QByteArray Section; // as stored
    };
    const TCase cases[] = {
        // Written by row: key 1 is the disc's first row, track 2.
        {"old catalogue", "[9]\nTrackNumber=3\n1=Alpha\n2=Beta\n3=Gamma\n"},
        {"keyed by track", "[9]\nTrackNumber=4\nFirstTrack=2\n2=Alpha\n3=Beta\n4=Gamma\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFileBytes(home.File("cdinfo.dat"), c.Section);
        AppOptions.DiscInfo = TCDInfo{};
        // Three load and save rounds catch any offset applied twice, which would shift the titles
        // by one slot per round. The final file must hold Gamma under key 4 with FirstTrack 2.
        for (int restart = 0; restart < 3; ++restart) {
            // The 2 passed here must come back as FirstTrack, and titles must land at their track
            // numbers rather than their row numbers.
            LoadDiscInfo("9", 2);
            const TCDInfo& d = AppOptions.DiscInfo;
            EXPECT_EQ(d.FirstTrack, 2);
            EXPECT_EQ(d.TrackNames[2], QStringLiteral("Alpha")) << restart;
            EXPECT_EQ(d.TrackNames[3], QStringLiteral("Beta"));
            EXPECT_EQ(d.TrackNames[4], QStringLiteral("Gamma"));
            // What the main window stores: the last track number and the titles by track.
            AppOptions.DiscInfo.TrackNumber = 4;
            ASSERT_TRUE(SaveDiscInfo("9"));
        }
        const TIniFile stored(home.File("cdinfo.dat"));
        EXPECT_EQ(stored.ReadString("9", "4", {}), QStringLiteral("Gamma"));
        EXPECT_EQ(stored.ReadInteger("9", "FirstTrack", 0), 2);
    }
}

// A disc starting at track 1 must save byte for byte what was read, so a save adds no FirstTrack
// key and reorders nothing in such a section.
TEST(DiscInfo, SectionsOfDiscsStartingAtTrackOneGetNoNewKey) {
    TScopedProgramFolder home;
    const QByteArray before =
        "[5]\nArtist=A\nAlbum=\nYear=\nGenre=-1\nComment=\nTrackNumber=1\n1=X\n";
    WriteFileBytes(home.File("cdinfo.dat"), before);
    LoadDiscInfo("5");
    ASSERT_TRUE(SaveDiscInfo("5"));
    EXPECT_EQ(ReadFileBytes(home.File("cdinfo.dat")), before);
}

} // namespace
