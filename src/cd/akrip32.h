#pragma once

// The CD-drive library: drive list, drive handles, table of contents, audio sector reads and
// the CDDB lookup calls, with the byte-packed records of the Windows library it stands in for.
// It works over libcdio.
//
// Drives, in list order:
//  1. the physical drives from libcdio's device list (host adapter 0, target = their position
//     among the physical drives, LUN 0; vendor and product from the drive's inquiry data);
//  2. every disc image named in TRACKMERE_CD_IMAGES (":"-separated .cue or cdrdao .toc paths)
//     as a virtual drive (host adapter 1, target = its position in that list, LUN 0; vendor
//     "IMAGE" padded to 8 like a drive's inquiry vendor, product = the file name, cut to 16
//     bytes). An image drive is listed even while its file is missing: the drive then holds no
//     disc. A cue sheet is read by our own image reader (cd/CueImage.h) from every data file it
//     names; a .toc goes to libcdio, its relative FILE paths taken from the .toc's own folder.
//     Paths are bytes of the file system, whatever their encoding.
// At most 8 drives are listed (the record's room).
//
// Handles are small integers from 1 (at most 10 open at once; the same drive may be opened
// more than once). Calls on one handle are serialised, so a rip thread and the interface thread
// may share a handle.
//
// Addresses: ReadTOC gives MSF addresses that include the 150-sector lead-in (a first track at
// sector 0 reads 00:02:00). ReadCDAudioLBA counts its start sector from the first track's start,
// so "TOC address of track t minus TOC address of the first track" is the start sector of t.
// A read that reaches past the lead-out, past the end of an image's data, or into a data track
// fails (GetAspiLibError tells why) rather than handing back partial data or noise.
//
// Image drives and the tray: EjectTray on an image drive takes the disc out (the drive holds no
// disc until CloseTray); the state belongs to the drive, not to a handle, and lasts for the
// process. An image whose file appears, disappears or is replaced behaves like a disc being
// inserted, removed or changed.

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>

using HCDROM = int32_t;

// Results of the calls that answer with a status (ReadTOC, ReadCDAudioLBA, GetCDList, CDDB...).
inline constexpr uint32_t SS_COMP = 1; // success
inline constexpr uint32_t SS_ERR = 4;  // failure; GetAspiLibError tells why

// GetAspiLibError codes.
enum TAspiLibError : int32_t {
    ALERR_NOERROR = 0,
    ALERR_INVPTR = 1,       // a record pointer was null
    ALERR_INVPARM = 2,      // a record or parameter is malformed
    ALERR_INVHANDLE = 3,    // no open handle has that number
    ALERR_NOMOREHAND = 4,   // all 10 handles are in use
    ALERR_NODRIVE = 5,      // no drive has that adapter, target and LUN
    ALERR_OPENFAILED = 6,   // the drive's device or the image cannot be opened
    ALERR_NODISC = 7,       // the drive holds no disc
    ALERR_NOTOC = 8,        // the disc's table of contents cannot be read
    ALERR_BUFTOOSMALL = 9,  // a read asked for more sectors than its buffer holds
    ALERR_OUTOFRANGE = 10,  // a read reaches before the first track or past the lead-out
    ALERR_NOTAUDIO = 11,    // a read reaches into a data track
    ALERR_READFAILED = 12,  // the drive or the image's data could not deliver the sectors
    ALERR_UNSUPPORTED = 13, // the drive cannot do this (a tray command on some drives)
    // Codes of the CDDB calls start at 100.
    ALERR_CDDB_FIRST = 100,
};

#pragma pack(push, 1)

// The drive's inquiry texts, each ending at a zero byte.
struct TDriveInfo {
    char Vendor[9];
    char ProdId[17];
    char Rev[5];
    char VendSpec[21];
};

// One drive of the list.
struct TCDRec {
    uint8_t Ha;  // host adapter
    uint8_t Tgt; // target
    uint8_t Lun;
    uint8_t Pad;
    char Id[65]; // the device node or image path, cut to 64 bytes
    TDriveInfo Info;
};

// The drive list: Max is the room the caller gives (8), Num the drives found (at most Max).
struct TCDList {
    uint8_t Max;
    uint8_t Num;
    TCDRec Cd[8];
};

