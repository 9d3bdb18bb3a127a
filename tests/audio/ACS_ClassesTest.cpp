/*
 * Tests the pipeline base classes, in which an output pulls data from an input, optionally through
 * a converter, on a worker thread. TPatternInput serves a counting byte pattern and can be held or
 * made to throw at a chosen read. TCollectOutput collects the bytes and counts steps and Finish
 * calls. TCopyConverter passes data through unchanged, and TEvents records each callback together
 * with the thread it ran on. TGate freezes the worker in the middle of a read, so a test can
 * inspect state during a pass. Later tests cover file inputs' open nesting, sample ranges, stream
 * sources and file stream locking.
 */
#include "audio/ACS_Classes.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A gate the worker can be held at: Wait blocks until Open.
class TGate {
public:
    // Opening before any Wait is allowed: the predicate then lets Wait return at once.
    void Open() {
        std::lock_guard lock(M_);
        Open_ = true;
        Cv_.notify_all();
    }
    void Wait() {
        std::unique_lock lock(M_);
        // Waiting_ lets the test thread poll Waiting() to learn that the worker is parked before
        // it acts.
        Waiting_ = true;
        Cv_.notify_all();
        // The predicate wait also covers spurious wakeups.
        Cv_.wait(lock, [this] { return Open_; });
    }
    // Holds the input's reading thread before its read number `read`.
    template <typename TInput> void HoldAt(TInput& in, int read) {
        // n is ReadData's 1-based read count, so HoldAt(in, 2) parks the worker just before the
        // second read delivers its bytes.
        in.BeforeRead = [this, read](int n) {
            if (n == read)
                Wait();
        };
    }
    bool Waiting() {
        std::lock_guard lock(M_);
        return Waiting_;
    }

private:
    std::mutex M_;
    std::condition_variable Cv_;
    bool Open_ = false;
    bool Waiting_ = false;
};

// Delivers Total bytes of a counting pattern in chunks of at most Chunk bytes.
class TPatternInput : public TACSInput {
public:
    explicit TPatternInput(int total, int chunk = 1000, uint8_t first = 0)
        : Total(total), Chunk(chunk), First(first) {}
    // Unlinks the converters and outputs that still point at this input; the destroyed-inputs test
    // checks that their Input() becomes null.
    ~TPatternInput() override { NotifyRemoval(); }

    int BitsPerSample() override { return 16; }
    int ChannelCount() override { return 2; }
    int SampleRate() override { return 44100; }
    void StartReading() override {
        FBusy = true;
        FPosition = 0;
        // UnknownSize gives a size of -1, and Progress reports -1 for that.
        FSize = UnknownSize ? -1 : Total;
        ++Starts;
    }
    void StopReading() override {
        FBusy = false;
        ++Stops;
    }
    // The byte at absolute offset k is uint8_t(First + k), so Pattern can check any slice. For
    // example, with First 100, offset 0 is 100.
    int ReadData(void* buffer, int size) override {
        if (!FBusy)
            throw EACSException("The Stream is not opened");
        // Reads is counted before the hook and the throw, so the first read is number 1 for both.
        ++Reads;
        if (BeforeRead)
            BeforeRead(Reads);
        if (ThrowAtRead == Reads)
            throw EACSException("read failed");
        // Clamped to the request, the chunk and what is left. With Total 10000 and Chunk 1000,
        // reads 1 to 10 give 1000 bytes each and read 11 gives 0, which ends the pass.
        const int n = std::max(0, std::min({size, Chunk, Total - Position()}));
        auto* p = static_cast<uint8_t*>(buffer);
        for (int i = 0; i < n; ++i)
            p[i] = uint8_t(First + Position() + i);
        FPosition += n;
        return n;
    }

