#pragma once

// The conversion job runner: carries out one extraction or file-conversion job item by item.
// Every step runs in a worker (the rip thread, an encoder child, a stream output) and reports
// back by WM_PROCESSINFO and WM_RIPFAILED events, so the runner only reacts to events and the
// Stop button ends the job at any moment. It shows its state through a small view interface
// (TRipForm in the window; anything else without one) and asks the user through the prompts.
//
// Lanes: track items are ripped one at a time and, by OutputFormat, kept as WAV or encoded to
// MP3 (lame, then an ID3v1 tag), OGG (libvorbis) or WMA (trackmere-wmaenc) before the next
// track is ripped. File items go through one lane each: lame (WAV to MP3, MP3 to WAV),
// trackmere-wmaenc, or the Vorbis writer; WAV sources below 44100 Hz are resampled into a
// temporary WAV first (WAV to MP3, WAV to OGG).
//
// With the Encoders setting above 1 the job overlaps its steps: tracks are still ripped one at
// a time, but each ripped track goes to one of up to Encoders encoding steps at once while the
// next track is ripped; file items run up to Encoders at once. Each step has its own encoder
// child or stream chain and its own resampling temporary. The questions and messages are
// still said one at a time: the end of another step waits until one has been answered.
//
// No step can leave the job waiting: a rip that fails, an encoder that cannot start and a stream
// output that fails each show their message, and the job goes on with the next item.

#include "cd/akrip32.h"
#include "core/Helpers.h"
#include "core/ProcessInfo.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

class TCDRipThread;
class TMp3EncodeProcess;
class TWMAEncodeProcess;
class TWaveIn;
class TWaveOut;
class TSampleConverter;
class TRateConverter;
class TVorbisOut;
class TComponent;
class TACSOutput;

// What the runner shows. TRipForm is the window; a front end without one may record or print.
class IRipView {
public:
    virtual ~IRipView() = default;
    // "Extracting(01/03): title" and the like.
    virtual void SetCaption(const QString& text) = 0;
    // The phase, as the group box's caption.
    virtual void SetGroupText(const QString& text) = 0;
    virtual void SetElapsed(const QString& text) = 0;   // Label1
    virtual void SetEstimated(const QString& text) = 0; // Label2
    // Label3, "Initializing...", until a step shows progress.
    virtual void SetInitializingVisible(bool visible) = 0;
    virtual void SetGaugeTextVisible(bool visible) = 0;
    virtual int GaugeProgress() const = 0;
    virtual void SetGaugeProgress(int percent) = 0;
    // The job has ended: the window closes. Always called from the event loop, never from
    // inside the runner's own constructor or Start.
    virtual void CloseView() = 0;
    // Beneath the gauge while several steps run at once: the steps under way and the items
    // done ("Encoding 05, 06, 07 · 4 of 10 done"). Empty hides it; a view may ignore it.
    virtual void SetStepsText(const QString& text) { (void)text; }
};

// Percent codes of the events the runner handles beside progress (-1 to 100).
enum TJobEventCode : int32_t {
    jeNormalizeStarts = 999,
    jeRipEnded = 1000,
    jeMp3StepEnded = 2000,
    jeVorbisStepEnded = 3000,
    jeResampleEnded = 4000,
    jeWmaStepEnded = 5000,
};

// ResultCode of the lanes' end events.
enum TStepResult : int32_t {
    srDeclined = 0, // the user kept the existing target (WMA: or there is no encoder)
    srInUse = 1,
    srEnded = 2,        // the encoder has ended (a lame step without progress has failed)
    srSkipped = 4,      // the rip failed, or the step could not start; already reported
    srEncoderError = 8, // WMA: the encoder printed an error line, which Elapsed holds
    srWriterError = 9,  // a stream output failed; Elapsed holds its message
};

// The temporaries of the resampling step, in the output folder.
inline constexpr const char* kMp3ResampleTemp = "MyMP3ReTemp.wav";
inline constexpr const char* kOggResampleTemp = "MyReTemp.wav";

// The WMA time estimate: the total seconds the step is expected to take, from the input's size,
// the output's size so far and the seconds elapsed; none while the output is still empty. At
// least elapsed + 1.
std::optional<int64_t> WmaEstimatedSeconds(int64_t inputSize, int64_t outputSize, int64_t elapsed,
                                           int profile);

