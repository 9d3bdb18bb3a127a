/*
 * Unit tests that drive each converter (rate, mono/stereo, sample size, stereo balance) over
 * in-memory PCM from TMemoryInput, with exact sample values, Size and Position bookkeeping, errors
 * and filter behaviour. Each test follows the same call order: SetInput with a pointer to an input
 * that must outlive the converter, optional setters, StartReading, repeated ReadData until it
 * returns zero or less, then StopReading. Small kernels (two Hann taps) make the rate converter's
 * sample positions visible as exact values, while the default kernel is judged by level, clipping
 * and stop-band tests.
 */
#include "SignalTestSupport.h"

#include "audio/ACS_Converters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace {

// The flag is passed straight to TMemoryInput. With it set, the converters in these tests report
// Size as -1 but still deliver every frame.
std::unique_ptr<TMemoryInput> Input16(const std::vector<int16_t>& samples, int channels, int rate,
                                      bool unknownSize = false) {
    return std::make_unique<TMemoryInput>(Bytes16(samples), channels, rate, 16, unknownSize);
}

// Reads what the started pass delivers, in reads of `step` bytes.
TBytes Drain(TACSInput& in, int step = 5000) {
    TBytes all;
    std::vector<uint8_t> buffer(static_cast<size_t>(step));
    for (;;) {
        const int n = in.ReadData(buffer.data(), step);
        // A read of zero bytes ends the drain as well as end of data, so `step` must cover at
        // least one whole output frame. The stereo balance test relies on this when it reads 3
        // bytes.
        if (n <= 0)
            break;
        all.insert(all.end(), buffer.begin(), buffer.begin() + n);
    }
    return all;
}

// --- Every converter without an input ------------------------------------------------------

TEST(ConvertersTest, WithoutInputQueriesAndStartRaiseAndReadsNeedAPass) {
    TRateConverter rate;
    TMSConverter ms;
    TSampleConverter sample;
    TStereoBalance balance;
    const std::string noInput = "Input not assigned";
    // Every query that depends on the input's format throws the same text when no input is set, as
    // does StartReading.
    EXPECT_EQ(ErrorOf([&] { rate.ChannelCount(); }), noInput);
    EXPECT_EQ(ErrorOf([&] { rate.StartReading(); }), noInput);
    EXPECT_EQ(ErrorOf([&] { ms.ChannelCount(); }), noInput);
    EXPECT_EQ(ErrorOf([&] { ms.SampleRate(); }), noInput);
    EXPECT_EQ(ErrorOf([&] { ms.StartReading(); }), noInput);
    EXPECT_EQ(ErrorOf([&] { sample.BitsPerSample(); }), noInput);
    EXPECT_EQ(ErrorOf([&] { sample.ChannelCount(); }), noInput);
    EXPECT_EQ(ErrorOf([&] { sample.StartReading(); }), noInput);
    EXPECT_EQ(ErrorOf([&] { balance.BitsPerSample(); }), noInput);
    EXPECT_EQ(ErrorOf([&] { balance.SampleRate(); }), noInput);
    EXPECT_EQ(ErrorOf([&] { balance.StartReading(); }), noInput);
    // The fixed answers need no input.
    EXPECT_EQ(rate.BitsPerSample(), 16);
    EXPECT_EQ(rate.SampleRate(), 22050);
    EXPECT_EQ(ms.BitsPerSample(), 16);
    EXPECT_EQ(balance.ChannelCount(), 2);
    uint8_t buffer[16];
    const std::string notOpened = "The Stream is not opened";
    // Even with no input set, ReadData before StartReading fails with the not-opened error rather
    // than the no-input one.
    for (TACSInput* c : std::initializer_list<TACSInput*>{&rate, &ms, &sample, &balance})
        EXPECT_EQ(ErrorOf([&] { c->ReadData(buffer, sizeof buffer); }), notOpened);
}

struct TFormatCase {
    std::string Name;
    int InChannels, InBits;
    int Bits, Channels, Rate;
};

class ConverterFormatTest : public ::testing::TestWithParam<TFormatCase> {};