    int Total;
    int Chunk;
    uint8_t First;
    bool UnknownSize = false;
    int ThrowAtRead = -1;
    std::function<void(int read)> BeforeRead; // runs on the reading thread
    // These are atomic because the worker writes them while the test thread reads them.
    std::atomic<int> Starts{0}, Stops{0}, Reads{0};
};

// Collects what it pulls; Finish notes that it ran.
class TCollectOutput : public TACSOutput {
public:
    // Ends the worker while this class's overrides and members still exist: after this body,
    // virtual calls would no longer reach them.
    ~TCollectOutput() override { TerminateWorker(); }

    std::vector<uint8_t> Data;
    std::atomic<int> Finishes{0};
    std::atomic<int> Steps{0};
    std::atomic<int> IdleSteps{0};
    // This makes Setup throw after the input was started, which leaves the input busy.
    bool FailSetup = false;
    std::thread::id FinishThread;

protected:
    void Setup() override {
        Input()->StartReading();
        if (FailSetup)
            throw EACSException("setup failed");
    }
    // Returning true keeps the pass going, and returning false ends it. Steps taken without
    // FCanOutput are counted as idle and return at once.
    bool WriteChunk(bool abort) override {
        if (!FCanOutput) {
            ++IdleSteps;
            return true;
        }
        // The step is counted before the abort check, so the final, aborted step is counted too.
        ++Steps;
        // Each step reports progress; the first test expects the values to rise and end at 100.
        ReportProgress();
        if (abort)
            return false;
        uint8_t buffer[4096];
        // The 4096-byte buffer never limits a read here, because the input's Chunk of 1000 does.
        const int n = ReadInput(buffer, sizeof buffer);
        if (n <= 0)
            return false;
        Data.insert(Data.end(), buffer, buffer + n);
        return true;
    }
    void Finish() override {
        ++Finishes;
        FinishThread = std::this_thread::get_id();
        // Input() may already be null if the input was destroyed, and then there is nothing to
        // stop.
        if (Input())
            Input()->StopReading();
    }
};

// A pass-through converter.
class TCopyConverter : public TACSConverter {
public:
    ~TCopyConverter() override { NotifyRemoval(); }
    int BitsPerSample() override { return Input()->BitsPerSample(); }
    int ChannelCount() override { return Input()->ChannelCount(); }
    int SampleRate() override { return Input()->SampleRate(); }
    // Starts its own input first and copies its size, so progress seen through the converter
    // follows the source.
    void StartReading() override {
        Input()->StartReading();
        FBusy = true;
        FSize = Input()->Size();
    }
    void StopReading() override {
        Input()->StopReading();
        FBusy = false;
    }
    int ReadData(void* buffer, int size) override {
        const int n = ReadInput(buffer, size);
        FPosition += n;
        return n;
    }
    // The link's lock is exposed so the UnlockInput test can set and read it.
    bool Locked() const { return FInputLink.Locked(); }
    void LockForTest() { FInputLink.Lock(); }
};

// The output's events as they arrived.
struct TEvents {
    std::atomic<int> Done{0};
    std::atomic<int> Errors{0};
    std::vector<int> Progress; // worker thread only
    std::string Message;
    std::thread::id ErrorThread;
    std::thread::id DoneThread;

    void Attach(TACSOutput& out) {
        // The handlers capture this, so the TEvents object must outlive every pass of the output
        // it is attached to.
        out.OnDone = [this](TComponent*) {
            DoneThread = std::this_thread::get_id();
            ++Done;
        };
        out.OnProgress = [this, &out](TComponent* sender) {
            EXPECT_EQ(sender, &out);
            Progress.push_back(out.Progress());
        };
        out.OnThreadException = [this](TComponent*, const std::exception& e) {
            Message = e.what();
            ErrorThread = std::this_thread::get_id();
            ++Errors;
        };
    }
};

// True only when the size matches and byte i equals first + i, wrapping at 256.
bool Pattern(const std::vector<uint8_t>& data, int total, uint8_t first = 0) {
    if (int(data.size()) != total)
        return false;
    for (int i = 0; i < total; ++i)
        if (data[i] != uint8_t(first + i))
            return false;
    return true;
}

