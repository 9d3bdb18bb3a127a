#include "cd/akrip32.h"

#include "cd/CueImage.h"
#include "core/Helpers.h"
#include "core/TextCodec.h"
#include "core/UniqueFd.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cdio/cdio.h>
#include <cdio/device.h>
#include <cdio/logging.h>
#include <cdio/track.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

Q_LOGGING_CATEGORY(lcCdio, "trackmere.cdio", QtWarningMsg)

// libcdio's own handler prints to stdout and exits the process on assertion-level messages.
void CdioLog(cdio_log_level_t level, const char* message) {
    if (level >= CDIO_LOG_ERROR)
        qCWarning(lcCdio, "%s", message);
    else
        qCDebug(lcCdio, "%s", message);
}

void InstallCdioLog() {
    static std::once_flag once;
    std::call_once(once, [] { cdio_log_set_handler(CdioLog); });
}

thread_local int32_t LastError = ALERR_NOERROR;
thread_local std::string LastErrorText; // the reason in words, when there is more to say

// Starts a library call: installs the log handler and clears the error of the last call.
void BeginCall() {
    InstallCdioLog();
    LastError = ALERR_NOERROR;
    LastErrorText.clear();
}

uint32_t Fail(int32_t error, std::string why = {}) {
    LastError = error;
    LastErrorText = std::move(why);
    return SS_ERR;
}

bool Refuse(int32_t error, std::string why = {}) {
    LastError = error;
    LastErrorText = std::move(why);
    return false;
}

HCDROM NoHandle(int32_t error) {
    LastError = error;
    return 0;
}

struct TCdioDeleter {
    void operator()(CdIo_t* p) const { cdio_destroy(p); }
};
using TCdioPtr = std::unique_ptr<CdIo_t, TCdioDeleter>;

constexpr uint8_t kPhysicalAdapter = 0;
constexpr uint8_t kImageAdapter = 1;
constexpr size_t kMaxListed = 8;

// A drive of the list.
struct TDriveRef {
    bool Image = false;
    std::string Path; // device node, or the image's absolute path
    uint8_t Ha = 0;
    uint8_t Tgt = 0;
};

std::vector<std::string> PhysicalDevices() {
    std::vector<std::string> result;
    char** list = cdio_get_devices(DRIVER_DEVICE);
    if (!list)
        return result;
    for (char** d = list; *d; ++d)
        result.emplace_back(*d);
    cdio_free_device_list(list);
    return result;
}

// The image paths as bytes of the file system, whatever their encoding.
std::vector<std::string> ImagePaths() {
    std::vector<std::string> result;
    const QByteArray value = qgetenv("TRACKMERE_CD_IMAGES");
    std::string cwd;
    for (const QByteArray& part : value.split(':')) {
        if (part.isEmpty())
            continue;
        if (part.startsWith('/')) {
            result.push_back(part.toStdString());
            continue;
        }
        if (cwd.empty()) {
            char buf[4096];
            cwd = ::getcwd(buf, sizeof buf) ? buf : ".";
        }
        result.push_back(cwd + '/' + part.toStdString());
    }
    return result;
}

// Physical drives first, then the images; at most kMaxListed in all.
std::vector<TDriveRef> ListDrives() {
    std::vector<TDriveRef> drives;
    uint8_t n = 0;
    for (const std::string& dev : PhysicalDevices())
        drives.push_back({false, dev, kPhysicalAdapter, n++});
    n = 0;
    for (const std::string& image : ImagePaths())
        drives.push_back({true, image, kImageAdapter, n++});
    if (drives.size() > kMaxListed)
        drives.resize(kMaxListed);
    return drives;
}

void CopyText(char* dest, size_t room, const std::string& text) {
    std::memset(dest, 0, room);
    std::memcpy(dest, text.data(), std::min(room - 1, text.size()));
}

// Image drives whose tray is open (the disc taken out), by image path: the state belongs to
// the drive, so it outlives handles.
std::mutex TrayLock;
std::set<std::string> OpenImageTrays;

bool ImageTrayOpen(const std::string& path) {
    std::lock_guard lock(TrayLock);
    return OpenImageTrays.count(path) != 0;
}

void SetImageTrayOpen(const std::string& path, bool open) {
    std::lock_guard lock(TrayLock);
    if (open)
        OpenImageTrays.insert(path);
    else
        OpenImageTrays.erase(path);
}

