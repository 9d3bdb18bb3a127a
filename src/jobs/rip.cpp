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

constexpr int64_t kSmallWmaInput = 2000000;

// An end event handed back to the event loop, so that it is handled after the events posted
// before it and never inside the call that started its step.
class TQueuedEndEvent final : public TProcessInfoEvent {
public:
    using TProcessInfoEvent::TProcessInfoEvent;
};

void DeleteIfFree(const QString& path) {
    if (QFileInfo::exists(path) && !IsFileInUse(path))
        QFile::remove(path);
}

QString Text(const TMessageText& message) {
    return GetMessageText(message);
}

QString SystemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

bool StatPath(const QString& path, struct stat& st) {
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

bool IsReadOnlyFile(const QString& path) {
    struct stat st {};
    return StatPath(path, st) && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
}

// Renames the file to a free hidden name beside it; empty when it cannot.
QString SetAside(const QString& path) {
    const QFileInfo info(path);
    for (int n = 0; n < 1000; ++n) {
        const QString aside = info.path() + QStringLiteral("/.") + info.fileName() +
                              QStringLiteral(".trackmere-kept") +
                              (n ? QString::number(n) : QString());
        if (QFileInfo::exists(aside) || QFileInfo(aside).isSymLink())
            continue;
        if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) ==
            0)
            return aside;
        return {};
    }
    return {};
}

void PutBack(const QString& aside, const QString& path) {
    ::rename(QFile::encodeName(aside).constData(), QFile::encodeName(path).constData());
}

// A relay between a rip thread and the runner: the thread's events arrive here and go on to
// the runner named with the rip's item.
class TRipRelay final : public QObject {
public:
    TRipRelay(QObject& job, int item) : Job_(job), Item_(item) {}

    bool event(QEvent* e) override {
        if (e->type() == WM_PROCESSINFO) {
            TProcessInfo info = static_cast<TProcessInfoEvent*>(e)->Info;
            info.Item = Item_;
            PostProcessInfo(&Job_, std::move(info));
            return true;
        }
        if (e->type() == WM_RIPFAILED) {
            QCoreApplication::postEvent(
                &Job_, new TRipFailedEvent(static_cast<TRipFailedEvent*>(e)->Code));
            return true;
        }
        return QObject::event(e);
    }

private:
    QObject& Job_;
    const int Item_;
};

} // namespace

bool CreateFolderPath(const QString& folder, QString* reason) {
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
        const int error = errno;
        struct stat st {};
        if (error == EEXIST && ::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        if (reason)
            *reason = SystemReason(error == EEXIST ? ENOTDIR : error);
        return false;
    }
    return true;
}

bool FolderIsWritable(const QString& folder, QString* reason) {
    QByteArray name =
        QFile::encodeName(AddTrailingBackslash(folder) + QStringLiteral(".trackmere-probe-XXXXXX"));
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        // A full disk lets the name be made but not the data written.
        const QByteArray block(4096, '\0');
        if (::write(fd, block.constData(), size_t(block.size())) != block.size())
            error = errno ? errno : ENOSPC;
        if (::close(fd) != 0 && error == 0)
            error = errno;
        ::unlink(name.constData());
    }
    if (error != 0 && reason)
        *reason = SystemReason(error);
    return error == 0;
}