// The request of GetCDHandle: Size 12, Ver 1, the drive's adapter, target and LUN; the rest 0.
struct TGetCDHand {
    uint8_t Size;
    uint8_t Ver;
    uint8_t Ha;
    uint8_t Tgt;
    uint8_t Lun;
    uint8_t ReadType;
    uint8_t JitterCorr;
    uint8_t NumJitter;
    uint8_t NumOverlap;
    uint8_t Pad[3];
};

// One entry of the table of contents. Adr holds the ADR (high nibble, 1) and the control bits
// (low nibble; kTocDataTrack marks a data track). Addr is 0, minutes, seconds, frames, or with
// ModifyCDParms(h, CDP_MSF, 0) the big-endian sector number counted from sector 0.
struct TTOCTrack {
    uint8_t Rsvd;
    uint8_t Adr;
    uint8_t TrackNumber; // 0xAA for the lead-out
    uint8_t Rsvd2;
    uint8_t Addr[4];
};

// The table of contents: TocLen (big-endian) counts the bytes after itself; entries run from
// the first track to the last, followed by the lead-out.
struct TTOC {
    uint8_t TocLen[2];
    uint8_t FirstTrack;
    uint8_t LastTrack;
    TTOCTrack Tracks[100];
};

// The header of a sector buffer; NumFrames * 2352 data bytes follow it (TrackBufData).
// StartFrame counts from the first track's start. Len, Status and StartOffset are filled by
// ReadCDAudioLBA: the audio begins at TrackBufData + StartOffset and is Len bytes long.
struct TTrackBuf {
    uint32_t StartFrame;
    uint32_t NumFrames;
    uint32_t MaxLen;
    uint32_t Len;
    uint32_t Status;
    int32_t StartOffset;
};

// A CDDB match, handed back by CDDBQuery and passed unread to CDDBGetDiskInfo.
struct TCDDBQueryItem {
    char Categ[12];
    char CddbId[9];
    char Exact;
    char Artist[85];
    char Title[85];
};

// The CDDB query: Num goes in as the room of Items (10) and comes back as the matches found.
struct TCDDBQuery {
    int32_t Num;
    TCDDBQueryItem* Items;
};

#pragma pack(pop)

static_assert(sizeof(TDriveInfo) == 52);
static_assert(sizeof(TCDRec) == 121);
static_assert(offsetof(TCDRec, Info) + offsetof(TDriveInfo, Vendor) == 69);
static_assert(offsetof(TCDRec, Info) + offsetof(TDriveInfo, ProdId) == 78);
static_assert(sizeof(TCDList) == 970);
static_assert(offsetof(TCDList, Cd) == 2);
static_assert(sizeof(TGetCDHand) == 12);
static_assert(sizeof(TTOCTrack) == 8);
static_assert(offsetof(TTOCTrack, Addr) == 4);
static_assert(sizeof(TTOC) == 804);
static_assert(offsetof(TTOC, Tracks) == 4);
static_assert(sizeof(TTrackBuf) == 24);
static_assert(offsetof(TTrackBuf, StartOffset) == 20);
static_assert(sizeof(TCDDBQueryItem) == 192);

inline constexpr int32_t kCDSectorBytes = 2352;
inline constexpr int32_t kCDSectorsPerSecond = 75;
inline constexpr int32_t kLeadInSectors = 150;
inline constexpr uint8_t kTocDataTrack = 0x04;
inline constexpr uint8_t kTocLeadOut = 0xAA;
inline constexpr int kMaxCDHandles = 10;

// ModifyCDParms parameters.
inline constexpr int32_t CDP_MSF = 36; // 1: ReadTOC gives MSF addresses (the default); 0: sectors

// CDDBSetOption options.
enum TCDDBOption : int32_t {
    CDDB_OPT_SERVER = 0,
    CDDB_OPT_PROXY = 1,
    CDDB_OPT_USEPROXY = 2,
    CDDB_OPT_AGENT = 3,
    CDDB_OPT_USER = 4,
    CDDB_OPT_PROXYPORT = 5,
    CDDB_OPT_CGI = 6,
    CDDB_OPT_HTTPPORT = 7,
    CDDB_OPT_USECDPLAYERINI = 8,
};

