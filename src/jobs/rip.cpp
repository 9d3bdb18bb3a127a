#include "jobs/rip.h"

#include "audio/ACS_Converters.h"
#include "audio/ACS_Vorbis.h"
#include "audio/ACS_Wave.h"
#include "cd/ripthread.h"
#include "core/Global.h"
#include "core/Messages.h"
#include "core/Prompts.h"
#include "core/SyncCall.h"
#include "jobs/Mp3EncodeThread.h"
#include "jobs/WMAEncodeThread.h"
#include "tags/id3.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>
#include <map>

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

} // namespace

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
      IsKeepWav_(AppOptions.CommonOptions.IsKeepWav), KeepWav_(size_t(items.size()), false),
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
    }
    // The rip WAVs are the job's intermediates only when they were encoded; a stopped job keeps
    // them all, and a track whose encoding failed keeps its own.
    const bool ranToEnd = !Stopped_ && RipIndex_ == Count();
    const bool encoded = OutputFormat_ == 0 || OutputFormat_ == 2 || OutputFormat_ == 3;
    if (Kind_ == ckExtract && ranToEnd && encoded && !IsKeepWav_) {
        for (int i = 0; i < Count(); ++i)
            if (!KeepWav_[size_t(i)])
                DeleteIfFree(RipWav(i));
    }
    const QString prefix = Prefix();
    JobItems_.clear();
    Mp3_.Kill(0); // each ends its child only when it is Active
    Wma_.Kill(0);
    EndStreamOutputs();
    if (Kind_ == ckWavToOgg)
        DeleteIfFree(prefix + QString::fromLatin1(kOggResampleTemp));
    if (Kind_ == ckWavToMp3)
        DeleteIfFree(prefix + QString::fromLatin1(kMp3ResampleTemp));
}

void TRipJob::EndJob() {
    FinishJob();
    QMetaObject::invokeMethod(
        this, [this] { View_.CloseView(); }, Qt::QueuedConnection);
}