bool IsSameFile(const QString& a, const QString& b) {
    struct stat sa {};
    struct stat sb {};
    return StatPath(a, sa) && StatPath(b, sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool LooksLikeMp3(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray head = file.read(256 * 1024);
    const auto byte = [&](qsizetype i) { return uint8_t(head[i]); };
    qsizetype pos = 0;
    if (head.size() >= 10 && head.startsWith("ID3")) {
        const qsizetype size = (qsizetype(byte(6) & 0x7F) << 21) |
                               (qsizetype(byte(7) & 0x7F) << 14) |
                               (qsizetype(byte(8) & 0x7F) << 7) | qsizetype(byte(9) & 0x7F);
        pos = 10 + size + ((byte(5) & 0x10) ? 10 : 0);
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
        if (i + 4 > head.size() || byte(i) != 0xFF || (byte(i + 1) & 0xE0) != 0xE0)
            return 0;
        const int version = (byte(i + 1) >> 3) & 3; // 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1
        const int layer = (byte(i + 1) >> 1) & 3;   // 1 layer III, 2 II, 3 I
        const int rateIndex = byte(i + 2) >> 4;
        const int freqIndex = (byte(i + 2) >> 2) & 3;
        const int padding = (byte(i + 2) >> 1) & 1;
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
        const int freq = kFreqs[freqIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
        if (layerNo == 1)
            return (12 * kbps * 1000 / freq + padding) * 4;
        const int factor = (layerNo == 3 && !mpeg1) ? 72 : 144;
        return factor * kbps * 1000 / freq + padding;
    };
    for (qsizetype i = pos; i + 4 <= head.size(); ++i) {
        const qsizetype length = frameLength(i);
        if (length > 0 && frameLength(i + length) > 0)
            return true;
    }
    return false;
}

std::optional<int64_t> WmaEstimatedSeconds(int64_t inputSize, int64_t outputSize, int64_t elapsed,
                                           int profile) {
    int64_t total = 2;
    if (inputSize >= kSmallWmaInput) {
        if (profile < 0 || profile >= kWmaProfileCount)
            profile = kDefaultWmaProfile;
        const int64_t expected = std::max(
            RoundHalfEven(double(inputSize) * 1000.0 / double(WmaSizeRatios[size_t(profile)])),
            outputSize);
        // Nothing written yet: nothing to go by.
        if (outputSize <= 0)
            return std::nullopt;
        total = expected * elapsed / outputSize;
    }
    if (elapsed >= total)
        total = elapsed + 1;
    return total;
}

int TrackNumberOfItem(const QString& item) {
    return item.left(2).toInt();
}

QString TitleOfItem(const QString& item) {
    return item.mid(2);
}

QString BaseNameOfItem(const QString& item) {
    return QFileInfo(item).completeBaseName();
}

TRipJob::TRipJob(IRipView& view, ConversionKind kind, HCDROM cdHandle, const QStringList& items,
                 TMp3EncodeProcess& mp3, TWMAEncodeProcess& wma, QObject* parent)
    : QObject(parent), View_(view), Kind_(kind), CdHandle_(cdHandle), JobItems_(items), Mp3_(mp3),
      Wma_(wma), OutputFolder_(AppOptions.CommonOptions.OutputFolder),
      OutputFormat_(AppOptions.CommonOptions.OutputFormat),
      IsKeepWav_(AppOptions.CommonOptions.IsKeepWav), Items_(size_t(items.size())),
      WaveIn1_(std::make_unique<TWaveIn>()) {
    Timer1_.setInterval(1000);
    connect(&Timer1_, &QTimer::timeout, this, &TRipJob::Timer1Timer);
}

TRipJob::~TRipJob() {
    FormClose();
}

// ---- the job ----

void TRipJob::Start() {
    if (Count() == 0) {
        EndJob();
        return;
    }
    // A folder that cannot be written fails every item the same way: said once.
    if (Kind_ != ckWavToMp3Beside && FolderFailed())
        return;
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
    View_.SetElapsed({});
    View_.SetEstimated({});
    View_.SetGaugeTextVisible(false);
}

void TRipJob::btStopClick() {
    if (Finished_)
        return; // the view is closing already
    FormClose();
    EndJob();
}

void TRipJob::FormClose() {
    if (!Finished_) {
        Stopped_ = true;
        Abandon_ = true;
        EndStreamOutputs();
    }
    FinishJob();
}

void TRipJob::FinishJob() {
    if (Finished_)
        return;
    Finished_ = true;
    Abandon_ = true;
    Timer1_.stop();
    if (RipThread_) {
        RipThread_->StopRequested = true;
        RipThread_.reset();
        RipRelay_.reset();
    }
    Mp3_.Kill(0); // each ends its child only when it is Active
    Wma_.Kill(0);
    EndStreamOutputs();
    // The step under way when the job was stopped: its unfinished target goes. A rip stopped
    // midway leaves a correct, shorter WAV, which stays.
    for (int i = 0; i < Count(); ++i) {
        TJobItemState& item = State(i);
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
    JobItems_.clear();
    // Only a temporary this job made: a file of that name may be the user's.
    if (Kind_ == ckWavToOgg && MadeResampleTemp_)
        DeleteIfFree(prefix + QString::fromLatin1(kOggResampleTemp));
    if (Kind_ == ckWavToMp3 && MadeResampleTemp_)
        DeleteIfFree(prefix + QString::fromLatin1(kMp3ResampleTemp));
}

void TRipJob::EndJob() {
    FinishJob();
    QMetaObject::invokeMethod(
        this, [this] { View_.CloseView(); }, Qt::QueuedConnection);
}

void TRipJob::StartRip(int index) {
    const QString& item = JobItems_[index];
    StepItem_ = index;
    SetPhase(kExtractingPhase, index, Text(RES_Extracting));
    View_.SetInitializingVisible(true);
    ProgressSeen_ = false;
    RipThread_.reset();
    RipRelay_.reset();
    if (!PrepareTrackFiles(index)) {
        if (!Finished_)
            RippedTrackDone(false);
        return;
    }
    State(index).Stage = TJobItemState::Ripping;
    RipRelay_ = std::make_unique<TRipRelay>(*this, index);
    RipThread_ = std::make_unique<TCDRipThread>(TrackNumberOfItem(item), TitleOfItem(item));
    RipThread_->CdHandle = CdHandle_;
    RipThread_->NotifyWindow = RipRelay_.get();
    RipThread_->Resume();
}

bool TRipJob::EncodesTracks() const {
    return OutputFormat_ == 0 || OutputFormat_ == 2 || OutputFormat_ == 3;
}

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
    if (!encoded || IsKeepWav_)
        results << wav;
    if (encoded)
        results << TrackTarget(index);
    QStringList declined;
    for (const QString& file : results)
        if (QFileInfo::exists(file) && !AskYesNo(file + Text(RES_File_Exist)))
            declined << file;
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

void TRipJob::NoteTarget(int index, const QString& target) {
    TJobItemState& state = State(index);
    state.Stage = TJobItemState::Encoding;
    state.Target = target;
    const QFileInfo info(target);
    state.TargetExisted = info.exists();
    state.TargetSizeBefore = info.exists() ? info.size() : -1;
    state.TargetTimeBefore = info.exists() ? info.lastModified().toMSecsSinceEpoch() : 0;
}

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
        const bool plainFile =
            ::lstat(QFile::encodeName(target).constData(), &st) == 0 && S_ISREG(st.st_mode);
        if (plainFile && changed && !IsFileInUse(target))
            QFile::remove(target);
    }
    if (!state.TargetAside.isEmpty() && Kind_ == ckExtract) {
        const QString trackTarget = TrackTarget(index);
        QFile::remove(trackTarget);
        PutBack(std::exchange(state.TargetAside, {}), trackTarget);
    }
}

QString TRipJob::ItemName(int index) const {
    if (index < 0 || index >= Count())
        return {};
    return Kind_ == ckExtract ? TitleOfItem(JobItems_[index]) : JobItems_[index];
}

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
    if (!state.WavAside.isEmpty() && (!EncodesTracks() || IsKeepWav_))
        QFile::remove(std::exchange(state.WavAside, {}));
}

bool TRipJob::CheckDistinct(int index, const QString& input, const QString& output) {
    if (!IsSameFile(input, output))
        return true;
    FailItem(index, output + Text(RES_Same_File));
    return false;
}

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
    Stopped_ = true;
    if (!Finished_)
        EndJob();
    return true;
}