// What became of one job item. The runner keeps one record per item and changes it only on
// its own thread; the stages follow each other in this order, ending in Done, Failed or
// Skipped.
struct TJobItemState {
    enum TStage : uint8_t { Waiting, Ripping, Ripped, Encoding, Done, Failed, Skipped };
    TStage Stage = Waiting;
    bool RipWavWritten = false; // a track's rip WAV was written by this job and is complete
    bool Encoded = false;       // its encoding step succeeded
    bool Tagged = false;        // its ID3v1 tag was written
    QString Output;             // the file the item made; empty when it made none
    QString Failure;            // why it failed or was skipped, as the user was told

    // The user's files of the same names, set aside while the item runs: put back unless the
    // user agreed to replace them and the item succeeded.
    QString WavAside;
    QString TargetAside;
    // The step's target existed before it (the encoder asked about it itself): a failed step
    // removes the target only when it changed.
    QString Target; // the file the item's encoding step writes
    bool TargetExisted = false;
    int64_t TargetSizeBefore = -1;
    int64_t TargetTimeBefore = 0;
};

// Creates folder and every missing folder above it. False with the system's reason in *reason
// when it cannot.
bool CreateFolderPath(const QString& folder, QString* reason);
// Whether files can be made in folder; the system's reason in *reason when not. Makes and
// removes a small file.
bool FolderIsWritable(const QString& folder, QString* reason);
// The two paths name the same file (device and inode); false when either does not exist.
bool IsSameFile(const QString& a, const QString& b);
// An MP3 stream: after an optional ID3v2 tag, two MPEG audio frames in a row.
bool LooksLikeMp3(const QString& path);

// Track items are the track's list position as two digits followed by its title.
int TrackNumberOfItem(const QString& item);
QString TitleOfItem(const QString& item);
// A file item's name without folder and extension.
QString BaseNameOfItem(const QString& item);

class TRipJob : public QObject {
public:
    // The item list is copied. The encoder wrappers are the process-wide ones (the main
    // window's) and outlive the job. A job running several steps at once makes a wrapper of
    // its own for each, set up as these are (search path, grace before a kill).
    TRipJob(IRipView& view, ConversionKind kind, HCDROM cdHandle, const QStringList& items,
            TMp3EncodeProcess& mp3, TWMAEncodeProcess& wma, QObject* parent = nullptr);
    ~TRipJob() override;
    TRipJob(const TRipJob&) = delete;
    TRipJob& operator=(const TRipJob&) = delete;

    // Starts the first step (item 0), then clears the time labels and hides the gauge's text.
    void Start();
    // The Stop button: ends the job now, keeping every rip WAV, and closes the view.
    void btStopClick();
    // The window is closing: a job still running ends as by Stop.
    void FormClose();
    // Ends the job; does nothing once it has ended. The rip WAVs of a job that ran to its end
    // are deleted unless IsKeepWav is set (not those whose encoding failed).
    void FinishJob();
    // Rips item index.
    void StartRip(int index);
    // Once a second while a WMA step runs: the elapsed and the estimated time.
    void Timer1Timer();

    // The disc has gone: the job stops with one message (said once, whoever notices first).
    void DiscRemoved();

    const std::vector<TJobItemState>& ItemStates() const { return Items_; }
    // What the job did, for the main window's status bar.
    QString SummaryText() const;
    // Where the job's files are.
    QString OutputPlace() const;

    bool Finished() const { return Finished_; }
    ConversionKind Kind() const { return Kind_; }
    int RipIndex() const { return RipIndex_; }
    int EncodeIndex() const { return EncodeIndex_; }
    int OggIndex() const { return OggIndex_; }
    bool ProgressSeen() const { return ProgressSeen_; }
    bool TimerActive() const { return Timer1_.isActive(); }
    // The encoding steps the job runs at once (the Encoders setting when it started).
    int Encoders() const { return Encoders_; }
    // The most steps that ran at the same time so far.
    int MostStepsAtOnce() const { return MostStepsAtOnce_; }
    // The encoder children under way, for a test that the job leaves none.
    std::vector<int> ChildProcessIds() const;

protected:
    bool event(QEvent* e) override;

private:
    struct TStep;
    // An end event of several steps at once, handled in order once no question is open.
    struct TPending {
        bool RipFailed = false;
        int32_t Code = 0;
        TProcessInfo Info;
    };

