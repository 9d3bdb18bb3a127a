// The converters on real WAV files made and measured by sox.

#include "SignalTestSupport.h"

#include "audio/ACS_Converters.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// sox's statistics of the first channel (it writes them to standard error), after the
// effects given.
std::string SoxStat(const std::string& wav, const QStringList& effects = {}) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("sox", QStringList{QString::fromStdString(wav), "-n", "remix", "1"} + effects +
                       QStringList{"stat"});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    return p.readAll().toStdString();
}

double StatValue(const std::string& stat, const std::string& label) {
    const size_t at = stat.find(label);
    if (at == std::string::npos)
        return NAN;
    const size_t colon = stat.find(':', at);
    return std::stod(stat.substr(colon + 1));
}

std::string Soxi(const std::string& option, const std::string& wav) {
    std::string out;
    RunProgram("soxi", {option, wav}, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Positive-going zero crossings of the left channel per second, over the middle of the file.
double ZeroCrossingRate(const std::string& wav) {
    TWaveIn in;
    in.SetFileName(wav);
    const int channels = in.ChannelCount(), rate = in.SampleRate();
    const auto s = ReadAll(in);
    const size_t frames = s.size() / size_t(channels);
    const size_t from = frames / 4, to = frames * 3 / 4;
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (s[(i - 1) * channels] < 0 && s[i * channels] >= 0) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * double(rate) / double(last - first) : 0;
}

struct TToneCase {
    int Rate, Channels;
};

class RateConverterPeersTest : public ::testing::TestWithParam<TToneCase> {};

TEST_P(RateConverterPeersTest, AOneKilohertzToneKeepsItsPitchAndLevel) {
    const auto& c = GetParam();
    TTempDir dir;
    const std::string source = TempFile(dir, "tone.wav"), target = TempFile(dir, "44100.wav");
    ASSERT_EQ(
        RunProgram("sox", {"-n", "-r", std::to_string(c.Rate), "-c", std::to_string(c.Channels),
                           "-b", "16", source, "synth", "3", "sine", "1000", "vol", "0.5"}),
        0);
    // The job runner's resampling chain.
    TWaveIn in;
    in.SetFileName(source);
    TRateConverter rate;
    rate.SetInput(&in);
    rate.SetOutSampleRate(44100);
    rate.SetFilterWindow(fwBlackman);
    rate.SetKernelWidth(30);
    TWaveOut out;
    out.SetInput(&rate);
    out.SetFileName(target);
    ASSERT_TRUE(RunPass(out).Done);

    EXPECT_EQ(Soxi("-r", target), "44100");
    EXPECT_EQ(Soxi("-c", target), std::to_string(c.Channels));
    EXPECT_EQ(Soxi("-s", target), "132300"); // 3 s at the new rate, whole
    const std::string before = SoxStat(source), after = SoxStat(target);
    ASSERT_FALSE(after.empty());
    const double gain = 20 * std::log10(StatValue(after, "RMS     amplitude") /
                                        StatValue(before, "RMS     amplitude"));
    EXPECT_NEAR(gain, 0, 0.5) << after;
    // sox estimates the pitch from the signal's slope, so it listens through a low-pass: the
    // down-sampler's picking of whole input frames adds high-frequency noise.
    const std::string pitch = SoxStat(target, {"sinc", "-1500"});
    EXPECT_NEAR(StatValue(pitch, "Rough   frequency"), 1000, 10) << pitch;
    EXPECT_NEAR(ZeroCrossingRate(target), 1000, 1);
}

INSTANTIATE_TEST_SUITE_P(Rates, RateConverterPeersTest,
                         ::testing::Values(TToneCase{22050, 2}, TToneCase{48000, 2},
                                           TToneCase{22050, 1}, TToneCase{11025, 1},
                                           TToneCase{96000, 2}));

// A least-squares fit of a*sin + b*cos + c at a known frequency over frames [from, to) of one
// channel, on the absolute sample clock (so fits of two stretches compare their phases).
struct TSineFit {
    double Amplitude = 0, Phase = 0, ResidualRms = 0;
};

TSineFit FitSine(const std::vector<int16_t>& s, int channels, int channel, double hz, int rate,
                 size_t from, size_t to) {
    const double w = 2 * M_PI * hz / rate;
    double m[3][4] = {};
    for (size_t i = from; i < to; ++i) {
        const double basis[3] = {std::sin(w * double(i)), std::cos(w * double(i)), 1.0};
        const double y = s[i * size_t(channels) + size_t(channel)];
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                m[r][c] += basis[r] * basis[c];
            m[r][3] += basis[r] * y;
        }
    }
    // Gauss-Jordan on the 3x3 normal equations.
    for (int p = 0; p < 3; ++p) {
        for (int r = 0; r < 3; ++r) {
            if (r == p)
                continue;
            const double f = m[r][p] / m[p][p];
            for (int c = p; c < 4; ++c)
                m[r][c] -= f * m[p][c];
        }
    }
    const double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1], dc = m[2][3] / m[2][2];
    double residual = 0;
    for (size_t i = from; i < to; ++i) {
        const double fit = a * std::sin(w * double(i)) + b * std::cos(w * double(i)) + dc;
        const double e = s[i * size_t(channels) + size_t(channel)] - fit;
        residual += e * e;
    }
    TSineFit result;
    result.Amplitude = std::hypot(a, b);
    result.Phase = std::atan2(b, a);
    result.ResidualRms = std::sqrt(residual / double(to - from));
    return result;
}

