/*
 * Implements the shared machinery behind the audio components: a link through which an output or
 * converter reads its input, file inputs that count nested opens of their source, a worker thread
 * that runs an output's steps, and the output's pass control. A pass runs in this order: Run calls
 * Setup on the caller's thread, then resumes the worker. The worker calls WriteChunk until it
 * returns false or throws, then calls Finish through WhenDone or HandleThreadException. The link
 * and the input each keep the other's address, and lock counters let an input be swapped or
 * destroyed while another thread reads it.
 */
#include "audio/ACS_Classes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

// ---------------------------------------------------------------------------------------------
// TACSInputLink

TACSInputLink::~TACSInputLink() {
    // The input is still attached, so it is told to forget this link before the link's memory
    // goes.
    if (TACSInput* input = Input_.load())
        input->RemoveLink(this);
}

void TACSInputLink::Lock() {
    // Spin lock held around each read and each pointer store; it is separate from the Use_ mutex
    // so that a chain of converters can release it through UnlockInput.
    while (InputLock.exchange(true, std::memory_order_acquire))
        std::this_thread::yield();
}

void TACSInputLink::Set(TACSInput* input, const std::function<bool()>& ownerBusy) {
    // A swap waiting for the use lock goes first; the reader would otherwise win every time.
    ++Swappers_;
    std::lock_guard use(Use_);
    --Swappers_;
    TACSInput* old = Input_.load();
    if (input == old)
        return;
    // During a running pass the new input must be reading before the link points at it, and the
    // old one stops only after the link has let it go.
    const bool busy = ownerBusy();
    if (busy && input)
        input->StartReading();
    if (input)
        input->AddLink(this);
    Lock();
    Input_.store(input);
    Unlock();
    if (old) {
        old->RemoveLink(this);
        if (busy)
            old->StopReading();
    }
}

int TACSInputLink::Read(void* buffer, int bufferSize) {
    // A reader steps back while any Set or Removed is waiting, so it does not take Use_ again
    // straight away.
    while (Swappers_.load() > 0)
        std::this_thread::yield();
    std::lock_guard use(Use_);
    Lock();
    // Releases the spin lock on every way out of this function, including when ReadData throws.
    struct TRelease {
        TACSInputLink* Link;
        ~TRelease() { Link->Unlock(); }
    } release{this};
    TACSInput* input = Input_.load();
    // With no input attached, the read returns 0 bytes, which callers treat as end of data.
    return input ? input->ReadData(buffer, bufferSize) : 0;
}

void TACSInputLink::Removed(TACSInput* input) {
    // Waits until no caller is inside the input any more; afterwards none can reach it.
    {
        ++Swappers_;
        std::lock_guard use(Use_);
        --Swappers_;
        // The check matters because another Set may already have replaced the input being removed;
        // that newer input is left in place.
        if (Input_.load() == input)
            Input_.store(nullptr);
    }
    // A query that pinned the input before it was let go finishes first; later pins find
    // nothing.
    while (Pins_.load() > 0)
        std::this_thread::yield();
}

// ---------------------------------------------------------------------------------------------
// TACSInput

TACSInput::~TACSInput() {
    // Called from the base destructor, so every link stops pointing at this input before its
    // members are gone.
    NotifyRemoval();
}

int TACSInput::TotalTime() {
    return 0;
}

void TACSInput::Reset() {
    // Any failure from StopReading is swallowed, so a reset always leaves the input not busy.
    try {
        StopReading();
    } catch (...) {
    }
    FBusy = false;
}

void TACSInput::NotifyRemoval() {
    // The list is swapped out under the mutex and then walked without it, because Removed can wait
    // on readers that call RemoveLink in turn.
    std::vector<TACSInputLink*> links;
    {
        std::lock_guard lock(FLinksMutex);
        links.swap(FLinks);
    }
    for (TACSInputLink* link : links)
        link->Removed(this);
}

void TACSInput::AddLink(TACSInputLink* link) {
    std::lock_guard lock(FLinksMutex);
    // Adding the same link twice keeps one entry, so a single RemoveLink detaches it.
    if (std::find(FLinks.begin(), FLinks.end(), link) == FLinks.end())
        FLinks.push_back(link);
}