// Fills list->Num and up to list->Max (at most 8) entries. SS_COMP, or SS_ERR for a null list.
uint32_t GetCDList(TCDList* list);
// Opens the drive named by the request's adapter, target and LUN; 0 on failure. An image drive
// opens whether or not its disc is there.
HCDROM GetCDHandle(const TGetCDHand* request);
// GetCDHandle for a drive GetCDList listed.
HCDROM GetCDHandleOf(const TCDRec& drive);
// True when the handle was open and is now closed.
bool CloseCDHandle(HCDROM handle);
// Sets a drive parameter (CDP_MSF); false for an unknown handle or parameter.
bool ModifyCDParms(HCDROM handle, int32_t parameter, uint32_t value);
// SS_COMP with the disc's table of contents; SS_ERR when there is no disc or it is unreadable.
uint32_t ReadTOC(HCDROM handle, TTOC* toc);
// Reads buffer->NumFrames sectors of audio from buffer->StartFrame (counted from the first
// track's start) into the data behind the header. SS_COMP only when every sector was read.
uint32_t ReadCDAudioLBA(HCDROM handle, TTrackBuf* buffer);
// Why the last call of this thread failed (ALERR_NOERROR after a success).
int32_t GetAspiLibError();
// The same in words where there is more to say than the code: what an image lacks (the missing
// data file, the line of the cue sheet that does not parse, the file type that cannot be read)
// or why a read failed. Empty after a success and where the code says it all.
QString GetAspiLibErrorText();

// The CDDB lookup over HTTP.
void CDDBSetOption(int32_t option, const char* text, int32_t number);
uint32_t CDDBQuery(HCDROM handle, TCDDBQuery* query);
uint32_t CDDBGetDiskInfo(TCDDBQueryItem* item, char* entry, int32_t maxLength);

// The drive's tray: EjectTray opens it (the disc goes away), CloseTray closes it. Physical
// drives through libcdio; image drives as described above. False when it could not be done.
bool EjectTray(HCDROM handle);
bool CloseTray(HCDROM handle);

// True when the drive holds a disc (tray closed, image file present; for a physical drive the
// drive reports a disc). The token changes when an image's file is replaced by another.
bool IsDiscPresent(HCDROM handle, uint64_t* token = nullptr);
// "Holds an audio CD": a disc is present and its table of contents has an audio track.
bool IsAudioCDDrive(HCDROM handle);
// The disc identity: the CDDB disc id of the disc's table of contents as signed decimal text;
// empty when the drive holds no audio CD.
QString GetDiscId(HCDROM handle);

// The sectors at the end of a track's TOC length that are no part of it: the gap before the
// next session when the track ends one (an Enhanced CD's last audio track, about 11,400
// sectors), else 0. trackNo is the 1-based position in the TOC, as the rip thread's TrackNo.
int32_t GetSessionGap(HCDROM handle, int32_t trackNo);

// The disc's CD-TEXT: album, artist and the titles by track position (empty texts where the
// disc has none). False when the drive holds no readable disc or the disc carries no CD-TEXT.
struct TCDText {
    QString Album;
    QString Artist;
    QStringList Titles;
};
bool GetCDText(HCDROM handle, TCDText* text);

// The address of a TOC entry in sectors (M * 4500 + S * 75 + F, lead-in included).
inline int32_t TocEntrySectors(const TTOCTrack& entry) {
    return int32_t(entry.Addr[1]) * 60 * kCDSectorsPerSecond +
           int32_t(entry.Addr[2]) * kCDSectorsPerSecond + int32_t(entry.Addr[3]);
}
// The number of tracks in a TOC filled by ReadTOC (0 when empty or malformed).
int32_t TocTrackCount(const TTOC& toc);
// The standard 32-bit CDDB disc id of an MSF table of contents.
uint32_t CddbDiscId(const TTOC& toc);

// The data bytes behind a sector buffer header.
inline uint8_t* TrackBufData(TTrackBuf* buffer) {
    return reinterpret_cast<uint8_t*>(buffer) + sizeof(TTrackBuf);
}

// A sector buffer with room for a number of sectors, header filled in for ReadCDAudioLBA.
class TTrackBuffer {
public:
    explicit TTrackBuffer(uint32_t sectors);
    TTrackBuf* Get() { return reinterpret_cast<TTrackBuf*>(Memory_.get()); }
    uint8_t* Data() { return TrackBufData(Get()); }
    uint32_t Sectors() const { return Sectors_; }
    // Sets the start and count of the next read (count at most Sectors()) and clears the results.
    void Prepare(uint32_t startFrame, uint32_t numFrames);

private:
    uint32_t Sectors_;
    std::unique_ptr<uint8_t[]> Memory_;
};