TEST_P(ConverterFormatTest, ReportsTheConvertedFormat) {
    const auto& c = GetParam();
    // The 64 zero bytes are never read; only the declared channels, rate 32000 and bit depth reach
    // the format queries.
    TMemoryInput in(TBytes(64), c.InChannels, 32000, c.InBits);
    std::unique_ptr<TACSConverter> conv;
    if (c.Name == "rate") {
        auto r = std::make_unique<TRateConverter>();
        // Without this call the rate converter would report its default of 22050 instead of the
        // 44100 the cases expect.
        r->SetOutSampleRate(44100);
        conv = std::move(r);
    } else if (c.Name == "ms") {
        conv = std::make_unique<TMSConverter>();
    } else if (c.Name == "sample") {
        conv = std::make_unique<TSampleConverter>();
    } else {
        conv = std::make_unique<TStereoBalance>();
    }
    conv->SetInput(&in);
    EXPECT_EQ(conv->BitsPerSample(), c.Bits);
    EXPECT_EQ(conv->ChannelCount(), c.Channels);
    EXPECT_EQ(conv->SampleRate(), c.Rate);
}

// The cases show what each converter changes: the rate converter only the rate, the mono/stereo
// converter flips 1 and 2 channels, the sample converter flips 8 and 16 bits, and the balance
// always gives 2 channels at the input's depth.
INSTANTIATE_TEST_SUITE_P(Formats, ConverterFormatTest,
                         ::testing::Values(TFormatCase{"rate", 1, 16, 16, 1, 44100},
                                           TFormatCase{"rate", 2, 16, 16, 2, 44100},
                                           TFormatCase{"ms", 1, 16, 16, 2, 32000},
                                           TFormatCase{"ms", 2, 16, 16, 1, 32000},
                                           TFormatCase{"sample", 2, 16, 8, 2, 32000},
                                           TFormatCase{"sample", 1, 8, 16, 1, 32000},
                                           TFormatCase{"balance", 1, 16, 16, 2, 32000},
                                           TFormatCase{"balance", 2, 8, 8, 2, 32000}),
                         [](const auto& info) {
                             // The index is appended because several cases share a name, and test
                             // names must be unique.
                             return info.param.Name + std::to_string(info.index);
                         });

// --- Rate converter ------------------------------------------------------------------------

TEST(RateConverterTest, SettersIgnoreBadValuesAndChangesDuringAPass) {
    TRateConverter rate;
    // Zero and negative rates and kernel widths of 1 and 0 are all rejected, so the defaults
    // 22050, 30 and Blackman remain.
    rate.SetOutSampleRate(0);
    rate.SetOutSampleRate(-8000);
    rate.SetKernelWidth(1);
    rate.SetKernelWidth(0);
    EXPECT_EQ(rate.OutSampleRate(), 22050);
    EXPECT_EQ(rate.KernelWidth(), 30);
    EXPECT_EQ(rate.FilterWindow(), fwBlackman);
    // Two is the smallest width shown to be accepted, and the later tests use it for exact
    // outputs.
    rate.SetKernelWidth(2);
    EXPECT_EQ(rate.KernelWidth(), 2);
    auto in = Input16(Tone(100, 2), 2, 44100);
    rate.SetInput(in.get());
    rate.StartReading();
    // Once a pass has started, both setters are ignored until StopReading, so the rate and kernel
    // stay fixed for the whole pass.
    rate.SetOutSampleRate(8000);
    rate.SetKernelWidth(40);
    EXPECT_EQ(rate.OutSampleRate(), 22050);
    EXPECT_EQ(rate.KernelWidth(), 2);
    rate.StopReading();
    rate.SetOutSampleRate(8000);
    EXPECT_EQ(rate.OutSampleRate(), 8000);
}

// With a two-tap Hann kernel (0, 1) the filter is a one-sample delay, so the output shows the
// converter's sample positions exactly.
TEST(RateConverterTest, DownSamplingKeepsEverySecondFrameAndHalvesSize) {
    const std::vector<int16_t> x = {100, -100, 200, -200, 300, -300, 400, -400, 500, -500};
    for (int channels : {1, 2}) {
        std::vector<int16_t> samples;
        // Each channel gets its frame's value plus its channel index, so a swapped or misplaced
        // channel shows up as a wrong value.
        for (int16_t v : x)
            for (int c = 0; c < channels; ++c)
                samples.push_back(int16_t(v + c));
        auto in = Input16(samples, channels, 44100);
        TRateConverter rate;
        rate.SetInput(in.get());
        rate.SetFilterWindow(fwHann);
        rate.SetKernelWidth(2);
        rate.SetOutSampleRate(22050);
        rate.StartReading();
        // Ten input frames become five output frames. For stereo that is 40 input bytes and 20
        // output bytes.
        EXPECT_EQ(rate.Size(), in->Size() / 2);
        const auto out = Samples16(Drain(rate));
        rate.StopReading();
        std::vector<int16_t> expected;
        for (size_t j = 0; j < x.size(); j += 2)
            for (int c = 0; c < channels; ++c)
                expected.push_back(int16_t(x[j] + c));
        EXPECT_EQ(out, expected) << channels;
        EXPECT_EQ(rate.Position(), rate.Size());
    }
}

