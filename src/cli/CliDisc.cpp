/*
 * Opens a CD drive, or a disc image registered as a drive, and reads its table of contents into a
 * TCliDisc with track numbers, titles, lengths and data flags; it can also rename the tracks
 * through a CDDB lookup. OpenDisc checks the --drive and --image arguments, picks a TCDRec from
 * ListDrives, opens a handle and calls ReadTracks. ReadTracks fills the shared AppOptions.DiscInfo
 * from the catalogue and CD-TEXT before copying the titles into the tracks. LookupNames starts a
 * lookup thread and runs a local event loop until its notice arrives or a signal quits it, then
 * writes the names into the tracks and saves them to the catalogue. A TCliDisc owns its handle and
 * closes it when destroyed.
 */
#include "cli/CliDisc.h"

#include "cd/akrip32Cddb.h"
#include "cli/CliTerminal.h"
#include "core/Global.h"
#include "core/Helpers.h"
#include "core/IniFile.h"
#include "core/Messages.h"
#include "core/ProcessInfo.h"
#include "tags/QueryCDDBThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>

#include <cstdlib>
#include <cstring>

namespace {

// Drive fields are fixed-size arrays that need not end in a NUL; strnlen stops at the array size,
// so a full 8-byte vendor field with no terminator gives 8 characters.
QString FieldText(const char* field, size_t size) {
    return QString::fromUtf8(field, qsizetype(strnlen(field, size)));
}

// An empty library error gives an empty suffix, so messages end cleanly; otherwise " (reason)" is
// appended.
QString ReasonSuffix() {
    const QString reason = GetAspiLibErrorText();
    return reason.isEmpty() ? QString() : QStringLiteral(" (") + reason + u')';
}

// False when the TOC cannot be read or holds no tracks. The Toc is zeroed first so that a failed
// read leaves no stale entries. DiscId must be known before LoadDiscInfo and TakeCDTextNames,
// which fill AppOptions.DiscInfo and its titles, and the loop then reads from it. Each track's end
// is read from the next entry, so the entry after the last track must be present in the Toc.
bool ReadTracks(TCliDisc& disc) {
    ModifyCDParms(disc.Handle, CDP_MSF, 1);
    std::memset(&disc.Toc, 0, sizeof disc.Toc);
    const int32_t count = ReadTOC(disc.Handle, &disc.Toc) == SS_COMP ? TocTrackCount(disc.Toc) : 0;
    if (count == 0)
        return false;
    const TTOC& toc = disc.Toc;
    disc.DiscId = GetDiscId(disc.Handle);
    disc.CddbId = CddbDiscId(toc);
    LoadDiscInfo(disc.DiscId, toc.FirstTrack);
    TakeCDTextNames(disc.Handle, disc.DiscId, toc.FirstTrack);
    for (int32_t i = 0; i < count; ++i) {
        // An Enhanced CD's last audio track ends where the gap before the data session begins.
        int32_t end = TocEntrySectors(toc.Tracks[i + 1]);
        if (const int32_t gap = GetSessionGap(disc.Handle, i + 1))
            end -= gap;
        // Whole seconds as the window counts them: the minutes and seconds of the two ends.
        const int32_t start = TocEntrySectors(toc.Tracks[i]);
        // Each end is truncated to whole seconds before subtracting: a start at 1.9 s and an end
        // at 4.1 s give 4 - 1 = 3, not 2.2.
        const int64_t seconds = (end / kCDSectorsPerSecond) - (start / kCDSectorsPerSecond);
        TCliTrack track;
        track.Number = toc.FirstTrack + i;
        // TrackNames is indexed by track number and holds up to index 100, so any higher track
        // number shares slot 100. A missing title is filled with the default name in the shared
        // DiscInfo itself, not only in the track.
        QString& title = AppOptions.DiscInfo.TrackNames[size_t(std::min(track.Number, 100))];
        if (title.isEmpty())
            title = DefaultTrackName(track.Number);
        track.Title = title;
        // A session gap larger than the track could make the length negative; it is clamped to 0.
        track.Seconds = std::max<int64_t>(seconds, 0);
        track.Data = (toc.Tracks[i].Adr & kTocDataTrack) != 0;
        disc.Tracks.push_back(track);
    }
    return true;
}

// Any code not listed here, including codes this switch does not know, gets the generic text.
QString CddbErrorText(int32_t code) {
    switch (code) {
    case ALERR_CDDB_NOMATCH:
        return QStringLiteral("no match found");
    case ALERR_CDDB_OPTIONS:
        return QStringLiteral("the server settings make no valid address");
    case ALERR_CDDB_CONNECT:
        return QStringLiteral("the server cannot be reached");
    case ALERR_CDDB_TIMEOUT:
        return QStringLiteral("the server did not answer in time");
    case ALERR_CDDB_HTTP:
    case ALERR_CDDB_TRANSFER:
    case ALERR_CDDB_TOOLARGE:
    case ALERR_CDDB_PROTOCOL:
    case ALERR_CDDB_SERVER:
        return QStringLiteral("the server's answer could not be used");
    default:
        return QStringLiteral("the lookup failed");
    }
}

// Receives the lookup's one notice.
class TLookupReceiver : public QObject {
public:
    // Run by LookupNames and quit either by the notice or by a signal; Arrived tells which one
    // ended it.
    QEventLoop Loop;
    // Takes ownership of the result carried by the notice event; null when the notice carried
    // none.
    std::unique_ptr<TCddbResult> Result;
    int32_t WParam = 0;
    int32_t LParam = 0;
    bool Arrived = false;

protected:
    // Every other event type goes to QObject, so only the lookup notice is consumed here.
    bool event(QEvent* e) override {
        if (e->type() != WM_CDDBNOTICE)
            return QObject::event(e);
        auto& notice = static_cast<TCddbNoticeEvent&>(*e);
        WParam = notice.WParam;
        LParam = notice.LParam;
        Result = std::move(notice.Result);
        Arrived = true;
        Loop.quit();
        return true;
    }
};

} // namespace