bool TRipJob::DiscGone() const {
    return Kind_ == ckExtract && (DiscGone_ || !IsAudioCDDrive(CdHandle_));
}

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
    FormClose();
    ShowError(Text(RES_Disc_Removed));
    EndJob();
}

QString TRipJob::OutputPlace() const {
    if (Kind_ == ckWavToMp3Beside) {
        for (const TJobItemState& state : Items_)
            if (!state.Output.isEmpty())
                return QFileInfo(state.Output).absolutePath();
    }
    return OutputFolder_;
}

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

void TRipJob::SetPhase(const QString& caption, int index, const QString& group) {
    const QString& item = JobItems_[index];
    const QString name = Kind_ == ckExtract ? TitleOfItem(item) : item;
    View_.SetCaption(caption + u'(' + TwoDigits(index + 1) + u'/' + TwoDigits(Count()) +
                     QStringLiteral("): ") + name);
    if (!group.isEmpty())
        View_.SetGroupText(group);
}

QString TRipJob::Prefix() const {
    return AddTrailingBackslash(OutputFolder_);
}

QString TRipJob::RipWav(int index) const {
    return Prefix() + TitleOfItem(JobItems_[index]) + QStringLiteral(".wav");
}

QString TRipJob::TargetOf(const QString& item, const char* extension) const {
    return Prefix() + BaseNameOfItem(item) + QString::fromLatin1(extension);
}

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