TEST(RateConverterTest, UpSamplingGivesTwoFramesPerInputFrameTheFirstEqualToTheEarlierFrame) {
    const std::vector<int16_t> x = {1000, 3000, -1000, 5, 7};
    auto in = Input16(x, 1, 22050);
    TRateConverter rate;
    rate.SetInput(in.get());
    rate.SetFilterWindow(fwHann);
    rate.SetKernelWidth(2);
    rate.SetOutSampleRate(44100);
    rate.StartReading();
    // Five mono frames give 10 input bytes and 20 output bytes, so the output holds ten samples,
    // including the leading zero.
    EXPECT_EQ(rate.Size(), in->Size() * 2);
    const auto out = Samples16(Drain(rate));
    // The kernel's delay puts a 0 first; then each pair (earlier frame, midpoint), starting
    // from the silence before the first frame. Halves round to even (-497.5 gives -498); the
    // last value stays in the kernel's carry.
    EXPECT_EQ(out, (std::vector<int16_t>{0, 0, 500, 1000, 2000, 3000, 1000, -1000, -498, 5}));
}

TEST(RateConverterTest, SizeIsExactlyWhatIsDeliveredAndPositionFollowsTheInput) {
    struct TCase {
        int From, To, Frames, Channels;
    };
    const TCase cases[] = {
        {44100, 22050, 10001, 2}, {22050, 44100, 9999, 2}, {48000, 44100, 12345, 2},
        {44100, 48000, 12345, 1}, {8000, 44100, 3001, 1},  {44100, 8000, 20000, 2},
        {11025, 44100, 7, 2},     {44100, 44100, 5000, 2}, {96000, 8000, 1, 1},
    };
    for (const auto& c : cases) {
        auto in = Input16(Tone(c.Frames, c.Channels, 440, c.From), c.Channels, c.From);
        TRateConverter rate;
        rate.SetInput(in.get());
        rate.SetOutSampleRate(c.To);
        rate.StartReading();
        const int size = rate.Size();
        // round(ratio x input Size), up to the part of a frame.
        EXPECT_NEAR(size, double(in->Size()) * c.To / c.From, 2.0 * c.Channels)
            << c.From << "->" << c.To;
        EXPECT_EQ(size % (2 * c.Channels), 0);
        std::vector<uint8_t> buffer(3000);
        int64_t total = 0;
        int lastPosition = 0;
        for (int n; (n = rate.ReadData(buffer.data(), int(buffer.size()))) > 0;) {
            total += n;
            // Position is expected to be the input's Position scaled by the output-to-input size
            // ratio, to within half a byte, and never to go backwards.
            const double expected = double(size) / in->Size() * in->Position();
            EXPECT_NEAR(rate.Position(), expected, 0.5);
            EXPECT_GE(rate.Position(), lastPosition);
            lastPosition = rate.Position();
        }
        rate.StopReading();
        EXPECT_EQ(total, size) << c.From << "->" << c.To << " " << c.Frames;
        EXPECT_EQ(rate.Position(), size);
    }
}

TEST(RateConverterTest, UnknownAndEmptyInputSizes) {
    for (bool unknown : {true, false}) {
        // In the unknown case there are 1000 stereo frames at 22050 Hz. Doubled to 44100 Hz they
        // give 2000 frames of 4 bytes, the 8000 bytes checked below. In the known case the input
        // is empty, so Size is 0 and nothing is delivered.
        auto in = Input16(unknown ? Tone(1000, 2) : std::vector<int16_t>{}, 2, 22050, unknown);
        TRateConverter rate;
        rate.SetInput(in.get());
        rate.SetOutSampleRate(44100);
        rate.StartReading();
        EXPECT_EQ(rate.Size(), unknown ? -1 : 0);
        const auto out = Drain(rate, 1000);
        EXPECT_EQ(rate.Position(), int(out.size())); // counts the bytes delivered
        EXPECT_EQ(out.size(), unknown ? 8000u : 0u);
        rate.StopReading();
    }
}