// A Handle of 0 means no drive was opened, so nothing is closed.
TCliDisc::~TCliDisc() {
    if (Handle)
        CloseCDHandle(Handle);
}

// The list is zeroed and capped at 8 entries, matching the 1 to 8 range of --drive; only the first
// Num entries are copied.
std::vector<TCDRec> ListDrives() {
    TCDList list;
    std::memset(&list, 0, sizeof list);
    list.Max = 8;
    GetCDList(&list);
    return std::vector<TCDRec>(list.Cd, list.Cd + list.Num);
}

// Each part is trimmed and then the whole, so an empty vendor does not leave a leading space: ""
// and "DVD" give " DVD", then "DVD".
QString DriveLabel(const TCDRec& drive) {
    return (FieldText(drive.Info.Vendor, sizeof drive.Info.Vendor).trimmed() + u' ' +
            FieldText(drive.Info.ProdId, sizeof drive.Info.ProdId).trimmed())
        .trimmed();
}

QString DrivePath(const TCDRec& drive) {
    return FieldText(drive.Id, sizeof drive.Id);
}

// The exit status is 2 for argument errors, 1 when the drive, image or disc fails, and 0 on
// success; it is set before each return path.
std::unique_ptr<TCliDisc> OpenDisc(const TCliArgs& args, int* status) {
    TCliTerminal& out = TCliTerminal::Get();
    *status = 2;
    if (args.Has(QStringLiteral("drive")) && args.Has(QStringLiteral("image"))) {
        out.Message(QStringLiteral("--drive and --image cannot be given together"));
        return nullptr;
    }
    auto disc = std::make_unique<TCliDisc>();
    std::optional<TCDRec> chosen;
    if (args.Has(QStringLiteral("image"))) {
        const QFileInfo image(args.Value(QStringLiteral("image")));
        if (!image.isFile()) {
            out.Message(image.filePath() + QStringLiteral(": no such disc image"));
            return nullptr;
        }
        // The image becomes the only image drive of this process.
        qputenv("TRACKMERE_CD_IMAGES", QFile::encodeName(image.absoluteFilePath()));
        // The image is found as the drive at Ha 1 and Tgt 0; if several match, the last one wins.
        for (const TCDRec& drive : ListDrives())
            if (drive.Ha == 1 && drive.Tgt == 0)
                chosen = drive;
        if (!chosen) {
            out.Message(image.filePath() +
                        QStringLiteral(": the image cannot be opened as a drive"));
            *status = 1;
            return nullptr;
        }
    } else {
        const std::vector<TCDRec> drives = ListDrives();
        int index = 1;
        if (args.Has(QStringLiteral("drive"))) {
            const std::optional<int> n = ParseCliInt(args.Value(QStringLiteral("drive")), 1, 8);
            if (!n) {
                out.Message(QStringLiteral("--drive takes a drive number from 'trackmere-cli "
                                           "drives' (1 to 8)"));
                return nullptr;
            }
            index = *n;
        }
        // The drive number is checked before the list is, so a malformed --drive stays an argument
        // error (2) even when no drive exists.
        if (drives.empty()) {
            out.Message(GetMessageText(RES_NotFound_CDRom));
            *status = 1;
            return nullptr;
        }
        // For example, --drive 3 with 2 drives found says "there is no drive 3 (2 found...)" and
        // exits with 2.
        if (index > int(drives.size())) {
            out.Message(
                QStringLiteral("there is no drive %1 (%2 found: see 'trackmere-cli drives')")
                    .arg(index)
                    .arg(drives.size()));
            return nullptr;
        }
        chosen = drives[size_t(index - 1)];
    }
    *status = 1;
    disc->Drive = DriveLabel(*chosen);
    disc->Path = DrivePath(*chosen);
    disc->Handle = GetCDHandleOf(*chosen);
    if (disc->Handle == 0) {
        out.Message(disc->Path + QStringLiteral(": ") + GetMessageText(RES_NotFound_CDRom) +
                    ReasonSuffix());
        return nullptr;
    }
    if (!IsAudioCDDrive(disc->Handle)) {
        out.Message(disc->Path + QStringLiteral(": ") + GetMessageText(RES_Check_CDRom) +
                    ReasonSuffix());
        return nullptr;
    }
    if (!ReadTracks(*disc)) {
        out.Message(disc->Path + QStringLiteral(": ") + GetMessageText(RES_NotRead_Cd) +
                    ReasonSuffix());
        return nullptr;
    }
    *status = 0;
    return disc;
}