void TACSInput::RemoveLink(TACSInputLink* link) {
    std::lock_guard lock(FLinksMutex);
    FLinks.erase(std::remove(FLinks.begin(), FLinks.end(), link), FLinks.end());
}

// ---------------------------------------------------------------------------------------------
// TACSStreamedInput, TACSFileIn

void TACSStreamedInput::SetStream(TStream* stream) {
    FStream = stream;
    FStreamAssigned = stream != nullptr;
}

bool TACSFileIn::OpenStream() {
    // For a stream the caller supplied, opening only rewinds it if seekable; the caller owns it
    // and it is never closed here.
    if (FStreamAssigned) {
        if (FStream && FSeekable)
            FStream->SetPosition(0); // the header is read from the stream's start
        return FStream != nullptr;
    }
    try {
        FOwnedStream = std::make_unique<TFileStream>(FFileName, fmOpenRead);
    } catch (const EACSException&) {
        FOwnedStream.reset();
        FStream = nullptr;
        return false;
    }
    FStream = FOwnedStream.get();
    return true;
}

void TACSFileIn::ReleaseStream() {
    // The caller's stream is only rewound, so the next open reads the header again from the start.
    if (FStreamAssigned) {
        if (FStream && FSeekable)
            FStream->SetPosition(0);
        return;
    }
    FOwnedStream.reset();
    FStream = nullptr;
}

void TACSFileIn::OpenSource() {
    std::lock_guard lock(FSourceLock);
    // Only the first open reads the file; if that fails the count stays 0, so the matching
    // CloseSource does nothing.
    if (FOpenCount == 0 && !OpenFile())
        return;
    ++FOpenCount;
}

void TACSFileIn::CloseSource() {
    std::lock_guard lock(FSourceLock);
    // Extra closes are ignored, so the count never goes below 0.
    if (FOpenCount == 0)
        return;
    if (--FOpenCount == 0)
        CloseFile();
}

template <typename F> int TACSFileIn::Query(F value) {
    // A non-seekable stream cannot be rewound to read its header again, so the value already
    // parsed is returned as it stands.
    if (!FSeekable)
        return value();
    std::lock_guard lock(FSourceLock);
    // Within a pass the count is already above 0, so this open and close only nest and do not
    // reopen the file.
    OpenSource();
    const int result = value();
    CloseSource();
    return result;
}

bool TACSFileIn::IsValid() {
    if (!HasSource())
        return false;
    // With no file name and no stream assigned, the answer is false without touching the source.
    return Query([this] { return int(FValid); }) != 0;
}

int TACSFileIn::BitsPerSample() {
    return Query([this] { return FBitsPerSampleValue; });
}

int TACSFileIn::ChannelCount() {
    return Query([this] { return FChannelsValue; });
}

int TACSFileIn::SampleRate() {
    return Query([this] { return FSampleRateValue; });
}

int TACSFileIn::TotalTime() {
    // The source stays open across the four queries below, so their nested opens do not read the
    // header four times.
    std::lock_guard lock(FSourceLock);
    OpenSource();
    int result = 0;
    const int64_t rate = SampleRate(), channels = ChannelCount(), bytes = BitsPerSample() / 8;
    // Example: 1,764,000 bytes of 16-bit stereo at 44100 Hz is divided by 176,400 bytes per second
    // and gives 10. Any zero factor, including bits below 8, gives 0.
    if (rate != 0 && channels != 0 && bytes != 0)
        result = int(std::nearbyint(double(Size()) / double(rate * channels * bytes)));
    CloseSource();
    return result;
}