// What identifies an image file as one disc: replacing the file makes another disc.
struct TFileStamp {
    dev_t Dev = 0;
    ino_t Ino = 0;
    off_t Size = 0;
    int64_t MtimeNs = 0;
    bool operator==(const TFileStamp&) const = default;
    uint64_t Token() const {
        uint64_t h = 1469598103934665603ull;
        for (uint64_t v : {uint64_t(Dev), uint64_t(Ino), uint64_t(Size), uint64_t(MtimeNs)})
            h = (h ^ v) * 1099511628211ull;
        return h;
    }
};

bool StatRegularFile(const std::string& path, TFileStamp* stamp) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (stamp)
        *stamp = {st.st_dev, st.st_ino, st.st_size,
                  int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    return true;
}

bool EndsWithNoCase(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// libcdio resolves the relative FILE names of a cdrdao .toc against the current folder, which
// is process-wide. So it gets a copy of the .toc whose names are made absolute against the
// .toc's own folder, byte for byte whatever their encoding. The first named file is the one
// libcdio reads sectors from.
TCdioPtr OpenTocImage(const std::string& path, std::string* dataFile) {
    QFile file;
    const TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid() || !file.open(fd.Get(), QIODevice::ReadOnly) || file.size() > 4 * 1024 * 1024)
        return nullptr;
    const QString text = QString::fromLatin1(file.readAll()); // one character per byte
    const size_t slash = path.rfind('/');
    const QString folder = QString::fromLatin1(path.substr(0, slash).c_str());
    static const QRegularExpression fileLine(
        QStringLiteral("(?<![A-Za-z_])(AUDIOFILE|DATAFILE|FILE)(\\s+)\"([^\"]*)\""));
    QString rewritten;
    qsizetype last = 0;
    dataFile->clear();
    for (auto it = fileLine.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QString name = m.captured(3);
        if (name != u"-" && !name.startsWith(u'/'))
            name = folder + u'/' + name;
        if (dataFile->empty())
            *dataFile = name.toLatin1().toStdString();
        rewritten += text.mid(last, m.capturedStart(0) - last);
        rewritten += m.captured(1) + m.captured(2) + u'"' + name + u'"';
        last = m.capturedEnd(0);
    }
    rewritten += text.mid(last);

    QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/trackmere-XXXXXX.toc"));
    const QByteArray bytes = rewritten.toLatin1();
    if (!copy.open() || copy.write(bytes) != bytes.size() || !copy.flush())
        return nullptr;
    copy.close();
    // libcdio reads the whole .toc while opening, so the copy may go afterwards.
    return TCdioPtr(cdio_open(QFile::encodeName(copy.fileName()).constData(), DRIVER_CDRDAO));
}

// The disc as libcdio reports it: track starts as sectors from sector 0 (LSN).
struct TDiscLayout {
    int32_t First = 0;
    std::vector<int32_t> Starts;
    std::vector<bool> Audio;
    // Per track: the sectors after its own content that belong to the gap before the next
    // session (an Enhanced CD's last audio track), else 0.
    std::vector<int32_t> SessionGaps;
    int32_t LeadOut = 0;
    // CD-TEXT: the disc's and every track's (empty when none).
    QString Title;
    QString Performer;
    std::vector<QString> Titles;

    int32_t Count() const { return int32_t(Starts.size()); }
    bool HasAudio() const { return std::find(Audio.begin(), Audio.end(), true) != Audio.end(); }
};