// Returns the message of an EACSException thrown by Run, or an empty string when Run returns
// normally.
std::string RunMessage(TACSOutput& out) {
    try {
        out.Run();
    } catch (const EACSException& e) {
        return e.what();
    }
    return {};
}

TEST(ACSOutput, APassDeliversEverythingOnTheWorkerAndEndsIdle) {
    TPatternInput in(10000);
    TCollectOutput out;
    TEvents ev;
    ev.Attach(out);
    out.SetInput(&in);
    EXPECT_EQ(out.Status(), osIdle);
    out.Run();
    ASSERT_TRUE(WaitUntil([&] { return ev.Done == 1; }));
    EXPECT_TRUE(Pattern(out.Data, 10000));
    EXPECT_EQ(out.Finishes, 1);
    // OnDone runs on the worker, on the same thread as Finish.
    EXPECT_NE(ev.DoneThread, std::this_thread::get_id());
    EXPECT_EQ(out.FinishThread, ev.DoneThread);
    EXPECT_EQ(out.Status(), osIdle);
    EXPECT_FALSE(in.Busy());
    ASSERT_FALSE(ev.Progress.empty());
    EXPECT_EQ(ev.Progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(ev.Progress.begin(), ev.Progress.end()));
    EXPECT_EQ(ev.Errors, 0);

    // The same output runs a second pass.
    out.Data.clear();
    out.Run();
    ASSERT_TRUE(WaitUntil([&] { return ev.Done == 2; }));
    EXPECT_TRUE(Pattern(out.Data, 10000));
}

TEST(ACSOutput, RunRefusesABusyOutputOrAMissingInputAndTheRunningPassGoesOn) {
    TCollectOutput idle;
    EXPECT_EQ(RunMessage(idle), "Input is not assigned");

    TPatternInput in(8000);
    TGate gate;
    // Holding read 2 keeps the pass running, so the second Run meets a busy output. Starts staying
    // at 1 shows that the refused Run did not restart the input.
    gate.HoldAt(in, 2);
    TCollectOutput out;
    TEvents ev;
    ev.Attach(out);
    out.SetInput(&in);
    out.Run();
    ASSERT_TRUE(WaitUntil([&] { return gate.Waiting(); }));
    EXPECT_EQ(out.Status(), osRunning);
    EXPECT_EQ(RunMessage(out), "Component is buisy");
    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return ev.Done == 1; }));
    EXPECT_TRUE(Pattern(out.Data, 8000));
    EXPECT_EQ(in.Starts, 1);
    EXPECT_EQ(ev.Errors, 0);
}

TEST(ACSOutput, StopEndsThePassThroughFinishAndOnDone) {
    TPatternInput in(100000);
    TGate gate;
    // Stop arrives while the worker is held before read 3. That read still delivers its 1000
    // bytes, and the next step aborts, giving 3 reads and 3000 bytes.
    gate.HoldAt(in, 3);
    TCollectOutput out;
    TEvents ev;
    ev.Attach(out);
    out.SetInput(&in);
    out.Run();
    ASSERT_TRUE(WaitUntil([&] { return gate.Waiting(); }));
    out.Stop();
    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return ev.Done == 1; }));
    EXPECT_EQ(out.Finishes, 1);
    EXPECT_EQ(out.Data.size(), 3000u);
    EXPECT_EQ(in.Reads, 3);
    EXPECT_EQ(out.Status(), osIdle);
    EXPECT_FALSE(in.Busy());
}