    void HandleProcessInfo(TProcessInfo info);
    void HandleRipFailed(int32_t code);
    void Progress(const TProcessInfo& info);
    void RipEnded(const TProcessInfo& info);
    void RippedTrackDone(bool ripOk);
    void Mp3StepEnded(const TProcessInfo& info);
    // A lame step of item index has ended: its result, its tag. False when the job has ended.
    bool LameStepEnded(int index, const QString& inUseName, const TProcessInfo& info,
                       bool progressSeen);
    void WmaStepEnded(const TProcessInfo& info);
    // A WMA step of item index has ended: its result. False when the job has ended.
    bool WmaEncodeEnded(int index, const QString& inUseName, const TProcessInfo& info,
                        bool progressSeen);
    void VorbisStepEnded(const TProcessInfo& info);
    void ResampleEnded(const TProcessInfo& info);
    bool WriteTrackTag(int index);

    // Step starters.
    template <typename TProcess>
    bool ExecuteEncoder(TProcess& process, const QString& input, const QString& output, bool encode,
                        int32_t endCode);
    // Starts the encoder on item's files; false (the item failed and said so) when it cannot.
    template <typename TProcess>
    bool LaunchEncoder(TProcess& process, int item, const QString& input, const QString& output,
                       bool encode);
    void LameStep(const QString& input, const QString& output, bool encode);
    void WmaStep(const QString& input, const QString& output);
    void VorbisStep(const QString& input, const QString& output);
    void ResampleStep(const QString& tempName);
    // The next file item of the WAV to MP3, MP3 to WAV, WAV to WMA and WAV to OGG lanes.
    void NextMp3Item();
    void NextWmaItem();
    void NextOggItem();
    // Asks before a WAV to OGG item replaces an existing file; a No skips the item.
    bool VorbisTargetAllowed(int index);
    bool SourceIsFit(const QString& path);
    // The checks before a file item's first step; false when the item failed (its end event
    // has been posted).
    bool StartFileItem(int index, const QString& target, int32_t endCode);
    // The item's encoding step has ended: its state, its target removed when it failed.
    void EncodingEnded(int index, bool encoded, const QString& failure);
    // Posts the end event of a step that did not start (its reason has been shown).
    void SkipStep(int32_t endCode);

    void SetPhase(const QString& caption, int index, const QString& group);
    // The item's name in messages: the track title, or the file's path.
    QString ItemName(int index) const;
    // An error box naming the item; the item has failed for that reason.
    void FailItem(int index, const QString& text, bool show = true);
    void SucceedItem(int index, const QString& output);
    TJobItemState& State(int index) { return Items_[size_t(index)]; }
    // Before a track's rip: the overwrite question for the files it will leave, then its
    // files of the same names set aside. False when the item does not run (skipped or failed).
    bool PrepareTrackFiles(int index);
    // A rip that did not complete: its WAV removed when this job made it, the user's put back.
    void DiscardRipWav(int index);
    // A step that failed or was stopped: its target removed when this job made it.
    void DiscardTarget(int index);
    void NoteTarget(int index, const QString& target);
    void RestoreAside(int index);
    // Refuses a step whose target is its source; true when the step may run.
    bool CheckDistinct(int index, const QString& input, const QString& output);
    // The source of a file item is what its lane takes; said and failed when not.
    bool CheckSource(int index);
    // The output folder cannot be written: one message, and the job ends. True when so.
    bool FolderFailed();
    bool DiscGone() const;
    // The lane's item is done: the next one (the next rip of a track job), or the job's end.
    void NextItem(int& laneIndex, void (TRipJob::*nextFileItem)());
    void EndJob();
    void EndStreamOutputs();
    void ResetStreamInputs();
    void BuildResampleChain();
    bool EnsureVorbisOut();
    void InstallOutputHandlers(TACSOutput& output, int32_t endCode);
    // Starts a pass of a stream output; a failure ends the step with its message.
    void RunStreamOutput(TACSOutput& output, int32_t endCode);
    // The end event of a stream step that failed (from any thread).
    void PostWriterError(int32_t endCode, const std::exception& e);
    void ConfigureVorbis();
    // Progress of a stream output, from its worker.
    void PostLaneProgress(TComponent* output);