void TRipJob::SkipStep(int32_t endCode) {
    PostProcessInfo(this, TProcessInfo{endCode, {}, {}, srSkipped, StepItem_});
}

// ---- events ----

bool TRipJob::event(QEvent* e) {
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
        HandleRipFailed(static_cast<TRipFailedEvent*>(e)->Code);
        return true;
    }
    return QObject::event(e);
}

void TRipJob::HandleProcessInfo(TProcessInfo info) {
    if (Finished_)
        return; // a late word from a step of a job that has ended
    if (info.Item >= 0 && info.Item != StepItem_)
        return; // a late word from a step that has been left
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

void TRipJob::Progress(const TProcessInfo& info) {
    Timer1_.stop();
    ProgressSeen_ = true;
    View_.SetElapsed(info.Elapsed);
    View_.SetEstimated(info.Estimated);
    if (info.Percent > 0) {
        View_.SetInitializingVisible(false);
        View_.SetGaugeTextVisible(true);
        View_.SetGaugeProgress(std::min(info.Percent, 100));
    }
}

void TRipJob::HandleRipFailed(int32_t code) {
    if (Finished_)
        return;
    const int index = RipIndex_;
    // The rip thread has ended without a completion event and wrote nothing.
    RipThread_.reset();
    RipRelay_.reset();
    DiscardRipWav(index);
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
    RippedTrackDone(false);
}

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
        TJobItemState& state = State(index);
        state.RipWavWritten = true;
        state.Stage = TJobItemState::Ripped;
        if (!EncodesTracks())
            SucceedItem(index, RipWav(index));
    }
    RippedTrackDone(ripped);
}

void TRipJob::RippedTrackDone(bool ripped) {
    ++RipIndex_;
    const int index = RipIndex_ - 1;
    struct TLane {
        int32_t EndCode;
        const char* Extension;
    };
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
    const QString target = wav.left(wav.size() - 4) + QString::fromLatin1(lane->second.Extension);
    SetPhase(kEncodingPhase, index, Text(RES_Encoding));
    if (!CheckDistinct(index, wav, target)) {
        SkipStep(lane->second.EndCode);
        return;
    }
    NoteTarget(index, target);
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
    ProgressSeen_ = false;
    process.Active = true;
    process.NotifyWindow = this;
    process.InputFile = input;
    process.OutputFile = output;
    process.EncodeMode = encode;
    process.JobKind = Kind_;
    process.ItemIndex = StepItem_;
    try {
        process.Execute();
        return true;
    } catch (const std::exception& e) {
        // The encoder missing, no pipes: said once, and the job goes on without this item.
        FailItem(StepItem_, ItemName(StepItem_) + u'\n' + QString::fromStdString(e.what()));
        SkipStep(endCode);
        return false;
    }
}

void TRipJob::LameStep(const QString& input, const QString& output, bool encode) {
    ExecuteEncoder(Mp3_, input, output, encode, jeMp3StepEnded);
}

void TRipJob::WmaStep(const QString& input, const QString& output) {
    if (!ExecuteEncoder(Wma_, input, output, true, jeWmaStepEnded))
        return;
    WmaStart_.Restart();
    View_.SetGaugeProgress(0);
    Timer1_.start();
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
        if (SourceIsFit(item)) {
            SetPhase(kEncodingPhase, index, Text(first ? RES_WAV_TO_MP3 : RES_Encoding));
            LameStep(item, TargetOf(item, ".mp3"), true);
        } else {
            SetPhase(kResamplingPhase, index, Text(RES_WAV_RESAMPLE));
            ResampleStep(QString::fromLatin1(kMp3ResampleTemp));
        }
        return;
    }
}