TEST(RateConverterTest, OvershootIsClippedNotWrapped) {
    // A full-scale square wave (period 100 frames): the kernel's lobes ring past full scale
    // after every edge, and rounding alone can give 32768 on the plateaus.
    std::vector<int16_t> square;
    for (int i = 0; i < 4410; ++i) {
        // Each period is 50 frames at +32767 followed by 50 frames at -32768, on both channels.
        const int16_t v = (i / 50) % 2 ? int16_t(-32768) : int16_t(32767);
        square.push_back(v);
        square.push_back(v);
    }
    struct TCase {
        int To;
        std::function<double(double)> InputPosition; // of output frame k, the delay included
    };
    const TCase cases[] = {
        {22050, [](double k) { return 2 * k - 14; }},
        {88200, [](double k) { return (k - 15) / 2 - 1; }},
    };
    for (const auto& c : cases) {
        auto in = Input16(square, 2, 44100);
        TRateConverter rate;
        rate.SetInput(in.get());
        rate.SetFilterWindow(fwHamming);
        rate.SetOutSampleRate(c.To);
        rate.StartReading();
        const auto out = Samples16(Drain(rate));
        rate.StopReading();
        int checked = 0;
        for (size_t k = 0; k < out.size() / 2; ++k) {
            const double t = c.InputPosition(double(k));
            // The distance, in input frames, from t to the nearest square-wave edge.
            const double fromEdge = std::fabs(t / 50 - std::round(t / 50)) * 50;
            // The first 30 input frames and anything within 5 frames of an edge are skipped,
            // because the filter's transition and ringing legitimately cross zero there.
            if (t < 30 || fromEdge < 5)
                continue;
            const bool positive = int(std::floor(t / 50)) % 2 == 0;
            // On a plateau the sign must match the square wave. An overshoot past 32767 that
            // wrapped instead of clipping would turn into a large negative value and fail here.
            ASSERT_EQ(out[2 * k] > 0, positive) << c.To << " frame " << k << " " << out[2 * k];
            ++checked;
        }
        // This guards against the skip rule excusing nearly every frame.
        EXPECT_GT(checked, 1000);
    }
}

TEST(RateConverterTest, PassBandKeptStopBandRemovedWithEveryWindow) {
    for (TFilterWindowType window : {fwHamming, fwHann, fwBlackman}) {
        auto levelAfter = [&](double hz) {
            // This is one second of a mono tone with peak 10000, which is why the RMS below is
            // divided by 10000 over root two.
            auto in = Input16(Tone(44100, 1, hz, 44100, 10000), 1, 44100);
            TRateConverter rate;
            rate.SetInput(in.get());
            rate.SetFilterWindow(window);
            rate.SetOutSampleRate(22050);
            rate.StartReading();
            const auto out = Samples16(Drain(rate));
            rate.StopReading();
            // A thousand samples at each end are left out so the filter's start-up and tail do not
            // affect the level.
            return Rms(out, 1, 0, 1000, out.size() - 1000) / (10000 / std::sqrt(2.0));
        };
        EXPECT_NEAR(20 * std::log10(levelAfter(1000)), 0, 0.1) << window;
        // 15000 Hz is above the 11025 Hz Nyquist limit of the 22050 Hz output, so passing it would
        // fold it to 22050 - 15000 = 7050 Hz.
        EXPECT_LT(20 * std::log10(levelAfter(15000)), -30) << window; // would alias to 7050 Hz
    }
}

TEST(RateConverterTest, RefusesEightBitInput) {
    TMemoryInput in(TBytes(100, 128), 1, 22050, 8);
    TRateConverter rate;
    rate.SetInput(&in);
    // Depth is checked at StartReading, not at SetInput.
    EXPECT_EQ(ErrorOf([&] { rate.StartReading(); }), "The input must deliver 16-bit samples.");
    // After a refused start, neither the converter nor its input is left busy, so the input can be
    // used again.
    EXPECT_FALSE(rate.Busy());
    EXPECT_FALSE(in.Busy());
}

// --- Mono/stereo converter -----------------------------------------------------------------

