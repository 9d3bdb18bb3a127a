// The Vorbis reader and writer against the reference tools: oggenc, oggdec, ogginfo and
// vorbiscomment (vorbis-tools).

#include "SignalTestSupport.h"

#include "audio/ACS_Vorbis.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The value after "label" on its line of the tool's output.
std::string Field(const std::string& text, const std::string& label) {
    const size_t at = text.find(label);
    if (at == std::string::npos)
        return {};
    const size_t from = at + label.size();
    return text.substr(from, text.find('\n', from) - from);
}

// "0m:02.268s" in seconds.
double PlaybackSeconds(const std::string& text) {
    int minutes = 0;
    double seconds = 0;
    if (std::sscanf(Field(text, "Playback length: ").c_str(), "%dm:%lfs", &minutes, &seconds) != 2)
        return -1;
    return minutes * 60 + seconds;
}

struct TDecoded {
    int Channels = 0, Rate = 0, Frames = 0;
    std::vector<int16_t> Samples;
};

// oggdec's decode of the file, read back as WAV.
TDecoded Oggdec(const TTempDir& dir, const std::string& ogg) {
    const std::string wav = TempFile(dir, "oggdec.wav");
    std::remove(wav.c_str());
    EXPECT_EQ(RunProgram("oggdec", {"-Q", "-o", wav, ogg}), 0);
    TWaveIn in;
    in.SetFileName(wav);
    TDecoded d;
    if (!in.IsValid())
        return d;
    d.Channels = in.ChannelCount();
    d.Rate = in.SampleRate();
    d.Samples = ReadAll(in);
    d.Frames = d.Channels ? int(d.Samples.size()) / d.Channels : 0;
    return d;
}

struct TOurCase {
    int Channels, Rate, Frames;
    TVorbisBitRate Nominal;
};

class OurVorbisFilesTest : public ::testing::TestWithParam<TOurCase> {};

TEST_P(OurVorbisFilesTest, DecodeWithOggdecAndShowTheirFormatInOgginfo) {
    const auto& c = GetParam();
    TTempDir dir;
    const std::string ogg = TempFile(dir, "ours.ogg");
    TMemoryInput pcm(Bytes16(Tone(c.Frames, c.Channels, 440, c.Rate)), c.Channels, c.Rate, 16);
    TVorbisOut out;
    out.SetDesiredNominalBitrate(c.Nominal);
    out.SetSerial(4660);
    out.SetComments({"ARTIST=Trackmere", "TITLE=Peer test"});
    out.SetInput(&pcm);
    out.SetFileName(ogg);
    ASSERT_TRUE(RunPass(out).Done);

    std::string info;
    ASSERT_EQ(RunProgram("ogginfo", {ogg}, &info), 0) << info;
    EXPECT_EQ(Field(info, "Channels: "), std::to_string(c.Channels)) << info;
    EXPECT_EQ(Field(info, "Rate: "), std::to_string(c.Rate)) << info;
    EXPECT_NEAR(PlaybackSeconds(info), double(c.Frames) / c.Rate, 0.0015) << info;
    EXPECT_NE(info.find("serial: 00001234"), std::string::npos) << info;
    EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;
    if (c.Nominal != brAutoSelect) {
        EXPECT_EQ(Field(info, "Nominal bitrate: "),
                  std::to_string(VorbisBitRateValue(c.Nominal) / 1000) + ".000000 kb/s");
    }

    std::string comments;
    ASSERT_EQ(RunProgram("vorbiscomment", {"-l", ogg}, &comments), 0);
    EXPECT_EQ(comments, "ARTIST=Trackmere\nTITLE=Peer test\n");

    const TDecoded peer = Oggdec(dir, ogg);
    EXPECT_EQ(peer.Channels, c.Channels);
    EXPECT_EQ(peer.Rate, c.Rate);
    EXPECT_EQ(peer.Frames, c.Frames);
    TVorbisIn in;
    in.SetFileName(ogg);
    EXPECT_EQ(ReadAll(in), peer.Samples);
}

INSTANTIATE_TEST_SUITE_P(Formats, OurVorbisFilesTest,
                         ::testing::Values(TOurCase{1, 22050, 22050 * 2 + 17, brAutoSelect},
                                           TOurCase{2, 44100, 44100 * 3, brAutoSelect},
                                           TOurCase{2, 48000, 48000 + 1, br128},
                                           TOurCase{1, 44100, 30000, br56}));

struct TPeerCase {
    int Channels, Rate;
};

class OggencFilesTest : public ::testing::TestWithParam<TPeerCase> {};

TEST_P(OggencFilesTest, ReadWithTheFormatLengthAndSamplesOfOggdec) {
    const auto& c = GetParam();
    TTempDir dir;
    const std::string wav = TempFile(dir, "source.wav"), ogg = TempFile(dir, "peer.ogg");
    const int frames = c.Rate * 2 + 123;
    WriteFile(wav, PcmWav(c.Channels, c.Rate, Tone(frames, c.Channels, 1000, c.Rate)));
    ASSERT_EQ(RunProgram("oggenc", {"-Q", "-q", "3", "-t", "Peer", "-o", ogg, wav}), 0);
    const TDecoded peer = Oggdec(dir, ogg);
    ASSERT_EQ(peer.Frames, frames);

    TVorbisIn in;
    in.SetFileName(ogg);
    ASSERT_TRUE(in.IsValid());
    EXPECT_EQ(in.ChannelCount(), c.Channels);
    EXPECT_EQ(in.SampleRate(), c.Rate);
    EXPECT_EQ(in.BitsPerSample(), 16);
    EXPECT_EQ(in.TotalSamples(), frames);
    EXPECT_EQ(in.Size(), frames * 2 * c.Channels);
    in.OpenSource();
    EXPECT_EQ(in.Comments(), std::vector<std::string>{"title=Peer"});
    in.CloseSource();
    EXPECT_EQ(ReadAll(in), peer.Samples);
}

INSTANTIATE_TEST_SUITE_P(Formats, OggencFilesTest,
                         ::testing::Values(TPeerCase{1, 22050}, TPeerCase{2, 22050},
                                           TPeerCase{1, 48000}, TPeerCase{2, 48000},
                                           TPeerCase{2, 44100}));

TEST(VorbisPeersTest, AnAppendedFileIsAChainThatOggdecPlaysWhole) {
    TTempDir dir;
    const std::string ogg = TempFile(dir, "chain.ogg");
    TVorbisOut out;
    for (int i = 0; i < 2; ++i) {
        TMemoryInput pcm(Bytes16(Tone(44100 * 3, 2)), 2, 44100, 16);
        out.SetInput(&pcm);
        out.SetFileName(ogg);
        out.SetFileMode(i ? foAppend : foRewrite);
        ASSERT_TRUE(RunPass(out).Done);
        out.SetInput(nullptr);
    }
    std::string info;
    ASSERT_EQ(RunProgram("ogginfo", {ogg}, &info), 0) << info;
    EXPECT_NE(info.find("New logical stream (#2"), std::string::npos) << info;
    EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;
    EXPECT_EQ(Oggdec(dir, ogg).Frames, 2 * 44100 * 3);
}

} // namespace
