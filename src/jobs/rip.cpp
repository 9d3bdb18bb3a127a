/*
 * Runs one job over a list of items: CD tracks ripped to WAV and then, depending on the output
 * format, encoded to MP3, Ogg Vorbis or WMA, or files converted (WAV to MP3, WMA or Ogg, MP3 to
 * WAV). Alone, each step's end event arrives through event() and HandleProcessInfo, and its
 * handler starts the next item through NextItem or RippedTrackDone. With several encoders, end
 * events are queued in Pending_ and drained by RunPending, after which Pump keeps the drive
 * reading and fills free TStep places up to Encoders_. Each item's TJobItemState records its
 * stage, target and any user file set aside, and FinishJob uses it to discard partial targets,
 * delete rip intermediates and put set-aside files back. Words arrive from the encoder wrappers,
 * from the rip thread through a TRipRelay, and from stream-writer workers through posted events.
 */
#include "jobs/rip.h"

#include "audio/ACS_Converters.h"
#include "audio/ACS_Vorbis.h"
#include "audio/ACS_Wave.h"
#include "cd/ripthread.h"
#include "core/Global.h"
#include "core/Messages.h"
#include "core/Prompts.h"
#include "core/SyncCall.h"
#include "jobs/JobMessages.h"
#include "jobs/Mp3EncodeThread.h"
#include "jobs/WMAEncodeThread.h"
#include "tags/id3.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The caption's phases are fixed texts; the group box carries the translated ones.
const QString kExtractingPhase = QStringLiteral("Extracting");
const QString kEncodingPhase = QStringLiteral("Encoding");
const QString kDecodingPhase = QStringLiteral("Decoding");
const QString kResamplingPhase = QStringLiteral("Resampling");
const QString kNormalizingPhase = QStringLiteral("Normalizing");

// Inputs smaller than this many bytes get a fixed two-second total from WmaEstimatedSeconds
// instead of one scaled from the output written so far.
constexpr int64_t kSmallWmaInput = 2000000;

// An end event handed back to the event loop, so that it is handled after the events posted
// before it and never inside the call that started its step.
class TQueuedEndEvent final : public TProcessInfoEvent {
public:
    using TProcessInfoEvent::TProcessInfoEvent;
};

// A missing file or one that IsFileInUse reports busy is left where it is, and nothing is reported
// either way.
void DeleteIfFree(const QString& path) {
    if (QFileInfo::exists(path) && !IsFileInUse(path))
        QFile::remove(path);
}

QString Text(const TMessageText& message) {
    return GetMessageText(message);
}

// Turns an errno value into the C library's message, decoded from the locale's encoding; these
// texts end the folder failure messages.
QString SystemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Uses stat, not lstat, so a symbolic link reports the file it points to; false when the path
// cannot be examined.
bool StatPath(const QString& path, struct stat& st) {
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

// Only a regular file whose owner write bit is clear counts: a missing path, a folder, or a file
// its owner may write is not read-only here, whoever runs the program.
bool IsReadOnlyFile(const QString& path) {
    struct stat st {};
    return StatPath(path, st) && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
}

// Renames the file to a free hidden name beside it; empty when it cannot.
QString SetAside(const QString& path) {
    const QFileInfo info(path);
    // Tries .<name>.trackmere-kept, then the same with 1 to 999 appended. E.g. /music/a.wav first
    // tries /music/.a.wav.trackmere-kept, then /music/.a.wav.trackmere-kept1.
    for (int n = 0; n < 1000; ++n) {
        const QString aside = info.path() + QStringLiteral("/.") + info.fileName() +
                              QStringLiteral(".trackmere-kept") +
                              (n ? QString::number(n) : QString());
        // A dangling symbolic link is not reported by exists(), so isSymLink is checked too;
        // either kind of taken name moves on to the next number.
        if (QFileInfo::exists(aside) || QFileInfo(aside).isSymLink())
            continue;
        // A plain rename keeps the file in its folder, on the same file system; the first rename
        // that fails ends the search instead of trying another name.
        if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) ==
            0)
            return aside;
        return {};
    }
    return {};
}

// The rename's result is not checked; callers remove whatever this job left under the name before
// calling it.
void PutBack(const QString& aside, const QString& path) {
    ::rename(QFile::encodeName(aside).constData(), QFile::encodeName(path).constData());
}

// A relay between a rip thread and the runner: the thread's events arrive here and go on to
// the runner named with the rip's item.
class TRipRelay final : public QObject {
public:
    // The job is held by reference, so the relay must not outlive it; the job owns it in RipRelay_
    // and releases it with the rip thread.
    TRipRelay(QObject& job, int item) : Job_(job), Item_(item) {}

    // Runs on the relay's own thread, where the rip thread's posted events are delivered; each
    // progress or end event is copied with Item overwritten by the track index so the runner knows
    // which track it concerns.
    bool event(QEvent* e) override {
        if (e->type() == WM_PROCESSINFO) {
            TProcessInfo info = static_cast<TProcessInfoEvent*>(e)->Info;
            info.Item = Item_;
            PostProcessInfo(&Job_, std::move(info));
            return true;
        }
        // A rip failure carries only its code, so it is passed on as a new event of the same kind.
        if (e->type() == WM_RIPFAILED) {
            QCoreApplication::postEvent(
                &Job_, new TRipFailedEvent(static_cast<TRipFailedEvent*>(e)->Code));
            return true;
        }
        // Any other event is left to QObject.
        return QObject::event(e);
    }

private:
    QObject& Job_;
    const int Item_;
};

} // namespace

// One place for an encoding step when several run at once: its encoder wrappers and stream
// chains are made for its first step of each kind and serve every later one.
struct TRipJob::TStep {
    // Phase picks the caption and how StepPart weighs progress: Resampling is the first half of an
    // item, and the encoding that follows it the second half.
    enum TPhase : uint8_t { Encoding, Decoding, Resampling };
    // Item and WorkerItem are set together in BeginStep and cleared together in EndStep;
    // worker-thread handlers read only the atomic one, so an event from a freed place carries -1
    // and StepOfItem finds nothing.
    int Item = -1;                   // -1: free
    std::atomic<int> WorkerItem{-1}; // the item as the stream workers name it
    TPhase Phase = Encoding;
    // The end event this place waits for; HandlePending drops an end event with any other code, so
    // a late one from an earlier phase of the same item is ignored.
    int32_t EndCode = 0;
    // Set by HandleParallel when a figure arrives for this item; the lame and WMA end handlers
    // count the item encoded only when it is true.
    bool ProgressSeen = false;
    bool Resampled = false; // the encoding follows a resampling of the same item
    // The figure shown for this place, 0 to 100, updated only when it changes.
    int Percent = 0;
    // Starts at -2, which equals no real figure, so the first figure of each pass is always
    // posted; StepRunOutput sets it back for every pass.
    std::atomic<int> PostedPercent{-2}; // the last figure its stream worker posted
    // Drawn from StepSerial_ at each BeginStep; among busy places the smallest serial is the
    // oldest, which UpdateParallelView follows.
    int64_t Serial = 0;
    // The WMA input's size in bytes, for StepPart's guess while the encoder prints nothing.
    int64_t WmaInputSize = 0;
    // Restarted at each phase; StepPart's WMA guess measures elapsed time from it.
    TStopwatch Start;
    QString Temp; // the item's resampling temporary, removed when the step ends

    // Made on first use by StepLame or StepWma and reused for every later item of this place;
    // StopSteps ends their children.
    std::unique_ptr<TMp3EncodeProcess> Mp3;
    std::unique_ptr<TWMAEncodeProcess> Wma;
    // Inputs before the outputs that read them: the outputs go first.
    std::unique_ptr<TWaveIn> VorbisIn;
    std::unique_ptr<TWaveIn> ResampleIn;
    std::unique_ptr<TSampleConverter> SampleConverter;
    std::unique_ptr<TRateConverter> RateConverter;
    std::unique_ptr<TVorbisOut> VorbisOut;
    std::unique_ptr<TWaveOut> WaveOut;

    // Destroying the writers finishes any pass under way; the inputs and converters stay for the
    // next item.
    void EndOutputs() {
        VorbisOut.reset();
        WaveOut.reset();
    }
    // Goes from the rate converter back to the file readers, skipping members never made, so a
    // pass whose writer failed in its set-up leaves no input started for the next one.
    void ResetInputs() {
        for (TACSInput* input :
             {static_cast<TACSInput*>(RateConverter.get()),
              static_cast<TACSInput*>(SampleConverter.get()),
              static_cast<TACSInput*>(ResampleIn.get()), static_cast<TACSInput*>(VorbisIn.get())})
            if (input)
                input->Reset();
    }
};

// Makes each missing folder along the absolute path, one component at a time, with mode 0777
// before the umask. E.g. /a/b/c tries /a, then /a/b, then /a/b/c, passing over those that exist.
bool CreateFolderPath(const QString& folder, QString* reason) {
    // An empty folder name fails with ENOENT's text.
    if (folder.isEmpty()) {
        if (reason)
            *reason = SystemReason(ENOENT);
        return false;
    }
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    const QStringList parts = absolute.split(u'/', Qt::SkipEmptyParts);
    QString path;
    for (const QString& part : parts) {
        path += u'/' + part;
        const QByteArray name = QFile::encodeName(path);
        if (::mkdir(name.constData(), 0777) == 0)
            continue;
        // errno is saved before stat can overwrite it.
        const int error = errno;
        struct stat st {};
        // A component that exists but is not a folder (a file, or a link to one) stops the walk
        // and is reported with ENOTDIR's text.
        if (error == EEXIST && ::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        if (reason)
            *reason = SystemReason(error == EEXIST ? ENOTDIR : error);
        return false;
    }
    return true;
}

// Probes by creating a uniquely named hidden file in the folder, writing 4096 bytes to it and
// unlinking it; reason is filled only on failure.
bool FolderIsWritable(const QString& folder, QString* reason) {
    QByteArray name =
        QFile::encodeName(AddTrailingBackslash(folder) + QStringLiteral(".trackmere-probe-XXXXXX"));
    // mkostemp replaces the six X's in place, so name then holds the real file name for the
    // unlink; O_CLOEXEC keeps the descriptor out of encoder children started meanwhile.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        // A full disk lets the name be made but not the data written.
        const QByteArray block(4096, '\0');
        // A short write with errno at zero is reported as ENOSPC, a full disk.
        if (::write(fd, block.constData(), size_t(block.size())) != block.size())
            error = errno ? errno : ENOSPC;
        // A failed close also fails the probe, unless a write error is already held.
        if (::close(fd) != 0 && error == 0)
            error = errno;
        ::unlink(name.constData());
    }
    if (error != 0 && reason)
        *reason = SystemReason(error);
    return error == 0;
}

