/*
 * Holds the program's settings in the global AppOptions and moves them to and from options.ini and
 * the disc catalogue file, both in the program folder. TransferOptions lists every setting once
 * with its section, key and default. TOptionsReader and TOptionsWriter give that list a read or a
 * write meaning, so loading and saving use the same keys. LoadDiscInfo and SaveDiscInfo keep one
 * section per disc id, holding artist, album and similar fields plus numbered title keys. They map
 * those keys onto TrackNames, including for discs whose first track is not 1.
 */
#include "core/Global.h"

#include "core/Helpers.h"
#include "core/IniFile.h"
#include "core/Paths.h"

#include <QThread>

#include <algorithm>

TOptionsSetting AppOptions;

int32_t DefaultEncoders() {
    // idealThreadCount may report 0 or -1 when it cannot tell; the clamp makes that 1, and it caps
    // large counts at kMaxEncoders.
    return std::clamp(QThread::idealThreadCount(), 1, kMaxEncoders);
}

namespace {

const QString kCommon = QStringLiteral("CommonOptions");
const QString kMp3 = QStringLiteral("Mp3Options");
const QString kOgg = QStringLiteral("OggOptions");
const QString kWma = QStringLiteral("WMAOptions");
const QString kCd = QStringLiteral("CDOptions");
const QString kRecord = QStringLiteral("RecordOptions");
const QString kCddb = QStringLiteral("QueryCDDB");
const QString kId3 = QStringLiteral("ID3");
const QString kOptions = QStringLiteral("Options");

// Load and save walk the same list, so the keys are read and written in one order.
template <typename Ini> void TransferOptions(Ini& ini, TOptionsSetting& o) {
    auto& c = o.CommonOptions;
    ini.String(kCommon, "OutputFolder", c.OutputFolder, DefaultOutputFolder());
    ini.Int(kCommon, "OutputFormat", c.OutputFormat, 0);
    ini.Bool(kCommon, "IsKeepWav", c.IsKeepWav, false);
    ini.Bool(kCommon, "IsNormalize", c.IsNormalize, false);
    ini.Int(kCommon, "NormalizePercent", c.NormalizePercent, 95);
    ini.Bool(kCommon, "EnableRipTime", c.EnableRipTime, false);
    ini.Int(kCommon, "RipTime", c.RipTime, 0);
    ini.Int(kCommon, "Encoders", c.Encoders, DefaultEncoders());
    // Only the reader clamps, so a value loaded out of range is brought into 1 to kMaxEncoders;
    // the writer saves whatever is in memory.
    ini.ClampAfterLoad(c.Encoders, 1, kMaxEncoders);

    auto& m = o.Mp3Options;
    ini.Bool(kMp3, "IsSelectVBR", m.IsSelectVBR, false);
    ini.Bool(kMp3, "IsVBRHead", m.IsVBRHead, false);
    ini.Int(kMp3, "BitRate", m.BitRate, 128);
    ini.Int(kMp3, "MaxBitRate", m.MaxBitRate, 320);
    ini.Int(kMp3, "MpegQuality", m.MpegQuality, 0);
    ini.Int(kMp3, "VBRQuality", m.VBRQuality, 4);
    ini.Int(kMp3, "StereoMode", m.StereoMode, 1);

    auto& g = o.OggOptions;
    ini.Bool(kOgg, "IsUseCompress", g.IsUseCompress, true);
    ini.Int(kOgg, "CompressPosition", g.CompressPosition, 30);
    // CompressPosition is kept between 30 and 100 after loading, whatever the file holds.
    ini.ClampAfterLoad(g.CompressPosition, 30, 100);
    ini.Int(kOgg, "MaxBitRate", g.MaxBitRate, 0);
    ini.Int(kOgg, "NomalBitRate", g.NomalBitRate, 0);
    ini.Int(kOgg, "MinBitRate", g.MinBitRate, 0);

    ini.Int(kWma, "BitRate", o.WMAOptions.BitRate, 8);
    ini.Int(kCd, "Index", o.CDOptions.Index, -1);
    ini.Bool(kCd, "CDDb", o.CDOptions.CDDb, false);
    ini.Bool(kRecord, "SaveMp3", o.RecordOptions.SaveMp3, false);

    auto& q = o.QueryCDDB;
    ini.String(kCddb, "Server", q.Server, QString::fromLatin1(kDefaultCddbServer));
    ini.String(kCddb, "Script", q.Script, QString::fromLatin1(kDefaultCddbScript));
    ini.Bool(kCddb, "UseProxy", q.UseProxy, false);
    ini.String(kCddb, "ProxyAddress", q.ProxyAddress, QString());
    ini.String(kCddb, "Port", q.Port, QStringLiteral("80"));
    ini.String(kCddb, "Email", q.Email, QString::fromLatin1(kDefaultCddbEmail));

    ini.Bool(kId3, "Use", o.ID3.Use, false);
    ini.String(kOptions, "Lan", o.Options.Lan, QStringLiteral("English"));
}

// Each call passes its default to the ini read, so the default applies whenever the ini read
// returns it.
struct TOptionsReader {
    const TIniFile& Ini;
    void String(const QString& s, const char* k, QString& f, const QString& def) {
        f = Ini.ReadString(s, QString::fromLatin1(k), def);
    }
    void Int(const QString& s, const char* k, int32_t& f, int32_t def) {
        f = Ini.ReadInteger(s, QString::fromLatin1(k), def);
    }
    void Bool(const QString& s, const char* k, bool& f, bool def) {
        f = Ini.ReadBool(s, QString::fromLatin1(k), def);
    }
    void ClampAfterLoad(int32_t& f, int32_t lo, int32_t hi) { f = std::clamp(f, lo, hi); }
};

// The defaults are ignored, so every key in the list is written on each save.
struct TOptionsWriter {
    TIniFile& Ini;
    void String(const QString& s, const char* k, const QString& f, const QString&) {
        Ini.WriteString(s, QString::fromLatin1(k), f);
    }
    void Int(const QString& s, const char* k, int32_t f, int32_t) {
        Ini.WriteInteger(s, QString::fromLatin1(k), f);
    }
    void Bool(const QString& s, const char* k, bool f, bool) {
        Ini.WriteBool(s, QString::fromLatin1(k), f);
    }
    void ClampAfterLoad(int32_t, int32_t, int32_t) {}
};

} // namespace

