#pragma once

#include <QString>

#include <array>
#include <cstdint>

struct TCommonOptions {
    QString OutputFolder;
    int32_t OutputFormat = 0; // 0 MP3, 1 WAV, 2 OGG, 3 WMA
    bool IsKeepWav = false;
    bool IsNormalize = false;
    int32_t NormalizePercent = 0;
    bool EnableRipTime = false;
    int32_t RipTime = 0;  // seconds
    int32_t Encoders = 1; // encoding steps a job runs at once, 1 to kMaxEncoders
};

inline constexpr int32_t kMaxEncoders = 16;
// The processor's cores, at most kMaxEncoders: what a job runs at once unless set otherwise.
int32_t DefaultEncoders();

struct TMp3Options {
    bool IsSelectVBR = false;
    bool IsVBRHead = false;
    int32_t BitRate = 0;
    int32_t MaxBitRate = 0;
    int32_t MpegQuality = 0;
    int32_t VBRQuality = 0;
    int32_t StereoMode = 0;
};

struct TOggOptions {
    bool IsUseCompress = false;
    int32_t CompressPosition = 0;
    int32_t MaxBitRate = 0; // indexes into the Vorbis bit-rate list
    int32_t NomalBitRate = 0;
    int32_t MinBitRate = 0;
};

struct TWMAOptions {
    int32_t BitRate = 0; // index into the WMA profiles
};

struct TCDOptions {
    int32_t Index = 0;
    bool CDDb = false;
};

struct TRecordOptions {
    bool SaveMp3 = false;
};

// The names of the disc in the drive.
struct TCDInfo {
    QString Artist;
    QString Album;
    QString Year;
    int32_t Genre = 0; // GenreList position, -1 = none
    QString Comment;
    int32_t TrackNumber = 0;             // the highest track number held
    std::array<QString, 101> TrackNames; // by track number, 1 to 100; entry 0 is unused
    int32_t FirstTrack = 1;              // the disc's first track number
};

struct TQueryCDDB {
    QString Server;
    QString Script;
    bool UseProxy = false;
    QString ProxyAddress;
    QString Port;
    QString Email; // sent in the CDDB hello; servers ask for a real address
};

struct TID3Options {
    bool Use = false;
};

struct TLanguageOptions {
    QString Lan = QStringLiteral("English"); // the built-in texts until the settings are read
};

// Every user setting; one field per key of options.ini, grouped by section.
struct TOptionsSetting {
    TCommonOptions CommonOptions;
    TMp3Options Mp3Options;
    TOggOptions OggOptions;
    TWMAOptions WMAOptions;
    TCDOptions CDOptions;
    TRecordOptions RecordOptions;
    TCDInfo DiscInfo;
    TQueryCDDB QueryCDDB;
    TID3Options ID3;
    TLanguageOptions Options;
};

// The one settings record of the process. Written on the interface thread (and the disc names
// by the lookup thread while its modal dialog is up); read by workers during a job.
extern TOptionsSetting AppOptions;

inline constexpr const char* kDefaultCddbServer = "gnudb.gnudb.org";
inline constexpr const char* kDefaultCddbScript = "/~cddb/cddb.cgi";
inline constexpr const char* kDefaultCddbEmail = "trackmere@localhost";

QString OptionsFilePath();  // program folder + "/options.ini"
QString DiscInfoFilePath(); // program folder + "/cdinfo.dat"

// Fills AppOptions from options.ini, with defaults for what is missing or malformed.
void LoadOptions();
// Writes every key of AppOptions; false when the file could not be replaced (the old one
// stays, also when it exists but could not be read), with the reason in error.
bool SaveOptions(QString* error = nullptr);

// The catalogue: one cdinfo.dat section per disc id. Both do nothing for an empty id.
// Titles are keyed by track number from FirstTrack to TrackNumber. A section without a
// FirstTrack key was written by row (key 1 = the first row), so its titles move to the
// disc's own track numbers, which the caller gives as firstTrack.
void LoadDiscInfo(const QString& discId, int firstTrack = 1);
bool SaveDiscInfo(const QString& discId, QString* error = nullptr);

// "Track" followed by n as at least two digits.
QString DefaultTrackName(int n);
