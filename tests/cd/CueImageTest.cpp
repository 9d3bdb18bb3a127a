// Cue sheets as other rippers and burners write them, read through the image drives. Every
// audio sector of a test disc carries its own tone (its frequency follows the disc sector), so
// a sector read from the wrong place shows.

#include "audio/ByteOrder.h"
#include "audio/WavHeader.h"
#include "cd/akrip32.h"
#include "fixtures/CdImages.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace {

// The audio of disc sector s (counted from sector 0 of the disc).
QByteArray ToneOf(int64_t s) {
    // Each sector is 588 stereo frames of two 16-bit little-endian samples, 588 × 4 = 2352 bytes.
    // The frequency is 120 + 3.7·s Hz, and the time t runs from the start of the disc (frame s·588
    // + i at 44100 Hz), so no two sectors match. Sector 10, for example, plays 157 Hz on the left
    // as a sine of amplitude 9000, and 235.5 Hz on the right as a cosine of amplitude 7000.
    QByteArray bytes(2352, '\0');
    auto* out = reinterpret_cast<uint8_t*>(bytes.data());
    const double f = 120.0 + double(s) * 3.7;
    for (int i = 0; i < 588; ++i) {
        const double t = double(s * 588 + i) / 44100.0;
        // The int16_t cast keeps the sign, and the uint16_t cast hands its two's-complement bits
        // to PutLE16; amplitudes of 9000 and 7000 stay inside the 16-bit range.
        PutLE16(out + i * 4,
                uint16_t(int16_t(std::lround(9000 * std::sin(2 * std::numbers::pi * f * t)))));
        PutLE16(
            out + i * 4 + 2,
            uint16_t(int16_t(std::lround(7000 * std::cos(2 * std::numbers::pi * f * 1.5 * t)))));
    }
    return bytes;
}

// A data sector of some mode: only its size matters to the layout.
QByteArray DataOf(int64_t s, int size) {
    // Every byte is 0x5A XOR the low byte of s. The tests skip data tracks when they compare
    // sectors, so only the size of the run in the file counts.
    QByteArray bytes(size, char(0x5A ^ (s & 0xFF)));
    return bytes;
}

// One run of a data file: disc sectors [First, First + Count) as audio (Size 2352) or as data
// sectors of another size.
struct TRun {
    int64_t First;
    int64_t Count;
    // Bytes per sector in the file: 2352 for audio, and 2048, 2336 or 2352 for the data runs of
    // the cases below.
    int Size = 2352;
    // True writes DataOf sectors in place of tones.
    bool Data = false;
};

// Binary keeps the little-endian samples, Motorola swaps every byte pair, and Wave puts a PCM WAV
// header of 2 channels, 44100 Hz and 16 bits in front.
enum class TKind { Binary, Motorola, Wave };

struct TDataFileSpec {
    std::string Name;
    TKind Kind;
    std::vector<TRun> Runs;
};

// Runs go out back to back. A jump between runs, such as {0, 50} then {220, 60}, leaves disc
// sectors 50 to 219 out of the file, and the sheet must then supply them as gaps.
QByteArray FileBytes(const TDataFileSpec& f) {
    QByteArray body;
    for (const TRun& r : f.Runs)
        for (int64_t s = r.First; s < r.First + r.Count; ++s)
            body += r.Data ? DataOf(s, r.Size) : ToneOf(s);
    // Swapping each byte pair makes the samples big-endian; data runs are swapped as well.
    if (f.Kind == TKind::Motorola)
        for (qsizetype i = 0; i + 1 < body.size(); i += 2)
            std::swap(body[i], body[i + 1]);
    if (f.Kind == TKind::Wave) {
        // The header's data length is the body's size, taken before the header is prepended in
        // front of it.
        const auto h = MakePcmWavHeader(2, 44100, 16, uint32_t(body.size()));
        body.prepend(reinterpret_cast<const char*>(h.data()), qsizetype(h.size()));
    }
    return body;
}