void TRipJob::NextWmaItem() {
    const int index = EncodeIndex_;
    const QString& item = JobItems_[index];
    SetPhase(kEncodingPhase, index, Text(index == 0 ? RES_WAV_TO_WMA : RES_Encoding));
    View_.SetEstimated({});
    if (StartFileItem(index, TargetOf(item, ".wma"), jeWmaStepEnded))
        WmaStep(item, TargetOf(item, ".wma"));
}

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

void TRipJob::Mp3StepEnded(const TProcessInfo& info) {
    const int32_t result = info.ResultCode;
    const int index = StepItem_;
    // A lame step succeeded when lame showed progress and exited with status 0; one that
    // failed after progress (a full disk, killed by the system) has failed all the same.
    const bool encoded = result == srEnded && ProgressSeen_ && info.ExitStatus == 0;
    QString failure;
    if (result == srInUse && !ProgressSeen_)
        failure = JobItems_[EncodeIndex_] + Text(RES_Operate_Fail);
    else if (result == srEnded && !encoded)
        failure = ItemName(index) + u'\n' + Text(RES_Check_Mp3Options);
    if (result == srDeclined) {
        State(index).Stage = TJobItemState::Skipped;
        State(index).Failure = State(index).Target;
    }
    EncodingEnded(index, encoded, failure);
    if (Finished_)
        return;
    if (Kind_ == ckExtract && encoded && AppOptions.ID3.Use)
        State(index).Tagged = WriteTrackTag(index);
    if (!Finished_)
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
    tag.Genre = uint8_t(ListIndexToGenre(disc.Genre));
    tag.SetTrack(uint8_t(TrackNumberOfItem(item)));
    const TId3Result result = tag.WriteTag(Prefix() + TitleOfItem(item) + QStringLiteral(".mp3"));
    if (result >= 256)
        Prompts().MessageBox(ItemName(index) + u'\n' +
                                 QStringLiteral("Error #%1! Could not save Tag!").arg(result),
                             TMsgIcon::None, TMsgButtons::Ok);
    return result < 256;
}

void TRipJob::WmaStepEnded(const TProcessInfo& info) {
    Timer1_.stop();
    const int32_t result = info.ResultCode;
    const int index = StepItem_;
    // Done only when the encoder said "100%" and exited with status 0.
    const bool encoded = result == srEnded && ProgressSeen_ && info.ExitStatus == 0;
    QString failure;
    if (result == srInUse && !ProgressSeen_)
        failure = JobItems_[EncodeIndex_] + Text(RES_Operate_Fail);
    else if (result == srEncoderError)
        failure = ItemName(index) + u'\n' + info.Elapsed;
    else if (result == srEnded && !encoded)
        failure = ItemName(index) + u'\n' +
                  (info.Elapsed.isEmpty() ? Text(RES_Wma_Unfinished) : info.Elapsed);
    if (result == srDeclined && info.Elapsed.isEmpty()) {
        State(index).Stage = TJobItemState::Skipped;
        State(index).Failure = State(index).Target;
    } else if (result == srDeclined) {
        FailItem(index, info.Elapsed, false); // no encoder: said by the wrapper
    }
    EncodingEnded(index, encoded, failure);
    if (Finished_)
        return;
    NextItem(EncodeIndex_, &TRipJob::NextWmaItem);
}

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
    SampleConverter1_->SetInput(WaveIn1_.get());
    RateConverter1_ = std::make_unique<TRateConverter>();
    RateConverter1_->SetOutSampleRate(44100);
    RateConverter1_->SetFilterWindow(fwBlackman);
    RateConverter1_->SetKernelWidth(30);
    RateConverter1_->SetInput(WaveIn1_.get());
    WaveOut1_ = std::make_unique<TWaveOut>();
    WaveOut1_->SetWavType(wtPCM);
    WaveOut1_->SetBlockSize(512);
    WaveOut1_->SetFileMode(foRewrite);
    WaveOut1_->SetInput(RateConverter1_.get());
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

