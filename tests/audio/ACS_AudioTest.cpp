#include "SignalTestSupport.h"
#include "support/TestSupport.h"

#include "audio/ACS_Audio.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Stereo 16-bit samples that are never 0, so silence written on an underrun can be told apart.
std::vector<int16_t> NonZeroSamples(int frames) {
    std::vector<int16_t> s;
    for (int i = 0; i < frames; ++i) {
        s.push_back(int16_t(1 + (i * 37) % 20000));
        s.push_back(int16_t(-1 - (i * 53) % 20000));
    }
    return s;
}

std::vector<int16_t> WithoutSilentFrames(const std::vector<int16_t>& s) {
    std::vector<int16_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        if (s[i] != 0 || s[i + 1] != 0) {
            out.push_back(s[i]);
            out.push_back(s[i + 1]);
        }
    return out;
}

// Points SDL's disk driver at a file of this test (and sets its pacing); restores both.
class TDiskAudio {
public:
    explicit TDiskAudio(bool paced = true) : Scope_(File(), paced) {}
    QString File() const { return Dir_.File(QStringLiteral("played.raw")); }
    std::vector<int16_t> Played() const { return Samples16(ReadFile(File().toStdString())); }

private:
    TTempDir Dir_; // made before Scope_ names its file
    TScopedDiskAudio Scope_;
};

// The device writes silence while it waits for the first block and after the last: between
// them it played exactly the samples.
void ExpectPlayedExactly(const std::vector<int16_t>& played, const std::vector<int16_t>& samples) {
    EXPECT_EQ(WithoutSilentFrames(played), samples);
}

TEST(AudioOutTest, APassPlaysEveryBlockInOrderBeforeItEnds) {
    TDiskAudio disk;
    // 0.3 s: several blocks and a short last one.
    const auto samples = NonZeroSamples(13230);
    TMemoryInput in(Bytes16(samples), 2, 44100, 16);
    TAudioOut out;
    out.SetInput(&in);
    EXPECT_EQ(out.StepDelay(), 6);
    EXPECT_EQ(out.Volume(), 255);
    const auto start = std::chrono::steady_clock::now();
    const TPassResult result = RunPass(out);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result.Done) << result.Error;
    // OnDone comes after the device has played everything (and is closed), so the file is
    // complete now, and the real-time device took the track's length to play it.
    EXPECT_EQ(out.QueuedBlocks(), 0);
    EXPECT_GE(took, 250ms);
    ExpectPlayedExactly(disk.Played(), samples);
    EXPECT_EQ(out.Status(), osIdle);
}

TEST(AudioOutTest, AnUnpacedDeviceGetsTheSamplesInOrderBetweenSilences) {
    TDiskAudio disk(false);
    const auto samples = NonZeroSamples(44100);
    TMemoryInput in(Bytes16(samples), 2, 44100, 16);
    TAudioOut out;
    out.SetInput(&in);
    const TPassResult result = RunPass(out);
    ASSERT_TRUE(result.Done) << result.Error;
    EXPECT_EQ(WithoutSilentFrames(disk.Played()), samples);
}

TEST(AudioOutTest, MonoAndEightBitPlayAsTheyCome) {
    TDiskAudio disk;
    TBytes pcm;
    for (int i = 0; i < 6000; ++i)
        pcm.push_back(uint8_t(1 + i % 127)); // never the unsigned silence 0x80
    TMemoryInput in(pcm, 1, 22050, 8);
    TAudioOut out;
    out.SetInput(&in);
    ASSERT_TRUE(RunPass(out).Done);
    TBytes played = ReadFile(disk.File().toStdString());
    std::erase(played, uint8_t(0x80));
    EXPECT_EQ(played, pcm);
}

TEST(AudioOutTest, VolumeScalesEachSampleAndFullVolumeLeavesThemAlone) {
    const std::vector<int16_t> samples = {0, 1, -1, 255, -255, 32767, -32768, 1000, -1000, 12345};
    struct TCase {
        uint8_t Volume;
        std::vector<int16_t> Expected;
    };
    const TCase cases[] = {
        {255, samples},
        {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {128, {0, 0, 0, 128, -128, 16447, -16448, 501, -501, 6196}},
        {1, {0, 0, 0, 1, -1, 128, -128, 3, -3, 48}},
    };
    for (const TCase& c : cases) {
        TBytes pcm = Bytes16(samples);
        ScaleSamples(pcm.data(), int(pcm.size()), 16, c.Volume);
        EXPECT_EQ(Samples16(pcm), c.Expected) << "volume " << int(c.Volume);
    }
    // Unsigned 8-bit samples scale around their midpoint.
    TBytes bytes = {0, 128, 255, 200};
    ScaleSamples(bytes.data(), 4, 8, 128);
    EXPECT_EQ(bytes, (TBytes{64, 128, 191, 164}));

    TDiskAudio disk;
    const auto tone = NonZeroSamples(4410);
    TMemoryInput in(Bytes16(tone), 2, 44100, 16);
    TAudioOut out;
    out.SetInput(&in);
    out.SetVolume(100);
    ASSERT_TRUE(RunPass(out).Done);
    TBytes scaled = Bytes16(tone);
    ScaleSamples(scaled.data(), int(scaled.size()), 16, 100);
    ExpectPlayedExactly(disk.Played(), WithoutSilentFrames(Samples16(scaled)));
}

TEST(AudioOutTest, PauseStopsFeedingAndTheDevicePlaysOutAtMostNineBlocks) {
    TDiskAudio disk;
    const auto samples = NonZeroSamples(44100 * 3);
    TMemoryInput in(Bytes16(samples), 2, 44100, 16);
    TAudioOut out;
    out.SetInput(&in);
    std::atomic<bool> done{false};
    out.OnDone = [&](TComponent*) { done = true; };
    out.Run();
    ASSERT_TRUE(WaitUntil([&] { return in.Position() > 20 * TAudioOut::kBlockSize; }));
    out.Pause();
    EXPECT_EQ(out.Status(), osPaused);
    const int fedAtPause = in.Position();
    EXPECT_LE(out.QueuedBlocks(), TAudioOut::kMaxQueuedBlocks + 1);
    // The queue runs dry, the device has played exactly what was fed, and nothing more is read.
    ASSERT_TRUE(WaitUntil([&] { return out.QueuedBlocks() == 0; }, 3s));
    EXPECT_TRUE(WaitUntil(
        [&] { return int(WithoutSilentFrames(disk.Played()).size() * 2) == fedAtPause; }, 3s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(in.Position(), fedAtPause);
    EXPECT_EQ(int(WithoutSilentFrames(disk.Played()).size() * 2), fedAtPause);

    out.Resume();
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }, 30s));
    out.OnDone = nullptr;
    EXPECT_EQ(WithoutSilentFrames(disk.Played()), samples);
}