void TACSFileIn::StartReading() {
    if (FBusy)
        throw EACSException("The component is buisy");
    if (!HasSource())
        throw EACSException("The file name is not assigned");
    std::lock_guard lock(FSourceLock);
    // OpenSource also takes FSourceLock on this thread while it is held here.
    OpenSource();
    if (FStartSample != 0)
        SeekToSample(FStartSample);
    // Only a range that was set changes FSize. Example: start 100, end -1 and 1000 total frames of
    // 16-bit stereo gives 900 × 2 × 2 = 3600 bytes. An end before the start gives 0.
    if (FStartSample != 0 || FEndSample != -1) {
        const int64_t frames = std::max<int64_t>(
            0, int64_t(FEndSample == -1 ? FTotalSamples : FEndSample) - int64_t(FStartSample));
        const int64_t size = frames * (FBitsPerSampleValue / 8) * FChannelsValue;
        FSize = int32_t(std::min<int64_t>(size, std::numeric_limits<int32_t>::max()));
    }
    FBusy = true;
    // A start past the end marks the read buffer as empty, so the first read refills it.
    FBufStart = 1;
    FBufEnd = 0;
    FPosition = 0;
}

void TACSFileIn::StopReading() {
    // This close pairs with the open in StartReading; a nested query's open keeps the source open
    // until its own close.
    CloseSource();
    FBusy = false;
}

void TACSFileIn::Reset() {
    TACSInput::Reset();
    // Whatever nesting is left over, the source is closed now.
    std::lock_guard lock(FSourceLock);
    // Setting the count to 1 makes the single CloseSource call reach 0 and close the file, however
    // many opens were left.
    if (FOpenCount > 0) {
        FOpenCount = 1;
        CloseSource();
    }
}

void TACSFileIn::RestartPass() {
    StopReading();
    StartReading();
    // The source may have stayed open (a format query nested in it): go back explicitly.
    SeekToSample(FStartSample);
}

// ---------------------------------------------------------------------------------------------
// TACSConverter

TACSConverter::~TACSConverter() {
    // Links are cut first, so no reader downstream enters this converter while its upstream pass
    // is being stopped.
    NotifyRemoval();
    // Nothing downstream reaches this converter any more; a pass it had started upstream is
    // ended, so the input is free for the next one.
    if (FBusy) {
        auto in = UseInput();
        if (in) {
            try {
                in->StopReading();
            } catch (...) {
            }
        }
        FBusy = false;
    }
}

void TACSConverter::SetInput(TACSInput* input) {
    // A converter that reads from itself would lock its own link inside every read, so that
    // assignment is ignored.
    if (input == this)
        return;
    FInputLink.Set(input, [this] { return Busy(); });
}

TACSInputLink::TPin TACSConverter::RequireInput() const {
    // The pin holds the input for the caller; the text is the message used when no input is
    // assigned.
    return TACSInputLink::TPin(FInputLink, "Input not assigned");
}

void TACSConverter::UnlockInput() {
    // Releases this link's spin lock and then, through recursion, the lock on each converter
    // further up the chain.
    FInputLink.Unlock();
    auto in = UseInput();
    if (auto* converter = dynamic_cast<TACSConverter*>(in.Get()))
        converter->UnlockInput();
}

// ---------------------------------------------------------------------------------------------
// TACSThread

struct TACSThread::TState {
    // Suspended starts true, so the worker parks as soon as it starts and no step runs before the
    // first Resume.
    explicit TState(TCallbacks callbacks) : Callbacks(std::move(callbacks)) {}
    TCallbacks Callbacks;
    std::mutex Mutex;
    std::condition_variable Wake;
    bool Suspended = true;
    // True while the worker waits; Suspend uses it to know that the step under way has ended.
    bool Parked = false;
    bool TerminateRequest = false;
    bool RunFinal = false;
    bool Exited = false;
    // Incremented by every Resume; the worker compares it to tell whether a new pass was started
    // from its own handlers.
    uint64_t WakeCount = 0;
    std::thread::id WorkerId;
    std::atomic<bool> SuspendWhenIdle{false};
    std::atomic<bool> StopRequest{false};
    std::atomic<int> StepDelay{0};
    // Held across each step, so a step never runs while another thread holds this section.
    std::mutex CriticalSection;
};

