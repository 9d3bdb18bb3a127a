// Chains taken apart while their worker is inside them: destroying any component, in any
// order, while running, paused or finishing, and swapping inputs as a pass ends.

#include "SignalTestSupport.h"

#include "audio/ACS_Converters.h"
#include "audio/ACS_Wave.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A gate a thread can be held at: Wait blocks until Open.
class TGate {
public:
    void Open() {
        std::lock_guard lock(M_);
        Open_ = true;
        Cv_.notify_all();
    }
    void Wait() {
        std::unique_lock lock(M_);
        Waiting_ = true;
        Cv_.notify_all();
        Cv_.wait(lock, [this] { return Open_; });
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

// A caller's stream whose next write, once armed, waits at the gate.
class TGatedStream : public TMemoryStream {
public:
    int64_t Write(const void* buffer, int64_t count) override {
        if (Armed.exchange(false))
            Gate.Wait();
        return TMemoryStream::Write(buffer, count);
    }
    std::atomic<bool> Armed{false};
    TGate Gate;
};

// A memory input with hooks before its reads and its start; like a file input it refuses to
// start twice.
class THookedInput : public TMemoryInput {
public:
    using TMemoryInput::TMemoryInput;
    ~THookedInput() override { NotifyRemoval(); }
    void StartReading() override {
        if (BeforeStart)
            BeforeStart();
        if (FBusy)
            throw EACSException("The component is buisy");
        TMemoryInput::StartReading();
    }
    int ReadData(void* buffer, int size) override {
        if (BeforeRead)
            BeforeRead(++Reads);
        return TMemoryInput::ReadData(buffer, size);
    }
    std::function<void()> BeforeStart;
    std::function<void(int)> BeforeRead;
    std::atomic<int> Reads{0};
};

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
}

TEST(Teardown, DestroyingAConverterWaitsForTheWorkerInsideFinish) {
    TMemoryInput in(TBytes(size_t(44100) * 4 * 60, 0), 2, 44100, 16, /*unknownSize=*/true);
    auto conv = std::make_unique<TRateConverter>();
    conv->SetOutSampleRate(22050);
    conv->SetInput(&in);
    TGatedStream stream;
    TWaveOut out;
    out.SetStream(&stream);
    out.SetInput(conv.get());
    std::atomic<int> done{0};
    out.OnDone = [&](TComponent*) { ++done; };
    out.Run();
    ASSERT_TRUE(WaitUntil([&] { return in.Position() > 0; }));
    // Hold the worker at the header rewrite of Finish.
    out.Pause();
    stream.Armed = true;
    out.Stop();
    out.Resume();
    ASSERT_TRUE(WaitUntil([&] { return stream.Gate.Waiting(); }));

    std::atomic<bool> destroyed{false};
    std::thread killer([&] {
        conv.reset();
        destroyed = true;
    });
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(destroyed.load()) << "the converter went while the worker was inside Finish";
    stream.Gate.Open();
    killer.join();
    ASSERT_TRUE(WaitUntil([&] { return done == 1; }));
    EXPECT_EQ(out.Input(), nullptr);
    EXPECT_FALSE(in.Busy()); // Finish stopped the chain before the converter went
    const auto& bytes = stream.Bytes();
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(Le32(bytes, 40), bytes.size() - 44);
}

// Swapping the input of the output or of a converter while the pass ends: the new input is
// either taken into the pass and stopped with it, or simply stored; never left started.
TEST(Teardown, ASwapRacingTheEndOfThePassLeavesNothingStarted) {
    for (const bool swapAtConverter : {false, true}) {
        SCOPED_TRACE(swapAtConverter ? "converter" : "output");
        THookedInput first(TBytes(400000, 1), 2, 44100, 16);
        THookedInput second(TBytes(40000, 2), 2, 44100, 16);
        TGate readGate, startGate;
        first.BeforeRead = [&](int n) {
            if (n == 2)
                readGate.Wait();
        };
        second.BeforeStart = [&] {
            if (!startGate.Waiting())
                startGate.Wait();
        };
        TMSConverter conv; // stereo to mono
        TWaveOut out;
        TMemoryStream stream;
        out.SetStream(&stream);
        if (swapAtConverter) {
            conv.SetInput(&first);
            out.SetInput(&conv);
        } else {
            out.SetInput(&first);
        }
        std::atomic<int> done{0};
        out.OnDone = [&](TComponent*) { ++done; };
        out.Run();
        ASSERT_TRUE(WaitUntil([&] { return readGate.Waiting(); }));
        out.Stop();
        std::thread swapper([&] {
            if (swapAtConverter)
                conv.SetInput(&second);
            else
                out.SetInput(&second);
        });
        // Without one step from the busy check to the swap, the swapper now starts the new
        // input while the pass can still end.
        WaitUntil([&] { return startGate.Waiting(); }, 300ms);
        readGate.Open();
        ASSERT_TRUE(WaitUntil([&] { return startGate.Waiting() || done == 1; }));
        startGate.Open();
        swapper.join();
        ASSERT_TRUE(WaitUntil([&] { return done == 1 && out.Status() == osIdle; }));
        EXPECT_FALSE(first.Busy());
        EXPECT_FALSE(second.Busy());
        EXPECT_FALSE(conv.Busy());
        // And the next pass runs on the new input.
        out.OnDone = nullptr;
        const TPassResult r = RunPass(out);
        EXPECT_TRUE(r.Done) << r.Error;
        EXPECT_FALSE(second.Busy());
    }
}

// One seeded run of random control calls and destructions on a small set of chains.
class TStress {
public:
    TStress(unsigned seed, const std::vector<std::string>& files, const TTempDir& dir)
        : Rng_(seed) {
        for (const auto& f : files) {
            auto in = std::make_unique<TWaveIn>();
            in->SetFileName(f);
            Sources_.push_back(std::move(in));
        }
        auto rate = std::make_unique<TRateConverter>();
        rate->SetOutSampleRate(seed % 2 ? 48000 : 22050);
        Converters_.push_back(std::move(rate));
        Converters_.push_back(std::make_unique<TMSConverter>());
        Converters_.push_back(std::make_unique<TStereoBalance>());
        for (int i = 0; i < 2; ++i) {
            auto out = std::make_unique<TWaveOut>();
            out->SetFileName(TempFile(dir, "stress" + std::to_string(i) + ".wav"));
            out->OnDone = [this](TComponent*) { ++Ends; };
            out->OnThreadException = [this](TComponent*, const std::exception&) { ++Ends; };
            Outputs_.push_back(std::move(out));
        }
    }