// The expected disc of one sheet. Starts and LeadOut are disc sectors counted from 0 and are
// compared with the TOC through MsfOf. Quiet lists the sectors that no file holds, which the drive
// must produce as zeros.
struct TCueCase {
    const char* Name;
    std::string SheetName;
    std::string Sheet;
    std::vector<TDataFileSpec> Files;
    std::vector<int32_t> Starts; // sector of every track's INDEX 01
    int32_t LeadOut;
    std::vector<bool> Data = {};                 // data tracks (none when empty)
    std::vector<std::pair<int, int>> Quiet = {}; // disc ranges [a, b) that read as silence
};

// A TOC address is the sector plus the two-second offset of 150, split into minutes of 4500
// sectors, seconds of 75 and frames. Sector 110 becomes 260, that is 00:03:35.
std::vector<uint8_t> MsfOf(int32_t lsn) {
    const int32_t lba = lsn + 150;
    return {uint8_t(lba / 4500), uint8_t(lba / 75 % 60), uint8_t(lba % 75)};
}

// The buffer is sized for count sectors and filled from drive address start. The audio sits
// StartOffset bytes in and is Len bytes long. An empty array stands for any failed read, and the
// reason is then left for GetAspiLibError.
QByteArray ReadSectors(HCDROM h, uint32_t start, uint32_t count) {
    TTrackBuffer buffer(count);
    buffer.Prepare(start, count);
    if (ReadCDAudioLBA(h, buffer.Get()) != SS_COMP)
        return {};
    return QByteArray(reinterpret_cast<const char*>(buffer.Data() + buffer.Get()->StartOffset),
                      buffer.Get()->Len);
}

class CueImageTest : public ::testing::Test {
protected:
    // Every handle from 1 to kMaxCDHandles is closed and the image variable cleared, so no drive
    // or image of one test reaches the next.
    void TearDown() override {
        for (HCDROM h = 1; h <= kMaxCDHandles; ++h)
            CloseCDHandle(h);
        qunsetenv("TRACKMERE_CD_IMAGES");
    }
    // The case's name becomes the folder name: '/' turns into '-' and ':' is dropped, so it stays
    // a single path element. Every data file is written before the sheet, and the sheet's path is
    // returned.
    QString Make(const TCueCase& c) {
        const QString folder = Dir.File(QString::fromUtf8(c.Name).replace(u'/', u'-').remove(u':'));
        QDir().mkpath(folder);
        for (const TDataFileSpec& f : c.Files)
            WriteFileBytes(folder + u'/' + QString::fromStdString(f.Name), FileBytes(f));
        const QString sheet = folder + u'/' + QString::fromStdString(c.SheetName);
        WriteFileBytes(sheet, QByteArray::fromStdString(c.Sheet));
        return sheet;
    }
    TTempDir Dir;
};

// A UTF-8 byte-order mark, put before one sheet's first line.
const std::string kBom = "\xEF\xBB\xBF";