bool ReadLayout(CdIo_t* p, TDiscLayout* layout) {
    *layout = {};
    const track_t first = cdio_get_first_track_num(p);
    const track_t count = cdio_get_num_tracks(p);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0 || first < 1 ||
        int(first) + int(count) - 1 > 99)
        return false;
    layout->First = first;
    for (int t = first; t < first + count; ++t) {
        const lsn_t start = cdio_get_track_lsn(p, track_t(t));
        if (start == CDIO_INVALID_LSN || start < 0 ||
            (!layout->Starts.empty() && start <= layout->Starts.back()))
            return false;
        layout->Starts.push_back(start);
        layout->Audio.push_back(cdio_get_track_format(p, track_t(t)) == TRACK_FORMAT_AUDIO);
    }
    layout->LeadOut = cdio_get_track_lsn(p, CDIO_CDROM_LEADOUT_TRACK);
    // A lead-out beyond what one minute byte can address is no disc.
    if (layout->LeadOut == CDIO_INVALID_LSN || layout->LeadOut <= layout->Starts.back() ||
        layout->LeadOut + kLeadInSectors >= 256 * 60 * kCDSectorsPerSecond)
        return false;
    // A disc of several sessions: the audio track before the last session ends where the gap
    // between the sessions begins.
    layout->SessionGaps.assign(layout->Starts.size(), 0);
    lsn_t lastSession = 0;
    if (cdio_get_last_session(p, &lastSession) == DRIVER_OP_SUCCESS &&
        lastSession > layout->Starts.front()) {
        for (size_t i = 0; i + 1 < layout->Starts.size(); ++i)
            if (layout->Audio[i] && layout->Starts[i] < lastSession &&
                layout->Starts[i + 1] >= lastSession)
                layout->SessionGaps[i] =
                    std::min(kSessionGapSectors, layout->Starts[i + 1] - layout->Starts[i] - 1);
    }
    layout->Titles.assign(layout->Starts.size(), QString());
    if (cdtext_t* text = cdio_get_cdtext(p)) {
        auto field = [&](cdtext_field_t f, track_t t) {
            const char* v = cdtext_get_const(text, f, t);
            return v ? QString::fromUtf8(v).trimmed() : QString();
        };
        layout->Title = field(CDTEXT_FIELD_TITLE, 0);
        layout->Performer = field(CDTEXT_FIELD_PERFORMER, 0);
        for (size_t i = 0; i < layout->Starts.size(); ++i)
            layout->Titles[i] = field(CDTEXT_FIELD_TITLE, track_t(layout->First + int(i)));
    }
    return true;
}

// The layout of a cue-sheet image, from our own reader.
bool CueLayout(const TCueDisc& disc, TDiscLayout* layout) {
    *layout = {};
    layout->First = disc.FirstTrack;
    for (size_t i = 0; i < disc.Tracks.size(); ++i) {
        const TCueTrack& t = disc.Tracks[i];
        layout->Starts.push_back(t.Start);
        layout->Audio.push_back(t.Audio);
        const bool sessionEnds =
            i + 1 < disc.Tracks.size() && disc.Tracks[i + 1].Session != t.Session;
        layout->SessionGaps.push_back(sessionEnds ? disc.Tracks[i + 1].Start - t.End : 0);
        layout->Titles.push_back(
            DecodeText(QByteArrayView(t.Title.data(), qsizetype(t.Title.size()))).trimmed());
    }
    layout->LeadOut = disc.LeadOut;
    layout->Title =
        DecodeText(QByteArrayView(disc.Title.data(), qsizetype(disc.Title.size()))).trimmed();
    layout->Performer =
        DecodeText(QByteArrayView(disc.Performer.data(), qsizetype(disc.Performer.size())))
            .trimmed();
    return !layout->Starts.empty() &&
           layout->LeadOut + kLeadInSectors < 256 * 60 * kCDSectorsPerSecond;
}

void SetAddress(TTOCTrack* entry, int32_t lsn, bool msf) {
    if (msf) {
        const int32_t lba = lsn + kLeadInSectors;
        entry->Addr[0] = 0;
        entry->Addr[1] = uint8_t(lba / (60 * kCDSectorsPerSecond));
        entry->Addr[2] = uint8_t(lba / kCDSectorsPerSecond % 60);
        entry->Addr[3] = uint8_t(lba % kCDSectorsPerSecond);
    } else {
        const auto v = uint32_t(lsn);
        entry->Addr[0] = uint8_t(v >> 24);
        entry->Addr[1] = uint8_t(v >> 16);
        entry->Addr[2] = uint8_t(v >> 8);
        entry->Addr[3] = uint8_t(v);
    }
}

void FillToc(const TDiscLayout& layout, bool msf, TTOC* toc) {
    std::memset(toc, 0, sizeof(TTOC));
    const int32_t n = layout.Count();
    const int32_t len = 2 + 8 * (n + 1);
    toc->TocLen[0] = uint8_t(len >> 8);
    toc->TocLen[1] = uint8_t(len);
    toc->FirstTrack = uint8_t(layout.First);
    toc->LastTrack = uint8_t(layout.First + n - 1);
    for (int32_t i = 0; i < n; ++i) {
        TTOCTrack& e = toc->Tracks[i];
        e.Adr = uint8_t(0x10 | (layout.Audio[i] ? 0 : kTocDataTrack));
        e.TrackNumber = uint8_t(layout.First + i);
        SetAddress(&e, layout.Starts[i], msf);
    }
    TTOCTrack& leadOut = toc->Tracks[n];
    leadOut.Adr = uint8_t(0x10 | (layout.Audio[n - 1] ? 0 : kTocDataTrack));
    leadOut.TrackNumber = kTocLeadOut;
    SetAddress(&leadOut, layout.LeadOut, msf);
}