void TRipJob::StartRip(int index) {
    const QString& item = JobItems_[index];
    SetPhase(kExtractingPhase, index, Text(RES_Extracting));
    View_.SetInitializingVisible(true);
    ProgressSeen_ = false;
    RipThread_.reset();
    RipThread_ = std::make_unique<TCDRipThread>(TrackNumberOfItem(item), TitleOfItem(item));
    RipThread_->CdHandle = CdHandle_;
    RipThread_->NotifyWindow = this;
    RipThread_->Resume();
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

void TRipJob::KeepRipWav(int index) {
    if (Kind_ == ckExtract && index >= 0 && index < int(KeepWav_.size()))
        KeepWav_[size_t(index)] = true;
}

void TRipJob::SkipStep(int32_t endCode) {
    PostProcessInfo(this, TProcessInfo{endCode, {}, {}, srSkipped});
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
    switch (code) {
    case rfDriveSetup:
        ShowError(Text(RES_ModifyCDParmsError));
        break;
    case rfReadToc:
        ShowError(Text(RES_ReadTocError));
        break;
    case rfCreateFile:
        ShowError(Text(RES_CreateFileError));
        break;
    default:
        break;
    }
    if (Finished_)
        return;
    // The rip thread has ended without a completion event: the track counts as a failed rip and
    // the job goes on, rather than waiting for Stop.
    RipThread_.reset();
    RippedTrackDone(false);
}

void TRipJob::RipEnded(const TProcessInfo& info) {
    const QString title = TitleOfItem(JobItems_[RipIndex_]);
    bool ripped = true;
    switch (info.ResultCode) {
    case rrDone:
        break;
    case rrReadFailed:
        ShowError(Text(RES_ReadCDAudioError));
        ripped = false;
        break;
    case rrCreateFailed:
        ShowError(OutputFolder_ + u'/' + title + QStringLiteral(".wav") +
                  Text(RES_CreateWavFileError));
        ripped = false;
        break;
    case rrNormalizeFailed:
        // The WAV stays as it was read from the disc; it is still encoded.
        ShowError(Text(RES_Normalize_Error));
        break;
    default:
        ripped = false;
        break;
    }
    if (Finished_)
        return;
    RipThread_.reset(); // it has ended: this was its last word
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
    try {
        process.Execute();
        return true;
    } catch (const std::exception& e) {
        // The encoder missing, no pipes: said once, and the job goes on without this item.
        ShowError(QString::fromStdString(e.what()));
        KeepRipWav(EncodeIndex_);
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

void TRipJob::NextMp3Item() {
    const int index = EncodeIndex_;
    const bool first = index == 0;
    const QString& item = JobItems_[index];
    switch (Kind_) {
    case ckMp3ToWav:
        SetPhase(kDecodingPhase, index, Text(first ? RES_MP3_TO_WAV : RES_Decoding));
        LameStep(item, TargetOf(item, ".wav"), false);
        return;
    case ckWavToMp3Beside: {
        const QFileInfo source(item);
        SetPhase(kEncodingPhase, index, Text(first ? RES_WAV_TO_MP3 : RES_Encoding));
        LameStep(item, source.path() + u'/' + source.completeBaseName() + QStringLiteral(".mp3"),
                 true);
        return;
    }
    default:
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
    WmaStep(item, TargetOf(item, ".wma"));
}

void TRipJob::Mp3StepEnded(const TProcessInfo& info) {
    const int32_t result = info.ResultCode;
    if (result == srInUse && !ProgressSeen_)
        ShowError(JobItems_[EncodeIndex_] + Text(RES_Operate_Fail));
    else if (result == srEnded && !ProgressSeen_)
        ShowError(Text(RES_Check_Mp3Options));
    if (Finished_)
        return;
    // A lame step that ended without progress has failed.
    const bool encoded = result == srEnded && ProgressSeen_;
    if (!encoded && result != srSkipped)
        KeepRipWav(EncodeIndex_);
    if (Kind_ == ckExtract && encoded && AppOptions.ID3.Use)
        WriteTrackTag(RipIndex_ - 1);
    if (!Finished_)
        NextItem(EncodeIndex_, &TRipJob::NextMp3Item);
}

void TRipJob::WriteTrackTag(int index) {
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
        Prompts().MessageBox(QStringLiteral("Error #%1! Could not save Tag!").arg(result),
                             TMsgIcon::None, TMsgButtons::Ok);
}

void TRipJob::WmaStepEnded(const TProcessInfo& info) {
    Timer1_.stop();
    const int32_t result = info.ResultCode;
    if (result == srInUse && !ProgressSeen_)
        ShowError(JobItems_[EncodeIndex_] + Text(RES_Operate_Fail));
    else if (result == srEncoderError)
        ShowError(info.Elapsed);
    if (Finished_)
        return;
    if (result != srEnded && result != srSkipped)
        KeepRipWav(EncodeIndex_);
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
    if (endCode == jeResampleEnded)
        output.OnDone = [this](TComponent*) {
            // Sent: the next step reads the resampled file only once it is complete. The
            // worker gives up waiting when the job is torn down.
            SendEventAndWait(this, new TProcessInfoEvent(TProcessInfo{jeResampleEnded, {}, {}, 0}),
                             &Abandon_);
        };
    else
        output.OnDone = [this, endCode](TComponent*) {
            PostProcessInfo(this, TProcessInfo{endCode, {}, {}, 0});
        };
    output.OnThreadException = [this, endCode](TComponent*, const std::exception& e) {
        PostWriterError(endCode, e);
    };
}

void TRipJob::PostWriterError(int32_t endCode, const std::exception& e) {
    PostProcessInfo(this,
                    TProcessInfo{endCode, QString::fromStdString(e.what()), {}, srWriterError});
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
        ShowError(QString::fromStdString(e.what()));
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
    if (percent > 0) {
        const int64_t elapsed = LaneStart_.RoundedSeconds();
        info.Elapsed = TimeText(elapsed);
        info.Estimated = TimeText(RoundHalfEven(double(elapsed) * 100.0 / double(percent)));
    }
    PostProcessInfo(this, std::move(info));
}

bool TRipJob::SourceIsFit(const QString& path) {
    WaveIn1_->SetFileName(QFile::encodeName(path).toStdString());
    // A file this reader cannot take goes to the encoder as it is, which reports it.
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
        KeepRipWav(OggIndex_);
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
    if (!WaveOut1_)
        BuildResampleChain();
    // The rate converter takes 16-bit samples only.
    const bool eightBit = WaveIn1_->BitsPerSample() == 8;
    RateConverter1_->SetInput(eightBit ? static_cast<TACSInput*>(SampleConverter1_.get())
                                       : static_cast<TACSInput*>(WaveIn1_.get()));
    WaveOut1_->SetFileName(QFile::encodeName(Prefix() + tempName).toStdString());
    RunStreamOutput(*WaveOut1_, jeResampleEnded);
}

void TRipJob::NextOggItem() {
    const int index = OggIndex_;
    const QString& item = JobItems_[index];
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
        ShowError(info.Elapsed);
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
    if (info.ResultCode == srWriterError) {
        ResetStreamInputs();
        ShowError(info.Elapsed);
    }
    if (Finished_)
        return;
    if (info.ResultCode != 0 && info.ResultCode != srSkipped)
        KeepRipWav(OggIndex_);
    NextItem(OggIndex_, &TRipJob::NextOggItem);
}

void TRipJob::EndStreamOutputs() {
    // A pass under way is finished (its file closed) without its done event; a worker that
    // waits for this thread gives up first.
    Abandon_ = true;
    VorbisOut1_.reset();
    WaveOut1_.reset();
}