// A Setup failure runs no Finish and fires no OnDone. It is reported on the calling thread, and
// Run itself does not throw.
TEST(ACSOutput, ASetupFailureReachesOnThreadExceptionOnTheCallerAndRaisesNothing) {
    TPatternInput in(1000);
    TCollectOutput out;
    TEvents ev;
    ev.Attach(out);
    out.FailSetup = true;
    out.SetInput(&in);
    EXPECT_NO_THROW(out.Run());
    EXPECT_EQ(ev.Errors, 1);
    EXPECT_EQ(ev.Message, "setup failed");
    EXPECT_EQ(ev.ErrorThread, std::this_thread::get_id());
    EXPECT_EQ(out.Status(), osIdle);
    EXPECT_EQ(out.Finishes, 0);
    // The input that Setup started stays started until the caller resets it.
    EXPECT_TRUE(in.Busy());
    in.Reset();
    EXPECT_FALSE(in.Busy());
    EXPECT_EQ(ev.Done, 0);
}

TEST(ACSOutput, AnErrorInAStepEndsThePassThroughFinishAndOnThreadException) {
    TPatternInput in(100000);
    // The fourth read throws inside the converter's ReadInput. The test checks that the error
    // reaches the worker's handler, that Finish still runs, and that the converter's lock is
    // released.
    in.ThrowAtRead = 4;
    TCopyConverter conv;
    conv.SetInput(&in);
    TCollectOutput out;
    TEvents ev;
    ev.Attach(out);
    out.SetInput(&conv);
    out.Run();
    ASSERT_TRUE(WaitUntil([&] { return ev.Errors == 1; }));
    EXPECT_EQ(ev.Message, "read failed");
    EXPECT_NE(ev.ErrorThread, std::this_thread::get_id());
    EXPECT_EQ(out.Finishes, 1);
    EXPECT_EQ(ev.Done, 0);
    EXPECT_EQ(out.Status(), osIdle);
    EXPECT_FALSE(conv.Locked());
    EXPECT_FALSE(in.Busy());
    // The output is usable again.
    in.ThrowAtRead = -1;
    out.Data.clear();
    out.Run();
    ASSERT_TRUE(WaitUntil([&] { return ev.Done == 1; }));
    EXPECT_TRUE(Pattern(out.Data, 100000));
}

TEST(ACSOutput, ProgressFollowsTheInput) {
    TCollectOutput out;
    EXPECT_EQ(out.Progress(), 0); // no input

    struct TFixed : TPatternInput {
        // No pass is needed: Position and Size are set directly on an input with no data.
        TFixed(int position, int size) : TPatternInput(0) {
            FPosition = position;
            FSize = size;
        }
    };
    struct TCase {
        int Position, Size, Expected;
    };
    const TCase cases[] = {
        {500, -1, -1},                                // unknown size
        {0, 0, 0},                                    // empty input
        {1, 8, 12},                                   // 12.5: halves go to even
        {3, 8, 38},                                   // 37.5
        {2, 3, 67},    {2000000000, 2000000000, 100}, // no 32-bit overflow
    };
    // 2 of 3 is 66.67, which rounds to 67. For 2000000000 × 100, the product exceeds 32 bits, yet
    // the result must still be 100.
    for (const TCase& c : cases) {
        TFixed in(c.Position, c.Size);
        out.SetInput(&in);
        EXPECT_EQ(out.Progress(), c.Expected) << c.Position << "/" << c.Size;
        // The input is unlinked before it leaves scope at the end of each iteration.
        out.SetInput(nullptr);
    }
}

TEST(ACSOutput, StepDelayAcceptsUpTo100) {
    TCollectOutput out;
    EXPECT_EQ(out.StepDelay(), 0);
    out.SetStepDelay(100);
    EXPECT_EQ(out.StepDelay(), 100);
    // A value above 100 never takes the delay above 100.
    out.SetStepDelay(101);
    EXPECT_EQ(out.StepDelay(), 100);
    out.SetStepDelay(3);
    EXPECT_EQ(out.StepDelay(), 3);
    EXPECT_TRUE(out.SuspendWhenIdle());
}

