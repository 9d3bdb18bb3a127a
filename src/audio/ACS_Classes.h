#pragma once

// The stream framework's base classes: inputs deliver interleaved little-endian PCM on request,
// converters pull from another input, outputs own a worker thread that pulls from their input
// and writes the data somewhere. Plain C++: no Qt, nothing of the rest of the program.

#include "audio/ACS_Streams.h"
#include "audio/ACS_Types.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TACSInput;

// A non-owning link from a converter or output to its input. The input tells every link
// that points at it when it is destroyed, and the link then lets go (the removal
// notification). Every use of the input through the link (a pull, a format or size query, the
// StopReading that ends a pass) holds the link's use lock, and the removal notification and a
// swap take that lock too: an input is never destroyed or swapped out under a caller that is
// inside it. The spin flag InputLock additionally brackets each pull and each swap.
class TACSInputLink {
public:
    TACSInputLink() = default;
    ~TACSInputLink();
    TACSInputLink(const TACSInputLink&) = delete;
    TACSInputLink& operator=(const TACSInputLink&) = delete;

    // The input held in use: it stays alive and linked while the guard lives. Guards nest on
    // one thread.
    class TUse {
    public:
        explicit TUse(const TACSInputLink& link) : Lock_(link.Use_), Input_(link.Input_.load()) {}
        TACSInput* Get() const { return Input_; }
        TACSInput* operator->() const { return Input_; }
        explicit operator bool() const { return Input_ != nullptr; }

    private:
        std::unique_lock<std::recursive_mutex> Lock_;
        TACSInput* Input_;
    };
    TUse Use() const { return TUse(*this); }

    // The input pinned for a short query (a format, a size or a position) from any thread:
    // it is not destroyed while the pin lives, but a pass may go on in it meanwhile. Never
    // blocks, so a query does not wait for a slow read.
    class TPin {
    public:
        explicit TPin(const TACSInputLink& link) : Link_(link) {
            ++Link_.Pins_;
            Input_ = Link_.Input_.load();
        }
        // Raises EACSException(missing) when no input is linked.
        TPin(const TACSInputLink& link, const char* missing) : TPin(link) {
            // Delegated: the destructor releases the pin when this throws.
            if (!Input_)
                throw EACSException(missing);
        }
        ~TPin() { --Link_.Pins_; }
        TPin(const TPin&) = delete;
        TPin& operator=(const TPin&) = delete;
        TACSInput* Get() const { return Input_; }
        TACSInput* operator->() const { return Input_; }
        explicit operator bool() const { return Input_ != nullptr; }

    private:
        const TACSInputLink& Link_;
        TACSInput* Input_ = nullptr;
    };

    // A glance at the input, for identity only: never call it through this pointer.
    TACSInput* Get() const { return Input_.load(); }
    // Stores the input. ownerBusy is asked under the use lock, so a pass cannot end between
    // the answer and the swap: while the owner is busy the new input is started first, swapped
    // in, and the old one is stopped afterwards.
    void Set(TACSInput* input, const std::function<bool()>& ownerBusy);
    // One ReadData of the input under InputLock; 0 when no input is linked.
    int Read(void* buffer, int bufferSize);

    void Lock();
    void Unlock() { InputLock.store(false, std::memory_order_release); }
    bool Locked() const { return InputLock.load(); }

private:
    friend class TACSInput;
    void Removed(TACSInput* input);

    std::atomic<TACSInput*> Input_{nullptr};
    std::atomic<int> Swappers_{0};
    std::atomic<bool> InputLock{false};
    mutable std::recursive_mutex Use_;
    mutable std::atomic<int> Pins_{0};
};

class TACSInput : public TComponent {
public:
    TACSInput() = default;
    ~TACSInput() override;

    virtual int BitsPerSample() = 0; // 8 or 16
    virtual int ChannelCount() = 0;  // 1 or 2
    virtual int SampleRate() = 0;    // Hz
    virtual int TotalTime();         // whole seconds; the base knows none
    // Bytes written to buffer; 0 at the end of the data.
    virtual int ReadData(void* buffer, int bufferSize) = 0;
    // StopReading (ignoring any error), then not busy.
    virtual void Reset();
    virtual void StartReading() = 0;
    virtual void StopReading() = 0;

    // Bytes delivered since StartReading.
    int Position() const { return FPosition.load(); }
    // Bytes this input will deliver; -1 when unknown.
    int Size() const { return FSize.load(); }
    bool Busy() const { return FBusy.load(); }

protected:
    // Clears every link that points here. The most-derived destructor calls it first, so no
    // output reads from a half-destroyed input; the base destructor calls it again (no-op).
    void NotifyRemoval();

