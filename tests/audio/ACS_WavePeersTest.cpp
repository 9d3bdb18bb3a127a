// The WAV reader and writer against sox, soxi, ffmpeg and ffprobe.

#include "SignalTestSupport.h"

#include "audio/ACS_Wave.h"
#include "audio/WaveConverter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<int16_t> ReadWav(const std::string& path) {
    TWaveIn in;
    in.SetFileName(path);
    EXPECT_TRUE(in.IsValid()) << path;
    return ReadAll(in);
}

// sox's own decode of a file to raw 16-bit samples.
std::vector<int16_t> SoxDecode(const std::string& wav, const std::string& raw) {
    EXPECT_EQ(RunProgram("sox", {wav, "-t", "raw", "-e", "signed", "-b", "16", raw}), 0);
    return Samples16(ReadFile(raw));
}

std::vector<int16_t> FfmpegDecode(const std::string& wav, const std::string& raw) {
    EXPECT_EQ(RunProgram("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-i", wav, "-f",
                                    "s16le", "-acodec", "pcm_s16le", raw}),
              0);
    return Samples16(ReadFile(raw));
}

// A loud noise source, so the decoders meet their clamps.
std::string NoiseSource(const TTempDir& dir, int channels, int rate) {
    const std::string path = TempFile(dir, "source.wav");
    EXPECT_EQ(RunProgram("sox", {"-n", "-r", std::to_string(rate), "-c", std::to_string(channels),
                                 "-b", "16", path, "synth", "1.5", "whitenoise"}),
              0);
    return path;
}

TEST(WavePeers, SoxImaAdpcmDecodesToSoxsSamples) {
    for (int channels : {1, 2}) {
        TTempDir dir;
        const std::string source = NoiseSource(dir, channels, 22050);
        const std::string ima = TempFile(dir, "ima.wav");
        ASSERT_EQ(RunProgram("sox", {source, "-e", "ima-adpcm", ima}), 0);
        const auto reference = SoxDecode(ima, TempFile(dir, "ref.raw"));
        const auto ours = ReadWav(ima);
        // We stop at the fact chunk's count (the source's length); sox decodes the last block
        // whole.
        ASSERT_EQ(ours.size(), size_t(33075 * channels));
        ASSERT_GE(reference.size(), ours.size());
        size_t clamped = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            if (ours[i] == reference[i])
                continue;
            // Only the designed clamp at -32767 may differ.
            ASSERT_EQ(reference[i], -32768) << i;
            ASSERT_EQ(ours[i], -32767) << i;
            ++clamped;
        }
        EXPECT_LT(clamped, ours.size() / 100);
    }
}

TEST(WavePeers, SoxMsAdpcmDecodesWithinAFewUnitsOfSox) {
    for (int channels : {1, 2}) {
        TTempDir dir;
        const std::string source = NoiseSource(dir, channels, 22050);
        const std::string ms = TempFile(dir, "ms.wav");
        ASSERT_EQ(RunProgram("sox", {source, "-e", "ms-adpcm", ms}), 0);
        const auto reference = SoxDecode(ms, TempFile(dir, "ref.raw"));
        const auto ours = ReadWav(ms);
        ASSERT_EQ(ours.size(), size_t(33075 * channels));
        ASSERT_GE(reference.size(), ours.size());
        int worst = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            const int d = std::abs(ours[i] - reference[i]);
            worst = std::max(worst, d);
        }
        // Truncation toward zero against sox's floor: a unit per prediction, carried along
        // by the predictor for a few samples.
        EXPECT_LE(worst, 8) << channels;
        EXPECT_GT(SnrDb(reference, ours), 60.0) << channels;
    }
}

