// The converters on real WAV files made and measured by sox.

#include "SignalTestSupport.h"

#include "audio/ACS_Converters.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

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