    void Run(int steps) {
        for (int i = 0; i < steps && Alive() > 0; ++i)
            Step();
        // What is left goes in random order, some of it mid-pass.
        while (Alive() > 0)
            DestroyOne();
    }

    std::atomic<int> Ends{0};

private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(Rng_); }

    int Alive() const {
        int n = 0;
        for (const auto& s : Sources_)
            n += s != nullptr;
        for (const auto& c : Converters_)
            n += c != nullptr;
        for (const auto& o : Outputs_)
            n += o != nullptr;
        return n;
    }

    // Every input feeds at most one consumer: the framework's chains are trees.
    bool Linked(const TACSInput* in) const {
        for (const auto& c : Converters_)
            if (c && c->Input() == in)
                return true;
        for (const auto& o : Outputs_)
            if (o && o->Input() == in)
                return true;
        return false;
    }

    // An input for a consumer; converter k takes sources or converters before it (no cycles).
    TACSInput* PickInput(int converterLimit) {
        std::vector<TACSInput*> candidates{nullptr};
        for (const auto& s : Sources_)
            if (s && !Linked(s.get()))
                candidates.push_back(s.get());
        for (int k = 0; k < converterLimit; ++k)
            if (Converters_[size_t(k)] && !Linked(Converters_[size_t(k)].get()))
                candidates.push_back(Converters_[size_t(k)].get());
        return candidates[size_t(Pick(int(candidates.size())))];
    }

    void DestroyOne() {
        std::vector<std::function<void()>> kills;
        for (auto& s : Sources_)
            if (s)
                kills.push_back([&s] { s.reset(); });
        for (auto& c : Converters_)
            if (c)
                kills.push_back([&c] { c.reset(); });
        for (auto& o : Outputs_)
            if (o)
                kills.push_back([&o] { o.reset(); });
        kills[size_t(Pick(int(kills.size())))]();
    }

    void Step() {
        TWaveOut* out = Outputs_[size_t(Pick(int(Outputs_.size())))].get();
        const int op = Pick(100);
        try {
            if (op < 25) {
                if (out)
                    out->Run();
            } else if (op < 35) {
                if (out)
                    out->Stop();
            } else if (op < 45) {
                if (out)
                    out->Pause();
            } else if (op < 55) {
                if (out)
                    out->Resume();
            } else if (op < 62) {
                if (out)
                    (void)out->Progress();
            } else if (op < 72) {
                if (out)
                    out->SetInput(PickInput(int(Converters_.size())));
            } else if (op < 82) {
                const int k = Pick(int(Converters_.size()));
                if (Converters_[size_t(k)])
                    Converters_[size_t(k)]->SetInput(PickInput(k));
            } else if (op < 97) {
                std::this_thread::sleep_for(std::chrono::microseconds(Pick(2000)));
            } else {
                DestroyOne();
            }
        } catch (const EACSException&) {
            // Refusals (busy, no input, an input already started) are part of the game.
        }
    }

    std::mt19937 Rng_;
    std::vector<std::unique_ptr<TWaveIn>> Sources_;
    std::vector<std::unique_ptr<TACSConverter>> Converters_;
    std::vector<std::unique_ptr<TWaveOut>> Outputs_;
};

TEST(Teardown, SeededRandomTeardownNeverCrashesOrHangs) {
    TTempDir dir;
    std::vector<std::string> files;
    for (int channels : {1, 2}) {
        files.push_back(TempFile(dir, "src" + std::to_string(channels) + ".wav"));
        WriteFile(files.back(), PcmWav(channels, 44100, Tone(44100 / 2, channels)));
    }
    // A hang shows as this process ending with a message rather than as a CTest timeout.
    std::atomic<bool> finished{false};
    std::atomic<unsigned> current{0};
    std::thread watchdog([&] {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!finished && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        if (!finished) {
            std::fprintf(stderr, "teardown stress hangs at seed %u\n", current.load());
            std::abort();
        }
    });
    const auto budget = std::chrono::steady_clock::now() + 8s;
    unsigned seeds = 0;
    int ends = 0;
    for (unsigned seed = 1; seed <= 40 && std::chrono::steady_clock::now() < budget; ++seed) {
        current = seed;
        TStress stress(seed, files, dir);
        stress.Run(300);
        ends += stress.Ends;
        ++seeds;
    }
    finished = true;
    watchdog.join();
    EXPECT_GE(seeds, 5u);
    EXPECT_GT(ends, int(seeds)); // passes really ran and ended
}

} // namespace