// Asks the drive itself whether it holds a disc; -1 when it cannot tell.
int PhysicalDiscStatus(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int status = ::ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT);
    ::close(fd);
    if (status < 0 || status == CDS_NO_INFO)
        return -1;
    return status == CDS_DISC_OK ? 1 : 0;
}

// One open handle. Its mutex serialises every call on it.
class TDrive {
public:
    TDrive(bool image, std::string path) : Image(image), Path(std::move(path)) {}

    std::mutex Lock;
    const bool Image;
    const std::string Path;
    bool Msf = true;

    // Makes sure the disc is open and its layout known; false (with the error set) when the
    // drive holds no readable disc. fresh drops what a physical drive cached (its TOC); an
    // image is checked against its files at every call that is not fresh only once a second,
    // so that reads do not stat the files each time.
    bool EnsureDisc(bool fresh, bool reading = false) {
        if (Image)
            return EnsureImage(reading);
        if (fresh)
            Drop();
        if (!Cdio_) {
            Cdio_.reset(cdio_open(Path.c_str(), DRIVER_DEVICE));
            if (!Cdio_)
                return Refuse(ALERR_OPENFAILED);
        }
        if (!HasLayout_) {
            if (!ReadLayout(Cdio_.get(), &Layout_))
                return Refuse(PhysicalDiscStatus(Path) == 0 ? ALERR_NODISC : ALERR_NOTOC);
            HasLayout_ = true;
        }
        return true;
    }

    bool DiscPresent(uint64_t* token) {
        if (token)
            *token = 0;
        if (Image) {
            TFileStamp stamp;
            if (ImageTrayOpen(Path) || !StatRegularFile(Path, &stamp))
                return false;
            if (token)
                *token = stamp.Token();
            return true;
        }
        const int status = PhysicalDiscStatus(Path);
        if (status == 0)
            Drop();
        if (status >= 0)
            return status == 1;
        return EnsureDisc(false);
    }

    uint32_t Read(TTrackBuf* buffer) {
        uint8_t* data = TrackBufData(buffer);
        if (!EnsureDisc(false, true))
            return SS_ERR;
        const int64_t start = int64_t(Layout_.Starts.front()) + buffer->StartFrame;
        const int64_t end = start + buffer->NumFrames;
        if (end > Layout_.LeadOut)
            return Fail(ALERR_OUTOFRANGE, "the read reaches past the lead-out");
        for (int32_t i = 0; i < Layout_.Count(); ++i) {
            const int64_t trackEnd =
                i + 1 < Layout_.Count() ? Layout_.Starts[i + 1] : Layout_.LeadOut;
            if (!Layout_.Audio[i] && start < trackEnd && end > Layout_.Starts[i])
                return Fail(ALERR_NOTAUDIO, "the read reaches into a data track");
        }
        if (buffer->NumFrames == 0)
            return SS_COMP;
        if (Cue_) {
            switch (Cue_->Read(start, buffer->NumFrames, data)) {
            case TCueRead::Ok:
                break;
            case TCueRead::OutOfRange:
                return Fail(ALERR_OUTOFRANGE, Cue_->Error());
            case TCueRead::Failed:
                return Fail(ALERR_READFAILED, Cue_->Error());
            }
        } else {
            if (cdio_read_audio_sectors(Cdio_.get(), data, lsn_t(start), buffer->NumFrames) !=
                DRIVER_OP_SUCCESS)
                return Fail(ALERR_READFAILED);
            // libcdio answers success for an image read that ran off the end of its data file
            // (after a part was read): the data must cover every sector asked for.
            struct stat st {};
            if (Image && (::stat(DataFile_.c_str(), &st) != 0 || st.st_size < end * kCDSectorBytes))
                return Fail(ALERR_READFAILED);
        }
        buffer->Len = buffer->NumFrames * uint32_t(kCDSectorBytes);
        return SS_COMP;
    }