struct TThdCase {
    int From, To;
    double Hz;
};

class RateConverterThdTest : public ::testing::TestWithParam<TThdCase> {};

// A half-scale tone through the converter: THD+N, level, pitch and timing on our own fit,
// the frame count exact, the level and pitch confirmed by sox, and sox's own resampling of
// the same file measured the same way for comparison.
TEST_P(RateConverterThdTest, AHalfScaleToneComesOutCleanAtTheNewRate) {
    const TThdCase c = GetParam();
    TTempDir dir;
    const int channels = 2, seconds = 2;
    const int inFrames = c.From * seconds;
    std::vector<int16_t> tone(size_t(inFrames) * channels);
    for (int i = 0; i < inFrames; ++i) {
        const double v = 16384.0 * std::sin(2 * M_PI * c.Hz * i / c.From);
        tone[size_t(i) * 2] = tone[size_t(i) * 2 + 1] = int16_t(std::lrint(v));
    }
    const std::string source = TempFile(dir, "tone.wav"), target = TempFile(dir, "ours.wav"),
                      bySox = TempFile(dir, "sox.wav");
    WriteFile(source, PcmWav(channels, c.From, tone));
    TWaveIn in;
    in.SetFileName(source);
    TRateConverter rate;
    rate.SetInput(&in);
    rate.SetOutSampleRate(c.To);
    TWaveOut out;
    out.SetInput(&rate);
    out.SetFileName(target);
    ASSERT_TRUE(RunPass(out).Done);
    ASSERT_EQ(RunProgram("sox", {source, "-r", std::to_string(c.To), bySox}), 0);

    TWaveIn back;
    back.SetFileName(target);
    const auto ours = ReadAll(back);
    EXPECT_EQ(ours.size() / channels, size_t(c.To * seconds)); // every frame, no more
    TWaveIn peer;
    peer.SetFileName(bySox);
    const auto theirs = ReadAll(peer);

    const size_t frames = ours.size() / channels;
    const size_t from = frames / 10, mid = frames / 2, to = frames - frames / 10;
    auto thdn = [&](const std::vector<int16_t>& s, int channel) {
        const TSineFit f = FitSine(s, channels, channel, c.Hz, c.To, from, to);
        return std::pair{20 * std::log10(f.ResidualRms / (f.Amplitude / std::sqrt(2.0))), f};
    };
    for (int channel = 0; channel < channels; ++channel) {
        const auto [db, fit] = thdn(ours, channel);
        const double level = 20 * std::log10(fit.Amplitude / 16384.0);
        EXPECT_LE(db, -80.0) << c.From << "->" << c.To << " at " << c.Hz;
        EXPECT_NEAR(level, 0.0, 0.1) << c.From << "->" << c.To << " at " << c.Hz;
        // Pitch: the phase on the output clock does not drift from the first half to the
        // second (a drift of a hundredth of a cycle over a second is 0.01 Hz).
        const TSineFit first = FitSine(ours, channels, channel, c.Hz, c.To, from, mid);
        const TSineFit second = FitSine(ours, channels, channel, c.Hz, c.To, mid, to);
        const double drift = std::remainder(second.Phase - first.Phase, 2 * M_PI) / (2 * M_PI);
        EXPECT_LT(std::abs(drift), 0.01) << c.From << "->" << c.To << " at " << c.Hz;
        // Timing: the tone starts where it started (phase 0 on the output clock), within a
        // quarter of an output sample.
        const double delay = std::remainder(fit.Phase, 2 * M_PI) / (2 * M_PI * c.Hz) * c.To;
        EXPECT_LT(std::abs(delay), 0.25) << c.From << "->" << c.To << " at " << c.Hz;
        if (channel == 0) {
            const double soxDb = thdn(theirs, 0).first;
            std::printf("%d -> %d Hz, %.0f Hz tone: THD+N ours %.1f dB, sox %.1f dB; level "
                        "%+.3f dB; drift %.5f cycles; delay %.3f samples\n",
                        c.From, c.To, c.Hz, db, soxDb, level, drift, delay);
        }
    }
    // sox's own reading of our file: the same level and pitch.
    const std::string ourStat = SoxStat(target), soxStat = SoxStat(bySox);
    ASSERT_FALSE(ourStat.empty());
    EXPECT_NEAR(20 * std::log10(StatValue(ourStat, "RMS     amplitude") /
                                StatValue(soxStat, "RMS     amplitude")),
                0.0, 0.1)
        << ourStat;
    EXPECT_NEAR(StatValue(ourStat, "Rough   frequency"), StatValue(soxStat, "Rough   frequency"),
                c.Hz * 0.01)
        << ourStat;
}

