#include "cd/ripthread.h"

#include "audio/ByteOrder.h"
#include "audio/WavHeader.h"
#include "cd/akrip32.h"
#include "core/Helpers.h"
#include "core/ProcessInfo.h"
#include "core/UniqueFd.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr int64_t kWavHeaderBytes = 44;
constexpr int64_t kNormalizeBlock = 2048;
// The rip writes the audio of several reads at once, so a track goes out in fewer, larger writes.
constexpr int kReadsPerWrite = 45; // about 1 MiB per write

// Creates or replaces the file and holds an exclusive flock on it while it is open. Fails for a
// name Linux cannot create, a read-only file (owner write bit clear), anything but a regular
// file (a FIFO or a device would block the open or swallow the track) and a file another
// program holds locked; an existing file is emptied only once the lock is ours, and only when
// it holds something: ext4 takes a truncation to zero as a file being replaced and starts
// writing the whole new file out at its close, which would make a rip wait for the disk.
TUniqueFd CreateLocked(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) == 0 && (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)))
        return TUniqueFd();
    // Non-blocking, so that a FIFO put there meanwhile cannot hold the open.
    TUniqueFd fd(
        ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644));
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(fd.Get(), F_SETFL, 0) != 0 || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 ||
        ::fstat(fd.Get(), &st) != 0 || (st.st_size != 0 && ::ftruncate(fd.Get(), 0) != 0))
        return TUniqueFd();
    return fd;
}