TEST(MSConverterTest, MonoToStereoByMode) {
    struct TCase {
        TMSConverterMode Mode;
        std::vector<int16_t> Expected;
    };
    const TCase cases[] = {
        {msmMonoToBoth, {5, 5, -7, -7, 32767, 32767}},
        {msmMonoToLeft, {0, 5, 0, -7, 0, 32767}},
        {msmMonoToRight, {5, 0, -7, 0, 32767, 0}},
    };
    for (const auto& c : cases) {
        auto in = Input16({5, -7, 32767}, 1, 22050);
        TMSConverter ms;
        ms.SetMode(c.Mode);
        ms.SetInput(in.get());
        ms.StartReading();
        // Three mono frames become three stereo frames of 4 bytes.
        EXPECT_EQ(ms.Size(), 12);
        EXPECT_EQ(Samples16(Drain(ms)), c.Expected) << c.Mode;
        EXPECT_EQ(ms.Position(), 12);
        ms.StopReading();
    }
}

TEST(MSConverterTest, StereoToMonoTruncatesTowardZero) {
    auto in = Input16({-3, -4, 3, 4, 32767, 32767, -32768, -32768, 1, -2}, 2, 44100);
    TMSConverter ms;
    ms.SetInput(in.get());
    ms.StartReading();
    EXPECT_EQ(ms.Size(), 10);
    // Each stereo pair is averaged with truncation toward zero: (-3 + -4) / 2 = -3.5 gives -3, and
    // (1 + -2) / 2 = -0.5 gives 0. Equal full-scale pairs stay at full scale without overflowing.
    EXPECT_EQ(Samples16(Drain(ms)), (std::vector<int16_t>{-3, 3, 32767, -32768, 0}));
    ms.StopReading();
}

TEST(MSConverterTest, LongInputInChunksAndUnknownSize) {
    // More than one chunk, read in odd steps.
    std::vector<int16_t> mono(30000);
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = int16_t(i * 7);
    for (bool unknown : {false, true}) {
        auto in = Input16(mono, 1, 8000, unknown);
        TMSConverter ms;
        ms.SetInput(in.get());
        ms.StartReading();
        // 30000 mono samples become 30000 stereo frames of 4 bytes, which is 120000 bytes.
        EXPECT_EQ(ms.Size(), unknown ? -1 : 120000);
        // The step of 1234 bytes is not a multiple of the 4-byte frame, so reads end partway
        // through frames.
        const auto out = Samples16(Drain(ms, 1234));
        ASSERT_EQ(out.size(), 60000u);
        for (size_t i = 0; i < mono.size(); ++i)
            ASSERT_TRUE(out[2 * i] == mono[i] && out[2 * i + 1] == mono[i]) << i;
        EXPECT_EQ(ms.Position(), 120000);
        ms.StopReading();
    }
}

// --- Sample-size converter -----------------------------------------------------------------

TEST(SampleConverterTest, SixteenToEightAndBack) {
    auto in16 = Input16({-32768, 32767, 0, -1, 255, 256}, 1, 8000);
    TSampleConverter narrow;
    narrow.SetInput(in16.get());
    narrow.StartReading();
    EXPECT_EQ(narrow.Size(), 6);
    // Narrowing keeps the high byte and offsets it by 128: -32768 gives 0, -1 gives 127, 255 gives
    // 128 and 256 gives 129.
    EXPECT_EQ(Drain(narrow), (TBytes{0, 255, 128, 127, 128, 129}));
    narrow.StopReading();

    TMemoryInput in8(TBytes{128, 0, 255, 1}, 1, 8000, 8);
    TSampleConverter widen;
    widen.SetInput(&in8);
    widen.StartReading();
    EXPECT_EQ(widen.Size(), 8);
    // Widening does the reverse, (byte - 128) * 256: 0 gives -32768, 255 gives 32512 and 1 gives
    // -32512.
    EXPECT_EQ(Samples16(Drain(widen)), (std::vector<int16_t>{0, -32768, 32512, -32512}));
    EXPECT_EQ(widen.Position(), 8);
    widen.StopReading();
}

// --- Stereo balance ------------------------------------------------------------------------