    // Several steps at once.
    void HandleParallel(const TProcessInfo& info);
    void RunPending(const TPending* pending);
    void HandlePending(const TPending& pending);
    // Starts what may start (the next rip, steps in free places); ends the job when all is done.
    void Pump();
    TStep* FreeStep();
    TStep* StepOfItem(int index);
    void BeginStep(TStep& step, int index);
    void EndStep(TStep& step);
    void RipDone(int index, bool ripped);
    bool StartTrackStep(TStep& step, int index);
    bool StartFileStep(TStep& step, int index);
    bool StartEncoding(TStep& step, const QString& input, const QString& output);
    bool StepLame(TStep& step, const QString& input, const QString& output, bool encode);
    bool StepWma(TStep& step, const QString& input, const QString& output);
    bool StepVorbis(TStep& step, const QString& input, const QString& output);
    bool StepResample(TStep& step);
    void StepRunOutput(TStep& step, TACSOutput& output, int32_t endCode);
    void InstallStepHandlers(TStep& step, TACSOutput& output, int32_t endCode);
    void StepMp3Ended(TStep& step, const TProcessInfo& info);
    void StepWmaEnded(TStep& step, const TProcessInfo& info);
    void StepVorbisEnded(TStep& step, const TProcessInfo& info);
    void StepResampleEnded(TStep& step, const TProcessInfo& info);
    void StopSteps();
    void UpdateParallelView();
    QString StepsText() const;
    double JobFraction() const;
    double StepPart(const TStep& step) const;
    void ConfigureVorbis(TVorbisOut& out);

    int Count() const { return int(JobItems_.size()); }
    QString Prefix() const;
    QString RipWav(int index) const;
    QString TargetOf(const QString& item, const char* extension) const;
    QString TrackTarget(int index) const;
    bool EncodesTracks() const;

    IRipView& View_;
    const ConversionKind Kind_;
    const HCDROM CdHandle_;
    QStringList JobItems_;
    TMp3EncodeProcess& Mp3_;
    TWMAEncodeProcess& Wma_;
    // Settings taken when the job starts.
    QString OutputFolder_;
    int32_t OutputFormat_ = 0;
    bool IsKeepWav_ = false;

    int RipIndex_ = 0;
    int EncodeIndex_ = 0;
    int OggIndex_ = 0;
    bool ProgressSeen_ = false;
    bool Finished_ = false;
    bool Stopped_ = false;
    bool DiscGone_ = false;
    bool MadeResampleTemp_ = false;
    std::vector<TJobItemState> Items_;
    // The item of the step under way; events of any other item are late words of a step that
    // has been left.
    std::atomic<int> StepItem_{0};

    std::unique_ptr<TCDRipThread> RipThread_;
    std::unique_ptr<QObject> RipRelay_; // names the rip thread's events with their item
    TStopwatch LaneStart_;
    TStopwatch WmaStart_;
    int64_t WmaInputSize_ = 0;
    QTimer Timer1_;

    // The stream lanes. Workers waiting for this thread give up once Abandon_ is set.
    std::atomic<bool> Abandon_{false};
    std::unique_ptr<TWaveIn> WaveIn1_;
    std::unique_ptr<TSampleConverter> SampleConverter1_;
    std::unique_ptr<TRateConverter> RateConverter1_;
    std::unique_ptr<TWaveOut> WaveOut1_;
    std::unique_ptr<TVorbisOut> VorbisOut1_; // made for the first Vorbis step

    // Several steps at once (Encoders above 1 and something to encode).
    int Encoders_ = 1;
    bool Parallel_ = false;
    std::vector<std::unique_ptr<TStep>> Steps_;
    std::vector<int> Ready_; // ripped tracks waiting for a free step, oldest first
    int NextFileItem_ = 0;   // the next file item to start
    bool Ripping_ = false;   // RipIndex_ is being ripped
    bool RipNormalizing_ = false;
    int RipPercent_ = 0;
    bool Busy_ = false; // handling an end event or starting steps: others wait
    std::vector<TPending> Pending_;
    int64_t StepSerial_ = 0; // the order steps started in, for the oldest one
    int MostStepsAtOnce_ = 0;
    QString ShownCaption_;
    QString ShownGroup_;
    QString ShownSteps_;
    QString StepsFormat_;
    QString DoneFormat_;
    TStopwatch JobStart_;
    QTimer StepsTimer_;
};