INSTANTIATE_TEST_SUITE_P(
    Ratios, RateConverterThdTest,
    ::testing::Values(TThdCase{48000, 44100, 1000}, TThdCase{48000, 44100, 5000},
                      TThdCase{48000, 44100, 10000}, TThdCase{44100, 48000, 1000},
                      TThdCase{44100, 48000, 5000}, TThdCase{44100, 48000, 10000},
                      TThdCase{32000, 44100, 1000}, TThdCase{32000, 44100, 5000},
                      TThdCase{32000, 44100, 10000}, TThdCase{44100, 8000, 1000},
                      TThdCase{44100, 8000, 3000}, TThdCase{16000, 44100, 6000}));

TEST(ConverterChainPeersTest, EightBitMonoBecomesSixteenBitStereoAtFortyFourKilohertz) {
    TTempDir dir;
    const std::string source = TempFile(dir, "low.wav"), target = TempFile(dir, "cd.wav");
    ASSERT_EQ(RunProgram("sox", {"-n", "-r", "22050", "-c", "1", "-b", "8", source, "synth", "2",
                                 "sine", "700", "vol", "0.5"}),
              0);
    TWaveIn in;
    in.SetFileName(source);
    ASSERT_EQ(in.BitsPerSample(), 8);
    TSampleConverter widen;
    TMSConverter ms;
    TRateConverter rate;
    widen.SetInput(&in);
    ms.SetInput(&widen);
    rate.SetInput(&ms);
    rate.SetOutSampleRate(44100);
    TWaveOut out;
    out.SetInput(&rate);
    out.SetFileName(target);
    ASSERT_TRUE(RunPass(out).Done);
    EXPECT_EQ(Soxi("-r", target), "44100");
    EXPECT_EQ(Soxi("-c", target), "2");
    EXPECT_EQ(Soxi("-b", target), "16");
    EXPECT_EQ(Soxi("-s", target), "88200");
    EXPECT_NEAR(ZeroCrossingRate(target), 700, 1);
}

} // namespace