// Compares device and inode, so two spellings of one path, hard links and links to one file all
// count as the same; false when either cannot be examined, in particular before the output exists.
bool IsSameFile(const QString& a, const QString& b) {
    struct stat sa {};
    struct stat sb {};
    return StatPath(a, sa) && StatPath(b, sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Reads at most the first 256 KiB and accepts the file when one MPEG audio frame header is
// followed exactly, at its computed length, by another.
bool LooksLikeMp3(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray head = file.read(256 * 1024);
    const auto byte = [&](qsizetype i) { return uint8_t(head[i]); };
    qsizetype pos = 0;
    // An ID3v2 tag is skipped: its size is four 7-bit bytes, plus 10 for the header and 10 more
    // when the footer flag is set. E.g. size bytes 00 00 02 01 give 2 * 128 + 1 = 257, so frames
    // start at 267.
    if (head.size() >= 10 && head.startsWith("ID3")) {
        const qsizetype size = (qsizetype(byte(6) & 0x7F) << 21) |
                               (qsizetype(byte(7) & 0x7F) << 14) |
                               (qsizetype(byte(8) & 0x7F) << 7) | qsizetype(byte(9) & 0x7F);
        pos = 10 + size + ((byte(5) & 0x10) ? 10 : 0);
        // A tag that reaches within four bytes of the buffer's end is skipped by seeking past it
        // and reading a fresh 256 KiB.
        if (pos >= head.size() - 4) {
            // A large tag: the frames follow it in the file.
            if (!file.seek(pos))
                return false;
            head = file.read(256 * 1024);
            pos = 0;
        }
    }
    // MPEG audio frame length in bytes, 0 when the four bytes are no frame header.
    const auto frameLength = [&](qsizetype i) -> qsizetype {
        // A frame header begins with eleven set bits: a 0xFF byte and the top three bits of the
        // next one; fewer than four bytes left also gives 0.
        if (i + 4 > head.size() || byte(i) != 0xFF || (byte(i + 1) & 0xE0) != 0xE0)
            return 0;
        const int version = (byte(i + 1) >> 3) & 3; // 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1
        const int layer = (byte(i + 1) >> 1) & 3;   // 1 layer III, 2 II, 3 I
        const int rateIndex = byte(i + 2) >> 4;
        const int freqIndex = (byte(i + 2) >> 2) & 3;
        const int padding = (byte(i + 2) >> 1) & 1;
        // Reserved version and layer values, a free or invalid bitrate index and a reserved
        // frequency index give no frame.
        if (version == 1 || layer == 0 || rateIndex == 0 || rateIndex == 15 || freqIndex == 3)
            return 0;
        static const int kRates[2][3][15] = {
            {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
             {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
             {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
            {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
             {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
             {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
        static const int kFreqs[3] = {44100, 48000, 32000};
        const bool mpeg1 = version == 3;
        const int layerNo = 4 - layer; // 1, 2, 3
        const int kbps = kRates[mpeg1 ? 0 : 1][layerNo - 1][rateIndex];
        // The base frequency is halved for MPEG 2 and quartered for MPEG 2.5.
        const int freq = kFreqs[freqIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
        if (layerNo == 1)
            return (12 * kbps * 1000 / freq + padding) * 4;
        // E.g. MPEG 1 layer III at 128 kbit/s and 44100 Hz: 144 * 128000 / 44100 = 417 bytes, 418
        // with padding.
        const int factor = (layerNo == 3 && !mpeg1) ? 72 : 144;
        return factor * kbps * 1000 / freq + padding;
    };
    // Every offset is tried as a frame start; when the second header would lie past the bytes
    // read, frameLength returns 0 and the search goes on.
    for (qsizetype i = pos; i + 4 <= head.size(); ++i) {
        const qsizetype length = frameLength(i);
        if (length > 0 && frameLength(i + length) > 0)
            return true;
    }
    return false;
}

// Returns the expected total seconds of a WMA encoding, or nothing when no output has been written
// yet to scale from.
std::optional<int64_t> WmaEstimatedSeconds(int64_t inputSize, int64_t outputSize, int64_t elapsed,
                                           int profile) {
    // Small inputs keep a fixed total of two seconds, stretched below once it is reached.
    int64_t total = 2;
    if (inputSize >= kSmallWmaInput) {
        // An out-of-range profile uses the default profile's ratio.
        if (profile < 0 || profile >= kWmaProfileCount)
            profile = kDefaultWmaProfile;
        // The expected output is the input divided by the profile's ratio, stored times 1000, but
        // never less than what is written already. E.g. 40,000,000 input bytes at a ratio of 10000
        // expect 4,000,000; with 1,000,000 written after 30 s, the total is 120 s.
        const int64_t expected = std::max(
            RoundHalfEven(double(inputSize) * 1000.0 / double(WmaSizeRatios[size_t(profile)])),
            outputSize);
        // Nothing written yet: nothing to go by.
        if (outputSize <= 0)
            return std::nullopt;
        total = expected * elapsed / outputSize;
    }
    // The total always exceeds the elapsed time by at least a second, so a gauge computed as
    // elapsed over total stays below 100% until the end event.
    if (elapsed >= total)
        total = elapsed + 1;
    return total;
}

// Rip items begin with a two-digit track number; toInt gives 0 when those characters are not
// digits.
int TrackNumberOfItem(const QString& item) {
    return item.left(2).toInt();
}

// Everything after the two-digit track number.
QString TitleOfItem(const QString& item) {
    return item.mid(2);
}

// Drops the folder and the last extension only: /in/a.b.wav gives a.b.
QString BaseNameOfItem(const QString& item) {
    return QFileInfo(item).completeBaseName();
}

// Folder, format and keep-WAV are read from the settings once, so changes during the job don't
// reach it; Items_ holds one state per item.
TRipJob::TRipJob(IRipView& view, ConversionKind kind, HCDROM cdHandle, const QStringList& items,
                 TMp3EncodeProcess& mp3, TWMAEncodeProcess& wma, QObject* parent)
    : QObject(parent), View_(view), Kind_(kind), CdHandle_(cdHandle), JobItems_(items), Mp3_(mp3),
      Wma_(wma), OutputFolder_(AppOptions.CommonOptions.OutputFolder),
      OutputFormat_(AppOptions.CommonOptions.OutputFormat),
      IsKeepWav_(AppOptions.CommonOptions.IsKeepWav), Items_(size_t(items.size())),
      WaveIn1_(std::make_unique<TWaveIn>()) {
    Timer1_.setInterval(1000);
    connect(&Timer1_, &QTimer::timeout, this, &TRipJob::Timer1Timer);
    // Whatever the settings hold, between 1 and kMaxEncoders places are used.
    Encoders_ = std::clamp(AppOptions.CommonOptions.Encoders, 1, kMaxEncoders);
    // A rip kept as WAV has nothing to overlap with.
    Parallel_ = Encoders_ > 1 && (Kind_ != ckExtract || EncodesTracks());
    // In parallel mode the view is refreshed every second even without new events, so the times
    // keep moving.
    StepsTimer_.setInterval(1000);
    connect(&StepsTimer_, &QTimer::timeout, this, &TRipJob::UpdateParallelView);
}

// Stops everything through FormClose; after an earlier finish it does nothing more.
TRipJob::~TRipJob() {
    FormClose();
}

// ---- the job ----

void TRipJob::Start() {
    // An empty list ends at once and closes the view.
    if (Count() == 0) {
        EndJob();
        return;
    }
    // A folder that cannot be written fails every item the same way: said once.
    if (Kind_ != ckWavToMp3Beside && FolderFailed())
        return;
    // Parallel mode shows job-wide times, so the per-step ones are cleared here and the gauge text
    // waits for a first figure.
    if (Parallel_) {
        View_.SetElapsed({});
        View_.SetEstimated({});
        View_.SetGaugeTextVisible(false);
        JobStart_.Restart();
        StepsTimer_.start();
        // Read once: the line changes with every figure.
        StepsFormat_ = Text(Kind_ == ckMp3ToWav ? RES_Job_Steps_Decoding : RES_Job_Steps_Encoding);
        DoneFormat_ = Text(RES_Job_Steps_Done);
        // With nothing queued, RunPending only runs Pump, which starts the first rip or fills the
        // places with file items.
        RunPending(nullptr);
        return;
    }
    // One at a time, only the first item starts here; each step's end event starts the next one.
    switch (Kind_) {
    case ckExtract:
        StartRip(0);
        break;
    case ckWavToMp3:
    case ckMp3ToWav:
    case ckWavToMp3Beside:
        NextMp3Item();
        break;
    case ckWavToWma:
        NextWmaItem();
        break;
    case ckWavToOgg:
        NextOggItem();
        break;
    }
    // The times and gauge text are cleared after the first step starts; its progress fills them
    // in.
    View_.SetElapsed({});
    View_.SetEstimated({});
    View_.SetGaugeTextVisible(false);
}

// FormClose marks the job stopped and finishes it, then EndJob closes the view; a click after the
// end does nothing.
void TRipJob::btStopClick() {
    if (Finished_)
        return; // the view is closing already
    FormClose();
    EndJob();
}

// Stopped_ keeps FinishJob from deleting rip WAVs, and Abandon_ lets a stream worker waiting in
// SendEventAndWait give up before the outputs are destroyed.
void TRipJob::FormClose() {
    if (!Finished_) {
        Stopped_ = true;
        Abandon_ = true;
        EndStreamOutputs();
    }
    FinishJob();
}

// The first call tears everything down; later calls return at once.
void TRipJob::FinishJob() {
    if (Finished_)
        return;
    Finished_ = true;
    Abandon_ = true;
    Timer1_.stop();
    StepsTimer_.stop();
    // The rip thread is asked to stop and released; its relay goes too, so nothing it posts later
    // is forwarded.
    if (RipThread_) {
        RipThread_->StopRequested = true;
        RipThread_.reset();
        RipRelay_.reset();
    }
    Mp3_.Kill(0); // each ends its child only when it is Active
    Wma_.Kill(0);
    // Parallel places are ended after the one-at-a-time wrappers, then the stream writers.
    StopSteps();
    EndStreamOutputs();
    // The step under way when the job was stopped: its unfinished target goes. A rip stopped
    // midway leaves a correct, shorter WAV, which stays.
    for (int i = 0; i < Count(); ++i) {
        TJobItemState& item = State(i);
        // A Ripping or Ripped item fails as stopped; only an item in Encoding has a target to
        // discard, so a Ripped item's WAV stays.
        if (item.Stage == TJobItemState::Ripping) {
            item.Stage = TJobItemState::Failed;
            item.Failure = QStringLiteral("stopped");
        } else if (item.Stage == TJobItemState::Encoding || item.Stage == TJobItemState::Ripped) {
            if (item.Stage == TJobItemState::Encoding)
                DiscardTarget(i);
            item.Stage = TJobItemState::Failed;
            item.Failure = QStringLiteral("stopped");
        }
    }
    // The rip WAVs are the job's intermediates only when they were encoded: deleted when the
    // whole job ran, for the tracks this job ripped and encoded, never a file it did not write.
    const bool ranToEnd = !Stopped_ && RipIndex_ == Count();
    // E.g. a three-track rip to MP3 that ran to its end without keep-WAV deletes the WAVs of the
    // tracks whose encoding succeeded; a track that failed keeps its WAV.
    if (Kind_ == ckExtract && ranToEnd && EncodesTracks() && !IsKeepWav_) {
        for (int i = 0; i < Count(); ++i) {
            const TJobItemState& item = State(i);
            if (item.RipWavWritten && item.Encoded)
                DeleteIfFree(RipWav(i));
        }
    }
    // The user's files set aside and not agreed away come back.
    for (int i = 0; i < Count(); ++i)
        RestoreAside(i);
    const QString prefix = Prefix();
    // The item names are cleared only after RestoreAside, which builds RipWav and TrackTarget
    // names from them.
    JobItems_.clear();
    // Only a temporary this job made: a file of that name may be the user's.
    if (Kind_ == ckWavToOgg && MadeResampleTemp_)
        DeleteIfFree(prefix + QString::fromLatin1(kOggResampleTemp));
    if (Kind_ == ckWavToMp3 && MadeResampleTemp_)
        DeleteIfFree(prefix + QString::fromLatin1(kMp3ResampleTemp));
    // Temporaries of places that never reached EndStep are removed here.
    for (const std::unique_ptr<TStep>& step : Steps_)
        if (!step->Temp.isEmpty())
            DeleteIfFree(std::exchange(step->Temp, {}));
    // Queued tracks and pending events are dropped; RunPending does nothing once Finished_ is set.
    Ready_.clear();
    Pending_.clear();
}

// CloseView is queued so that it runs after the current handler returns, never inside a call that
// came from the view.
void TRipJob::EndJob() {
    FinishJob();
    QMetaObject::invokeMethod(
        this, [this] { View_.CloseView(); }, Qt::QueuedConnection);
}

// Starts one track's rip on a new thread; its words reach the job through a relay carrying this
// index.
void TRipJob::StartRip(int index) {
    const QString& item = JobItems_[index];
    StepItem_ = index;
    // In parallel mode the rip's figure is kept for UpdateParallelView instead of driving the
    // caption directly.
    if (Parallel_) {
        RipPercent_ = 0;
        RipNormalizing_ = false;
    } else {
        SetPhase(kExtractingPhase, index, Text(RES_Extracting));
        View_.SetInitializingVisible(true);
    }
    ProgressSeen_ = false;
    // Any earlier thread and relay are released first.
    RipThread_.reset();
    RipRelay_.reset();
    // A declined question or a file that cannot be set aside settles the item, and the job goes on
    // as after a failed rip; a job that ended during a question stops here.
    if (!PrepareTrackFiles(index)) {
        if (Finished_)
            return;
        if (Parallel_)
            RipDone(index, false);
        else
            RippedTrackDone(false);
        return;
    }
    State(index).Stage = TJobItemState::Ripping;
    // Ripping_ is only set in parallel mode, where Pump and HandleParallel read it.
    Ripping_ = Parallel_;
    RipRelay_ = std::make_unique<TRipRelay>(*this, index);
    RipThread_ = std::make_unique<TCDRipThread>(TrackNumberOfItem(item), TitleOfItem(item));
    RipThread_->CdHandle = CdHandle_;
    // The relay is handed over before Resume, so the thread's first event already has a receiver.
    RipThread_->NotifyWindow = RipRelay_.get();
    RipThread_->Resume();
}

// Formats 0, 2 and 3 are encoded after the rip; any other value leaves the WAV as the result.
bool TRipJob::EncodesTracks() const {
    return OutputFormat_ == 0 || OutputFormat_ == 2 || OutputFormat_ == 3;
}

// Format 0 is .mp3, 2 is .ogg, and any other value .wma.
QString TRipJob::TrackTarget(int index) const {
    const char* extension = OutputFormat_ == 0 ? ".mp3" : OutputFormat_ == 2 ? ".ogg" : ".wma";
    return Prefix() + TitleOfItem(JobItems_[index]) + QString::fromLatin1(extension);
}

bool TRipJob::PrepareTrackFiles(int index) {
    TJobItemState& state = State(index);
    const QString wav = RipWav(index);
    const bool encoded = EncodesTracks();
    // The files the item leaves behind: asked about as the other job kinds ask.
    QStringList results;
    // The WAV is a result only when the track is not encoded or the WAV is kept.
    if (!encoded || IsKeepWav_)
        results << wav;
    if (encoded)
        results << TrackTarget(index);
    QStringList declined;
    // Each existing result is asked about separately; any No skips the item, with the declined
    // names joined as its failure text.
    for (const QString& file : results)
        if (QFileInfo::exists(file) && !AskYesNo(file + Text(RES_File_Exist)))
            declined << file;
    // The question may let the job end meanwhile, in which case nothing more is done.
    if (Finished_)
        return false;
    if (!declined.isEmpty()) {
        state.Stage = TJobItemState::Skipped;
        state.Failure = declined.join(QStringLiteral(", "));
        return false;
    }
    // A file of the user's in the way is set aside, and put back if the item does not succeed
    // (the rip WAV of an encoded track always: it is only an intermediate).
    QStringList inTheWay{wav};
    if (encoded)
        inTheWay << TrackTarget(index);
    for (const QString& file : inTheWay) {
        if (!QFileInfo::exists(file))
            continue;
        // A file in use, or one its owner may not write, is not moved aside; the item fails
        // instead.
        if (IsFileInUse(file) || IsReadOnlyFile(file)) {
            FailItem(index, file + Text(RES_Operate_Fail));
            return false;
        }
        const QString aside = SetAside(file);
        if (aside.isEmpty()) {
            FailItem(index, file + Text(RES_Operate_Fail));
            return false;
        }
        (file == wav ? state.WavAside : state.TargetAside) = aside;
    }
    return true;
}

// Whatever this job left under the name is removed before the user's file is renamed back; items
// with nothing aside are untouched.
void TRipJob::RestoreAside(int index) {
    TJobItemState& state = State(index);
    if (!state.WavAside.isEmpty()) {
        const QString wav = RipWav(index);
        QFile::remove(wav);
        PutBack(std::exchange(state.WavAside, {}), wav);
    }
    if (!state.TargetAside.isEmpty()) {
        const QString target = TrackTarget(index);
        QFile::remove(target);
        PutBack(std::exchange(state.TargetAside, {}), target);
    }
}

// Used when a rip fails or the disc is removed; the item no longer counts its WAV as written, so
// FinishJob will not delete it.
void TRipJob::DiscardRipWav(int index) {
    TJobItemState& state = State(index);
    state.RipWavWritten = false;
    // Whatever stands under the name now was made by this rip: there was no file, or the
    // user's was set aside.
    const QString wav = RipWav(index);
    if (QFileInfo::exists(wav) && !IsFileInUse(wav))
        QFile::remove(wav);
    if (!state.WavAside.isEmpty())
        PutBack(std::exchange(state.WavAside, {}), wav);
}

// Records the target's size and time before the step, so DiscardTarget can tell a file the step
// wrote from one it never reached.
void TRipJob::NoteTarget(int index, const QString& target) {
    TJobItemState& state = State(index);
    state.Stage = TJobItemState::Encoding;
    state.Target = target;
    const QFileInfo info(target);
    state.TargetExisted = info.exists();
    // A missing target is recorded as size -1 and time 0.
    state.TargetSizeBefore = info.exists() ? info.size() : -1;
    state.TargetTimeBefore = info.exists() ? info.lastModified().toMSecsSinceEpoch() : 0;
}

// E.g. a 3,000,000-byte target the failed step never opened keeps its size and time and stays; a
// new file, or one whose size changed, is removed.
void TRipJob::DiscardTarget(int index) {
    TJobItemState& state = State(index);
    const QString target = state.Target;
    if (!target.isEmpty()) {
        const QFileInfo info(target);
        // The user's own file is left alone; one this step wrote, or began to write over the
        // one the user agreed to replace, goes.
        const bool changed = !state.TargetExisted || info.size() != state.TargetSizeBefore ||
                             info.lastModified().toMSecsSinceEpoch() != state.TargetTimeBefore;
        struct stat st {};
        // lstat, so a symbolic link or anything that is not a regular file at the name is never
        // removed.
        const bool plainFile =
            ::lstat(QFile::encodeName(target).constData(), &st) == 0 && S_ISREG(st.st_mode);
        if (plainFile && changed && !IsFileInUse(target))
            QFile::remove(target);
    }
    // Only rip items set targets aside, in PrepareTrackFiles, so only they get one back here.
    if (!state.TargetAside.isEmpty() && Kind_ == ckExtract) {
        const QString trackTarget = TrackTarget(index);
        QFile::remove(trackTarget);
        PutBack(std::exchange(state.TargetAside, {}), trackTarget);
    }
}

// Rip items are named by their title, file items by their full entry; an index outside the list
// gives an empty name.
QString TRipJob::ItemName(int index) const {
    if (index < 0 || index >= Count())
        return {};
    return Kind_ == ckExtract ? TitleOfItem(JobItems_[index]) : JobItems_[index];
}

// An index outside the list only shows the text; show set to false records the failure without a
// message.
void TRipJob::FailItem(int index, const QString& text, bool show) {
    if (index >= 0 && index < Count()) {
        TJobItemState& state = State(index);
        state.Stage = TJobItemState::Failed;
        state.Failure = text;
    }
    if (show)
        ShowError(text);
}

void TRipJob::SucceedItem(int index, const QString& output) {
    TJobItemState& state = State(index);
    state.Stage = TJobItemState::Done;
    state.Output = output;
    // The user agreed to replace the target: the old one goes now.
    if (!state.TargetAside.isEmpty())
        QFile::remove(std::exchange(state.TargetAside, {}));
    // An old WAV is dropped only when the WAV itself is a result; for a track encoded and not kept
    // it stays aside and RestoreAside puts it back at the end.
    if (!state.WavAside.isEmpty() && (!EncodesTracks() || IsKeepWav_))
        QFile::remove(std::exchange(state.WavAside, {}));
}

// Fails the item when input and output are one file; an output that does not exist yet is always
// distinct.
bool TRipJob::CheckDistinct(int index, const QString& input, const QString& output) {
    if (!IsSameFile(input, output))
        return true;
    FailItem(index, output + Text(RES_Same_File));
    return false;
}

// MP3 sources are checked by content; everything else through the WAV reader, which is left
// pointed at this item.
bool TRipJob::CheckSource(int index) {
    const QString& item = JobItems_[index];
    if (Kind_ == ckMp3ToWav) {
        if (LooksLikeMp3(item))
            return true;
        FailItem(index, item + Text(RES_Not_Mp3_Source));
        return false;
    }
    WaveIn1_->SetFileName(QFile::encodeName(item).toStdString());
    if (WaveIn1_->IsValid())
        return true;
    FailItem(index, item + Text(RES_Not_Wav_Source));
    return false;
}

// On failure every item not yet settled fails with one text, a single message is shown and the job
// ends; it is asked again after failed steps, so a folder that goes bad midway is reported once
// for all.
bool TRipJob::FolderFailed() {
    QString reason;
    if (FolderIsWritable(OutputFolder_, &reason))
        return false;
    const QString text = OutputFolder_ + Text(RES_Folder_Not_Writable) + reason;
    for (int i = 0; i < Count(); ++i) {
        TJobItemState& state = State(i);
        if (state.Stage != TJobItemState::Done && state.Stage != TJobItemState::Skipped &&
            state.Stage != TJobItemState::Failed) {
            state.Stage = TJobItemState::Failed;
            state.Failure = text;
        }
    }
    ShowError(text);
    // Stopped_ keeps FinishJob from deleting any rip WAV.
    Stopped_ = true;
    if (!Finished_)
        EndJob();
    return true;
}

// Only a rip can lose its disc: either the flag set earlier, or a drive that no longer reports an
// audio disc.
bool TRipJob::DiscGone() const {
    return Kind_ == ckExtract && (DiscGone_ || !IsAudioCDDrive(CdHandle_));
}

// Runs once per job: a second call, a finished job or a file job returns at once.
void TRipJob::DiscRemoved() {
    if (Finished_ || DiscGone_ || Kind_ != ckExtract)
        return;
    DiscGone_ = true;
    // The track being read is lost: its WAV goes, whatever the rip thread says next.
    if (RipThread_) {
        RipThread_->StopRequested = true;
        RipThread_.reset();
        RipRelay_.reset();
    }
    for (int i = 0; i < Count(); ++i) {
        if (State(i).Stage == TJobItemState::Ripping) {
            DiscardRipWav(i);
            State(i).Stage = TJobItemState::Failed;
            State(i).Failure = Text(RES_Disc_Removed);
        }
    }
    // The job is finished before the message is shown, so words arriving while it is open are
    // ignored.
    FormClose();
    ShowError(Text(RES_Disc_Removed));
    EndJob();
}

// Beside-the-source jobs report the folder of the first output written; with none, and for every
// other kind, the output folder.
QString TRipJob::OutputPlace() const {
    if (Kind_ == ckWavToMp3Beside) {
        for (const TJobItemState& state : Items_)
            if (!state.Output.isEmpty())
                return QFileInfo(state.Output).absolutePath();
    }
    return OutputFolder_;
}

// Items still in any other stage are counted in none of the three figures.
QString TRipJob::SummaryText() const {
    int made = 0;
    int failed = 0;
    int skipped = 0;
    for (const TJobItemState& state : Items_) {
        if (state.Stage == TJobItemState::Done)
            ++made;
        else if (state.Stage == TJobItemState::Skipped)
            ++skipped;
        else if (state.Stage == TJobItemState::Failed)
            ++failed;
    }
    return Text(RES_Job_Summary)
        .arg(made)
        .arg(failed)
        .arg(skipped)
        .arg(QDir::toNativeSeparators(OutputPlace()));
}

// The caption is the fixed phase text, the one-based index and the count through TwoDigits, and
// the item's name; an empty group leaves the group box as it is.
void TRipJob::SetPhase(const QString& caption, int index, const QString& group) {
    const QString& item = JobItems_[index];
    const QString name = Kind_ == ckExtract ? TitleOfItem(item) : item;
    View_.SetCaption(caption + u'(' + TwoDigits(index + 1) + u'/' + TwoDigits(Count()) +
                     QStringLiteral("): ") + name);
    if (!group.isEmpty())
        View_.SetGroupText(group);
}

// The output folder with a separator added by AddTrailingBackslash; every target and temporary
// name is built on it.
QString TRipJob::Prefix() const {
    return AddTrailingBackslash(OutputFolder_);
}

QString TRipJob::RipWav(int index) const {
    return Prefix() + TitleOfItem(JobItems_[index]) + QStringLiteral(".wav");
}

// E.g. /in/a.b.wav with ".mp3" gives the output folder plus a.b.mp3.
QString TRipJob::TargetOf(const QString& item, const char* extension) const {
    return Prefix() + BaseNameOfItem(item) + QString::fromLatin1(extension);
}

// Advances the lane's counter; past the last item the job ends, otherwise a rip job rips track
// RipIndex_, already advanced by RippedTrackDone, and a file job calls the lane's next-item
// method.
void TRipJob::NextItem(int& laneIndex, void (TRipJob::*nextFileItem)()) {
    ProgressSeen_ = false;
    ++laneIndex;
    if (laneIndex >= Count())
        EndJob();
    else if (Kind_ == ckExtract)
        StartRip(RipIndex_);
    else
        (this->*nextFileItem)();
}

// Posts the lane's end event with srSkipped for the current item, so an item that never starts
// leaves through the same handler as a finished one, after the current call returns.
void TRipJob::SkipStep(int32_t endCode) {
    PostProcessInfo(this, TProcessInfo{endCode, {}, {}, srSkipped, StepItem_});
}

// ---- events ----

bool TRipJob::event(QEvent* e) {
    // Progress, end events and rip words all arrive as events on this object's thread.
    if (e->type() == WM_PROCESSINFO) {
        auto* info = static_cast<TProcessInfoEvent*>(e);
        // The WMA wrapper sends its end event and, on this thread, that is a direct call: from
        // inside Execute when the step ends before it starts, and ahead of the progress it
        // posted just before. Through the queue it comes after both.
        if (info->Info.Percent == jeWmaStepEnded && !dynamic_cast<TQueuedEndEvent*>(info)) {
            QCoreApplication::postEvent(this, new TQueuedEndEvent(info->Info));
            return true;
        }
        HandleProcessInfo(info->Info);
        return true;
    }
    if (e->type() == WM_RIPFAILED) {
        const int32_t code = static_cast<TRipFailedEvent*>(e)->Code;
        // Alone, a rip failure is handled at once; in parallel mode it is queued, and dropped when
        // no rip is under way.
        if (!Parallel_) {
            HandleRipFailed(code);
        } else if (!Finished_ && Ripping_) {
            const TPending pending{true, code, {}};
            RunPending(&pending);
        }
        return true;
    }
    return QObject::event(e);
}

void TRipJob::HandleProcessInfo(TProcessInfo info) {
    if (Finished_)
        return; // a late word from a step of a job that has ended
    if (Parallel_) {
        HandleParallel(info);
        return;
    }
    // An event with a negative item is not filtered.
    if (info.Item >= 0 && info.Item != StepItem_)
        return; // a late word from a step that has been left
    // Any Percent that is not one of the end codes is a progress figure.
    switch (info.Percent) {
    case jeNormalizeStarts:
        SetPhase(kNormalizingPhase, RipIndex_, {});
        break;
    case jeRipEnded:
        RipEnded(info);
        break;
    case jeMp3StepEnded:
        Mp3StepEnded(info);
        break;
    case jeVorbisStepEnded:
        VorbisStepEnded(info);
        break;
    case jeResampleEnded:
        ResampleEnded(info);
        break;
    case jeWmaStepEnded:
        WmaStepEnded(info);
        break;
    default:
        Progress(info);
        break;
    }
}

// Timer1_ only fills the gap while the WMA encoder is silent: the first figure of any step stops
// it.
void TRipJob::Progress(const TProcessInfo& info) {
    Timer1_.stop();
    ProgressSeen_ = true;
    View_.SetElapsed(info.Elapsed);
    View_.SetEstimated(info.Estimated);
    // A figure of 0 updates the times only; larger ones are capped at 100 on the gauge.
    if (info.Percent > 0) {
        View_.SetInitializingVisible(false);
        View_.SetGaugeTextVisible(true);
        View_.SetGaugeProgress(std::min(info.Percent, 100));
    }
}

void TRipJob::HandleRipFailed(int32_t code) {
    if (Finished_)
        return;
    // RipIndex_ is still the failed track: it is advanced only by RippedTrackDone or RipDone
    // below.
    const int index = RipIndex_;
    // The rip thread has ended without a completion event and wrote nothing.
    RipThread_.reset();
    RipRelay_.reset();
    DiscardRipWav(index);
    // A TOC read failure with the disc gone ends the whole job instead of failing one track.
    if (code == rfReadToc && DiscGone()) {
        DiscRemoved();
        return;
    }
    const QString name = ItemName(index) + u'\n';
    // The rip thread reports a WAV it cannot create through its end event, not here.
    FailItem(index, name + Text(code == rfDriveSetup ? RES_ModifyCDParmsError : RES_ReadTocError));
    if (Finished_)
        return;
    // The track counts as a failed rip and the job goes on, rather than waiting for Stop.
    if (Parallel_)
        RipDone(index, false);
    else
        RippedTrackDone(false);
}

// Handles the rip thread's single end event; its ResultCode says whether the WAV is usable.
void TRipJob::RipEnded(const TProcessInfo& info) {
    const int index = RipIndex_;
    const QString title = TitleOfItem(JobItems_[index]);
    RipThread_.reset(); // it has ended: this was its last word
    RipRelay_.reset();
    bool ripped = true;
    switch (info.ResultCode) {
    case rrDone:
        break;
    case rrNormalizeFailed:
        // The WAV stays as it was read from the disc; it is still encoded.
        ShowError(ItemName(index) + u'\n' + Text(RES_Normalize_Error));
        break;
    default:
        ripped = false;
        break;
    }
    if (Finished_)
        return;
    // Order of failure: a vanished disc ends the job, an unwritable folder fails everything,
    // otherwise the item fails with its own text; write failures append the thread's text carried
    // in Elapsed.
    if (!ripped) {
        DiscardRipWav(index);
        if (info.ResultCode == rrReadFailed && DiscGone()) {
            DiscRemoved();
            return;
        }
        // A folder that cannot be written fails every track alike: said once, for the folder.
        if (FolderFailed())
            return;
        if (info.ResultCode == rrCreateFailed)
            FailItem(index, OutputFolder_ + u'/' + title + QStringLiteral(".wav") +
                                Text(RES_CreateWavFileError));
        else if (info.ResultCode == rrWriteFailed)
            FailItem(index, OutputFolder_ + u'/' + title + QStringLiteral(".wav") +
                                Text(RES_WriteWavFile_Error) + info.Elapsed);
        else if (info.ResultCode == rrDataTrack)
            FailItem(index, title + Text(RES_DataTrack_Error));
        else
            FailItem(index, ItemName(index) + u'\n' + Text(RES_ReadCDAudioError));
        if (Finished_)
            return;
    } else {
        // A WAV that is the result succeeds now; one to be encoded stays Ripped until its encoding
        // ends.
        TJobItemState& state = State(index);
        state.RipWavWritten = true;
        state.Stage = TJobItemState::Ripped;
        if (!EncodesTracks())
            SucceedItem(index, RipWav(index));
    }
    if (Parallel_)
        RipDone(index, ripped);
    else
        RippedTrackDone(ripped);
}

void TRipJob::RippedTrackDone(bool ripped) {
    ++RipIndex_;
    // index is the track just ripped; RipIndex_ already names the next.
    const int index = RipIndex_ - 1;
    struct TLane {
        int32_t EndCode;
        const char* Extension;
    };
    // Keyed by OutputFormat_: the end event and extension of each encoded format.
    static const std::map<int32_t, TLane> kLanes = {
        {0, {jeMp3StepEnded, ".mp3"}},
        {2, {jeVorbisStepEnded, ".ogg"}},
        {3, {jeWmaStepEnded, ".wma"}},
    };
    const auto lane = kLanes.find(OutputFormat_);
    if (lane == kLanes.end()) {
        // WAV output (and any format this program does not know): the rip is the result.
        if (RipIndex_ >= Count())
            EndJob();
        else
            StartRip(RipIndex_);
        return;
    }
    if (!ripped) {
        // A failed rip never reaches an encoder: its encoding step ends at once.
        SkipStep(lane->second.EndCode);
        ProgressSeen_ = true;
        return;
    }
    const QString wav = RipWav(index);
    // The last four characters, ".wav", are replaced: <folder>/Song.wav becomes <folder>/Song.mp3.
    const QString target = wav.left(wav.size() - 4) + QString::fromLatin1(lane->second.Extension);
    SetPhase(kEncodingPhase, index, Text(RES_Encoding));
    if (!CheckDistinct(index, wav, target)) {
        SkipStep(lane->second.EndCode);
        return;
    }
    NoteTarget(index, target);
    // Any end code other than MP3 or Vorbis is WMA.
    switch (lane->second.EndCode) {
    case jeMp3StepEnded:
        LameStep(wav, target, true);
        break;
    case jeVorbisStepEnded:
        VorbisStep(wav, target);
        break;
    default:
        WmaStep(wav, target);
        break;
    }
}

// ---- the MP3 and WMA lanes ----

template <typename TProcess>
bool TRipJob::ExecuteEncoder(TProcess& process, const QString& input, const QString& output,
                             bool encode, int32_t endCode) {
    // A launch that throws becomes a skipped end event, so the lane moves on to its next item.
    ProgressSeen_ = false;
    if (LaunchEncoder(process, StepItem_, input, output, encode))
        return true;
    SkipStep(endCode);
    return false;
}

// Sets every field the wrapper reads before Execute, Active first; on an exception the item fails
// and its text is shown at once.
template <typename TProcess>
bool TRipJob::LaunchEncoder(TProcess& process, int item, const QString& input,
                            const QString& output, bool encode) {
    process.Active = true;
    process.NotifyWindow = this;
    process.InputFile = input;
    process.OutputFile = output;
    process.EncodeMode = encode;
    process.JobKind = Kind_;
    process.ItemIndex = item;
    try {
        process.Execute();
        return true;
    } catch (const std::exception& e) {
        // The encoder missing, no pipes: said once, and the job goes on without this item.
        FailItem(item, ItemName(item) + u'\n' + QString::fromStdString(e.what()));
        return false;
    }
}

void TRipJob::LameStep(const QString& input, const QString& output, bool encode) {
    ExecuteEncoder(Mp3_, input, output, encode, jeMp3StepEnded);
}

// On a successful launch the one-second timer starts estimating from file sizes, since the encoder
// reports nothing until it prints 100%.
void TRipJob::WmaStep(const QString& input, const QString& output) {
    if (!ExecuteEncoder(Wma_, input, output, true, jeWmaStepEnded))
        return;
    WmaStart_.Restart();
    View_.SetGaugeProgress(0);
    Timer1_.start();
    // The input size is read after the launch; the first tick comes a second later.
    WmaInputSize_ = GetFileSizeOf(input);
}

bool TRipJob::StartFileItem(int index, const QString& target, int32_t endCode) {
    StepItem_ = index;
    // Before any step: a source the lane cannot take, or a target that is the source itself,
    // fails the item with its message, and the job goes on.
    if (!CheckSource(index) || !CheckDistinct(index, JobItems_[index], target)) {
        SkipStep(endCode);
        return false;
    }
    NoteTarget(index, target);
    return true;
}

// The first item gets the lane's introductory group text, later ones the plain phase.
void TRipJob::NextMp3Item() {
    const int index = EncodeIndex_;
    const bool first = index == 0;
    const QString& item = JobItems_[index];
    switch (Kind_) {
    case ckMp3ToWav: {
        SetPhase(kDecodingPhase, index, Text(first ? RES_MP3_TO_WAV : RES_Decoding));
        const QString target = TargetOf(item, ".wav");
        if (StartFileItem(index, target, jeMp3StepEnded))
            LameStep(item, target, false);
        return;
    }
    case ckWavToMp3Beside: {
        const QFileInfo source(item);
        SetPhase(kEncodingPhase, index, Text(first ? RES_WAV_TO_MP3 : RES_Encoding));
        const QString target =
            source.path() + u'/' + source.completeBaseName() + QStringLiteral(".mp3");
        if (StartFileItem(index, target, jeMp3StepEnded))
            LameStep(item, target, true);
        return;
    }
    default:
        if (!StartFileItem(index, TargetOf(item, ".mp3"), jeMp3StepEnded))
            return;
        // An unreadable WAV counts as fit, so only a valid source below 44100 Hz is resampled
        // first; every item of this lane shares one temporary name.
        if (SourceIsFit(item)) {
            SetPhase(kEncodingPhase, index, Text(first ? RES_WAV_TO_MP3 : RES_Encoding));
            LameStep(item, TargetOf(item, ".mp3"), true);
        } else {
            SetPhase(kResamplingPhase, index, Text(RES_WAV_RESAMPLE));
            // ResampleStep reads through WaveIn1_, which SourceIsFit has just pointed at this
            // item.
            ResampleStep(QString::fromLatin1(kMp3ResampleTemp));
        }
        return;
    }
}

void TRipJob::NextWmaItem() {
    const int index = EncodeIndex_;
    const QString& item = JobItems_[index];
    SetPhase(kEncodingPhase, index, Text(index == 0 ? RES_WAV_TO_WMA : RES_Encoding));
    // A previous item's estimate is cleared until the timer produces a new one.
    View_.SetEstimated({});
    if (StartFileItem(index, TargetOf(item, ".wma"), jeWmaStepEnded))
        WmaStep(item, TargetOf(item, ".wma"));
}

// Success records the target as output. Otherwise an Encoding item's partial target goes; a text
// is recorded only while the job runs and the folder still passes, and an item left in Encoding
// without text just fails. An item marked Skipped before the call stays Skipped.
void TRipJob::EncodingEnded(int index, bool encoded, const QString& failure) {
    TJobItemState& state = State(index);
    if (encoded) {
        state.Encoded = true;
        SucceedItem(index, state.Target);
        return;
    }
    if (state.Stage == TJobItemState::Encoding)
        DiscardTarget(index);
    if (!failure.isEmpty() && !(Finished_ || FolderFailed()))
        FailItem(index, failure);
    else if (state.Stage == TJobItemState::Encoding)
        state.Stage = TJobItemState::Failed;
}

bool TRipJob::LameStepEnded(int index, const QString& inUseName, const TProcessInfo& info,
                            bool progressSeen) {
    const int32_t result = info.ResultCode;
    // A lame step succeeded when lame showed progress and exited with status 0; one that
    // failed after progress (a full disk, killed by the system) has failed all the same.
    const bool encoded = result == srEnded && progressSeen && info.ExitStatus == 0;
    // E.g. lame exits with 0 but showed no progress: srEnded, not encoded, and the item fails with
    // the options hint.
    QString failure;
    if (result == srInUse && !progressSeen)
        failure = inUseName + Text(RES_Operate_Fail);
    else if (result == srEnded && !encoded)
        failure = ItemName(index) + u'\n' + Text(RES_Check_Mp3Options);
    // The user declined to overwrite: the item is skipped, with its target as the text.
    if (result == srDeclined) {
        State(index).Stage = TJobItemState::Skipped;
        State(index).Failure = State(index).Target;
    }
    EncodingEnded(index, encoded, failure);
    if (Finished_)
        return false;
    // Only a rip encoded to MP3 is tagged, and only under the ID3 option.
    if (Kind_ == ckExtract && encoded && AppOptions.ID3.Use)
        State(index).Tagged = WriteTrackTag(index);
    // False when the job ended in here, for instance through a folder failure, so the caller does
    // not advance.
    return !Finished_;
}

void TRipJob::Mp3StepEnded(const TProcessInfo& info) {
    // NextItem runs only when the job survived the end handling.
    if (LameStepEnded(StepItem_, JobItems_[EncodeIndex_], info, ProgressSeen_))
        NextItem(EncodeIndex_, &TRipJob::NextMp3Item);
}

bool TRipJob::WriteTrackTag(int index) {
    const QString& item = JobItems_[index];
    const TCDInfo& disc = AppOptions.DiscInfo;
    Tid3tag tag;
    tag.SetTitle(TitleOfItem(item));
    tag.SetArtist(disc.Artist);
    tag.SetAlbum(disc.Album);
    tag.SetYear(disc.Year);
    tag.SetComment(disc.Comment);
    // The genre list index becomes the tag's genre number; the track number comes from the item's
    // first two characters.
    tag.Genre = uint8_t(ListIndexToGenre(disc.Genre));
    tag.SetTrack(uint8_t(TrackNumberOfItem(item)));
    // Written to the track's .mp3 in the output folder, the same name TrackTarget builds for
    // format 0.
    const TId3Result result = tag.WriteTag(Prefix() + TitleOfItem(item) + QStringLiteral(".mp3"));
    // Results of 256 and above are errors, shown with their number; lower ones count as tagged.
    if (result >= 256)
        Prompts().MessageBox(ItemName(index) + u'\n' +
                                 QStringLiteral("Error #%1! Could not save Tag!").arg(result),
                             TMsgIcon::None, TMsgButtons::Ok);
    return result < 256;
}

bool TRipJob::WmaEncodeEnded(int index, const QString& inUseName, const TProcessInfo& info,
                             bool progressSeen) {
    const int32_t result = info.ResultCode;
    // Done only when the encoder said "100%" and exited with status 0.
    const bool encoded = result == srEnded && progressSeen && info.ExitStatus == 0;
    QString failure;
    if (result == srInUse && !progressSeen)
        failure = inUseName + Text(RES_Operate_Fail);
    else if (result == srEncoderError)
        failure = ItemName(index) + u'\n' + info.Elapsed;
    else if (result == srEnded && !encoded)
        failure = ItemName(index) + u'\n' +
                  (info.Elapsed.isEmpty() ? Text(RES_Wma_Unfinished) : info.Elapsed);
    // srDeclined with no text is the user declining to overwrite; with text, no encoder was found
    // and the wrapper has shown why, so the failure is only recorded.
    if (result == srDeclined && info.Elapsed.isEmpty()) {
        State(index).Stage = TJobItemState::Skipped;
        State(index).Failure = State(index).Target;
    } else if (result == srDeclined) {
        FailItem(index, info.Elapsed, false); // no encoder: said by the wrapper
    }
    EncodingEnded(index, encoded, failure);
    return !Finished_;
}

void TRipJob::WmaStepEnded(const TProcessInfo& info) {
    // The size-based estimate stops with the step.
    Timer1_.stop();
    if (WmaEncodeEnded(StepItem_, JobItems_[EncodeIndex_], info, ProgressSeen_))
        NextItem(EncodeIndex_, &TRipJob::NextWmaItem);
}

// Each second the elapsed time is shown; while the encoder runs, an estimate from file sizes
// drives the gauge, which only moves forward. E.g. 30 s of an estimated 120 s gives 25%, and a
// lower figure later is ignored.
void TRipJob::Timer1Timer() {
    const int64_t elapsed = WmaStart_.RoundedSeconds();
    View_.SetElapsed(TimeText(elapsed));
    if (!Wma_.Active)
        return;
    View_.SetInitializingVisible(false);
    const std::optional<int64_t> total = WmaEstimatedSeconds(
        WmaInputSize_, GetFileSizeOf(Wma_.OutputFile), elapsed, WmaProfileIndex());
    if (!total)
        return;
    View_.SetEstimated(TimeText(*total));
    View_.SetGaugeTextVisible(true);
    const int position = int(RoundHalfEven(double(elapsed) * 100.0 / double(*total)));
    if (position > View_.GaugeProgress())
        View_.SetGaugeProgress(position);
}

// ---- the Vorbis and resampling lanes ----

void TRipJob::BuildResampleChain() {
    // WaveIn1 -> (8-bit sources: SampleConverter1) -> RateConverter1 -> WaveOut1.
    SampleConverter1_ = std::make_unique<TSampleConverter>();
    // The sample converter is wired to the reader now; ResampleStep decides per item whether the
    // rate converter reads through it.
    SampleConverter1_->SetInput(WaveIn1_.get());
    RateConverter1_ = std::make_unique<TRateConverter>();
    // 44100 Hz, the same threshold SourceIsFit tests, so a resampled file is fit for the encoder.
    RateConverter1_->SetOutSampleRate(44100);
    RateConverter1_->SetFilterWindow(fwBlackman);
    RateConverter1_->SetKernelWidth(30);
    RateConverter1_->SetInput(WaveIn1_.get());
    WaveOut1_ = std::make_unique<TWaveOut>();
    WaveOut1_->SetWavType(wtPCM);
    WaveOut1_->SetBlockSize(512);
    WaveOut1_->SetFileMode(foRewrite);
    WaveOut1_->SetInput(RateConverter1_.get());
    // Resample ends are sent and waited for; see InstallOutputHandlers.
    InstallOutputHandlers(*WaveOut1_, jeResampleEnded);
}

void TRipJob::InstallOutputHandlers(TACSOutput& output, int32_t endCode) {
    // They run on the output's worker and hand everything to this thread.
    output.OnProgress = [this](TComponent* sender) { PostLaneProgress(sender); };
    // Every event names the item of the step it belongs to.
    if (endCode == jeResampleEnded)
        output.OnDone = [this](TComponent*) {
            // Sent: the next step reads the resampled file only once it is complete. The
            // worker gives up waiting when the job is torn down.
            SendEventAndWait(
                this,
                new TProcessInfoEvent(TProcessInfo{jeResampleEnded, {}, {}, 0, StepItem_.load()}),
                &Abandon_);
        };
    else
        output.OnDone = [this, endCode](TComponent*) {
            PostProcessInfo(this, TProcessInfo{endCode, {}, {}, 0, StepItem_.load()});
        };
    output.OnThreadException = [this, endCode](TComponent*, const std::exception& e) {
        PostWriterError(endCode, e);
    };
}

// The exception text travels in Elapsed, where the end handlers read it.
void TRipJob::PostWriterError(int32_t endCode, const std::exception& e) {
    PostProcessInfo(
        this, TProcessInfo{
                  endCode, QString::fromStdString(e.what()), {}, srWriterError, StepItem_.load()});
}

// LaneStart_ restarts so PostLaneProgress measures this pass only.
void TRipJob::RunStreamOutput(TACSOutput& output, int32_t endCode) {
    LaneStart_.Restart();
    try {
        output.Run(); // a set-up that fails on the worker arrives at OnThreadException
    } catch (const std::exception& e) {
        PostWriterError(endCode, e);
    }
}

// Made once and kept for every later item; when construction throws it stays empty, so the next
// item tries again and fails the same way.
bool TRipJob::EnsureVorbisOut() {
    if (VorbisOut1_)
        return true;
    try {
        VorbisOut1_ = std::make_unique<TVorbisOut>();
    } catch (const std::exception& e) {
        // A Vorbis library is missing: said for each item, which is then skipped.
        FailItem(StepItem_, ItemName(StepItem_) + u'\n' + QString::fromStdString(e.what()));
        return false;
    }
    // Reads from WaveIn1_, which VorbisStep points at each input.
    VorbisOut1_->SetInput(WaveIn1_.get());
    VorbisOut1_->SetFileMode(foRewrite);
    VorbisOut1_->SetSerial(0);
    InstallOutputHandlers(*VorbisOut1_, jeVorbisStepEnded);
    return true;
}

void TRipJob::PostLaneProgress(TComponent* output) {
    // The sender, not the member: the member may be letting go of it meanwhile.
    const int percent = static_cast<TACSOutput*>(output)->Progress();
    TProcessInfo info;
    info.Percent = percent;
    info.Item = StepItem_;
    if (percent > 0) {
        const int64_t elapsed = LaneStart_.RoundedSeconds();
        info.Elapsed = TimeText(elapsed);
        // E.g. 30 s at 25% estimates 120 s in all.
        info.Estimated = TimeText(RoundHalfEven(double(elapsed) * 100.0 / double(percent)));
    }
    PostProcessInfo(this, std::move(info));
}

// Also sets WaveIn1_'s file to the path, which ResampleStep then reads; an invalid file counts as
// fit and fails later in its own step.
bool TRipJob::SourceIsFit(const QString& path) {
    WaveIn1_->SetFileName(QFile::encodeName(path).toStdString());
    return !WaveIn1_->IsValid() || WaveIn1_->SampleRate() >= 44100;
}

void TRipJob::ConfigureVorbis() {
    ConfigureVorbis(*VorbisOut1_);
}

void TRipJob::ConfigureVorbis(TVorbisOut& out) {
    const TOggOptions& ogg = AppOptions.OggOptions;
    // An index outside brAutoSelect to br499 falls back to brAutoSelect.
    auto rate = [](int32_t index) {
        return index >= brAutoSelect && index <= br499 ? TVorbisBitRate(index) : brAutoSelect;
    };
    if (ogg.IsUseCompress) {
        // E.g. CompressPosition 30 gives a compression of 0.2; 10 gives 0.
        out.SetCompression(float(ogg.CompressPosition - 10) / 100.0f);
        out.SetDesiredNominalBitrate(brAutoSelect); // the others follow it
        out.SetDesiredMaximumBitrate(brAutoSelect);
        out.SetMinimumBitrate(brAutoSelect);
    } else {
        // The nominal rate first: the writer takes a maximum only beside a nominal one, so
        // every file of the job gets all three.
        out.SetDesiredNominalBitrate(rate(ogg.NomalBitRate));
        out.SetDesiredMaximumBitrate(rate(ogg.MaxBitRate));
        out.SetMinimumBitrate(rate(ogg.MinBitRate));
        out.SetCompression(0.2f);
    }
}

// Settings are applied again for each file, so a change in the Ogg options reaches the next item.
void TRipJob::VorbisStep(const QString& input, const QString& output) {
    ProgressSeen_ = false;
    if (!EnsureVorbisOut()) {
        SkipStep(jeVorbisStepEnded);
        return;
    }
    WaveIn1_->SetFileName(QFile::encodeName(input).toStdString());
    VorbisOut1_->SetFileName(QFile::encodeName(output).toStdString());
    ConfigureVorbis();
    RunStreamOutput(*VorbisOut1_, jeVorbisStepEnded);
}

void TRipJob::ResampleStep(const QString& tempName) {
    ProgressSeen_ = false;
    // A source named like the temporary in the output folder would be overwritten by itself.
    const int index = StepItem_;
    if (!CheckDistinct(index, JobItems_[index], Prefix() + tempName)) {
        SkipStep(Kind_ == ckWavToOgg ? jeVorbisStepEnded : jeMp3StepEnded);
        return;
    }
    if (!WaveOut1_)
        BuildResampleChain();
    // The rate converter takes 16-bit samples only.
    const bool eightBit = WaveIn1_->BitsPerSample() == 8;
    // WaveIn1_ already holds this item's file from SourceIsFit, so its sample size is known here.
    RateConverter1_->SetInput(eightBit ? static_cast<TACSInput*>(SampleConverter1_.get())
                                       : static_cast<TACSInput*>(WaveIn1_.get()));
    WaveOut1_->SetFileName(QFile::encodeName(Prefix() + tempName).toStdString());
    // Set before the pass so FinishJob removes the temporary even if the job stops midway.
    MadeResampleTemp_ = true;
    RunStreamOutput(*WaveOut1_, jeResampleEnded);
}

bool TRipJob::VorbisTargetAllowed(int index) {
    // lame and the WMA encoder ask before they replace a file; the Vorbis writer does not.
    TJobItemState& state = State(index);
    // Something else at the name (a folder) is the writer's failure to report.
    if (QFileInfo(state.Target).isFile() && !AskYesNo(state.Target + Text(RES_File_Exist))) {
        state.Stage = TJobItemState::Skipped;
        state.Failure = state.Target;
        return false;
    }
    // The question may let the job end meanwhile.
    return !Finished_;
}

void TRipJob::NextOggItem() {
    const int index = OggIndex_;
    const QString& item = JobItems_[index];
    if (!StartFileItem(index, TargetOf(item, ".ogg"), jeVorbisStepEnded))
        return;
    if (!VorbisTargetAllowed(index)) {
        SkipStep(jeVorbisStepEnded);
        return;
    }
    // As in NextMp3Item, only a valid source below 44100 Hz is resampled, into one shared
    // temporary.
    if (SourceIsFit(item)) {
        SetPhase(kEncodingPhase, index, Text(index == 0 ? RES_WAV_TO_OGG : RES_Encoding));
        VorbisStep(item, TargetOf(item, ".ogg"));
    } else {
        SetPhase(kResamplingPhase, index, Text(RES_WAV_RESAMPLE));
        ResampleStep(QString::fromLatin1(kOggResampleTemp));
    }
}

void TRipJob::ResetStreamInputs() {
    // A writer that failed in its set-up leaves its input started; the next pass needs it idle.
    for (TACSInput* input : {static_cast<TACSInput*>(RateConverter1_.get()),
                             static_cast<TACSInput*>(SampleConverter1_.get()),
                             static_cast<TACSInput*>(WaveIn1_.get())})
        if (input)
            input->Reset();
}

void TRipJob::ResampleEnded(const TProcessInfo& info) {
    // Every kind other than Ogg that resamples is the MP3 lane.
    const bool toMp3 = Kind_ != ckWavToOgg;
    if (info.ResultCode == srWriterError) {
        // The source could not be resampled: said, and the item is skipped.
        ResetStreamInputs();
        const int failed = StepItem_;
        if (!FolderFailed())
            FailItem(failed, ItemName(failed) + u'\n' + info.Elapsed);
        // The skipped end event moves the lane on to its next item.
        if (!Finished_)
            SkipStep(toMp3 ? jeMp3StepEnded : jeVorbisStepEnded);
        return;
    }
    // The lane's counter still names the item whose resampling ended.
    const int index = toMp3 ? EncodeIndex_ : OggIndex_;
    SetPhase(kEncodingPhase, index, Text(RES_Encoding));
    const QString& item = JobItems_[index];
    // The encoder reads the temporary, but the target is still named from the original item.
    if (toMp3)
        LameStep(Prefix() + QString::fromLatin1(kMp3ResampleTemp), TargetOf(item, ".mp3"), true);
    else
        VorbisStep(Prefix() + QString::fromLatin1(kOggResampleTemp), TargetOf(item, ".ogg"));
}

void TRipJob::VorbisStepEnded(const TProcessInfo& info) {
    const int index = StepItem_;
    if (info.ResultCode == srWriterError)
        ResetStreamInputs();
    // Success is result 0, which OnDone posts; writer errors bring their text, and a skipped step
    // fails without a message of its own.
    EncodingEnded(index, info.ResultCode == 0,
                  info.ResultCode == srWriterError ? ItemName(index) + u'\n' + info.Elapsed
                                                   : QString());
    if (Finished_)
        return;
    NextItem(OggIndex_, &TRipJob::NextOggItem);
}

void TRipJob::EndStreamOutputs() {
    // A pass under way is finished (its file closed) without its done event; a worker that
    // waits for this thread gives up first.
    Abandon_ = true;
    // Destroying the writers finishes their passes; the inputs stay for reuse.
    VorbisOut1_.reset();
    WaveOut1_.reset();
    for (const std::unique_ptr<TStep>& step : Steps_)
        step->EndOutputs();
}

// ---- several steps at once ----

std::vector<int> TRipJob::ChildProcessIds() const {
    // Includes the one-at-a-time wrappers and every place's, and only children with a positive id.
    std::vector<int> pids;
    const auto add = [&pids](const TEncoderProcess* process) {
        if (process && process->ChildProcessId() > 0)
            pids.push_back(process->ChildProcessId());
    };
    add(&Mp3_);
    add(&Wma_);
    for (const std::unique_ptr<TStep>& step : Steps_) {
        add(step->Mp3.get());
        add(step->Wma.get());
    }
    return pids;
}

void TRipJob::HandleParallel(const TProcessInfo& info) {
    switch (info.Percent) {
    case jeNormalizeStarts:
        // Normalizing is shown only for the track being ripped.
        if (Ripping_ && info.Item == RipIndex_) {
            RipNormalizing_ = true;
            UpdateParallelView();
        }
        return;
    case jeRipEnded:
    case jeMp3StepEnded:
    case jeVorbisStepEnded:
    case jeResampleEnded:
    case jeWmaStepEnded: {
        // End events are queued, so they are handled in order and never inside an open question
        // further up.
        const TPending pending{false, 0, info};
        RunPending(&pending);
        return;
    }
    default:
        break;
    }
    // Progress: of the rip, or of a step under way; anything else is a late word. The window
    // changes only with a new figure.
    int* shown = nullptr;
    if (Ripping_ && info.Item == RipIndex_) {
        shown = &RipPercent_;
    } else if (TStep* step = StepOfItem(info.Item)) {
        step->ProgressSeen = true;
        shown = &step->Percent;
    } else {
        return;
    }
    // Zero or negative figures and repeats are dropped. E.g. 101 is shown as 100, and a second 100
    // changes nothing.
    if (info.Percent <= 0 || *shown == std::min(info.Percent, 100))
        return;
    *shown = std::min(info.Percent, 100);
    UpdateParallelView();
}

// Handles queued events in order, then lets Pump start new work; starting work can open a message,
// during which nested calls only queue, so the loop repeats until nothing is pending.
void TRipJob::RunPending(const TPending* pending) {
    if (pending)
        Pending_.push_back(*pending);
    // A question or message is open further up this thread: its end comes first.
    if (Busy_ || Finished_)
        return;
    Busy_ = true;
    for (;;) {
        while (!Finished_ && !Pending_.empty()) {
            const TPending next = Pending_.front();
            Pending_.erase(Pending_.begin());
            HandlePending(next);
        }
        if (Finished_)
            break;
        Pump();
        if (Finished_ || Pending_.empty())
            break;
    }
    Busy_ = false;
    UpdateParallelView();
}

// Only the rip under way and busy places get their ends handled; anything else is a late word and
// is dropped.
void TRipJob::HandlePending(const TPending& pending) {
    if (pending.RipFailed) {
        if (Ripping_)
            HandleRipFailed(pending.Code);
        return;
    }
    const TProcessInfo& info = pending.Info;
    if (info.Percent == jeRipEnded) {
        if (Ripping_ && info.Item == RipIndex_)
            RipEnded(info);
        return;
    }
    TStep* step = StepOfItem(info.Item);
    if (!step)
        return;
    if (info.Percent == jeResampleEnded) {
        if (step->Phase == TStep::Resampling)
            StepResampleEnded(*step, info);
        return;
    }
    // A place's end counts only when it matches the code its current phase waits for.
    if (info.Percent != step->EndCode || step->Phase == TStep::Resampling)
        return;
    switch (info.Percent) {
    case jeMp3StepEnded:
        StepMp3Ended(*step, info);
        break;
    case jeWmaStepEnded:
        StepWmaEnded(*step, info);
        break;
    default:
        StepVorbisEnded(*step, info);
        break;
    }
}

void TRipJob::Pump() {
    // Repeats until a pass starts nothing, since starting a rip or a step can free or fill other
    // places.
    for (bool moved = true; moved && !Finished_;) {
        moved = false;
        if (Kind_ == ckExtract) {
            // The drive reads on while the steps encode what it read before.
            if (!Ripping_ && RipIndex_ < Count()) {
                StartRip(RipIndex_);
                moved = true;
                continue;
            }
            while (!Finished_ && !Ready_.empty()) {
                TStep* step = FreeStep();
                if (!step)
                    break;
                const int index = Ready_.front();
                Ready_.erase(Ready_.begin());
                StartTrackStep(*step, index);
                moved = true;
            }
        } else {
            while (!Finished_ && NextFileItem_ < Count()) {
                TStep* step = FreeStep();
                if (!step)
                    break;
                StartFileStep(*step, NextFileItem_++);
                moved = true;
            }
        }
    }
    if (Finished_)
        return;
    const bool stepsBusy = std::any_of(
        Steps_.begin(), Steps_.end(), [](const std::unique_ptr<TStep>& s) { return s->Item >= 0; });
    // Everything has started: for a rip, no track left to read or waiting for a place; for files,
    // the next index is past the list.
    const bool allStarted = Kind_ == ckExtract ? !Ripping_ && RipIndex_ >= Count() && Ready_.empty()
                                               : NextFileItem_ >= Count();
    // The job ends only when nothing is left to start and no place is busy.
    if (allStarted && !stepsBusy)
        EndJob();
}

// Reuses a free place first, so objects made for earlier items serve again; new places are made
// only up to Encoders_.
TRipJob::TStep* TRipJob::FreeStep() {
    for (const std::unique_ptr<TStep>& step : Steps_)
        if (step->Item < 0)
            return step.get();
    if (int(Steps_.size()) >= Encoders_)
        return nullptr;
    Steps_.push_back(std::make_unique<TStep>());
    return Steps_.back().get();
}

// A negative index never matches, so events from freed places find nothing.
TRipJob::TStep* TRipJob::StepOfItem(int index) {
    if (index < 0)
        return nullptr;
    for (const std::unique_ptr<TStep>& step : Steps_)
        if (step->Item == index)
            return step.get();
    return nullptr;
}

void TRipJob::BeginStep(TStep& step, int index) {
    step.Item = index;
    step.WorkerItem = index;
    step.Phase = TStep::Encoding;
    step.EndCode = 0;
    step.ProgressSeen = false;
    step.Resampled = false;
    step.Percent = 0;
    step.Serial = ++StepSerial_;
    step.Start.Restart();
    // This place counts itself, since its Item was just set.
    const int busy =
        int(std::count_if(Steps_.begin(), Steps_.end(),
                          [](const std::unique_ptr<TStep>& s) { return s->Item >= 0; }));
    MostStepsAtOnce_ = std::max(MostStepsAtOnce_, busy);
}

// Frees the place for FreeStep; its encoder wrappers and stream objects stay for the next item.
void TRipJob::EndStep(TStep& step) {
    if (!step.Temp.isEmpty())
        DeleteIfFree(std::exchange(step.Temp, {}));
    step.Item = -1;
    step.WorkerItem = -1;
}

// The next rip starts from Pump; only a track that will be encoded waits in Ready_ for a place.
void TRipJob::RipDone(int index, bool ripped) {
    ++RipIndex_;
    Ripping_ = false;
    RipNormalizing_ = false;
    RipPercent_ = 0;
    if (ripped && EncodesTracks())
        Ready_.push_back(index);
}

// A failure here frees the place at once; the item has already been failed by the check or launch.
bool TRipJob::StartTrackStep(TStep& step, int index) {
    BeginStep(step, index);
    const QString wav = RipWav(index);
    const QString target = TrackTarget(index);
    if (!CheckDistinct(index, wav, target)) {
        EndStep(step);
        return false;
    }
    NoteTarget(index, target);
    if (!StartEncoding(step, wav, target)) {
        EndStep(step);
        return false;
    }
    return true;
}

bool TRipJob::StartFileStep(TStep& step, int index) {
    BeginStep(step, index);
    const QString& item = JobItems_[index];
    QString target;
    switch (Kind_) {
    case ckMp3ToWav:
        target = TargetOf(item, ".wav");
        break;
    case ckWavToMp3Beside: {
        const QFileInfo source(item);
        target = source.path() + u'/' + source.completeBaseName() + QStringLiteral(".mp3");
        break;
    }
    case ckWavToWma:
        target = TargetOf(item, ".wma");
        break;
    case ckWavToOgg:
        target = TargetOf(item, ".ogg");
        break;
    default:
        target = TargetOf(item, ".mp3");
        break;
    }
    // As one at a time: the source and the target checked before any step.
    if (!CheckSource(index) || !CheckDistinct(index, item, target)) {
        EndStep(step);
        return false;
    }
    NoteTarget(index, target);
    if (Kind_ == ckWavToOgg && !VorbisTargetAllowed(index)) {
        EndStep(step);
        return false;
    }
    // Only WAV-to-MP3 in the output folder and WAV-to-Ogg resample here; other kinds never do.
    const bool resample = (Kind_ == ckWavToMp3 || Kind_ == ckWavToOgg) && !SourceIsFit(item);
    const bool started = resample ? StepResample(step) : StartEncoding(step, item, target);
    if (!started)
        EndStep(step);
    return started;
}

// For a rip, format 2 is Vorbis, 3 is WMA, and any other encoded format goes to lame.
bool TRipJob::StartEncoding(TStep& step, const QString& input, const QString& output) {
    switch (Kind_) {
    case ckExtract:
        if (OutputFormat_ == 2)
            return StepVorbis(step, input, output);
        if (OutputFormat_ == 3)
            return StepWma(step, input, output);
        return StepLame(step, input, output, true);
    case ckMp3ToWav:
        return StepLame(step, input, output, false);
    case ckWavToWma:
        return StepWma(step, input, output);
    case ckWavToOgg:
        return StepVorbis(step, input, output);
    default:
        return StepLame(step, input, output, true);
    }
}

// The place's own wrapper copies KillGraceMs from the one-at-a-time wrapper.
bool TRipJob::StepLame(TStep& step, const QString& input, const QString& output, bool encode) {
    if (!step.Mp3) {
        step.Mp3 = std::make_unique<TMp3EncodeProcess>();
        step.Mp3->KillGraceMs = Mp3_.KillGraceMs;
    }
    step.Phase = encode ? TStep::Encoding : TStep::Decoding;
    step.EndCode = jeMp3StepEnded;
    step.ProgressSeen = false;
    step.Percent = 0;
    step.Start.Restart();
    return LaunchEncoder(*step.Mp3, step.Item, input, output, encode);
}

bool TRipJob::StepWma(TStep& step, const QString& input, const QString& output) {
    if (!step.Wma) {
        step.Wma = std::make_unique<TWMAEncodeProcess>();
        step.Wma->EncoderSearchPath = Wma_.EncoderSearchPath;
        step.Wma->KillGraceMs = Wma_.KillGraceMs;
    }
    step.Phase = TStep::Encoding;
    step.EndCode = jeWmaStepEnded;
    step.ProgressSeen = false;
    step.Percent = 0;
    step.WmaInputSize = GetFileSizeOf(input);
    step.Start.Restart();
    return LaunchEncoder(*step.Wma, step.Item, input, output, true);
}

void TRipJob::InstallStepHandlers(TStep& step, TACSOutput& output, int32_t endCode) {
    // They run on the output's worker; the step keeps its place until its end is handled.
    TStep* const place = &step;
    output.OnProgress = [this, place](TComponent* sender) {
        // Each figure once: a writer reports every block, and the steps share the processor.
        const int percent = static_cast<TACSOutput*>(sender)->Progress();
        if (place->PostedPercent.exchange(percent) != percent)
            PostProcessInfo(this, TProcessInfo{percent, {}, {}, 0, place->WorkerItem.load()});
    };
    // Posted, never sent: the file is complete before the handler runs, and the worker must
    // not wait for a thread that may be ending the job.
    output.OnDone = [this, place, endCode](TComponent*) {
        PostProcessInfo(this, TProcessInfo{endCode, {}, {}, 0, place->WorkerItem.load()});
    };
    output.OnThreadException = [this, place, endCode](TComponent*, const std::exception& e) {
        PostProcessInfo(this, TProcessInfo{endCode,
                                           QString::fromStdString(e.what()),
                                           {},
                                           srWriterError,
                                           place->WorkerItem.load()});
    };
}

void TRipJob::StepRunOutput(TStep& step, TACSOutput& output, int32_t endCode) {
    step.Start.Restart();
    // -2 so the first figure of this pass is posted even when it equals the previous pass's last
    // one.
    step.PostedPercent = -2;
    try {
        output.Run(); // a set-up that fails on the worker arrives at OnThreadException
    } catch (const std::exception& e) {
        // A set-up that throws on this thread fails the step through the same end event as a
        // worker error.
        PostProcessInfo(
            this,
            TProcessInfo{endCode, QString::fromStdString(e.what()), {}, srWriterError, step.Item});
    }
}

bool TRipJob::StepVorbis(TStep& step, const QString& input, const QString& output) {
    step.Phase = TStep::Encoding;
    step.EndCode = jeVorbisStepEnded;
    step.ProgressSeen = false;
    step.Percent = 0;
    // Built once per place; a later item only sets file names and options.
    if (!step.VorbisOut) {
        try {
            step.VorbisOut = std::make_unique<TVorbisOut>();
        } catch (const std::exception& e) {
            FailItem(step.Item, ItemName(step.Item) + u'\n' + QString::fromStdString(e.what()));
            return false;
        }
        if (!step.VorbisIn)
            step.VorbisIn = std::make_unique<TWaveIn>();
        step.VorbisOut->SetInput(step.VorbisIn.get());
        step.VorbisOut->SetFileMode(foRewrite);
        step.VorbisOut->SetSerial(0);
        InstallStepHandlers(step, *step.VorbisOut, jeVorbisStepEnded);
    }
    step.VorbisIn->SetFileName(QFile::encodeName(input).toStdString());
    step.VorbisOut->SetFileName(QFile::encodeName(output).toStdString());
    ConfigureVorbis(*step.VorbisOut);
    StepRunOutput(step, *step.VorbisOut, jeVorbisStepEnded);
    return true;
}

bool TRipJob::StepResample(TStep& step) {
    const int index = step.Item;
    // Each item its own temporary: several may be resampled at once.
    const QString name = QString::fromLatin1(Kind_ == ckWavToOgg ? "MyReTemp" : "MyMP3ReTemp") +
                         TwoDigits(index + 1) + QStringLiteral(".wav");
    const QString temp = Prefix() + name;
    if (!CheckDistinct(index, JobItems_[index], temp))
        return false;
    if (!step.WaveOut) {
        step.ResampleIn = std::make_unique<TWaveIn>();
        step.SampleConverter = std::make_unique<TSampleConverter>();
        step.SampleConverter->SetInput(step.ResampleIn.get());
        step.RateConverter = std::make_unique<TRateConverter>();
        step.RateConverter->SetOutSampleRate(44100);
        step.RateConverter->SetFilterWindow(fwBlackman);
        step.RateConverter->SetKernelWidth(30);
        step.RateConverter->SetInput(step.ResampleIn.get());
        step.WaveOut = std::make_unique<TWaveOut>();
        step.WaveOut->SetWavType(wtPCM);
        step.WaveOut->SetBlockSize(512);
        step.WaveOut->SetFileMode(foRewrite);
        step.WaveOut->SetInput(step.RateConverter.get());
        InstallStepHandlers(step, *step.WaveOut, jeResampleEnded);
    }
    step.ResampleIn->SetFileName(QFile::encodeName(JobItems_[index]).toStdString());
    // The rate converter takes 16-bit samples only.
    const bool eightBit = step.ResampleIn->BitsPerSample() == 8;
    step.RateConverter->SetInput(eightBit ? static_cast<TACSInput*>(step.SampleConverter.get())
                                          : static_cast<TACSInput*>(step.ResampleIn.get()));
    step.WaveOut->SetFileName(QFile::encodeName(temp).toStdString());
    // Recorded so EndStep or FinishJob removes the temporary.
    step.Temp = temp;
    step.Phase = TStep::Resampling;
    step.EndCode = jeResampleEnded;
    step.ProgressSeen = false;
    step.Percent = 0;
    StepRunOutput(step, *step.WaveOut, jeResampleEnded);
    return true;
}

void TRipJob::StepResampleEnded(TStep& step, const TProcessInfo& info) {
    const int index = step.Item;
    if (info.ResultCode == srWriterError) {
        // The source could not be resampled: said, and the item is skipped.
        step.ResetInputs();
        if (!FolderFailed())
            FailItem(index, ItemName(index) + u'\n' + info.Elapsed);
        if (!Finished_)
            EndStep(step);
        return;
    }
    step.Resampled = true;
    // The encoding reads the temporary and writes the target noted when the item started.
    if (!StartEncoding(step, step.Temp, State(index).Target))
        EndStep(step);
    // Resampled stays true only when the encoding started; a failed start has freed the place.
    step.Resampled = step.Item >= 0;
}

void TRipJob::StepMp3Ended(TStep& step, const TProcessInfo& info) {
    if (LameStepEnded(step.Item, JobItems_[step.Item], info, step.ProgressSeen))
        EndStep(step);
}

void TRipJob::StepWmaEnded(TStep& step, const TProcessInfo& info) {
    if (WmaEncodeEnded(step.Item, JobItems_[step.Item], info, step.ProgressSeen))
        EndStep(step);
}

void TRipJob::StepVorbisEnded(TStep& step, const TProcessInfo& info) {
    const int index = step.Item;
    if (info.ResultCode == srWriterError)
        step.ResetInputs();
    EncodingEnded(index, info.ResultCode == 0,
                  info.ResultCode == srWriterError ? ItemName(index) + u'\n' + info.Elapsed
                                                   : QString());
    if (!Finished_)
        EndStep(step);
}

void TRipJob::StopSteps() {
    // Every child is asked first, so that their grace times run together.
    for (const std::unique_ptr<TStep>& step : Steps_)
        for (TEncoderProcess* process : {static_cast<TEncoderProcess*>(step->Mp3.get()),
                                         static_cast<TEncoderProcess*>(step->Wma.get())})
            if (process && process->Active && process->ChildProcessId() > 0)
                ::kill(process->ChildProcessId(), SIGTERM);
    // Kill(0) then ends each wrapper's child, and the outputs are destroyed last.
    for (const std::unique_ptr<TStep>& step : Steps_) {
        if (step->Mp3)
            step->Mp3->Kill(0);
        if (step->Wma)
            step->Wma->Kill(0);
        step->EndOutputs();
    }
}

// E.g. a resampled item at 40% of its encoding counts 0.5 + 0.2 = 0.7; at 40% of its resampling,
// 0.2.
double TRipJob::StepPart(const TStep& step) const {
    double part = step.Percent / 100.0;
    if (step.EndCode == jeWmaStepEnded && step.Wma && !step.ProgressSeen) {
        // The WMA encoder tells nothing until its end: guessed from the sizes, as alone.
        const int64_t elapsed = step.Start.RoundedSeconds();
        const std::optional<int64_t> total = WmaEstimatedSeconds(
            step.WmaInputSize, GetFileSizeOf(step.Wma->OutputFile), elapsed, WmaProfileIndex());
        // The guess is capped at 0.99, so only the end event completes a WMA item.
        part = total ? std::min(0.99, double(elapsed) / double(*total)) : 0.0;
    }
    if (step.Phase == TStep::Resampling)
        return part / 2;
    return step.Resampled ? 0.5 + part / 2 : part;
}

// Each item weighs one; in a rip the read is the first half and the encoding the second. E.g. four
// tracks with one done, one ripped and one ripping at 60%: (1 + 0.5 + 0.3) / 4 = 0.45.
double TRipJob::JobFraction() const {
    if (Count() == 0)
        return 0.0;
    double sum = 0.0;
    for (int i = 0; i < Count(); ++i) {
        const TJobItemState& item = Items_[size_t(i)];
        switch (item.Stage) {
        case TJobItemState::Done:
        case TJobItemState::Failed:
        case TJobItemState::Skipped:
            sum += 1.0;
            break;
        case TJobItemState::Ripping:
            sum += RipPercent_ / 200.0;
            break;
        case TJobItemState::Ripped:
            sum += 0.5;
            break;
        case TJobItemState::Encoding: {
            const double before = Kind_ == ckExtract ? 0.5 : 0.0;
            const double share = Kind_ == ckExtract ? 0.5 : 1.0;
            double part = 0.0;
            for (const std::unique_ptr<TStep>& step : Steps_)
                if (step->Item == i)
                    part = StepPart(*step);
            sum += before + share * part;
            break;
        }
        default:
            break;
        }
    }
    return sum / Count();
}

// Busy items are listed in ascending order, one-based; settled items are counted as done, whatever
// their outcome.
QString TRipJob::StepsText() const {
    std::vector<int> under;
    for (const std::unique_ptr<TStep>& step : Steps_)
        if (step->Item >= 0)
            under.push_back(step->Item);
    std::sort(under.begin(), under.end());
    int done = 0;
    for (const TJobItemState& item : Items_)
        if (item.Stage == TJobItemState::Done || item.Stage == TJobItemState::Failed ||
            item.Stage == TJobItemState::Skipped)
            ++done;
    if (under.empty())
        return DoneFormat_.arg(done).arg(Count());
    QStringList numbers;
    for (int item : under)
        numbers << TwoDigits(item + 1);
    return StepsFormat_.arg(numbers.join(QStringLiteral(", "))).arg(done).arg(Count());
}

void TRipJob::UpdateParallelView() {
    if (Finished_ || !Parallel_)
        return;
    // The caption and the gauge follow the rip, or else the oldest step under way.
    int item = -1;
    QString phase;
    int percent = 0;
    const TStep* oldest = nullptr;
    if (Ripping_) {
        item = RipIndex_;
        phase = RipNormalizing_ ? kNormalizingPhase : kExtractingPhase;
        percent = RipPercent_;
    } else {
        for (const std::unique_ptr<TStep>& step : Steps_)
            if (step->Item >= 0 && (!oldest || step->Serial < oldest->Serial))
                oldest = step.get();
        if (oldest) {
            item = oldest->Item;
            phase = oldest->Phase == TStep::Resampling ? kResamplingPhase
                    : oldest->Phase == TStep::Decoding ? kDecodingPhase
                                                       : kEncodingPhase;
            percent = oldest->Percent;
            // A silent WMA step shows the size-based guess instead of 0.
            if (oldest->EndCode == jeWmaStepEnded && !oldest->ProgressSeen)
                percent = int(std::lround(100.0 * StepPart(*oldest)));
        }
    }
    if (item >= 0 && item < Count()) {
        const QString& entry = JobItems_[item];
        const QString caption = phase + u'(' + TwoDigits(item + 1) + u'/' + TwoDigits(Count()) +
                                QStringLiteral("): ") +
                                (Kind_ == ckExtract ? TitleOfItem(entry) : entry);
        // The group text is recomputed only when the caption changes, and sent only when it
        // differs.
        if (caption != ShownCaption_) {
            ShownCaption_ = caption;
            View_.SetCaption(caption);
            QString group;
            if (Ripping_)
                group = Text(RES_Extracting);
            else if (oldest->Phase == TStep::Resampling)
                group = Text(RES_WAV_RESAMPLE);
            else if (Kind_ == ckMp3ToWav)
                group = Text(item == 0 ? RES_MP3_TO_WAV : RES_Decoding);
            else if (Kind_ == ckWavToMp3 || Kind_ == ckWavToMp3Beside)
                group = Text(item == 0 ? RES_WAV_TO_MP3 : RES_Encoding);
            else if (Kind_ == ckWavToOgg)
                group = Text(item == 0 ? RES_WAV_TO_OGG : RES_Encoding);
            else if (Kind_ == ckWavToWma)
                group = Text(item == 0 ? RES_WAV_TO_WMA : RES_Encoding);
            else
                group = Text(RES_Encoding);
            if (group != ShownGroup_) {
                ShownGroup_ = group;
                View_.SetGroupText(group);
            }
        }
        View_.SetInitializingVisible(percent <= 0);
        View_.SetGaugeTextVisible(percent > 0);
        View_.SetGaugeProgress(std::clamp(percent, 0, 100));
    }
    const QString steps = StepsText();
    if (steps != ShownSteps_) {
        ShownSteps_ = steps;
        View_.SetStepsText(steps);
    }
    // The times are the job's: every step counts toward the estimate.
    const double elapsed = JobStart_.Seconds();
    View_.SetElapsed(TimeText(RoundHalfEven(elapsed)));
    const double fraction = JobFraction();
    // E.g. 60 s at a fraction of 0.25 estimates 240 s; below 0.005 the estimate is left blank.
    View_.SetEstimated(fraction > 0.005 ? TimeText(RoundHalfEven(elapsed / fraction)) : QString());
}