    const TDiscLayout& Layout() const { return Layout_; }

    void Drop() {
        Cdio_.reset();
        Cue_.reset();
        HasLayout_ = false;
    }

private:
    bool EnsureImage(bool reading) {
        if (ImageTrayOpen(Path)) {
            Drop();
            return Refuse(ALERR_NODISC);
        }
        const auto now = std::chrono::steady_clock::now();
        if (reading && HasLayout_ && now - CheckedAt_ < std::chrono::seconds(1))
            return true;
        TFileStamp stamp;
        if (!StatRegularFile(Path, &stamp)) {
            Drop();
            return Refuse(ALERR_NODISC);
        }
        if (HasLayout_ && stamp == Stamp_ && (!Cue_ || Cue_->FilesUnchanged())) {
            CheckedAt_ = now;
            return true;
        }
        Drop();
        std::string why;
        if (EndsWithNoCase(Path, ".toc")) {
            Cdio_ = OpenTocImage(Path, &DataFile_);
            HasLayout_ = Cdio_ && ReadLayout(Cdio_.get(), &Layout_);
            if (!HasLayout_)
                why = "libcdio cannot read this TOC file";
        } else {
            Cue_ = std::make_unique<TCueImage>();
            HasLayout_ = Cue_->Open(Path) && CueLayout(Cue_->Disc(), &Layout_);
            why = Cue_->Error();
        }
        if (!HasLayout_) {
            Drop();
            return Refuse(ALERR_NOTOC, why);
        }
        Stamp_ = stamp;
        CheckedAt_ = now;
        return true;
    }

    TCdioPtr Cdio_;
    std::unique_ptr<TCueImage> Cue_; // a cue-sheet image, read by our own reader
    bool HasLayout_ = false;
    TDiscLayout Layout_;
    std::string DataFile_; // a .toc image: the file libcdio reads sectors from
    TFileStamp Stamp_;     // image: the image file as it was when opened
    std::chrono::steady_clock::time_point CheckedAt_;
};

std::mutex HandleLock;
std::array<std::shared_ptr<TDrive>, kMaxCDHandles> Handles;

// The drive behind a handle, kept alive for the call even if another thread closes the handle.
std::shared_ptr<TDrive> FindDrive(HCDROM handle) {
    std::lock_guard lock(HandleLock);
    if (handle < 1 || handle > kMaxCDHandles || !Handles[size_t(handle - 1)]) {
        LastError = ALERR_INVHANDLE;
        return nullptr;
    }
    return Handles[size_t(handle - 1)];
}

// A library call on a handle: runs fn on its drive under the drive's lock (so calls on one
// handle are serialised); fallback when there is no such handle.
template <typename T, typename F> T OnDrive(HCDROM handle, T fallback, F fn) {
    BeginCall();
    const auto drive = FindDrive(handle);
    if (!drive)
        return fallback;
    std::lock_guard lock(drive->Lock);
    return fn(*drive);
}

int DigitSum(int32_t n) {
    int sum = 0;
    for (; n > 0; n /= 10)
        sum += n % 10;
    return sum;
}

} // namespace

TTrackBuffer::TTrackBuffer(uint32_t sectors)
    : Sectors_(sectors),
      Memory_(new uint8_t[sizeof(TTrackBuf) + size_t(sectors) * kCDSectorBytes]) {
    Prepare(0, 0);
}

void TTrackBuffer::Prepare(uint32_t startFrame, uint32_t numFrames) {
    TTrackBuf* b = Get();
    b->StartFrame = startFrame;
    b->NumFrames = std::min(numFrames, Sectors_);
    b->MaxLen = Sectors_ * uint32_t(kCDSectorBytes);
    b->Len = 0;
    b->Status = 0;
    b->StartOffset = 0;
}