    std::atomic<int32_t> FPosition{0};
    std::atomic<int32_t> FSize{0};
    std::atomic<bool> FBusy{false};
    // 1-based cursor into the component's own work buffer; empty when FBufEnd < FBufStart.
    int32_t FBufStart = 1;
    int32_t FBufEnd = 0;

private:
    friend class TACSInputLink;
    void AddLink(TACSInputLink* link);
    void RemoveLink(TACSInputLink* link);

    std::mutex FLinksMutex;
    std::vector<TACSInputLink*> FLinks;
};

// An input that reads from a byte stream: a file it opens itself, or a stream the caller
// supplies (and keeps owning).
class TACSStreamedInput : public TACSInput {
public:
    // The caller's stream (nullptr to read the file again); it must outlive the input's use.
    void SetStream(TStream* stream);
    TStream* Stream() const { return FStream; }
    bool Seekable() const { return FSeekable; }
    void SetSeekable(bool seekable) { FSeekable = seekable; }

protected:
    TStream* FStream = nullptr; // the stream in use: FOwnedStream's, or the caller's
    std::unique_ptr<TStream> FOwnedStream;
    bool FStreamAssigned = false;
    bool FSeekable = true;
};

// A file input (base of the WAV and Vorbis readers).
class TACSFileIn : public TACSStreamedInput {
public:
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& fileName) { FFileName = fileName; }
    // A relative jump in percent of the whole, applied by the next ReadData.
    void SetJumpPercent(int percent) { FJumpPercent.store(percent); }
    bool Loop() const { return FLoop; }
    void SetLoop(bool loop) { FLoop = loop; }
    int StartSample() const { return FStartSample; }
    void SetStartSample(int sample) { FStartSample = sample; }
    // -1: to the end.
    int EndSample() const { return FEndSample; }
    void SetEndSample(int sample) { FEndSample = sample; }
    // Sample frames in the source (valid after OpenSource).
    int TotalSamples() const { return FTotalSamples; }

    // False when neither a stream nor a file name is set; else what the header said.
    bool IsValid();
    int BitsPerSample() override;
    int ChannelCount() override;
    int SampleRate() override;
    int TotalTime() override;
    void StartReading() override;
    void StopReading() override;
    void Reset() override;

    // OpenSource and CloseSource nest: only the outermost pair opens and closes the source,
    // so format queries during a pass leave the file open.
    virtual void OpenSource();
    virtual void CloseSource();
    virtual bool SeekToSample(int sample) = 0;

protected:
    // The outermost OpenSource: open the source and read its header, filling FValid, the
    // format values, FTotalSamples and FSize. False when the source could not even be opened
    // (the nesting count then stays 0).
    virtual bool OpenFile() = 0;
    // The CloseSource that brings the count to 0.
    virtual void CloseFile() = 0;

    // Takes the caller's stream, or opens FFileName read-only. False when that fails.
    bool OpenStream();
    // A caller's seekable stream is rewound; a file this input opened is closed.
    void ReleaseStream();
    bool HasSource() const { return FStreamAssigned || !FFileName.empty(); }
    // A loop's next round: the pass starts again at StartSample.
    void RestartPass();

    std::string FFileName;
    std::atomic<int> FJumpPercent{0};
    int FOpenCount = 0;
    bool FValid = false;
    int FBitsPerSampleValue = 0;
    int FSampleRateValue = 0;
    int FChannelsValue = 0;
    bool FLoop = false;
    int FStartSample = 0;
    int FEndSample = -1;
    int FTotalSamples = 0;
    // Guards the nesting: format queries may come from another thread during a pass.
    std::recursive_mutex FSourceLock;

private:
    template <typename F> int Query(F value);
};

// An input that pulls from another input and transforms the bytes.
class TACSConverter : public TACSInput {
public:
    ~TACSConverter() override;

    TACSInput* Input() const { return FInputLink.Get(); }
    // A converter ignores an attempt to become its own input.
    virtual void SetInput(TACSInput* input);
    // Clears InputLock here and down the chain of converters.
    void UnlockInput();

protected:
    // The input pinned for a format query; raises "Input not assigned" when there is none.
    // (Guaranteed copy elision: the pin lives to the end of the caller's expression.)
    TACSInputLink::TPin RequireInput() const;
    TACSInputLink::TUse UseInput() const { return FInputLink.Use(); }
    // One ReadData of Input under InputLock; 0 when no input is linked.
    int ReadInput(void* buffer, int bufferSize) { return FInputLink.Read(buffer, bufferSize); }

    TACSInputLink FInputLink;
};

class TACSThread;

// An output with its worker thread. Concrete outputs implement Setup, WriteChunk and Finish,
// and call TerminateWorker first thing in their destructor.
class TACSOutput : public TComponent {
public:
    TACSOutput();
    ~TACSOutput() override;

    TACSInput* Input() const { return FInputLink.Get(); }
    virtual void SetInput(TACSInput* input);