// Sheet positions are MM:SS:FF with 75 frames a second, counted from the start of each FILE. In
// the first case, track 2's INDEX 01 00:01:35 is sector 110 and track 3's 00:02:50 is 200. INDEX
// 00 at 100 only opens a pregap inside the file, so the TOC takes INDEX 01.
std::vector<TCueCase> RealWorldCases() {
    // More traced cases. In 'multi', track 2's INDEX 01 is the first sector of multi2.bin, disc
    // sector 100, after the 100 sectors of multi1.bin. In 'gaps', POSTGAP 20 and PREGAP 150 add
    // 170 silent sectors after file sector 50, so track 2 lands on 220. In 'mode1', 75 data
    // sectors plus a 10-sector pregap put track 2 at 85. In 'enhanced', the 11400-sector gap
    // between the sessions lies in no file, and track 3 starts at 11550.
    return {
        {"EAC single file named unlike the sheet, INDEX 00, CD-TEXT, REM, CATALOG, ISRC, FLAGS",
         "Album.cue",
         "REM GENRE Rock\nREM DATE 1999\nREM DISCID 2A0B4C05\nREM COMMENT \"ExactAudioCopy v1.6\"\n"
         "CATALOG 0724384960650\nPERFORMER \"The Artist\"\nTITLE \"The Album\"\n"
         "FILE \"Artist - Album.bin\" BINARY\n"
         "  TRACK 01 AUDIO\n    TITLE \"One\"\n    PERFORMER \"The Artist\"\n"
         "    ISRC GBAYE0000001\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    FLAGS DCP PRE\n    INDEX 00 00:01:25\n"
         "    INDEX 01 00:01:35\n"
         "  TRACK 03 AUDIO\n    TITLE \"Three\"\n    INDEX 01 00:02:50\n",
         {{"Artist - Album.bin", TKind::Binary, {{0, 260}}}},
         {0, 110, 200},
         260},
        {"byte-order mark, CRLF, lower case, mixed-case names",
         "Mixed.Cue",
         kBom + "file \"MIXED.bin\" binary\r\n  track 01 audio\r\n    index 01 00:00:00\r\n"
                "  track 02 audio\r\n    index 01 00:01:00\r\n",
         {{"Mixed.bin", TKind::Binary, {{0, 130}}}},
         {0, 75},
         130},
        {"one file per track, gaps appended to the previous file",
         "multi.cue",
         "FILE \"multi1.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    INDEX 00 00:01:20\n"
         "FILE \"multi2.bin\" BINARY\n    INDEX 01 00:00:00\n"
         "FILE \"multi3.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n",
         {{"multi1.bin", TKind::Binary, {{0, 100}}},
          {"multi2.bin", TKind::Binary, {{100, 64}}},
          {"multi3.bin", TKind::Binary, {{164, 33}}}},
         {0, 100, 164},
         197},
        {"one file per track, gaps in the next file, unquoted names",
         "split.cue",
         "FILE split1.bin BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
         "FILE split2.bin BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:12\n",
         {{"split1.bin", TKind::Binary, {{0, 41}}}, {"split2.bin", TKind::Binary, {{41, 90}}}},
         {0, 53},
         131},
        {"WAVE files, two tracks in the first",
         "wave.cue",
         "FILE \"a b.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    INDEX 01 00:00:40\nFILE \"c.WAV\" WAVE\n"
         "  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n",
         {{"a b.wav", TKind::Wave, {{0, 90}}}, {"c.WAV", TKind::Wave, {{90, 25}}}},
         {0, 40, 90},
         115},
        {"MOTOROLA (big-endian) data",
         "motorola.cue",
         "FILE \"motorola.bin\" MOTOROLA\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    INDEX 01 00:00:33\n",
         {{"motorola.bin", TKind::Motorola, {{0, 70}}}},
         {0, 33},
         70},
        {"PREGAP and POSTGAP are silence outside the file",
         "gaps.cue",
         "FILE \"gaps.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n    POSTGAP 00:00:20\n"
         "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:50\n",
         {{"gaps.bin", TKind::Binary, {{0, 50}, {220, 60}}}},
         {0, 220},
         280,
         {},
         {{50, 220}}},
        {"hidden track before track 1 (INDEX 00 at the start)",
         "htoa.cue",
         "FILE \"htoa.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 "
         "00:01:05\n"
         "  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n",
         {{"htoa.bin", TKind::Binary, {{0, 190}}}},
         {80, 150},
         190},
        {"MODE1/2048 data track before the audio (mixed mode)",
         "mode1.cue",
         "FILE \"mode1.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    PREGAP 00:00:10\n    INDEX 01 00:01:00\n"
         "  TRACK 03 AUDIO\n    INDEX 01 00:01:40\n",
         {{"mode1.bin", TKind::Binary, {{0, 75, 2048, true}, {85, 70}}}},
         {0, 85, 125},
         155,
         {true, false, false},
         {{75, 85}}},
        {"MODE2/2336 and MODE1/2352 data tracks in their own files",
         "modes.cue",
         "FILE \"d1.bin\" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n"
         "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
         "FILE \"d3.bin\" BINARY\n  TRACK 03 MODE1/2352\n    INDEX 01 00:00:00\n",
         {{"d1.bin", TKind::Binary, {{0, 30, 2336, true}}},
          {"audio.bin", TKind::Binary, {{30, 45}}},
          {"d3.bin", TKind::Binary, {{75, 20, 2352, true}}}},
         {0, 30, 75},
         95,
         {true, false, true}},
        {"Enhanced CD: REM SESSION 02 and a MODE2/2352 data track",
         "enhanced.cue",
         "REM SESSION 01\nFILE \"enhanced.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    INDEX 01 00:01:00\nREM SESSION 02\n"
         "  TRACK 03 MODE2/2352\n    INDEX 01 00:02:00\n",
         {{"enhanced.bin", TKind::Binary, {{0, 150}, {11550, 40, 2352, true}}}},
         {0, 75, 150 + 11400},
         150 + 11400 + 40,
         {false, false, true}},
    };
}