// The receiver lives on this stack frame, so the lookup thread must be done with it before this
// returns.
bool LookupNames(TCliDisc& disc, TCliInterrupt& interrupt, int* status) {
    TCliTerminal& out = TCliTerminal::Get();
    out.Note(QStringLiteral("Looking up the disc on %1...").arg(AppOptions.QueryCDDB.Server));
    TLookupReceiver receiver;
    std::shared_ptr<TQueryCDDBThread> lookup = TQueryCDDBThread::Start(
        disc.Toc.FirstTrack, disc.Toc.LastTrack, disc.Handle, &receiver, AppOptions.QueryCDDB);
    {
        // For the length of this block a signal quits the loop; the scope's destructor puts back
        // the previous handler.
        const TSignalScope onSignal(interrupt, [&receiver](int) { receiver.Loop.quit(); });
        // A signal that came before the loop started would not quit it, so exec is skipped then
        // rather than waiting for the notice.
        if (!receiver.Arrived && interrupt.Received() == 0)
            receiver.Loop.exec();
    }
    if (!receiver.Arrived) {
        // Its thread ends within about a second; the program waits for it, so that nothing
        // of the transfer is torn down under it at exit.
        lookup->Abandon();
        TQueryCDDBThread::AbandonAll(std::chrono::seconds(5));
        *status = 128 + interrupt.Received();
        return false;
    }
    // A failure, or a notice with no result, is reported and returns true with the track names
    // unchanged.
    if (receiver.WParam != cnDone || !receiver.Result) {
        out.Message(QStringLiteral("CDDB lookup: ") + CddbErrorText(receiver.LParam) +
                    QStringLiteral("; the tracks keep their names"));
        return true;
    }
    // Rows outside the disc's track list are ignored.
    ApplyCddbResult(*receiver.Result, AppOptions.DiscInfo, [&disc](int row, const QString& title) {
        if (row >= 0 && row < int(disc.Tracks.size()))
            disc.Tracks[size_t(row)].Title = title;
    });
    // The names are kept in the catalogue, as the window keeps them when it closes.
    TCDInfo& info = AppOptions.DiscInfo;
    for (const TCliTrack& track : disc.Tracks)
        if (track.Number >= 1 && track.Number <= 100)
            info.TrackNames[size_t(track.Number)] = track.Title;
    // TrackNumber becomes the last track, so SaveDiscInfo writes the keys from the first through
    // the last track.
    info.FirstTrack = disc.FirstTrack();
    info.TrackNumber = disc.LastTrack();
    QString error;
    // A failed save is reported, but the lookup still counts as done and returns true.
    if (!SaveDiscInfo(disc.DiscId, &error))
        out.Message(DiscInfoFilePath() + GetMessageText(RES_File_Not_Saved) +
                    (error.isEmpty() ? QString() : QStringLiteral(" (") + error + u')'));
    out.Note(QStringLiteral("CDDB lookup: %1 - %2").arg(info.Artist, info.Album));
    return true;
}

QString CdSizeText(int64_t seconds) {
    // 176400 bytes per second is CD audio: 44100 samples of two 16-bit channels. For 60 s,
    // 10,584,000 bytes times 100, divided by 1048576, is 1009.37, which rounds to 1009 and prints
    // "10.09".
    const int64_t bytes = seconds * 176400;
    const int64_t hundredths = RoundHalfEven(double(bytes * 100) / 1048576.0);
    return TwoDigits(hundredths / 100) + u'.' + TwoDigits(hundredths % 100);
}