TEST(WavePeers, OurImaAdpcmDecodesInSoxAndFfmpegCloseToTheSource) {
    for (int channels : {1, 2}) {
        TTempDir dir;
        const std::string source = TempFile(dir, "tone.wav");
        ASSERT_EQ(
            RunProgram("sox", {"-n", "-r", "44100", "-c", std::to_string(channels), "-b", "16",
                               source, "synth", "2", "sine", "440", "sine", "1000", "vol", "0.5"}),
            0);
        const auto original = ReadWav(source);
        TWaveIn in;
        in.SetFileName(source);
        TWaveOut out;
        const std::string ima = TempFile(dir, "ours.wav");
        out.SetFileName(ima);
        out.SetWavType(wtDVIADPCM);
        out.SetInput(&in);
        ASSERT_TRUE(RunPass(out).Done);

        std::string info;
        ASSERT_EQ(
            RunProgram("ffprobe",
                       {"-v", "error", "-show_entries", "stream=codec_name,channels,sample_rate",
                        "-of", "default=noprint_wrappers=1", ima},
                       &info),
            0);
        EXPECT_NE(info.find("codec_name=adpcm_ima_wav"), std::string::npos) << info;
        EXPECT_NE(info.find("channels=" + std::to_string(channels)), std::string::npos) << info;
        EXPECT_NE(info.find("sample_rate=44100"), std::string::npos) << info;

        const auto bySox = SoxDecode(ima, TempFile(dir, "sox.raw"));
        const auto byFfmpeg = FfmpegDecode(ima, TempFile(dir, "ffmpeg.raw"));
        EXPECT_GE(bySox.size(), original.size());
        EXPECT_GE(byFfmpeg.size(), original.size());
        EXPECT_GT(SnrDb(original, bySox), 25.0) << channels;
        EXPECT_GT(SnrDb(original, byFfmpeg), 25.0) << channels;
        // Our reader and sox agree on our file but for the clamp.
        const auto ours = ReadWav(ima);
        ASSERT_EQ(ours.size(), original.size());
        EXPECT_GT(SnrDb(bySox, ours), 80.0);
    }
}

TEST(WavePeers, OurPcmFilesPassSoxi) {
    struct TCase {
        int Channels, Rate, Bits;
    };
    for (const TCase c :
         {TCase{2, 44100, 16}, TCase{1, 22050, 16}, TCase{1, 8000, 8}, TCase{2, 48000, 8}}) {
        TTempDir dir;
        const int frames = 12345;
        TMemoryInput in(TBytes(size_t(frames) * c.Channels * c.Bits / 8, 0x40), c.Channels, c.Rate,
                        c.Bits, /*unknownSize=*/c.Rate == 22050);
        TWaveOut out;
        const std::string path = TempFile(dir, "pcm.wav");
        out.SetFileName(path);
        out.SetInput(&in);
        ASSERT_TRUE(RunPass(out).Done);
        std::string text;
        ASSERT_EQ(RunProgram("soxi", {"-V1", path}, &text), 0);
        std::string v;
        ASSERT_EQ(RunProgram("soxi", {"-c", path}, &v), 0);
        EXPECT_EQ(std::stoi(v), c.Channels) << text;
        ASSERT_EQ(RunProgram("soxi", {"-r", path}, &v), 0);
        EXPECT_EQ(std::stoi(v), c.Rate) << text;
        ASSERT_EQ(RunProgram("soxi", {"-b", path}, &v), 0);
        EXPECT_EQ(std::stoi(v), c.Bits) << text;
        ASSERT_EQ(RunProgram("soxi", {"-s", path}, &v), 0);
        EXPECT_EQ(std::stoi(v), frames) << text;
    }
}