// For each case the TOC must give the expected track count, INDEX 01 addresses, data bits and
// lead-out, and the disc id must be the CDDB id of that TOC. Every audio sector must then come
// back as its own tone, or as zeros inside Quiet.
TEST_F(CueImageTest, SheetsAsOtherProgramsWriteThemReadByteForByte) {
    for (const TCueCase& c : RealWorldCases()) {
        SCOPED_TRACE(c.Name);
        const QString sheet = Make(c);
        SetImageDrives({sheet});
        TCDHandle h(OpenImageDrive(0));
        ASSERT_NE(h.Get(), 0);
        TTOC toc;
        ASSERT_EQ(ReadTOC(h, &toc), SS_COMP) << GetAspiLibErrorText().toStdString();
        const int n = int(c.Starts.size());
        ASSERT_EQ(TocTrackCount(toc), n);
        for (int i = 0; i < n; ++i) {
            // Addr holds the MSF address in bytes 1 to 3.
            EXPECT_EQ(std::vector<uint8_t>(toc.Tracks[i].Addr + 1, toc.Tracks[i].Addr + 4),
                      MsfOf(c.Starts[size_t(i)]))
                << "track " << i + 1;
            const bool data = !c.Data.empty() && c.Data[size_t(i)];
            // A case without a Data list has only audio tracks.
            EXPECT_EQ((toc.Tracks[i].Adr & kTocDataTrack) != 0, data) << "track " << i + 1;
        }
        EXPECT_EQ(std::vector<uint8_t>(toc.Tracks[n].Addr + 1, toc.Tracks[n].Addr + 4),
                  MsfOf(c.LeadOut));
        // The id is printed as a signed 32-bit number, so ids above 0x7FFFFFFF show as negative.
        EXPECT_EQ(GetDiscId(h), QString::number(int32_t(CddbDiscId(toc))));

        // Every audio track, read as the rip thread reads it, 10 sectors at a time.
        const int32_t first = c.Starts.front();
        for (int i = 0; i < n; ++i) {
            if (!c.Data.empty() && c.Data[size_t(i)])
                continue;
            // A track ends where the next one starts, or at the lead-out, less the gap before the
            // next session. In the enhanced case, track 2 runs from 75 to 11550 − 11400 = 150.
            const int32_t end =
                (i + 1 < n ? c.Starts[size_t(i) + 1] : c.LeadOut) - GetSessionGap(h, i + 1);
            // Reads step 10 sectors at a time, and the last read shrinks. Track 1 of the first
            // case, sectors 0 to 110, ends with a read of sectors 100 to 109.
            for (int32_t s = c.Starts[size_t(i)]; s < end; s += 10) {
                const int32_t count = std::min(10, end - s);
                // Drive addresses count from the first track's INDEX 01, not from disc sector 0.
                // On the hidden-track disc, track 1 starts at 80 (00:01:05), so disc sector 80 is
                // address 0.
                const QByteArray got = ReadSectors(h, uint32_t(s - first), uint32_t(count));
                ASSERT_EQ(got.size(), count * 2352)
                    << "sector " << s << ": " << GetAspiLibErrorText().toStdString();
                for (int k = 0; k < count; ++k) {
                    const int64_t sector = s + k;
                    bool quiet = false;
                    for (const auto& [a, b] : c.Quiet)
                        quiet |= sector >= a && sector < b;
                    const QByteArray want = quiet ? QByteArray(2352, '\0') : ToneOf(sector);
                    // The comparison is byte for byte, so a sector from a neighbour or with
                    // swapped bytes fails.
                    ASSERT_TRUE(got.mid(k * 2352, 2352) == want) << "sector " << sector;
                }
            }
        }
    }
}