bool WriteAll(int fd, const uint8_t* data, int64_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Reads up to size bytes (fewer only at the end of the file); -1 on error.
int64_t ReadFull(int fd, uint8_t* data, int64_t size) {
    int64_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, data + got, size_t(size - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

// Posts progress to the job runner, leaving out a message that would show the same as the last
// one (a long track would otherwise send tens of thousands of identical displays). The texts are
// made only for a message that goes out: this runs after every read.
class TProgressPoster {
public:
    explicit TProgressPoster(QObject* target) : Target_(target) {}

    void Post(int64_t done, int64_t total) {
        const int32_t percent = total > 0 ? int32_t(done * 100 / total) : 100;
        int64_t elapsed = -1; // no times while nothing is done
        int64_t estimated = -1;
        if (percent > 0) {
            elapsed = Clock_.RoundedSeconds();
            estimated = RoundHalfEven(double(elapsed) * 100.0 / percent);
        }
        if (Posted_ && percent == Percent_ && elapsed == Elapsed_ && estimated == Estimated_)
            return;
        Posted_ = true;
        Percent_ = percent;
        Elapsed_ = elapsed;
        Estimated_ = estimated;
        TProcessInfo info;
        info.Percent = percent;
        if (percent > 0) {
            info.Elapsed = TimeText(elapsed);
            info.Estimated = TimeText(estimated);
        }
        PostProcessInfo(Target_, std::move(info));
    }

private:
    QObject* Target_;
    TStopwatch Clock_;
    bool Posted_ = false;
    int32_t Percent_ = 0;
    int64_t Elapsed_ = 0;
    int64_t Estimated_ = 0;
};

void PostResult(QObject* target, int32_t percent, int32_t resultCode, QString reason = {}) {
    TProcessInfo info;
    info.Percent = percent;
    info.ResultCode = resultCode;
    info.Elapsed = std::move(reason);
    PostProcessInfo(target, std::move(info));
}

// Writes all of the vector, going on after a short write; false on an error (errno set).
bool WriteVector(int fd, iovec* v, int count) {
    while (count > 0) {
        const ssize_t n = ::writev(fd, v, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        size_t left = size_t(n);
        while (count > 0 && left >= v->iov_len) {
            left -= v->iov_len;
            ++v;
            --count;
        }
        if (count > 0) {
            v->iov_base = static_cast<uint8_t*>(v->iov_base) + left;
            v->iov_len -= left;
        }
    }
    return true;
}

// The rip's sector buffers: several reads are collected and written with one call, straight
// from the buffers the library filled. Remembers the first write error.
class TGatherWriter {
public:
    explicit TGatherWriter(int fd) : Fd_(fd) {
        for (int i = 0; i < kReadsPerWrite; ++i)
            Buffers_.emplace_back(std::make_unique<TTrackBuffer>(kRipSectorsPerRead));
    }

    // The buffer for the next read.
    TTrackBuffer& Next() { return *Buffers_[size_t(Pending_)]; }
    // The next read's audio is in; written once the buffers are all used.
    bool Add(const uint8_t* data, uint32_t size) {
        if (size == 0)
            return !Error_; // nothing to write: writev would answer 0 as if the disk were full
        Parts_[Pending_++] = {const_cast<uint8_t*>(data), size};
        return Pending_ < kReadsPerWrite || Flush();
    }
    bool Flush() {
        const int count = std::exchange(Pending_, 0);
        if (Error_)
            return false;
        errno = 0;
        if (WriteVector(Fd_, Parts_, count))
            return true;
        Error_ = errno ? errno : ENOSPC;
        return false;
    }
    int Error() const { return Error_; }

private:
    int Fd_;
    std::vector<std::unique_ptr<TTrackBuffer>> Buffers_;
    iovec Parts_[kReadsPerWrite] = {};
    int Pending_ = 0;
    int Error_ = 0;
};

} // namespace

QString NormalizeTempPath(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    return (dot > slash ? path.left(dot) : path) + QStringLiteral(".nor");
}

TNormalizeOutcome NormalizeWavFile(const QString& path, int32_t percent,
                                   const std::function<void(int64_t, int64_t)>& progress,
                                   const std::atomic<bool>* stop) {
    // v * gain for every 16-bit value; the product is taken exactly (as a double) so that a
    // value such as 10 * 0.95f, just below 9.5, is not rounded up to 10.
    const float gain = float(percent) / 100.0f;
    std::vector<int16_t> scaled(65536);
    for (int32_t v = -32768; v <= 32767; ++v) {
        const double r = std::nearbyint(double(v) * double(gain));
        scaled[size_t(v + 32768)] = int16_t(std::clamp(r, -32768.0, 32767.0));
    }

    const QString tempPath = NormalizeTempPath(path);
    const QByteArray tempName = QFile::encodeName(tempPath);
    TUniqueFd source(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!source.Valid() || ::fstat(source.Get(), &st) != 0)
        return TNormalizeOutcome::Failed;
    const int64_t total = st.st_size;
    TUniqueFd temp = CreateLocked(tempPath);
    if (!temp.Valid())
        return TNormalizeOutcome::Failed;
    auto abandon = [&](TNormalizeOutcome outcome) {
        temp.Reset();
        ::unlink(tempName.constData());
        return outcome;
    };

    uint8_t block[kNormalizeBlock];
    const int64_t headerBytes = ReadFull(source.Get(), block, kWavHeaderBytes);
    if (headerBytes < 0 || !WriteAll(temp.Get(), block, headerBytes))
        return abandon(TNormalizeOutcome::Failed);
    int64_t done = headerBytes;
    for (;;) {
        if (progress)
            progress(done, total);
        if (stop && *stop)
            return abandon(TNormalizeOutcome::Stopped);
        const int64_t n = ReadFull(source.Get(), block, kNormalizeBlock);
        if (n < 0)
            return abandon(TNormalizeOutcome::Failed);
        if (n == 0)
            break;
        for (int64_t i = 0; i + 1 < n; i += 2) {
            const auto v = int16_t(GetLE16(block + i));
            PutLE16(block + i, uint16_t(scaled[size_t(v + 32768)]));
        }
        if (!WriteAll(temp.Get(), block, n))
            return abandon(TNormalizeOutcome::Failed);
        done += n;
    }
    source.Reset();
    if (temp.Reset() != 0) {
        ::unlink(tempName.constData());
        return TNormalizeOutcome::Failed;
    }
    // The scaled copy takes the WAV's place in one step: there is no moment without a WAV.
    if (::rename(tempName.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(tempName.constData());
        return TNormalizeOutcome::Failed;
    }
    return TNormalizeOutcome::Done;
}

TCDRipThread::TCDRipThread(int32_t trackNo, QString trackTitle)
    : TrackNo(trackNo), TrackTitle(std::move(trackTitle)) {}

TCDRipThread::~TCDRipThread() {
    WaitFor();
}

void TCDRipThread::Resume() {
    if (Thread_.joinable() || Finished_)
        return;
    Options_ = AppOptions.CommonOptions;
    Thread_ = std::thread([this] { Execute(); });
}

void TCDRipThread::WaitFor() {
    if (Thread_.joinable())
        Thread_.join();
}

void TCDRipThread::Execute() {
    struct TDoneFlag {
        std::atomic<bool>& Flag;
        ~TDoneFlag() { Flag = true; }
    } done{Finished_};

    if (!ModifyCDParms(CdHandle, CDP_MSF, 1)) {
        PostRipFailed(NotifyWindow, rfDriveSetup);
        return;
    }
    TTOC toc{};
    if (ReadTOC(CdHandle, &toc) != SS_COMP || TrackNo < 1 || TrackNo > TocTrackCount(toc)) {
        PostRipFailed(NotifyWindow, rfReadToc);
        return;
    }
    if (toc.Tracks[TrackNo - 1].Adr & kTocDataTrack) {
        // Read as audio a data track is noise: refused before any file is made.
        PostResult(NotifyWindow, 1000, rrDataTrack);
        return;
    }
    const int64_t trackStart = TocEntrySectors(toc.Tracks[TrackNo - 1]);
    const int64_t startSector = trackStart - TocEntrySectors(toc.Tracks[0]);
    // On an Enhanced CD the last audio track's TOC length runs on over the gap between the
    // sessions, which holds no audio.
    int64_t length =
        TocEntrySectors(toc.Tracks[TrackNo]) - trackStart - GetSessionGap(CdHandle, TrackNo);
    if (Options_.EnableRipTime)
        length = std::min(length, int64_t(Options_.RipTime) * kCDSectorsPerSecond);
    length = std::max<int64_t>(length, 0);
    Rip(Options_.OutputFolder + u'/' + TrackTitle + QStringLiteral(".wav"), startSector, length);
}

void TCDRipThread::Rip(const QString& path, int64_t startSector, int64_t length) {
    TUniqueFd file = CreateLocked(path);
    const auto header = MakePcmWavHeader(2, 44100, 16, 0);
    if (!file.Valid() || !WriteAll(file.Get(), header.data(), int64_t(header.size()))) {
        PostResult(NotifyWindow, 1000, rrCreateFailed);
        return;
    }

    TGatherWriter writer(file.Get());
    TProgressPoster progress(NotifyWindow);
    int64_t done = 0;
    int64_t written = 0;
    bool readFailed = false;
    do {
        const int64_t n = std::min<int64_t>(length - done, kRipSectorsPerRead);
        TTrackBuffer& buffer = writer.Next();
        buffer.Prepare(uint32_t(startSector + done), uint32_t(n));
        TTrackBuf* b = buffer.Get();
        if (ReadCDAudioLBA(CdHandle, b) != SS_COMP)
            readFailed = true;
        else if (writer.Add(buffer.Data() + b->StartOffset, b->Len))
            written += b->Len;
        done += n;
        progress.Post(done, length);
        if (readFailed || writer.Error())
            break;
    } while (done < length && !StopRequested);
    writer.Flush(); // what was read before a failure stays in the file

    // On a failure the header keeps its data length of 0: the file is no usable track.
    if (readFailed) {
        file.Reset();
        PostResult(NotifyWindow, 1000, rrReadFailed);
        return;
    }
    auto writeFailed = [&](int error) {
        file.Reset();
        PostResult(NotifyWindow, 1000, rrWriteFailed, QString::fromLocal8Bit(std::strerror(error)));
    };
    if (writer.Error()) {
        writeFailed(writer.Error());
        return;
    }
    const auto final = MakePcmWavHeader(2, 44100, 16, uint32_t(written));
    errno = 0;
    if (::pwrite(file.Get(), final.data(), final.size(), 0) != ssize_t(final.size())) {
        writeFailed(errno ? errno : EIO);
        return;
    }
    if (file.Reset() != 0) {
        writeFailed(errno);
        return;
    }
    if (StopRequested)
        return;
    if (Options_.IsNormalize) {
        PostResult(NotifyWindow, 999, 0);
        TProgressPoster normalizeProgress(NotifyWindow);
        const TNormalizeOutcome outcome = NormalizeWavFile(
            path, Options_.NormalizePercent,
            [&](int64_t bytes, int64_t total) { normalizeProgress.Post(bytes, total); },
            &StopRequested);
        if (outcome == TNormalizeOutcome::Stopped)
            return;
        if (outcome == TNormalizeOutcome::Failed) {
            PostResult(NotifyWindow, 1000, rrNormalizeFailed);
            return;
        }
    }
    PostResult(NotifyWindow, 1000, rrDone);
}