TACSThread::TACSThread(TCallbacks callbacks)
    : State_(std::make_shared<TState>(std::move(callbacks))) {
    // The worker first takes this mutex, so it cannot read WorkerId before the line below has
    // stored it.
    std::lock_guard lock(State_->Mutex);
    Worker_ = std::thread([state = State_] { Execute(state); });
    State_->WorkerId = Worker_.get_id();
}

TACSThread::~TACSThread() {
    Terminate(false);
}

void TACSThread::Resume() {
    std::lock_guard lock(State_->Mutex);
    State_->Suspended = false;
    ++State_->WakeCount;
    State_->Wake.notify_all();
}

void TACSThread::Suspend() {
    TState& s = *State_;
    std::unique_lock lock(s.Mutex);
    s.Suspended = true;
    // Waiting on its own thread would never end, because parking happens only after this call
    // returns.
    if (std::this_thread::get_id() == s.WorkerId)
        return; // parks after the step under way
    // Also returns once the thread is resumed again or has exited, so a caller does not wait on a
    // worker that will never park.
    s.Wake.wait(lock, [&s] { return s.Parked || !s.Suspended || s.Exited; });
}

bool TACSThread::Suspended() const {
    std::lock_guard lock(State_->Mutex);
    return State_->Suspended;
}

void TACSThread::Terminate(bool runFinal) {
    const bool ownThread = std::this_thread::get_id() == State_->WorkerId;
    {
        std::lock_guard lock(State_->Mutex);
        // A second Terminate finds the thread already joined or detached and returns.
        if (!Worker_.joinable())
            return;
        State_->TerminateRequest = true;
        // From the worker's own handler the owner is going away under the step: no more calls.
        State_->RunFinal = runFinal && !ownThread;
        State_->Wake.notify_all();
    }
    if (ownThread)
        Worker_.detach();
    else
        Worker_.join();
}

bool TACSThread::SuspendWhenIdle() const {
    return State_->SuspendWhenIdle.load();
}
void TACSThread::SetSuspendWhenIdle(bool value) {
    State_->SuspendWhenIdle = value;
}
bool TACSThread::StopRequest() const {
    return State_->StopRequest.load();
}
void TACSThread::SetStopRequest(bool value) {
    State_->StopRequest = value;
}
int TACSThread::StepDelay() const {
    return State_->StepDelay.load();
}
void TACSThread::SetStepDelay(int delay) {
    State_->StepDelay = delay;
}