TEST(AudioOutTest, StopEndsThePassAtOnceAndDropsWhatIsQueued) {
    TDiskAudio disk;
    const auto samples = NonZeroSamples(44100 * 5);
    TMemoryInput in(Bytes16(samples), 2, 44100, 16);
    TAudioOut out;
    out.SetInput(&in);
    std::atomic<bool> done{false};
    out.OnDone = [&](TComponent*) { done = true; };
    out.Run();
    ASSERT_TRUE(WaitUntil([&] { return in.Position() > 12 * TAudioOut::kBlockSize; }));
    out.Stop();
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }, 2s));
    out.OnDone = nullptr;
    EXPECT_FALSE(out.Busy());
    const auto heard = WithoutSilentFrames(disk.Played());
    EXPECT_LT(heard.size(), samples.size());
    EXPECT_TRUE(std::equal(heard.begin(), heard.end(), samples.begin()));
}

TEST(AudioOutTest, BaseChannelIsCheckedAgainstTheDevicesAndRefusedWhileBusy) {
    TAudioOut out;
    const int devices = OutputDevices();
    EXPECT_EQ(out.BaseChannel(), 0);
    if (devices > 0) {
        EXPECT_EQ(ErrorOf([&] { out.SetBaseChannel(devices); }),
                  "Channel " + std::to_string(devices) + " is not available");
        EXPECT_EQ(ErrorOf([&] { out.SetBaseChannel(devices + 1); }),
                  "Channel " + std::to_string(devices + 1) + " is not available");
        out.SetBaseChannel(devices - 1);
        EXPECT_EQ(out.BaseChannel(), devices - 1);
        out.SetBaseChannel(0);
    } else {
        out.SetBaseChannel(3);
        EXPECT_EQ(out.BaseChannel(), 0);
    }

    TDiskAudio disk;
    TMemoryInput in(Bytes16(NonZeroSamples(44100)), 2, 44100, 16);
    out.SetInput(&in);
    out.Run();
    EXPECT_EQ(ErrorOf([&] { out.SetBaseChannel(0); }), "Component is buisy");
    out.Stop();
    ASSERT_TRUE(WaitUntil([&] { return !out.Busy(); }));
}

TEST(AudioOutTest, ADeviceThatCannotBeOpenedIsReportedAndTheInputIsLetGo) {
    TDiskAudio disk;
    // The disk driver cannot create its file in a folder that does not exist.
    qputenv("SDL_DISKAUDIOFILE", (disk.File() + QStringLiteral("/no/such/folder/x.raw")).toUtf8());
    TMemoryInput in(Bytes16(NonZeroSamples(4410)), 2, 44100, 16);
    TAudioOut out;
    out.SetInput(&in);
    const TPassResult result = RunPass(out);
    EXPECT_FALSE(result.Done);
    EXPECT_NE(result.Error.find("The sound output device cannot be opened"), std::string::npos)
        << result.Error;
    EXPECT_FALSE(in.Busy());
    EXPECT_FALSE(out.Busy());
    // A format no device plays is refused the same way.
    TMemoryInput odd(TBytes(64), 3, 44100, 16);
    out.SetInput(&odd);
    EXPECT_EQ(RunPass(out).Error, "The sound device cannot play this format");
}

TEST(AudioOutTest, DestroyedDuringAPassItClosesTheDevice) {
    TDiskAudio disk;
    TMemoryInput in(Bytes16(NonZeroSamples(44100 * 5)), 2, 44100, 16);
    {
        TAudioOut out;
        out.SetInput(&in);
        out.Run();
        ASSERT_TRUE(WaitUntil([&] { return in.Position() > 0; }));
    }
    EXPECT_FALSE(in.Busy());
}

// SDL brings its audio up once per process, so the machine without any sound device is a child
// process of its own.
TEST(AudioOutDeathTest, WithoutAnySoundDeviceTheOpenFailsAtOnceWithAReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            qputenv("SDL_AUDIODRIVER", "no-such-driver");
            TMemoryInput in(Bytes16(NonZeroSamples(4410)), 2, 44100, 16);
            TAudioOut out;
            out.SetBaseChannel(5); // no devices: forced to 0
            out.SetInput(&in);
            const TPassResult result = RunPass(out);
            const bool reported =
                !result.Done && result.Error.rfind("No sound output device is available", 0) == 0 &&
                OutputDevices() == 0 && out.BaseChannel() == 0 && !in.Busy();
            std::fprintf(stderr, "error: %s\n", result.Error.c_str());
            std::_Exit(reported ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "error: No sound output device is available");
}

} // namespace