uint32_t GetCDList(TCDList* list) {
    BeginCall();
    if (!list)
        return Fail(ALERR_INVPTR);
    const std::vector<TDriveRef> drives = ListDrives();
    const size_t room = std::min<size_t>(list->Max, kMaxListed);
    list->Num = 0;
    for (const TDriveRef& d : drives) {
        if (list->Num >= room)
            break;
        TCDRec& rec = list->Cd[list->Num++];
        std::memset(&rec, 0, sizeof rec);
        rec.Ha = d.Ha;
        rec.Tgt = d.Tgt;
        rec.Lun = 0;
        CopyText(rec.Id, sizeof rec.Id, d.Path);
        if (d.Image) {
            // Padded to 8 like a drive's inquiry vendor, so "vendor + product" reads as two words.
            CopyText(rec.Info.Vendor, sizeof rec.Info.Vendor, "IMAGE   ");
            CopyText(rec.Info.ProdId, sizeof rec.Info.ProdId, d.Path.substr(d.Path.rfind('/') + 1));
        } else {
            cdio_hwinfo_t hw{};
            TCdioPtr p(cdio_open(d.Path.c_str(), DRIVER_DEVICE));
            if (p && cdio_get_hwinfo(p.get(), &hw)) {
                CopyText(rec.Info.Vendor, sizeof rec.Info.Vendor, hw.psz_vendor);
                CopyText(rec.Info.ProdId, sizeof rec.Info.ProdId, hw.psz_model);
                CopyText(rec.Info.Rev, sizeof rec.Info.Rev, hw.psz_revision);
            } else {
                CopyText(rec.Info.ProdId, sizeof rec.Info.ProdId, d.Path);
            }
        }
    }
    return SS_COMP;
}