    // Starts a pass. Raises "Component is buisy" or "Input is not assigned"; a failing Setup
    // raises nothing here but arrives at OnThreadException.
    void Run();
    // Ends the pass at the next step; Finish and OnDone still follow.
    void Stop();
    // Returns once the worker is parked between steps.
    void Pause();
    void Resume();
    TOutputState Status() const;
    // Percent of the input delivered: 0 without input, -1 for an input of unknown size.
    int Progress() const;
    int StepDelay() const;
    // Milliseconds between steps, up to 100 (larger values are ignored; 5 or less: none).
    void SetStepDelay(int delay);
    bool SuspendWhenIdle() const;
    void SetSuspendWhenIdle(bool value);
    bool Busy() const { return FBusy.load(); }

    TOutputDoneEvent OnDone;
    TOutputProgressEvent OnProgress;
    TThreadExceptionEvent OnThreadException;

protected:
    // true: call me again; false: the pass is over.
    virtual bool WriteChunk(bool abort) = 0;
    virtual void Finish() = 0;
    virtual void Setup() = 0;

    // The end of a pass: Finish, then OnDone.
    void WhenDone();
    // Ends the pass after an error and reports it through OnThreadException.
    void HandleThreadException(const std::exception& e);
    // Fires OnProgress when the percentage changed since the last report.
    void ReportProgress();
    // One ReadData of Input under InputLock; 0 when no input is linked.
    int ReadInput(void* buffer, int bufferSize) { return FInputLink.Read(buffer, bufferSize); }
    // The input held in use: Finish and every other path of the worker reach it this way.
    TACSInputLink::TUse UseInput() const { return FInputLink.Use(); }
    // Stops and joins the worker after its final WriteChunk(true); a pass still under way
    // is finished (Finish runs, OnDone does not). Idempotent.
    void TerminateWorker();

    std::atomic<bool> FCanOutput{false};
    int FLastProgress = 0;
    std::atomic<bool> FBusy{false};
    TACSInputLink FInputLink;

private:
    std::unique_ptr<TACSThread> FThread;
};

// An output that writes to a byte stream: a file it creates itself, or the caller's stream.
class TACSStreamedOutput : public TACSOutput {
public:
    // The caller's stream (nullptr to write the file again); it must outlive the pass.
    void SetStream(TStream* stream);
    TStream* Stream() const { return FStream; }

protected:
    TStream* FStream = nullptr; // the stream in use: FOwnedStream's, or the caller's
    std::unique_ptr<TStream> FOwnedStream;
    bool FStreamAssigned = false;
};

// A file output (base of the WAV and Vorbis writers).
class TACSFileOut : public TACSStreamedOutput {
public:
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& fileName) { FFileName = fileName; }
    TFileOutputMode FileMode() const { return FFileMode; }
    // The base always stores foRewrite; writers that can append store the value given.
    virtual void SetFileMode(TFileOutputMode mode);

protected:
    // Unless the caller supplied a stream: raises "File name is not assigned." without a file
    // name, else opens the file for writing without emptying it (the pass's checks may still
    // refuse it) and notes whether this pass created it.
    void OpenFileStream();
    // Lets go of a file this output opened (a caller's stream stays as it is), removing it
    // when asked to and this pass created it.
    void ReleaseFileStream(bool removeIfCreated);

    std::string FFileName;
    TFileOutputMode FFileMode = foRewrite;
    bool FCreatedFile = false;
};

// The worker of one output. It starts parked; Resume wakes it, and it parks itself again
// after a pass when SuspendWhenIdle is set. Each step runs inside the critical section. The
// worker shares its state with this object, so an output destroyed from its own event handler
// does not pull the state from under the step that is still returning.
class TACSThread {
public:
    struct TCallbacks {
        std::function<bool(bool abort)> Step;
        std::function<void()> Done;
        std::function<void(const std::exception&)> Error;
        std::function<void()> Final; // after the loop, when asked for by Terminate
    };

    explicit TACSThread(TCallbacks callbacks);
    ~TACSThread();
    TACSThread(const TACSThread&) = delete;
    TACSThread& operator=(const TACSThread&) = delete;

    void Resume();
    // Returns once the worker is parked (at once when called on the worker itself).
    void Suspend();
    bool Suspended() const;
    // Ends the loop, runs Final when asked to, and joins. Idempotent.
    void Terminate(bool runFinal);

    bool SuspendWhenIdle() const;
    void SetSuspendWhenIdle(bool value);
    bool StopRequest() const;
    void SetStopRequest(bool value);
    int StepDelay() const;
    void SetStepDelay(int delay);

private:
    struct TState;
    static void Execute(const std::shared_ptr<TState>& state);

    std::shared_ptr<TState> State_;
    std::thread Worker_;
};