void TACSThread::Execute(const std::shared_ptr<TState>& state) {
    TState& s = *state;
    {
        // The constructor has stored our id before we look at anything.
        std::lock_guard lock(s.Mutex);
    }
    for (;;) {
        uint64_t wakeCount = 0;
        {
            std::unique_lock lock(s.Mutex);
            if (s.Suspended && !s.TerminateRequest) {
                s.Parked = true;
                s.Wake.notify_all();
                // Terminate also wakes a parked worker, so a suspended thread still exits.
                s.Wake.wait(lock, [&s] { return !s.Suspended || s.TerminateRequest; });
                s.Parked = false;
            }
            if (s.TerminateRequest)
                break;
            wakeCount = s.WakeCount;
        }
        std::lock_guard section(s.CriticalSection);
        const int delay = s.StepDelay.load();
        // Delays of 5 ms or less are not slept at all.
        if (delay > 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        bool passEnded = false;
        try {
            // Step returning false ends the pass normally; throwing ends it with an error. In both
            // cases the stop request is cleared for the next pass.
            if (!s.Callbacks.Step(s.StopRequest.load())) {
                passEnded = true;
                s.StopRequest = false;
                s.Callbacks.Done();
            }
        } catch (const std::exception& e) {
            passEnded = true;
            s.StopRequest = false;
            s.Callbacks.Error(e);
        } catch (...) {
            passEnded = true;
            s.StopRequest = false;
            s.Callbacks.Error(EACSException("Unknown error"));
        }
        // Without this the worker would keep calling Step on an idle output. Example: WakeCount
        // was 3 when the step began and a Run inside Done raised it to 4, so the worker stays
        // awake for the new pass.
        if (passEnded && s.SuspendWhenIdle) {
            // A Run from inside the handlers has already woken us for the next pass.
            std::lock_guard lock(s.Mutex);
            if (s.WakeCount == wakeCount)
                s.Suspended = true;
        }
    }
    bool runFinal = false;
    {
        std::lock_guard lock(s.Mutex);
        runFinal = s.RunFinal;
    }
    if (runFinal && s.Callbacks.Final) {
        try {
            s.Callbacks.Final();
        } catch (...) {
        }
    }
    std::lock_guard lock(s.Mutex);
    // Exited releases any Suspend still waiting for a park that will not come.
    s.Exited = true;
    s.Wake.notify_all();
}

// ---------------------------------------------------------------------------------------------
// TACSOutput

TACSOutput::TACSOutput() {
    TACSThread::TCallbacks callbacks;
    callbacks.Step = [this](bool abort) { return WriteChunk(abort); };
    callbacks.Done = [this] { WhenDone(); };
    callbacks.Error = [this](const std::exception& e) { HandleThreadException(e); };
    // Runs only through TerminateWorker, while the concrete output still exists: it sends one
    // abort chunk and then finishes a pass that is still under way.
    callbacks.Final = [this] {
        try {
            WriteChunk(true);
        } catch (...) {
        }
        // Destroyed during a pass: release the file and the input as a Stop would.
        auto in = UseInput();
        if (FBusy) {
            FCanOutput = false;
            try {
                Finish();
            } catch (...) {
            }
            FBusy = false;
        }
    };
    FThread = std::make_unique<TACSThread>(std::move(callbacks));
    // The worker parks after each pass ends, until Run resumes it.
    FThread->SetSuspendWhenIdle(true);
}

TACSOutput::~TACSOutput() {
    // The concrete output has stopped the worker already; this only covers one that did not,
    // and makes no virtual call.
    FThread->Terminate(false);
}

// Called from a concrete output's destructor, such as TAudioOut's, while its WriteChunk and Finish
// can still be called. Final runs there.
void TACSOutput::TerminateWorker() {
    FThread->Terminate(true);
}

void TACSOutput::SetInput(TACSInput* input) {
    FInputLink.Set(input, [this] { return Busy(); });
}

void TACSOutput::Run() {
    // Refused before taking the input: a running pass may be inside it.
    if (FBusy)
        throw EACSException("Component is buisy");
    std::exception_ptr error;
    {
        // The input is held from Setup until the worker takes over.
        auto in = UseInput();
        // Checked again with the input held, since a pass may have started after the first check.
        if (FBusy)
            throw EACSException("Component is buisy");
        if (!in)
            throw EACSException("Input is not assigned");
        // The pin is kept but the read lock is released, so Setup and the worker can read through
        // the link.
        FInputLink.Unlock();
        try {
            Setup();
            FBusy = true;
            FThread->SetStopRequest(false);
            FCanOutput = true;
            FThread->Resume();
        } catch (const std::exception&) {
            error = std::current_exception();
        }
    }
    // A Setup failure is reported on the caller's thread, after the input is released, through the
    // same path as a worker error.
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            HandleThreadException(e);
        }
    }
}

void TACSOutput::Stop() {
    // Only sets a flag: the worker passes it to WriteChunk as abort on its next step, and the pass
    // then ends through Done.
    FThread->SetStopRequest(true);
}

void TACSOutput::Pause() {
    if (!FThread->Suspended())
        FThread->Suspend();
}

void TACSOutput::Resume() {
    // An idle worker stays parked: waking it would only spin.
    if (FBusy && FThread->Suspended())
        FThread->Resume();
}

TOutputState TACSOutput::Status() const {
    if (!FBusy)
        return osIdle;
    return FThread->Suspended() ? osPaused : osRunning;
}