HCDROM GetCDHandle(const TGetCDHand* request) {
    BeginCall();
    if (!request)
        return NoHandle(ALERR_INVPTR);
    if (request->Size != sizeof(TGetCDHand) || request->Ver != 1)
        return NoHandle(ALERR_INVPARM);
    std::shared_ptr<TDrive> drive;
    for (const TDriveRef& d : ListDrives()) {
        if (d.Ha == request->Ha && d.Tgt == request->Tgt && request->Lun == 0) {
            drive = std::make_shared<TDrive>(d.Image, d.Path);
            break;
        }
    }
    if (!drive)
        return NoHandle(ALERR_NODRIVE);
    if (!drive->Image) {
        // Opening the device now tells at once when another program holds it or the user
        // lacks access; a drive without a disc opens all the same.
        const int fd = ::open(drive->Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return NoHandle(ALERR_OPENFAILED);
        ::close(fd);
    }
    std::lock_guard lock(HandleLock);
    for (size_t i = 0; i < Handles.size(); ++i) {
        if (!Handles[i]) {
            Handles[i] = std::move(drive);
            return HCDROM(i + 1);
        }
    }
    return NoHandle(ALERR_NOMOREHAND);
}

HCDROM GetCDHandleOf(const TCDRec& drive) {
    TGetCDHand request{};
    request.Size = sizeof request;
    request.Ver = 1;
    request.Ha = drive.Ha;
    request.Tgt = drive.Tgt;
    request.Lun = drive.Lun;
    return GetCDHandle(&request);
}

bool CloseCDHandle(HCDROM handle) {
    BeginCall();
    std::shared_ptr<TDrive> drive;
    {
        std::lock_guard lock(HandleLock);
        if (handle < 1 || handle > kMaxCDHandles || !Handles[size_t(handle - 1)]) {
            LastError = ALERR_INVHANDLE;
            return false;
        }
        drive = std::move(Handles[size_t(handle - 1)]);
    }
    // A call under way on another thread keeps the drive until it returns.
    return true;
}

bool ModifyCDParms(HCDROM handle, int32_t parameter, uint32_t value) {
    return OnDrive(handle, false, [&](TDrive& d) {
        if (parameter != CDP_MSF)
            return Refuse(ALERR_INVPARM);
        d.Msf = value != 0;
        return true;
    });
}

uint32_t ReadTOC(HCDROM handle, TTOC* toc) {
    if (!toc) {
        BeginCall();
        return Fail(ALERR_INVPTR);
    }
    return OnDrive(handle, SS_ERR, [&](TDrive& d) {
        if (!d.EnsureDisc(true))
            return SS_ERR;
        FillToc(d.Layout(), d.Msf, toc);
        return SS_COMP;
    });
}

uint32_t ReadCDAudioLBA(HCDROM handle, TTrackBuf* buffer) {
    BeginCall();
    if (!buffer)
        return Fail(ALERR_INVPTR);
    buffer->Len = 0;
    buffer->StartOffset = 0;
    if (uint64_t(buffer->NumFrames) * kCDSectorBytes > buffer->MaxLen)
        buffer->Status = Fail(ALERR_BUFTOOSMALL);
    else
        buffer->Status = OnDrive(handle, SS_ERR, [&](TDrive& d) { return d.Read(buffer); });
    return buffer->Status;
}

int32_t GetAspiLibError() {
    return LastError;
}

QString GetAspiLibErrorText() {
    return DecodeText(QByteArrayView(LastErrorText.data(), qsizetype(LastErrorText.size())));
}

namespace {

bool MoveTray(HCDROM handle, bool open) {
    return OnDrive(handle, false, [&](TDrive& d) {
        d.Drop();
        if (d.Image) {
            SetImageTrayOpen(d.Path, open);
            return true;
        }
        driver_id_t driver = DRIVER_DEVICE;
        const driver_return_code_t rc = open ? cdio_eject_media_drive(d.Path.c_str())
                                             : cdio_close_tray(d.Path.c_str(), &driver);
        return rc == DRIVER_OP_SUCCESS || Refuse(ALERR_UNSUPPORTED);
    });
}

} // namespace

bool EjectTray(HCDROM handle) {
    return MoveTray(handle, true);
}

bool CloseTray(HCDROM handle) {
    return MoveTray(handle, false);
}

bool IsDiscPresent(HCDROM handle, uint64_t* token) {
    if (token)
        *token = 0;
    return OnDrive(handle, false, [&](TDrive& d) { return d.DiscPresent(token); });
}

bool IsAudioCDDrive(HCDROM handle) {
    return OnDrive(handle, false,
                   [](TDrive& d) { return d.EnsureDisc(false) && d.Layout().HasAudio(); });
}

QString GetDiscId(HCDROM handle) {
    TTOC toc;
    const bool audio = OnDrive(handle, false, [&](TDrive& d) {
        if (!d.EnsureDisc(false) || !d.Layout().HasAudio())
            return false;
        FillToc(d.Layout(), true, &toc);
        return true;
    });
    return audio ? QString::number(int32_t(CddbDiscId(toc))) : QString();
}

int32_t GetSessionGap(HCDROM handle, int32_t trackNo) {
    return OnDrive(handle, int32_t(0), [&](TDrive& d) {
        if (!d.EnsureDisc(false))
            return int32_t(0);
        const TDiscLayout& l = d.Layout();
        const int32_t i = trackNo - 1;
        return i >= 0 && i < l.Count() ? l.SessionGaps[size_t(i)] : int32_t(0);
    });
}

bool GetCDText(HCDROM handle, TCDText* text) {
    *text = {};
    return OnDrive(handle, false, [&](TDrive& d) {
        if (!d.EnsureDisc(false))
            return false;
        const TDiscLayout& l = d.Layout();
        text->Album = l.Title;
        text->Artist = l.Performer;
        for (const QString& t : l.Titles)
            text->Titles.append(t);
        return !text->Album.isEmpty() || !text->Artist.isEmpty() ||
               std::any_of(l.Titles.begin(), l.Titles.end(),
                           [](const QString& t) { return !t.isEmpty(); });
    });
}

int32_t TocTrackCount(const TTOC& toc) {
    if (toc.FirstTrack < 1 || toc.LastTrack < toc.FirstTrack || toc.LastTrack > 99)
        return 0;
    return toc.LastTrack - toc.FirstTrack + 1;
}

uint32_t CddbDiscId(const TTOC& toc) {
    const int32_t n = TocTrackCount(toc);
    if (n == 0)
        return 0;
    uint32_t sum = 0;
    for (int32_t i = 0; i < n; ++i)
        sum += uint32_t(DigitSum(TocEntrySectors(toc.Tracks[i]) / kCDSectorsPerSecond));
    const int32_t seconds = TocEntrySectors(toc.Tracks[n]) / kCDSectorsPerSecond -
                            TocEntrySectors(toc.Tracks[0]) / kCDSectorsPerSecond;
    return (sum % 0xff) << 24 | uint32_t(seconds) << 8 | uint32_t(n);
}

void SetAspiLibError(int32_t error) {
    LastError = error;
}

uint32_t ReadTocMsf(HCDROM handle, TTOC* toc) {
    if (!toc) {
        BeginCall();
        return Fail(ALERR_INVPTR);
    }
    return OnDrive(handle, SS_ERR, [&](TDrive& d) {
        if (!d.EnsureDisc(true))
            return SS_ERR;
        FillToc(d.Layout(), true, toc);
        return SS_COMP;
    });
}