TEST(ACSOutput, PauseReturnsWithTheWorkerParkedAndResumeGoesOn) {
    // 2^30 bytes in 100-byte chunks never run out during the test, so only Stop ends this pass.
    TPatternInput in(1 << 30, 100);
    TCollectOutput out;
    TEvents ev;
    ev.Attach(out);
    out.SetInput(&in);
    out.Run();
    ASSERT_TRUE(WaitUntil([&] { return out.Steps > 5; }));
    out.Pause();
    EXPECT_EQ(out.Status(), osPaused);
    const int steps = out.Steps;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // An unchanged step count over 50 ms shows that Pause returned with the worker already parked.
    EXPECT_EQ(out.Steps, steps);
    out.Pause(); // already paused: nothing
    out.Resume();
    EXPECT_EQ(out.Status(), osRunning);
    ASSERT_TRUE(WaitUntil([&] { return out.Steps > steps + 5; }));
    out.Stop();
    ASSERT_TRUE(WaitUntil([&] { return ev.Done == 1; }));
    EXPECT_TRUE(Pattern(out.Data, int(out.Data.size())));
    EXPECT_EQ(out.Status(), osIdle);
}

TEST(ACSOutput, AnIdleWorkerParksUnlessSuspendWhenIdleIsOff) {
    TPatternInput in(1000);
    TCollectOutput out;
    TEvents ev;
    ev.Attach(out);
    out.SetInput(&in);
    // A Resume on an idle output must not start the worker stepping.
    out.Resume(); // an idle output is not woken
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(out.IdleSteps, 0);

    // With SuspendWhenIdle off and a 10 ms delay, the worker keeps stepping after OnDone. Those
    // are idle steps.
    out.SetSuspendWhenIdle(false);
    out.SetStepDelay(10);
    out.Run();
    ASSERT_TRUE(WaitUntil([&] { return ev.Done == 1; }));
    // The worker goes on stepping while idle; each step returns at once.
    ASSERT_TRUE(WaitUntil([&] { return out.IdleSteps > 2; }));
    EXPECT_EQ(out.Status(), osIdle);
    out.Data.clear();
    out.Run();
    ASSERT_TRUE(WaitUntil([&] { return ev.Done == 2; }));
    EXPECT_TRUE(Pattern(out.Data, 1000));
}

TEST(ACSOutput, RunFromOnDoneStartsTheNextPass) {
    TPatternInput in(5000);
    TCollectOutput out;
    std::atomic<int> done{0};
    // Run is called from the worker inside OnDone. Only the first OnDone calls it, so there are
    // two passes of 5000 bytes each, giving 10000 bytes.
    out.OnDone = [&](TComponent*) {
        if (++done == 1)
            out.Run();
    };
    out.SetInput(&in);
    out.Run();
    ASSERT_TRUE(WaitUntil([&] { return done == 2; }));
    EXPECT_EQ(out.Data.size(), 10000u);
    EXPECT_EQ(out.Status(), osIdle);
}

TEST(ACSOutput, SwappingTheInputDuringAPassStartsTheNewAndStopsTheOld) {
    TPatternInput first(100000, 1000, 0);
    TPatternInput second(3000, 1000, 100);
    TGate gate;
    gate.HoldAt(first, 2);
    TCollectOutput out;
    TEvents ev;
    ev.Attach(out);
    out.SetInput(&first);
    out.Run();
    ASSERT_TRUE(WaitUntil([&] { return gate.Waiting(); }));
    // SetInput runs on a separate thread because it blocks until the held read finishes.
    std::thread swapper([&] { out.SetInput(&second); });
    // The swap waits for the read under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(out.Input(), &first);
    gate.Open();
    swapper.join();
    EXPECT_EQ(out.Input(), &second);
    EXPECT_FALSE(first.Busy());
    ASSERT_TRUE(WaitUntil([&] { return ev.Done == 1; }));
    // Some bytes of the first input (at least the two reads before the swap), then all of the
    // second.
    ASSERT_GE(out.Data.size(), 5000u);
    const size_t fromFirst = out.Data.size() - 3000;
    EXPECT_EQ(fromFirst % 1000, 0u);
    EXPECT_TRUE(Pattern({out.Data.begin(), out.Data.begin() + long(fromFirst)}, int(fromFirst)));
    EXPECT_TRUE(Pattern({out.Data.begin() + long(fromFirst), out.Data.end()}, 3000, 100))
        << out.Data.size() << " " << int(out.Data[fromFirst]) << " "
        << int(out.Data[fromFirst - 1]);
    // The second input is started exactly once, by the swap.
    EXPECT_EQ(second.Starts, 1);
}