TEST(WavePeers, Mp3InsideWavReadsLikeFfmpegsDecode) {
    for (int channels : {1, 2}) {
        TTempDir dir;
        const std::string mp3wav = TempFile(dir, "mp3.wav");
        ASSERT_EQ(
            RunProgram("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "aevalsrc=0.3*sin(440*2*PI*t)+0.3*sin(300*t*t):s=44100:d=3",
                                  "-ac", std::to_string(channels), "-c:a", "libmp3lame", "-b:a",
                                  "128k", "-f", "wav", mp3wav}),
            0);
        const auto reference = FfmpegDecode(mp3wav, TempFile(dir, "ref.raw"));
        TWaveIn in;
        in.SetFileName(mp3wav);
        ASSERT_TRUE(in.IsValid());
        EXPECT_EQ(in.WavType(), wtACM);
        EXPECT_EQ(in.ChannelCount(), channels);
        EXPECT_EQ(in.SampleRate(), 44100);
        EXPECT_EQ(in.BitsPerSample(), 16);
        EXPECT_EQ(in.TotalTime(), 3);
        const auto ours = ReadAll(in);
        const long oursFrames = long(ours.size()) / channels;
        const long refFrames = long(reference.size()) / channels;
        EXPECT_LE(std::labs(oursFrames - refFrames), 2304) << oursFrames << " " << refFrames;

        // The best alignment within two frames of delay, on the first channel.
        double best = -1;
        for (long lag = -2304; lag <= 2304; ++lag) {
            double xy = 0, xx = 0, yy = 0;
            for (long i = 4000; i < std::min(oursFrames, refFrames) - 4000; i += 3) {
                const double x = ours[size_t(i * channels)];
                const double y = reference[size_t((i + lag) * channels)];
                xy += x * y;
                xx += x * x;
                yy += y * y;
            }
            best = std::max(best, xy / std::sqrt(xx * yy));
        }
        EXPECT_GT(best, 0.98) << channels;
    }
}

// Wide PCM as sox and ffmpeg write it (WAVE_FORMAT_EXTENSIBLE for more than 16 bits, plain
// with sox's wavpcm type), read as 16-bit: within one step of both programs' own conversions.
TEST(WavePeers, WidePcmReadsLikeSoxsAndFfmpegsSixteenBitConversions) {
    TTempDir dir;
    const std::string tone = TempFile(dir, "tone.wav");
    // Near full scale, so the conversions meet their clips.
    ASSERT_EQ(
        RunProgram("sox", {"-n", "-r", "44100", "-c", "2", "-b", "32", "-e", "floating-point", tone,
                           "synth", "1", "sine", "440", "sine", "1003", "vol", "0.999"}),
        0);
    struct TCase {
        const char* Name;
        std::string Program;
        std::vector<std::string> Args; // tone -> Args -> file
    };
    const TCase cases[] = {
        {"sox 24-bit extensible", "sox", {"-b", "24", "-e", "signed"}},
        {"sox 24-bit plain", "sox", {"-b", "24", "-e", "signed", "-t", "wavpcm"}},
        {"sox 32-bit extensible", "sox", {"-b", "32", "-e", "signed"}},
        {"sox 32-bit float extensible", "sox", {"-b", "32", "-e", "floating-point"}},
        {"sox 32-bit float plain", "sox", {"-b", "32", "-e", "floating-point", "-t", "wavpcm"}},
        {"ffmpeg 24-bit", "ffmpeg", {"-c:a", "pcm_s24le"}},
        {"ffmpeg 32-bit", "ffmpeg", {"-c:a", "pcm_s32le"}},
        {"ffmpeg 32-bit float", "ffmpeg", {"-c:a", "pcm_f32le"}},
    };
    for (const TCase& c : cases) {
        const std::string wav = TempFile(dir, "wide.wav");
        std::vector<std::string> args;
        if (c.Program == "sox") {
            args = {"-D", tone};
            args.insert(args.end(), c.Args.begin(), c.Args.end());
            args.push_back(wav);
        } else {
            args = {"-hide_banner", "-loglevel", "error", "-y", "-i", tone};
            args.insert(args.end(), c.Args.begin(), c.Args.end());
            args.push_back(wav);
        }
        ASSERT_EQ(RunProgram(c.Program, args), 0) << c.Name;
        TWaveIn in;
        in.SetFileName(wav);
        ASSERT_TRUE(in.IsValid()) << c.Name;
        EXPECT_EQ(in.BitsPerSample(), 16) << c.Name;
        EXPECT_EQ(in.ChannelCount(), 2) << c.Name;
        EXPECT_EQ(in.SampleRate(), 44100) << c.Name;
        const auto ours = ReadAll(in);
        const std::string raw = TempFile(dir, "ref.raw");
        ASSERT_EQ(RunProgram("sox", {"-D", wav, "-t", "raw", "-e", "signed", "-b", "16", raw}), 0);
        const auto bySox = Samples16(ReadFile(raw));
        const auto byFfmpeg = FfmpegDecode(wav, raw);
        ASSERT_EQ(ours.size(), size_t(44100 * 2)) << c.Name;
        ASSERT_EQ(bySox.size(), ours.size()) << c.Name;
        ASSERT_EQ(byFfmpeg.size(), ours.size()) << c.Name;
        int worstSox = 0, worstFfmpeg = 0;
        size_t same = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            worstSox = std::max(worstSox, std::abs(ours[i] - bySox[i]));
            worstFfmpeg = std::max(worstFfmpeg, std::abs(ours[i] - byFfmpeg[i]));
            same += ours[i] == bySox[i];
        }
        EXPECT_LE(worstSox, 1) << c.Name;
        EXPECT_LE(worstFfmpeg, 1) << c.Name;
        EXPECT_GT(same, ours.size() * 99 / 100) << c.Name; // rounded as sox rounds
    }
}