TEST(StereoBalanceTest, GainsByBalance) {
    struct TCase {
        float Set;
        float Expected; // the stored value
        int Left, Right;
    };
    // Input frames (1000, -1000); 1.5 and -0.1 are ignored (the balance stays as it was).
    const TCase cases[] = {
        {0.5f, 0.5f, 1000, -1000},  {1.0f, 1.0f, 0, -1000},     {0.0f, 0.0f, 1000, 0},
        {0.75f, 0.75f, 500, -1000}, {0.25f, 0.25f, 1000, -500}, {0.9f, 0.9f, 200, -1000},
    };
    for (const auto& c : cases) {
        for (float ignored : {1.5f, -0.1f}) {
            auto in = Input16({1000, -1000, 1000, -1000}, 2, 44100);
            TStereoBalance balance;
            balance.SetInput(in.get());
            balance.SetBalance(c.Set);
            balance.SetBalance(ignored);
            EXPECT_FLOAT_EQ(balance.Balance(), c.Expected);
            balance.StartReading();
            EXPECT_EQ(balance.Size(), 8);
            const auto out = Samples16(Drain(balance));
            EXPECT_EQ(out, (std::vector<int16_t>{int16_t(c.Left), int16_t(c.Right), int16_t(c.Left),
                                                 int16_t(c.Right)}))
                << c.Set;
            EXPECT_EQ(balance.Position(), 8);
            balance.StopReading();
        }
    }
}

TEST(StereoBalanceTest, MonoIsWidenedAndSizeDoubles) {
    auto in = Input16({100, -200, 300}, 1, 22050);
    TStereoBalance balance;
    balance.SetInput(in.get());
    balance.SetBalance(0.0f);
    balance.StartReading();
    EXPECT_EQ(balance.Size(), 12);
    // Reads of part of a frame wait for a whole one.
    uint8_t part[3];
    // Three bytes is less than one 4-byte output frame, so nothing is delivered and Position does
    // not move.
    EXPECT_EQ(balance.ReadData(part, 3), 0);
    EXPECT_EQ(Samples16(Drain(balance, 8)), (std::vector<int16_t>{100, 0, -200, 0, 300, 0}));
    EXPECT_EQ(balance.Position(), 12);
    balance.StopReading();
}

TEST(StereoBalanceTest, EightBitSamplesScaleAroundTheirMidpoint) {
    TMemoryInput in(TBytes{228, 28, 128, 0}, 2, 8000, 8);
    TStereoBalance balance;
    balance.SetInput(&in);
    balance.SetBalance(0.75f);
    balance.StartReading();
    // Eight-bit values are scaled about 128: the left channel at 228 is 100 above the midpoint,
    // and halved that becomes 128 + 50 = 178. A value of 128 stays at 128, and at 0.75 the right
    // channel is untouched.
    EXPECT_EQ(Drain(balance), (TBytes{178, 28, 128, 0}));
    balance.StopReading();
}

// --- A chain of converters -----------------------------------------------------------------

TEST(ConverterChainTest, EightBitMonoToSixteenBitStereoAtAnotherRate) {
    // The resample tool's chain for an 8-bit mono 22050 Hz source.
    TBytes pcm8(22050);
    for (size_t i = 0; i < pcm8.size(); ++i)
        pcm8[i] = uint8_t(128 + std::lround(100 * std::sin(2 * M_PI * 500 * double(i) / 22050)));
    TMemoryInput in(pcm8, 1, 22050, 8);
    TSampleConverter widen;
    TMSConverter ms;
    TRateConverter rate;
    widen.SetInput(&in);
    ms.SetInput(&widen);
    rate.SetInput(&ms);
    rate.SetOutSampleRate(44100);
    EXPECT_EQ(rate.BitsPerSample(), 16);
    EXPECT_EQ(rate.ChannelCount(), 2);
    rate.StartReading();
    // 22050 input frames, doubled in rate, at 2 channels of 2 bytes each: 44100 frames x 4 bytes.
    EXPECT_EQ(rate.Size(), 22050 * 4 * 2);
    const auto out = Samples16(Drain(rate));
    rate.StopReading();
    ASSERT_EQ(out.size(), 88200u);
    // Widening multiplies the 8-bit swing of 100 by 256, and a sine's RMS is its peak divided by
    // root two.
    const double expected = 100 * 256 / std::sqrt(2.0);
    EXPECT_NEAR(Rms(out, 2, 0, 2000, 42000) / expected, 1.0, 0.02);
    EXPECT_NEAR(Rms(out, 2, 1, 2000, 42000) / expected, 1.0, 0.02);
    // Stopping the last converter in the chain leaves the source input no longer busy.
    EXPECT_FALSE(in.Busy());
}

} // namespace