TEST(ACSOutput, DestroyedInputsLeaveTheirOutputsAndConverters) {
    TCollectOutput out;
    TCopyConverter conv;
    // Making a converter its own input is refused, and its Input() stays null.
    conv.SetInput(&conv); // ignored
    EXPECT_EQ(conv.Input(), nullptr);
    {
        TPatternInput in(10);
        conv.SetInput(&in);
        out.SetInput(&in);
    }
    EXPECT_EQ(conv.Input(), nullptr);
    EXPECT_EQ(out.Input(), nullptr);
    {
        auto conv2 = std::make_unique<TCopyConverter>();
        out.SetInput(conv2.get());
    }
    EXPECT_EQ(out.Input(), nullptr);
    // An output that goes first unlinks itself, so the input's end touches nothing.
    TPatternInput in(10);
    {
        TCollectOutput other;
        other.SetInput(&in);
    }
}

TEST(ACSOutput, UnlockInputClearsTheLockDownTheChain) {
    TPatternInput in(10);
    TCopyConverter lower, upper;
    lower.SetInput(&in);
    upper.SetInput(&lower);
    lower.LockForTest();
    upper.LockForTest();
    upper.UnlockInput();
    EXPECT_FALSE(upper.Locked());
    EXPECT_FALSE(lower.Locked());
}

// Destroying the output during a pass, running or paused, runs Finish, which stops the input, but
// fires no OnDone.
TEST(ACSOutput, DestructionNeverHangsAndFinishesAPassUnderWay) {
    for (const bool paused : {false, true}) {
        TPatternInput in(1 << 30, 100);
        TEvents ev;
        {
            TCollectOutput out;
            ev.Attach(out);
            out.SetInput(&in);
            out.Run();
            ASSERT_TRUE(WaitUntil([&] { return out.Steps > 3; }));
            if (paused)
                out.Pause();
        }
        EXPECT_FALSE(in.Busy()) << paused; // Finish stopped the input
        EXPECT_EQ(ev.Done, 0) << paused;
    }
    { TCollectOutput idle; }
}

TEST(ACSOutput, AnOutputMayBeDestroyedFromItsOwnOnDone) {
    TPatternInput in(100);
    // Created on the heap so its own handler can delete it from the worker. The test then waits on
    // a flag that lives outside the output.
    auto* out = new TCollectOutput;
    std::atomic<bool> gone{false};
    out->OnDone = [&gone](TComponent* sender) {
        std::atomic<bool>* flag = &gone; // the handler itself goes with the output
        delete static_cast<TCollectOutput*>(sender);
        *flag = true;
    };
    out->SetInput(&in);
    out->Run();
    ASSERT_TRUE(WaitUntil([&] { return gone.load(); }));
}