// A file read through a caller's stream that counts the bytes read.
class TCountingStream : public TFileStream {
public:
    explicit TCountingStream(const std::string& path) : TFileStream(path, fmOpenRead) {}
    int64_t Read(void* buffer, int64_t count) override {
        const int64_t n = TFileStream::Read(buffer, count);
        BytesRead += std::max<int64_t>(n, 0);
        return n;
    }
    int64_t BytesRead = 0;
};

// The whole file decoded at once by the converter, as a PCM image: the reference samples.
std::vector<int16_t> ConvertWhole(const std::string& path) {
    TFileStream file(path, fmOpenRead);
    TWaveConverter converter;
    converter.LoadFile(file);
    converter.NewFormat[0] = 1;
    EXPECT_EQ(SuggestPcmFormat(converter.CurrentFormat, converter.NewFormat), kAcmNoError);
    EXPECT_EQ(converter.Convert(), kAcmNoError);
    const auto& bytes = converter.Bytes();
    return Samples16(bytes);
}

TEST(WavePeers, Mp3InsideWavAnswersFromItsFirstFrameAndDecodesAsThePassReads) {
    TTempDir dir;
    for (int channels : {1, 2}) {
        const std::string mp3wav = TempFile(dir, "long.wav");
        ASSERT_EQ(RunProgram("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                                        "-i", "sine=frequency=440:sample_rate=32000:duration=20",
                                        "-ac", std::to_string(channels), "-c:a", "libmp3lame",
                                        "-b:a", "64k", "-f", "wav", mp3wav}),
                  0);
        const int64_t fileSize = int64_t(ReadFile(mp3wav).size());
        TCountingStream stream(mp3wav);
        TWaveIn in;
        in.SetStream(&stream);
        // Format queries read the header and the first frame, not the file.
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(in.IsValid());
            EXPECT_EQ(in.SampleRate(), 32000);
            EXPECT_EQ(in.ChannelCount(), channels);
            EXPECT_EQ(in.BitsPerSample(), 16);
            EXPECT_EQ(in.WavType(), wtACM);
        }
        EXPECT_NEAR(in.TotalTime(), 20, 1);
        EXPECT_LT(stream.BytesRead, 40000) << fileSize;

        // The samples are exactly those of a decode of the whole file at once, and Size is
        // exact once the pass has started.
        const auto whole = ConvertWhole(mp3wav);
        in.StartReading();
        EXPECT_EQ(size_t(in.Size()), whole.size() * 2);
        in.StopReading();
        const auto ours = ReadAll(in);
        ASSERT_EQ(ours.size(), whole.size()) << channels;
        EXPECT_TRUE(ours == whole) << channels;

        // A range starts at its exact sample.
        TWaveIn part;
        part.SetFileName(mp3wav);
        part.SetStartSample(100000);
        part.SetEndSample(150000);
        const auto range = ReadAll(part);
        ASSERT_EQ(range.size(), size_t(50000 * channels));
        EXPECT_TRUE(std::equal(range.begin(), range.end(), whole.begin() + 100000 * channels))
            << channels;
    }
}

} // namespace