// Track 2 of the enhanced disc ends at address 150, where the 11400-sector gap between the
// sessions begins. Five sectors from 145 still fit, but ten run into the gap and fail as out of
// range. Only track 2 reports a gap.
TEST_F(CueImageTest, AnEnhancedCdsLastAudioTrackEndsBeforeTheSessionGap) {
    SetImageDrives({Make(RealWorldCases().back())});
    TCDHandle h(OpenImageDrive(0));
    TTOC toc;
    ASSERT_EQ(ReadTOC(h, &toc), SS_COMP) << GetAspiLibErrorText().toStdString();
    EXPECT_EQ(GetSessionGap(h, 1), 0);
    EXPECT_EQ(GetSessionGap(h, 2), 11400);
    EXPECT_EQ(GetSessionGap(h, 3), 0);
    EXPECT_FALSE(ReadSectors(h, 145, 5).isEmpty());
    EXPECT_TRUE(ReadSectors(h, 145, 10).isEmpty()); // into the gap between the sessions
    EXPECT_EQ(GetAspiLibError(), ALERR_OUTOFRANGE);
}

// The artist is UTF-8 on the sheet, while the album holds the single byte 0xE9, which is not valid
// UTF-8; both must come back as proper text. A track without TITLE leaves an empty string in its
// place.
TEST_F(CueImageTest, CdTextOfTheSheetComesBackDecoded) {
    const QString folder = Dir.Path();
    WriteFileBytes(folder + QStringLiteral("/t.bin"), QByteArray(2352 * 20, '\0'));
    WriteFileBytes(folder + QStringLiteral("/t.cue"),
                   "PERFORMER \"Bj\xC3\xB6rk\"\nTITLE \"Homog\xE9nic\"\nFILE \"t.bin\" BINARY\n"
                   "  TRACK 01 AUDIO\n    TITLE \"Hunter\"\n    INDEX 01 00:00:00\n"
                   "  TRACK 02 AUDIO\n    INDEX 01 00:00:10\n");
    SetImageDrives({folder + QStringLiteral("/t.cue")});
    TCDHandle h(OpenImageDrive(0));
    TCDText text;
    ASSERT_TRUE(GetCDText(h, &text));
    EXPECT_EQ(text.Artist, QString::fromUtf8("Bj\xC3\xB6rk"));
    EXPECT_EQ(text.Album, QString::fromUtf8("Homog\xC3\xA9nic")); // Windows-1252 on the sheet
    EXPECT_EQ(text.Titles, (QStringList{QStringLiteral("Hunter"), QString()}));

    // The same handle must report no CD-TEXT once a sheet without it is written over the old one,
    // so GetCDText reads the sheet again.
    WriteFileBytes(folder + QStringLiteral("/t.cue"),
                   "FILE \"t.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    EXPECT_FALSE(GetCDText(h, &text));
}

// Each bad sheet must make ReadTOC fail with ALERR_NOTOC, leave a reason naming the fault, and
// stop the drive from counting as an audio CD.
TEST_F(CueImageTest, UnreadableImagesSayWhy) {
    const QString folder = Dir.Path();
    WriteFileBytes(folder + QStringLiteral("/audio.bin"), QByteArray(2352 * 10, '\0'));
    WriteFileBytes(folder + QStringLiteral("/mono.wav"), [] {
        // 8-bit mono at 22050 Hz over 100 bytes of 0x80, the zero level of unsigned 8-bit samples;
        // this format is not CD audio.
        const auto h = MakePcmWavHeader(1, 22050, 8, 100);
        return QByteArray(reinterpret_cast<const char*>(h.data()), 44) + QByteArray(100, '\x80');
    }());
    struct TCase {
        const char* Name;
        QByteArray Sheet;
        const char* Reason;
    };
    const QByteArray track = "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    // Reasons name the sheet's line, counted from 1, with its text, or else the file or the track.
    // In 'after the end', audio.bin holds 10 sectors but track 2 starts at 00:00:30, sector 30. In
    // 'too long', a 300-minute POSTGAP makes the disc longer than a CD.
    for (const TCase& c : {
             TCase{"missing", "FILE \"Artist - Album.bin\" BINARY\n" + track,
                   "the data file Artist - Album.bin is missing"},
             TCase{"bad line",
                   "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:0x:00\n",
                   "line 3 does not parse: INDEX 01 00:0x:00"},
             TCase{"unknown keyword", "FILE \"audio.bin\" BINARY\nSPEED 4x\n" + track,
                   "line 2 does not parse: SPEED 4x"},
             TCase{"mp3", "FILE \"song.mp3\" MP3\n" + track,
                   "song.mp3: the file type MP3 cannot be read"},
             TCase{"wav format", "FILE \"mono.wav\" WAVE\n" + track,
                   "mono.wav is a WAV file of 8-bit 1-channel 22050 Hz audio"},
             TCase{"no index", "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n",
                   "TRACK 01 has no INDEX 01"},
             TCase{"after the end",
                   "FILE \"audio.bin\" BINARY\n" + track +
                       "  TRACK 02 AUDIO\n    INDEX 01 00:00:30\n",
                   "TRACK 02 starts after the end of audio.bin"},
             TCase{"empty", "", "the cue sheet lists no track"},
             TCase{"too long", "FILE \"audio.bin\" BINARY\n" + track + "    POSTGAP 300:00:00\n",
                   "the disc is longer than a CD can be"},
         }) {
        SCOPED_TRACE(c.Name);
        const QString sheet = folder + u'/' + QString::fromLatin1(c.Name) + QStringLiteral(".cue");
        WriteFileBytes(sheet, c.Sheet);
        SetImageDrives({sheet});
        TCDHandle h(OpenImageDrive(0));
        TTOC toc;
        EXPECT_EQ(ReadTOC(h, &toc), SS_ERR);
        EXPECT_EQ(GetAspiLibError(), ALERR_NOTOC);
        EXPECT_TRUE(GetAspiLibErrorText().contains(QString::fromUtf8(c.Reason)))
            << GetAspiLibErrorText().toStdString();
        EXPECT_FALSE(IsAudioCDDrive(h));
    }
    // A success clears the reason.
    WriteFileBytes(folder + QStringLiteral("/good.cue"), "FILE \"audio.bin\" BINARY\n" + track);
    SetImageDrives({folder + QStringLiteral("/good.cue")});
    TCDHandle h(OpenImageDrive(0));
    TTOC toc;
    ASSERT_EQ(ReadTOC(h, &toc), SS_COMP);
    EXPECT_TRUE(GetAspiLibErrorText().isEmpty());
}

// Remove and rename keep the path but give it content that starts with ToneOf(100). Polling until
// address 0 reads that tone shows the drive has opened the new file.
TEST_F(CueImageTest, AReplacedDataFileIsNoticedWithinASecond) {
    const QString folder = Dir.Path();
    QByteArray first;
    for (int s = 0; s < 20; ++s)
        first += ToneOf(s);
    WriteFileBytes(folder + QStringLiteral("/r.bin"), first);
    WriteFileBytes(folder + QStringLiteral("/r.cue"),
                   "FILE \"r.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    SetImageDrives({folder + QStringLiteral("/r.cue")});
    TCDHandle h(OpenImageDrive(0));
    ASSERT_TRUE(ReadSectors(h, 0, 1) == ToneOf(0));
    QByteArray second;
    for (int s = 100; s < 120; ++s)
        second += ToneOf(s);
    WriteFileBytes(folder + QStringLiteral("/r.new"), second);
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/r.bin")));
    ASSERT_TRUE(
        QFile::rename(folder + QStringLiteral("/r.new"), folder + QStringLiteral("/r.bin")));
    EXPECT_TRUE(WaitUntil([&] { return ReadSectors(h, 0, 1) == ToneOf(100); }));
}

TEST_F(CueImageTest, ARemovedDataFileIsNoticedWithinASecond) {
    // Reads go to the file held open; its removal shows at the next check of the files.
    const QString folder = Dir.Path();
    QByteArray bytes;
    for (int s = 0; s < 20; ++s)
        bytes += ToneOf(s);
    WriteFileBytes(folder + QStringLiteral("/gone.bin"), bytes);
    WriteFileBytes(folder + QStringLiteral("/gone.cue"),
                   "FILE \"gone.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    SetImageDrives({folder + QStringLiteral("/gone.cue")});
    TCDHandle h(OpenImageDrive(0));
    // Ten sectors from address 5 match the file from byte 5·2352 on.
    ASSERT_TRUE(ReadSectors(h, 5, 10) == bytes.mid(5 * 2352, 10 * 2352));
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/gone.bin")));
    // WaitUntil polls for the first failed read after the removal; that read's reason must then
    // name the missing file.
    EXPECT_TRUE(WaitUntil([&] { return ReadSectors(h, 0, 1).isEmpty(); }));
    EXPECT_EQ(GetAspiLibError(), ALERR_NOTOC);
    EXPECT_TRUE(GetAspiLibErrorText().contains(QStringLiteral("gone.bin is missing")))
        << GetAspiLibErrorText().toStdString();
    // Back in its place, it is read again.
    WriteFileBytes(folder + QStringLiteral("/gone.bin"), bytes);
    // Sector 19 is the file's last, so a match shows the whole file is back.
    EXPECT_TRUE(WaitUntil([&] { return ReadSectors(h, 19, 1) == bytes.mid(19 * 2352); }));
}

TEST_F(CueImageTest, TocImagesInFoldersWhoseNamesAreNotAscii) {
    // One folder in UTF-8, one whose name is a Latin-1 byte (not valid UTF-8).
    const TImageLayout layout = AudioLayout({30, 25});
    for (const QByteArray& name :
         {QByteArray("M\xC3\xBCller \xE2\x80\x93 Caf\xC3\xA9"), QByteArray("Caf\xE9")}) {
        // The path is built from bytes and made with mkdir, so the Latin-1 byte 0xE9 reaches the
        // file system unchanged.
        const QByteArray folder = QFile::encodeName(Dir.Path()) + '/' + name;
        ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
        std::string error;
        // Each sector's tone comes from the track and sector the writer passes, 1000 apart per
        // track. The check below can therefore tell address 30, the sector after track 1's 30,
        // from any sector of track 1.
        ASSERT_TRUE(WriteCueImage((folder + "/disc.cue").toStdString(), layout,
                                  [](int track, int64_t s, uint8_t* b) {
                                      const QByteArray t = ToneOf(track * 1000 + s);
                                      std::memcpy(b, t.constData(), 2352);
                                  },
                                  &error))
            << error;
        ASSERT_TRUE(
            WriteTocSheet((folder + "/disc.toc").toStdString(), layout, "disc.bin", &error));
        for (const char* sheet : {"/disc.toc", "/disc.cue"}) {
            ::setenv("TRACKMERE_CD_IMAGES", (folder + sheet).constData(), 1);
            TCDHandle h(OpenImageDrive(0));
            TTOC toc;
            ASSERT_EQ(ReadTOC(h, &toc), SS_COMP)
                << sheet << " " << GetAspiLibErrorText().toStdString();
            EXPECT_EQ(TocTrackCount(toc), 2);
            EXPECT_TRUE(ReadSectors(h, 30, 1) == ToneOf(1000)) << sheet; // track 2's first sector
        }
    }
}

} // namespace