// A raw 16-bit stereo 44100 Hz file: counts how often the file is really opened.
class TRawFileIn : public TACSFileIn {
public:
    ~TRawFileIn() override {
        // Reset after unlinking closes any open nesting left over, as in the StartReading test.
        NotifyRemoval();
        Reset();
    }
    int Opens = 0;
    int Closes = 0;
    int ReadData(void* buffer, int size) override {
        if (!FBusy)
            throw EACSException("The Stream is not opened");
        // The read is clamped to Size() - Position(), so with start and end samples it stops at
        // the end of the range.
        const int n = int(FStream->Read(buffer, std::min<int64_t>(size, Size() - Position())));
        FPosition += n;
        return n;
    }
    bool SeekToSample(int sample) override {
        OpenSource();
        // A 16-bit stereo frame is 4 bytes, so sample 100 starts at byte 400, which the
        // start-sample test reads back.
        FStream->SetPosition(int64_t(sample) * 4);
        CloseSource();
        return true;
    }
    int OpenCount() const { return FOpenCount; }

protected:
    // Fills the format from the stream. For 1000 frames, FSize is 4000 and FTotalSamples is 1000.
    // A stream that fails to open marks the input as not valid.
    bool OpenFile() override {
        if (!OpenStream()) {
            FValid = false;
            return false;
        }
        ++Opens;
        FValid = true;
        FBitsPerSampleValue = 16;
        FChannelsValue = 2;
        FSampleRateValue = 44100;
        FSize = int32_t(FStream->Size());
        FTotalSamples = FSize / 4;
        return true;
    }
    void CloseFile() override {
        ++Closes;
        ReleaseStream();
    }
};

std::string WriteRaw(const TTempDir& dir, int frames) {
    const QString path = dir.File("raw.pcm");
    QByteArray bytes(qsizetype(frames) * 4, 0);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(uint8_t(i));
    WriteFileBytes(path, bytes);
    return path.toStdString();
}

TEST(ACSFileIn, FormatQueriesOpenAndCloseEachTimeButNestInsideAPass) {
    TTempDir dir;
    TRawFileIn in;
    EXPECT_FALSE(in.IsValid()); // nothing set
    in.SetFileName(WriteRaw(dir, 1000));
    EXPECT_TRUE(in.IsValid());
    EXPECT_EQ(in.SampleRate(), 44100);
    EXPECT_EQ(in.ChannelCount(), 2);
    EXPECT_EQ(in.BitsPerSample(), 16);
    // Outside a pass, IsValid and each of the three format queries open and close the file, which
    // makes 4 opens.
    EXPECT_EQ(in.Opens, 4);
    EXPECT_EQ(in.Closes, 4);
    EXPECT_EQ(in.TotalTime(), 0); // 1000 frames: 0.02 s

    in.StartReading();
    EXPECT_EQ(in.Opens, 6); // TotalTime opened once, StartReading once
    EXPECT_EQ(in.SampleRate(), 44100);
    EXPECT_TRUE(in.IsValid());
    EXPECT_EQ(in.Opens, 6);
    // Inside the pass the file stays open at nesting 1, so the format queries do not reopen it.
    EXPECT_EQ(in.OpenCount(), 1);
    uint8_t buf[16];
    EXPECT_EQ(in.ReadData(buf, 16), 16);
    EXPECT_EQ(buf[0], 0);
    in.StopReading();
    EXPECT_EQ(in.OpenCount(), 0);
    EXPECT_EQ(in.Closes, 6);
    in.CloseSource(); // at 0: nothing
    EXPECT_EQ(in.Closes, 6);

    TRawFileIn missing;
    missing.SetFileName(dir.File("none.pcm").toStdString());
    EXPECT_FALSE(missing.IsValid());
    EXPECT_EQ(missing.OpenCount(), 0);
}