int TACSOutput::Progress() const {
    TACSInputLink::TPin input(FInputLink);
    if (!input)
        return 0;
    const int64_t size = input->Size();
    // -1 means the input's size is unknown, and that value is passed on as the progress.
    if (size == -1)
        return -1;
    if (size == 0)
        return 0;
    const int64_t scaled = int64_t(input->Position()) * 100;
    if (size < 0 || scaled < 0)
        return int(std::nearbyint(double(scaled) / double(size)));
    // Nearest integer, halves to even, exactly.
    int64_t q = scaled / size;
    // Example: position 1 of size 8 gives 100/8 = 12 with remainder 4. Twice the remainder equals
    // the size and 12 is even, so the result stays 12; position 3 gives 37 and becomes 38.
    const int64_t twice = (scaled % size) * 2;
    if (twice > size || (twice == size && (q % 2) != 0))
        ++q;
    return int(q);
}

int TACSOutput::StepDelay() const {
    return FThread->StepDelay();
}

void TACSOutput::SetStepDelay(int delay) {
    // Values above 100 are ignored, and so is a call made before the thread exists.
    if (FThread && delay <= 100)
        FThread->SetStepDelay(delay);
}

bool TACSOutput::SuspendWhenIdle() const {
    return FThread->SuspendWhenIdle();
}

void TACSOutput::SetSuspendWhenIdle(bool value) {
    FThread->SetSuspendWhenIdle(value);
}

void TACSOutput::WhenDone() {
    {
        // Finish and the end of Busy are one step for a caller swapping the input.
        auto in = UseInput();
        // A pass already ended by HandleThreadException is not finished a second time.
        if (!FBusy)
            return;
        FCanOutput = false;
        Finish();
        FBusy = false;
    }
    // The handler runs with no lock held: it may wait for a thread that is destroying inputs.
    if (OnDone)
        OnDone(this);
}

void TACSOutput::HandleThreadException(const std::exception& e) {
    // A read that threw may have left this link and the converters above it locked; they are
    // released before the input is pinned again.
    FInputLink.Unlock();
    {
        auto in = UseInput();
        // Finish runs only for a pass that was under way; errors from Finish and from the handler
        // are swallowed so the output ends idle.
        if (Status() != osIdle) {
            if (auto* converter = dynamic_cast<TACSConverter*>(in.Get())) {
                try {
                    converter->UnlockInput();
                } catch (...) {
                }
            }
            try {
                Finish();
            } catch (...) {
            }
        }
        FCanOutput = false;
        FBusy = false;
    }
    if (OnThreadException) {
        try {
            OnThreadException(this, e);
        } catch (...) {
        }
    }
}

void TACSOutput::ReportProgress() {
    const int progress = Progress();
    // The handler is called only when the rounded percentage changes, not on every chunk.
    if (progress != FLastProgress) {
        FLastProgress = progress;
        if (OnProgress)
            OnProgress(this);
    }
}

// ---------------------------------------------------------------------------------------------
// TACSStreamedOutput, TACSFileOut

void TACSStreamedOutput::SetStream(TStream* stream) {
    FStream = stream;
    FStreamAssigned = stream != nullptr;
}

void TACSFileOut::SetFileMode(TFileOutputMode) {
    // The argument is ignored: the mode is always foRewrite.
    FFileMode = foRewrite;
}

void TACSFileOut::OpenFileStream() {
    FCreatedFile = false;
    // A caller-supplied stream is written as it is; no file is opened or created.
    if (FStreamAssigned)
        return;
    if (FFileName.empty())
        throw EACSException("File name is not assigned.");
    auto file = std::make_unique<TFileStream>(FFileName, fmOpenOrCreate);
    // Remembered so that an aborted pass deletes only a file it created itself, never one that
    // existed before.
    FCreatedFile = file->Created();
    FOwnedStream = std::move(file);
    FStream = FOwnedStream.get();
}

void TACSFileOut::ReleaseFileStream(bool removeIfCreated) {
    const bool remove = removeIfCreated && FCreatedFile;
    FCreatedFile = false;
    if (FStreamAssigned)
        return;
    std::string name;
    // The name is read before the stream is destroyed, and the file is removed only after it has
    // been closed.
    if (auto* file = dynamic_cast<TFileStream*>(FOwnedStream.get()))
        name = file->FileName();
    FOwnedStream.reset();
    FStream = nullptr;
    if (remove && !name.empty())
        std::remove(name.c_str());
}
