#include "SignalTestSupport.h"

#include "audio/ACS_Indicator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// Stereo frames of a cosine that completes `cycles` periods every 64 frames: exactly one FFT
// bin of the indicator's blocks. The right channel is the left one times rightGain.
std::vector<int16_t> BinTone(int frames, int cycles, double amplitude, double rightGain = 1.0) {
    std::vector<int16_t> s;
    for (int i = 0; i < frames; ++i) {
        const double v = amplitude * std::cos(2 * std::numbers::pi * cycles * i / 64.0);
        s.push_back(int16_t(std::lround(v)));
        s.push_back(int16_t(std::lround(v * rightGain)));
    }
    return s;
}

// Reads the started indicator in reads of `step` bytes; the bytes delivered.
TBytes ReadThrough(TSoundIndicator& ind, int step) {
    TBytes all;
    TBytes buffer(size_t(step), 0);
    for (;;) {
        const int n = ind.ReadData(buffer.data(), step);
        if (n <= 0)
            break;
        all.insert(all.end(), buffer.begin(), buffer.begin() + n);
    }
    return all;
}

double Db(double amplitude) {
    return 20 * std::log10(amplitude);
}

TEST(SoundIndicatorTest, WithoutInputItRaisesAndBeforeAPassItDoesNotRead) {
    TSoundIndicator ind;
    const std::string noInput = "Input is not assigned.";
    EXPECT_EQ(ErrorOf([&] { ind.BitsPerSample(); }), noInput);
    EXPECT_EQ(ErrorOf([&] { ind.ChannelCount(); }), noInput);
    EXPECT_EQ(ErrorOf([&] { ind.SampleRate(); }), noInput);
    EXPECT_EQ(ErrorOf([&] { ind.StartReading(); }), noInput);
    EXPECT_FALSE(ind.Busy());
    uint8_t b[4];
    EXPECT_EQ(ErrorOf([&] { ind.ReadData(b, 4); }), "The Stream is not opened");
}

TEST(SoundIndicatorTest, PassesTheDataThroughUnchanged) {
    const TBytes pcm = Bytes16(Tone(5000, 2, 1000.0, 22050));
    TMemoryInput in(pcm, 2, 22050, 16);
    TSoundIndicator ind;
    ind.SetInput(&in);
    EXPECT_EQ(ind.BitsPerSample(), 16);
    EXPECT_EQ(ind.ChannelCount(), 2);
    EXPECT_EQ(ind.SampleRate(), 22050);
    ind.StartReading();
    EXPECT_EQ(ind.Size(), int(pcm.size()));
    EXPECT_EQ(ReadThrough(ind, 3001), pcm);
    EXPECT_EQ(ind.Position(), int(pcm.size()));
    ind.StopReading();
    EXPECT_FALSE(ind.Busy());
    EXPECT_FALSE(in.Busy());
}

TEST(SoundIndicatorTest, AToneLightsItsBandAndItsTwoNeighbours) {
    // A Hann-windowed cosine on bin k: magnitude A/4 there and A/8 beside it (the transform
    // divides by 64), nothing measurable elsewhere.
    struct TCase {
        int Cycles;
        int Frames; // one read of this many frames
    };
    for (const TCase c : {TCase{8, 64}, TCase{8, 256}, TCase{20, 64 * 3 + 17}, TCase{1, 128}}) {
        SCOPED_TRACE(c.Cycles);
        TMemoryInput in(Bytes16(BinTone(c.Frames, c.Cycles, 8000)), 2, 44100, 16);
        TSoundIndicator ind;
        ind.SetInput(&in);
        ind.StartReading();
        TBytes buffer(size_t(c.Frames) * 4);
        ASSERT_EQ(ind.ReadData(buffer.data(), int(buffer.size())), int(buffer.size()));
        const auto levels = ind.GetLevels();
        for (int k = 0; k < TSoundIndicator::kBands; ++k) {
            // Next to DC both halves of the cosine leak into bin 0.
            const bool twice = k == 0 && c.Cycles == 1;
            const double expected = k == c.Cycles || twice                     ? Db(2000)
                                    : (k == c.Cycles - 1 || k == c.Cycles + 1) ? Db(1000)
                                                                               : 0.0;
            EXPECT_NEAR(levels[size_t(k)], expected, 0.01) << "band " << k;
        }
        // Read out: the levels start again from 0.
        for (double level : ind.GetLevels())
            EXPECT_EQ(level, 0.0);
    }
}

TEST(SoundIndicatorTest, StereoIsMeasuredAsTheMeanOfItsChannels) {
    // Opposite channels cancel: the mean is silence.
    TMemoryInput in(Bytes16(BinTone(128, 8, 8000, -1.0)), 2, 44100, 16);
    TSoundIndicator ind;
    ind.SetInput(&in);
    ind.StartReading();
    ReadThrough(ind, 128 * 4);
    for (double level : ind.GetLevels())
        EXPECT_EQ(level, 0.0);
}

TEST(SoundIndicatorTest, EightBitSamplesAreMeasuredAsTheirRawValues) {
    // A constant byte 200: the window's mean 0.5 gives 100 at DC, its -1/4 side gives 50 beside.
    TMemoryInput in(TBytes(64, 200), 1, 8000, 8);
    TSoundIndicator ind;
    ind.SetInput(&in);
    ind.StartReading();
    ReadThrough(ind, 64);
    const auto levels = ind.GetLevels();
    EXPECT_NEAR(levels[0], Db(100), 0.01);
    EXPECT_NEAR(levels[1], Db(50), 0.01);
    for (int k = 2; k < TSoundIndicator::kBands; ++k)
        EXPECT_EQ(levels[size_t(k)], 0.0) << "band " << k;
}

TEST(SoundIndicatorTest, ReadsOfFewerThan64FramesPassThroughAndLeaveTheLevels) {
    const TBytes pcm = Bytes16(BinTone(63, 8, 8000));
    TMemoryInput in(pcm, 2, 44100, 16);
    TSoundIndicator ind;
    ind.SetInput(&in);
    ind.StartReading();
    EXPECT_EQ(ReadThrough(ind, 63 * 4), pcm);
    for (double level : ind.GetLevels())
        EXPECT_EQ(level, 0.0);
}

} // namespace
