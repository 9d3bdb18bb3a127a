#include "core/Global.h"
#include "core/IniFile.h"
#include "core/Paths.h"
#include "support/TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

#include <string_view>

using namespace std::string_view_literals;

namespace {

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

QString Value(const TIniFile& ini, const char* path) {
    const QStringList parts = QString::fromLatin1(path).split(u'/');
    return ini.ReadString(parts[0], parts[1], QStringLiteral("<missing>"));
}

TEST(Options, FirstRunWritesEveryKeyWithItsDefault) {
    TScopedProgramFolder home;
    LoadOptions();
    ASSERT_TRUE(SaveOptions());
    const TIniFile ini(home.File("options.ini"));
    for (const auto& [key, value] : kDefaultKeys)
        EXPECT_EQ(Value(ini, key), QString::fromLatin1(value)) << key;
    EXPECT_EQ(Value(ini, "CommonOptions/OutputFolder"), home.Path() + "/Output");

    // Sections and keys come in the table's order.
    const QString text = QString::fromUtf8(ReadFileBytes(home.File("options.ini")));
    qsizetype last = -1;
    for (const char* section :
         {"[CommonOptions]", "[Mp3Options]", "[OggOptions]", "[WMAOptions]", "[CDOptions]",
          "[RecordOptions]", "[QueryCDDB]", "[ID3]", "[Options]"}) {
        const qsizetype at = text.indexOf(QString::fromLatin1(section));
        EXPECT_GT(at, last) << section;
        last = at;
    }
}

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
        {"names ignore case", "[commonoptions]\nisnormalize=1\n",
         [](const TOptionsSetting& o) { EXPECT_TRUE(o.CommonOptions.IsNormalize); },
         "CommonOptions/IsNormalize", "1"},
    };
    for (const TLoadCase& c : cases) {
        SCOPED_TRACE(c.Name);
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

TEST(DiscInfo, EmptyIdLoadsAndStoresNothing) {
    TScopedProgramFolder home;
    AppOptions.DiscInfo.Artist = "kept";
    LoadDiscInfo(QString());
    EXPECT_EQ(AppOptions.DiscInfo.Artist, "kept");
    EXPECT_TRUE(SaveDiscInfo(QString()));
    EXPECT_FALSE(QFile::exists(home.File("cdinfo.dat")));
}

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

    AppOptions.DiscInfo = TCDInfo{};
    LoadDiscInfo("-1894770423");
    EXPECT_EQ(d.Artist, " Spaced");
    EXPECT_EQ(d.Genre, -1);
    EXPECT_EQ(d.TrackNumber, 2);
    EXPECT_EQ(d.TrackNames[2], "Zwei; \"drei\"");
    EXPECT_EQ(d.TrackNames[3], QString()); // not read: TrackNumber is 2
}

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

} // namespace