void TRipJob::PostWriterError(int32_t endCode, const std::exception& e) {
    PostProcessInfo(
        this, TProcessInfo{
                  endCode, QString::fromStdString(e.what()), {}, srWriterError, StepItem_.load()});
}

void TRipJob::RunStreamOutput(TACSOutput& output, int32_t endCode) {
    LaneStart_.Restart();
    try {
        output.Run(); // a set-up that fails on the worker arrives at OnThreadException
    } catch (const std::exception& e) {
        PostWriterError(endCode, e);
    }
}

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
        info.Estimated = TimeText(RoundHalfEven(double(elapsed) * 100.0 / double(percent)));
    }
    PostProcessInfo(this, std::move(info));
}

bool TRipJob::SourceIsFit(const QString& path) {
    WaveIn1_->SetFileName(QFile::encodeName(path).toStdString());
    return !WaveIn1_->IsValid() || WaveIn1_->SampleRate() >= 44100;
}

void TRipJob::ConfigureVorbis() {
    const TOggOptions& ogg = AppOptions.OggOptions;
    auto rate = [](int32_t index) {
        return index >= brAutoSelect && index <= br499 ? TVorbisBitRate(index) : brAutoSelect;
    };
    if (ogg.IsUseCompress) {
        VorbisOut1_->SetCompression(float(ogg.CompressPosition - 10) / 100.0f);
        VorbisOut1_->SetDesiredNominalBitrate(brAutoSelect); // the others follow it
        VorbisOut1_->SetDesiredMaximumBitrate(brAutoSelect);
        VorbisOut1_->SetMinimumBitrate(brAutoSelect);
    } else {
        // The nominal rate first: the writer takes a maximum only beside a nominal one, so
        // every file of the job gets all three.
        VorbisOut1_->SetDesiredNominalBitrate(rate(ogg.NomalBitRate));
        VorbisOut1_->SetDesiredMaximumBitrate(rate(ogg.MaxBitRate));
        VorbisOut1_->SetMinimumBitrate(rate(ogg.MinBitRate));
        VorbisOut1_->SetCompression(0.2f);
    }
}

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
    RateConverter1_->SetInput(eightBit ? static_cast<TACSInput*>(SampleConverter1_.get())
                                       : static_cast<TACSInput*>(WaveIn1_.get()));
    WaveOut1_->SetFileName(QFile::encodeName(Prefix() + tempName).toStdString());
    MadeResampleTemp_ = true;
    RunStreamOutput(*WaveOut1_, jeResampleEnded);
}

void TRipJob::NextOggItem() {
    const int index = OggIndex_;
    const QString& item = JobItems_[index];
    if (!StartFileItem(index, TargetOf(item, ".ogg"), jeVorbisStepEnded))
        return;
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
    const bool toMp3 = Kind_ != ckWavToOgg;
    if (info.ResultCode == srWriterError) {
        // The source could not be resampled: said, and the item is skipped.
        ResetStreamInputs();
        const int failed = StepItem_;
        if (!FolderFailed())
            FailItem(failed, ItemName(failed) + u'\n' + info.Elapsed);
        if (!Finished_)
            SkipStep(toMp3 ? jeMp3StepEnded : jeVorbisStepEnded);
        return;
    }
    const int index = toMp3 ? EncodeIndex_ : OggIndex_;
    SetPhase(kEncodingPhase, index, Text(RES_Encoding));
    const QString& item = JobItems_[index];
    if (toMp3)
        LameStep(Prefix() + QString::fromLatin1(kMp3ResampleTemp), TargetOf(item, ".mp3"), true);
    else
        VorbisStep(Prefix() + QString::fromLatin1(kOggResampleTemp), TargetOf(item, ".ogg"));
}

void TRipJob::VorbisStepEnded(const TProcessInfo& info) {
    const int index = StepItem_;
    if (info.ResultCode == srWriterError)
        ResetStreamInputs();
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
    VorbisOut1_.reset();
    WaveOut1_.reset();
}