QString OptionsFilePath() {
    return ProgramFolder() + QStringLiteral("/options.ini");
}

QString DiscInfoFilePath() {
    return ProgramFolder() + QStringLiteral("/cdinfo.dat");
}

QString DefaultTrackName(int n) {
    return QStringLiteral("Track") + TwoDigits(n);
}

void LoadOptions() {
    // The file is opened const and only read here; nothing is written back on load.
    const TIniFile ini(OptionsFilePath());
    TOptionsReader reader{ini};
    TransferOptions(reader, AppOptions);
}

bool SaveOptions(QString* error) {
    TIniFile ini(OptionsFilePath());
    TOptionsWriter writer{ini};
    TransferOptions(writer, AppOptions);
    // Nothing reaches the disk until UpdateFile. The error text is filled only on failure and only
    // when a pointer was given.
    const bool ok = ini.UpdateFile();
    if (!ok && error)
        *error = ini.ErrorString();
    return ok;
}

// An empty disc id leaves DiscInfo untouched, titles included. Otherwise each field is
// overwritten, and missing keys take their defaults; TrackNumber defaults to 100.
void LoadDiscInfo(const QString& discId, int firstTrack) {
    if (discId.isEmpty())
        return;
    const TIniFile ini(DiscInfoFilePath());
    TCDInfo& d = AppOptions.DiscInfo;
    d.Artist = ini.ReadString(discId, QStringLiteral("Artist"), QString());
    d.Album = ini.ReadString(discId, QStringLiteral("Album"), QString());
    d.Year = ini.ReadString(discId, QStringLiteral("Year"), QString());
    d.Genre = ini.ReadInteger(discId, QStringLiteral("Genre"), -1);
    d.Comment = ini.ReadString(discId, QStringLiteral("Comment"), QString());
    d.TrackNumber = ini.ReadInteger(discId, QStringLiteral("TrackNumber"), 100);
    int32_t firstKey = 1;
    int shift = 0; // key n holds the title of track n + shift
    // With a FirstTrack key, keys are track numbers. Without one, an existing section numbers its
    // titles from 1; they are shifted by the disc's first track, so on a disc starting at track 3,
    // key "1" lands in TrackNames[3]. With no section at all, the shift is 0 and every slot gets
    // its default name.
    if (ini.ValueExists(discId, QStringLiteral("FirstTrack"))) {
        firstKey = std::max(ini.ReadInteger(discId, QStringLiteral("FirstTrack"), 1), 1);
        d.FirstTrack = firstKey;
    } else {
        if (ini.SectionExists(discId))
            shift = std::max(firstTrack, 1) - 1;
        d.FirstTrack = std::max(firstTrack, 1);
    }
    // Slots below the first key are not touched. The loop also stops when a shifted number would
    // pass slot 100.
    for (int n = firstKey; n <= d.TrackNumber && n + shift <= 100; ++n) {
        const int track = n + shift;
        const QString title = ini.ReadString(discId, QString::number(n), DefaultTrackName(track));
        // A key that is present but empty also falls back to the default name.
        d.TrackNames[size_t(track)] = title.isEmpty() ? DefaultTrackName(track) : title;
    }
}

bool SaveDiscInfo(const QString& discId, QString* error) {
    // An empty id writes nothing and counts as success.
    if (discId.isEmpty())
        return true;
    TIniFile ini(DiscInfoFilePath());
    const TCDInfo& d = AppOptions.DiscInfo;
    ini.WriteString(discId, QStringLiteral("Artist"), d.Artist);
    ini.WriteString(discId, QStringLiteral("Album"), d.Album);
    ini.WriteString(discId, QStringLiteral("Year"), d.Year);
    ini.WriteInteger(discId, QStringLiteral("Genre"), d.Genre);
    ini.WriteString(discId, QStringLiteral("Comment"), d.Comment);
    ini.WriteInteger(discId, QStringLiteral("TrackNumber"), d.TrackNumber);
    // Sections of discs that start at track 1 read the same either way and stay as they were.
    const int first = std::max(d.FirstTrack, 1);
    if (first != 1 || ini.ValueExists(discId, QStringLiteral("FirstTrack")))
        ini.WriteInteger(discId, QStringLiteral("FirstTrack"), first);
    // TrackNames holds 100 titles; a larger TrackNumber read from the file writes no more.
    for (int n = first; n <= d.TrackNumber && n <= 100; ++n)
        ini.WriteString(discId, QString::number(n), d.TrackNames[size_t(n)]);
    // As in SaveOptions, the error text is filled only on failure and only when a pointer was
    // given.
    const bool ok = ini.UpdateFile();
    if (!ok && error)
        *error = ini.ErrorString();
    return ok;
}