TEST(ACSFileIn, StartAndEndSampleSetTheSize) {
    TTempDir dir;
    const std::string path = WriteRaw(dir, 1000);
    struct TCase {
        int Start, End, Size;
    };
    // Size is (end − start) frames × 4 bytes, with -1 meaning the end of the file. For example,
    // 100..300 gives 800, and an end before the start gives 0.
    for (const TCase& c : {TCase{0, -1, 4000}, TCase{100, -1, 3600}, TCase{100, 300, 800},
                           TCase{0, 10, 40}, TCase{500, 100, 0}}) {
        TRawFileIn in;
        in.SetFileName(path);
        in.SetStartSample(c.Start);
        in.SetEndSample(c.End);
        in.StartReading();
        EXPECT_EQ(in.Size(), c.Size) << c.Start << " " << c.End;
        if (c.Start == 100) {
            uint8_t b[4];
            ASSERT_EQ(in.ReadData(b, 4), 4);
            EXPECT_EQ(b[0], uint8_t(400));
        }
        in.StopReading();
    }
}

TEST(ACSFileIn, StartReadingChecksItsState) {
    TTempDir dir;
    TRawFileIn in;
    try {
        in.StartReading();
        FAIL();
    } catch (const EACSException& e) {
        EXPECT_STREQ(e.what(), "The file name is not assigned");
    }
    in.SetFileName(WriteRaw(dir, 10));
    in.StartReading();
    try {
        in.StartReading();
        FAIL();
    } catch (const EACSException& e) {
        EXPECT_STREQ(e.what(), "The component is buisy");
    }
    // Reset must also undo this extra nesting level, so OpenCount is 0 afterwards.
    in.OpenSource(); // a nesting left over
    in.Reset();
    EXPECT_FALSE(in.Busy());
    EXPECT_EQ(in.OpenCount(), 0);
    uint8_t b[4];
    try {
        in.ReadData(b, 4);
        FAIL();
    } catch (const EACSException& e) {
        EXPECT_STREQ(e.what(), "The Stream is not opened");
    }

    // A stream of the caller's is read instead of any file, and rewound at the end.
    TMemoryStream mem;
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    mem.Write(data, 8);
    TRawFileIn fromStream;
    // The caller's stream is read instead of any file, and StopReading leaves it rewound to
    // position 0.
    fromStream.SetStream(&mem);
    fromStream.StartReading();
    EXPECT_EQ(fromStream.Size(), 8);
    EXPECT_EQ(fromStream.ReadData(b, 4), 4);
    EXPECT_EQ(b[0], 1);
    fromStream.StopReading();
    EXPECT_EQ(mem.Position(), 0);
}

TEST(ACSStreams, AWritingFileStreamHoldsAnExclusiveLockAndCreateTruncatesOnlyWithIt) {
    TTempDir dir;
    const std::string path = dir.File("f.bin").toStdString();
    {
        TFileStream f(path, fmCreate);
        EXPECT_TRUE(f.Created());
        f.WriteBuffer("abcdef", 6);
        // flock locks belong to the open file description, so a second descriptor's non-blocking
        // exclusive attempt fails while f holds the lock.
        const int fd = ::open(path.c_str(), O_RDONLY);
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0); // held
        ::close(fd);
        try {
            TFileStream other(path, fmCreate);
            FAIL();
        } catch (const EACSException& e) {
            EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos);
        }
        // The refused create did not truncate the file, which still holds 6 bytes.
        EXPECT_EQ(f.Size(), 6); // the refused create emptied nothing
    }
    {
        // fmOpenOrCreate keeps an existing file's content and reports that nothing was created.
        TFileStream f(path, fmOpenOrCreate);
        EXPECT_FALSE(f.Created());
        EXPECT_EQ(f.Size(), 6);
    }
    {
        // Once no other stream holds the lock, fmCreate truncates the file to 0.
        TFileStream f(path, fmCreate);
        EXPECT_EQ(f.Size(), 0);
    }
    try {
        TFileStream f(dir.File("no/such").toStdString(), fmCreate);
        FAIL();
    } catch (const EACSException& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot create file"), std::string::npos);
    }
    TMemoryStream m;
    char c = 0;
    // Reading a byte from an empty memory stream throws instead of returning short.
    EXPECT_THROW(m.ReadBuffer(&c, 1), EACSException);
}

} // namespace
