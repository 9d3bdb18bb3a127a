#include "SignalTestSupport.h"

#include "audio/ACS_Vorbis.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

// Encodes frames of a tone (each channel its own frequency) into path.
TPassResult Encode(TVorbisOut& out, const std::string& path, int frames, int channels, int rate,
                   TFileOutputMode mode = foRewrite) {
    TMemoryInput in(Bytes16(Tone(frames, channels, 440, rate)), channels, rate, 16);
    out.SetInput(&in);
    out.SetFileName(path);
    out.SetFileMode(mode);
    const TPassResult result = RunPass(out);
    out.SetInput(nullptr);
    return result;
}

// --- Bit-rate settings -----------------------------------------------------------------------

TEST(VorbisBitRateTest, TheTableOfBitsPerSecond) {
    const std::pair<TVorbisBitRate, int> table[] = {
        {brAutoSelect, -1}, {br45, 45000},   {br48, 48000},   {br56, 46000},
        {br64, 64000},      {br80, 80000},   {br96, 96000},   {br112, 112000},
        {br128, 128000},    {br144, 144000}, {br160, 160000}, {br192, 192000},
        {br224, 224000},    {br256, 256000}, {br320, 320000}, {br499, 499000},
    };
    for (const auto& [rate, bits] : table)
        EXPECT_EQ(VorbisBitRateValue(rate), bits) << rate;
}

TEST(VorbisOutTest, BitRateSettersKeepTheThreeConsistent) {
    struct TStep {
        enum { SetNominal, SetMaximum, SetMinimum } Which;
        TVorbisBitRate Value;
        TVorbisBitRate Nominal, Maximum, Minimum; // afterwards
    };
    const TStep steps[] = {
        // While the nominal is automatic, neither bound can be set.
        {TStep::SetMaximum, br192, brAutoSelect, brAutoSelect, brAutoSelect},
        {TStep::SetMinimum, br64, brAutoSelect, brAutoSelect, brAutoSelect},
        {TStep::SetNominal, br128, br128, br128, brAutoSelect},
        {TStep::SetMaximum, br96, br128, br128, brAutoSelect},  // below the nominal: ignored
        {TStep::SetMinimum, br160, br128, br128, brAutoSelect}, // above the nominal: ignored
        {TStep::SetMaximum, br192, br128, br192, brAutoSelect},
        {TStep::SetMinimum, br64, br128, br192, br64},
        {TStep::SetMaximum, brAutoSelect, br128, brAutoSelect, br64},
        {TStep::SetMaximum, br256, br128, br256, br64},
        {TStep::SetNominal, br320, br320, br320, br64}, // the maximum follows up
        {TStep::SetNominal, br48, br48, br320, br48},   // the minimum follows down
        {TStep::SetNominal, brAutoSelect, brAutoSelect, brAutoSelect, brAutoSelect},
    };
    TVorbisOut out;
    int i = 0;
    for (const auto& s : steps) {
        switch (s.Which) {
        case TStep::SetNominal:
            out.SetDesiredNominalBitrate(s.Value);
            break;
        case TStep::SetMaximum:
            out.SetDesiredMaximumBitrate(s.Value);
            break;
        case TStep::SetMinimum:
            out.SetMinimumBitrate(s.Value);
            break;
        }
        EXPECT_EQ(out.DesiredNominalBitrate(), s.Nominal) << "step " << i;
        EXPECT_EQ(out.DesiredMaximumBitrate(), s.Maximum) << "step " << i;
        EXPECT_EQ(out.MinimumBitrate(), s.Minimum) << "step " << i;
        ++i;
    }
}

// --- Writer and reader together ----------------------------------------------------------

TEST(VorbisOutTest, ManagedBitRateThenQualityModeAgain) {
    TTempDir dir;
    const std::string managed = TempFile(dir, "managed.ogg"), quality = TempFile(dir, "q.ogg");
    TVorbisOut out;
    out.SetDesiredNominalBitrate(br56);
    ASSERT_TRUE(Encode(out, managed, 44100, 2, 44100).Done);
    out.SetDesiredNominalBitrate(brAutoSelect);
    EXPECT_EQ(out.DesiredMaximumBitrate(), brAutoSelect);
    EXPECT_EQ(out.MinimumBitrate(), brAutoSelect);
    ASSERT_TRUE(Encode(out, quality, 44100, 2, 44100).Done);

    TVorbisIn in;
    in.SetFileName(managed);
    ASSERT_TRUE(in.IsValid());
    // br56 asks the encoder for 46000 bits/s; with only the nominal set, min = max = nominal.
    EXPECT_EQ(in.NominalBitrate(), 46000);
    EXPECT_EQ(in.UpperBitrate(), 46000);
    EXPECT_EQ(in.LowerBitrate(), 46000);
    in.SetFileName(quality);
    ASSERT_TRUE(in.IsValid());
    EXPECT_LE(in.UpperBitrate(), 0); // quality mode sets no bounds
    EXPECT_LE(in.LowerBitrate(), 0);
    EXPECT_GT(in.NominalBitrate(), 0);
}

TEST(VorbisOutTest, CompressionIsTheQualityOfQualityMode) {
    TTempDir dir;
    long nominal[2] = {};
    const float qualities[2] = {0.0f, 0.9f};
    for (int i = 0; i < 2; ++i) {
        const std::string path = TempFile(dir, i ? "q9.ogg" : "q0.ogg");
        TVorbisOut out;
        out.SetCompression(qualities[i]);
        ASSERT_TRUE(Encode(out, path, 22050, 2, 44100).Done);
        TVorbisIn in;
        in.SetFileName(path);
        ASSERT_TRUE(in.IsValid());
        nominal[i] = in.NominalBitrate();
    }
    EXPECT_LT(nominal[0], nominal[1] / 2);
}

TEST(VorbisOutTest, RoundTripKeepsFormatLengthAndLevel) {
    struct TCase {
        int Channels, Rate, Frames;
    };
    const TCase cases[] = {{1, 22050, 22050}, {2, 44100, 50000}, {2, 48000, 1000}, {1, 8000, 1}};
    TTempDir dir;
    for (const auto& c : cases) {
        const std::string path = TempFile(dir, "trip.ogg");
        TVorbisOut out;
        out.SetCompression(0.5f);
        ASSERT_TRUE(Encode(out, path, c.Frames, c.Channels, c.Rate).Done);
        TVorbisIn in;
        in.SetFileName(path);
        ASSERT_TRUE(in.IsValid());
        EXPECT_EQ(in.ChannelCount(), c.Channels);
        EXPECT_EQ(in.SampleRate(), c.Rate);
        EXPECT_EQ(in.BitsPerSample(), 16);
        EXPECT_EQ(in.TotalSamples(), c.Frames);
        EXPECT_EQ(in.Size(), c.Frames * 2 * c.Channels);
        const auto pcm = ReadAll(in);
        ASSERT_EQ(int(pcm.size()), c.Frames * c.Channels);
        if (c.Frames > 10000) {
            const auto original = Tone(c.Frames, c.Channels, 440, c.Rate);
            for (int ch = 0; ch < c.Channels; ++ch) {
                const double a = Rms(pcm, c.Channels, ch, 2000, size_t(c.Frames) - 2000);
                const double b = Rms(original, c.Channels, ch, 2000, size_t(c.Frames) - 2000);
                EXPECT_NEAR(20 * std::log10(a / b), 0, 0.2) << c.Rate << " channel " << ch;
            }
        }
    }
}

TEST(VorbisOutTest, CommentsAreWrittenAndClearedAfterThePass) {
    TTempDir dir;
    const std::string path = TempFile(dir, "tags.ogg");
    TVorbisOut out;
    // Each line keeps its own value, also when names repeat; lines without a name are skipped.
    out.SetComments({"ARTIST=First", "TITLE=Song = one", "ARTIST=Second", "no name", "=x",
                     "EMPTY=", "ALBUM=Grüße"});
    ASSERT_TRUE(Encode(out, path, 4410, 2, 44100).Done);
    EXPECT_TRUE(out.Comments().empty());
    TVorbisIn in;
    in.SetFileName(path);
    ASSERT_TRUE(in.IsValid());
    EXPECT_EQ(in.Comments(), (std::vector<std::string>{"ARTIST=First", "TITLE=Song = one",
                                                       "ARTIST=Second", "EMPTY=", "ALBUM=Grüße"}));
    // The next file gets none.
    ASSERT_TRUE(Encode(out, path, 4410, 2, 44100).Done);
    in.SetFileName(path);
    ASSERT_TRUE(in.IsValid());
    EXPECT_TRUE(in.Comments().empty());
}

TEST(VorbisOutTest, EightBitInputIsEncodedAtItsLevel) {
    TTempDir dir;
    const std::string path = TempFile(dir, "eight.ogg");
    TBytes pcm(22050);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = uint8_t(128 + std::lround(100 * std::sin(2 * M_PI * 440 * double(i) / 22050)));
    TMemoryInput in8(pcm, 1, 22050, 8);
    TVorbisOut out;
    out.SetInput(&in8);
    out.SetFileName(path);
    ASSERT_TRUE(RunPass(out).Done);
    TVorbisIn in;
    in.SetFileName(path);
    ASSERT_TRUE(in.IsValid());
    ASSERT_EQ(in.TotalSamples(), 22050);
    const auto decoded = ReadAll(in);
    EXPECT_NEAR(Rms(decoded, 1, 0, 2000, 20000) / (100 * 256 / std::sqrt(2.0)), 1.0, 0.03);
}

// An input that hands out its bytes in odd pieces: frames arrive split across reads.
class TDribbleInput : public TMemoryInput {
public:
    using TMemoryInput::TMemoryInput;
    int ReadData(void* buffer, int size) override {
        return TMemoryInput::ReadData(buffer, std::min(size, 4099));
    }
};

TEST(VorbisOutTest, FramesSplitAcrossReadsKeepTheirChannels) {
    TTempDir dir;
    const std::string path = TempFile(dir, "split.ogg");
    std::vector<int16_t> samples(2 * 44100, 0);
    for (size_t i = 0; i < samples.size(); i += 2)
        samples[i] = int16_t(std::lround(12000 * std::sin(2 * M_PI * 440 * double(i / 2) / 44100)));
    TDribbleInput input(Bytes16(samples), 2, 44100, 16);
    TVorbisOut out;
    out.SetInput(&input);
    out.SetFileName(path);
    ASSERT_TRUE(RunPass(out).Done);
    TVorbisIn in;
    in.SetFileName(path);
    const auto decoded = ReadAll(in);
    ASSERT_EQ(decoded.size(), samples.size());
    EXPECT_NEAR(Rms(decoded, 2, 0, 2000, 40000), 12000 / std::sqrt(2.0), 300);
    EXPECT_LT(Rms(decoded, 2, 1, 2000, 40000), 50); // the right channel stays silent
}

TEST(VorbisOutTest, WithoutFileNameTheErrorArrivesThroughTheEvent) {
    TVorbisOut out;
    TMemoryInput in(TBytes(400), 2, 44100, 16);
    out.SetInput(&in);
    const TPassResult result = RunPass(out);
    EXPECT_FALSE(result.Done);
    EXPECT_EQ(result.Error, "File name is not assigned.");
}

TEST(VorbisOutTest, AFormatTheEncoderRefusesLeavesNoFile) {
    struct TCase {
        std::string Name;
        float Quality;
        TVorbisBitRate Nominal;
        int Rate;
    };
    const TCase cases[] = {
        {"quality out of range", -1.0f, brAutoSelect, 44100},
        {"bit rate beyond this sample rate", 0.2f, br499, 8000},
        {"sample rate without a setup", 0.2f, brAutoSelect, 1000000},
    };
    TTempDir dir;
    for (const auto& c : cases) {
        const std::string path = TempFile(dir, "refused.ogg");
        TVorbisOut out;
        out.SetCompression(c.Quality);
        out.SetDesiredNominalBitrate(c.Nominal);
        TMemoryInput in(TBytes(4000), 1, c.Rate, 16);
        out.SetInput(&in);
        out.SetFileName(path);
        const TPassResult result = RunPass(out);
        EXPECT_FALSE(result.Done) << c.Name;
        EXPECT_EQ(result.Error, "Cannot encode this sound into Ogg Vorbis.") << c.Name;
        EXPECT_FALSE(QFile::exists(QString::fromStdString(path))) << c.Name;
        EXPECT_EQ(out.Status(), osIdle);
    }
}

TEST(VorbisOutTest, AnExistingFileIsKeptWhenThePassCannotStart) {
    TTempDir dir;
    const std::string path = TempFile(dir, "keep.ogg");
    const TBytes old = {'o', 'l', 'd'};
    WriteFile(path, old);
    TVorbisOut out;
    out.SetCompression(-1.0f);
    TMemoryInput in(TBytes(4000), 1, 44100, 16);
    out.SetInput(&in);
    out.SetFileName(path);
    EXPECT_FALSE(RunPass(out).Done);
    EXPECT_EQ(ReadFile(path), old);
}

TEST(VorbisOutTest, StopEndsTheStreamProperly) {
    TTempDir dir;
    const std::string path = TempFile(dir, "stopped.ogg");
    TMemoryInput in(Bytes16(Tone(44100 * 60, 2)), 2, 44100, 16);
    TVorbisOut out;
    out.SetInput(&in);
    out.SetFileName(path);
    std::atomic<bool> done{false};
    out.OnDone = [&](TComponent*) { done = true; };
    out.OnProgress = [&](TComponent* sender) {
        if (static_cast<TVorbisOut*>(sender)->Progress() >= 5)
            static_cast<TVorbisOut*>(sender)->Stop();
    };
    out.Run();
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(in.Busy());
    TVorbisIn reader;
    reader.SetFileName(path);
    ASSERT_TRUE(reader.IsValid());
    EXPECT_GT(reader.TotalSamples(), 44100);
    EXPECT_LT(reader.TotalSamples(), 44100 * 30);
    std::string info;
    ASSERT_EQ(RunProgram("ogginfo", {path}, &info), 0) << info;
}

TEST(VorbisOutTest, PauseThenFinishThenDestroyIsSafe) {
    // A caller's stop: Pause, Finish on the calling thread, then the output goes.
    TTempDir dir;
    const std::string path = TempFile(dir, "paused.ogg");
    TMemoryInput in(Bytes16(Tone(44100 * 30, 2)), 2, 44100, 16);
    {
        TVorbisOut out;
        out.SetInput(&in);
        out.SetFileName(path);
        std::atomic<int> progress{0};
        out.OnProgress = [&](TComponent*) { ++progress; };
        out.Run();
        ASSERT_TRUE(WaitUntil([&] { return progress.load() >= 3; }));
        out.Pause();
        EXPECT_EQ(out.Status(), osPaused);
        out.Finish();
        EXPECT_FALSE(in.Busy());
    }
    std::string info;
    EXPECT_EQ(RunProgram("ogginfo", {path}, &info), 0) << info;
}

// A stream that refuses to grow past a limit: a full disk.
class TFullStream : public TMemoryStream {
public:
    explicit TFullStream(int64_t limit) : Limit_(limit) {}
    int64_t Write(const void* buffer, int64_t count) override {
        if (Position() + count > Limit_)
            count = std::max<int64_t>(0, Limit_ - Position());
        return TMemoryStream::Write(buffer, count);
    }

private:
    int64_t Limit_;
};

TEST(VorbisOutTest, AWriteErrorIsReportedAndAnAppendIsTakenBack) {
    TTempDir dir;
    const std::string first = TempFile(dir, "first.ogg");
    TVorbisOut out;
    ASSERT_TRUE(Encode(out, first, 4410, 2, 44100).Done);
    const TBytes original = ReadFile(first);

    for (TFileOutputMode mode : {foRewrite, foAppend}) {
        TFullStream stream(int64_t(original.size()) + 20000);
        if (mode == foAppend)
            stream.Assign(original);
        TMemoryInput in(Bytes16(Tone(44100 * 10, 2)), 2, 44100, 16);
        out.SetStream(&stream);
        out.SetFileMode(mode);
        out.SetInput(&in);
        const TPassResult result = RunPass(out);
        EXPECT_FALSE(result.Done) << mode;
        EXPECT_EQ(result.Error, "Stream write error") << mode;
        EXPECT_FALSE(in.Busy()) << mode;
        if (mode == foAppend) {
            EXPECT_EQ(stream.Bytes(), original);
        }
        out.SetStream(nullptr);
        out.SetInput(nullptr);
    }
}

TEST(VorbisOutTest, AppendingAddsALogicalStreamWithItsOwnSerial) {
    TTempDir dir;
    const std::string path = TempFile(dir, "chain.ogg");
    TVorbisOut out;
    out.SetSerial(0);
    // Links of a few seconds: libvorbisfile (and so oggdec) misses the links after one of
    // only a page or two of audio.
    const int frames[3] = {88200, 132300, 110250};
    ASSERT_TRUE(Encode(out, path, frames[0], 2, 44100).Done);
    ASSERT_TRUE(Encode(out, path, frames[1], 2, 44100, foAppend).Done);
    ASSERT_TRUE(Encode(out, path, frames[2], 2, 44100, foAppend).Done);
    TVorbisIn in;
    in.SetFileName(path);
    ASSERT_TRUE(in.IsValid());
    const int total = frames[0] + frames[1] + frames[2];
    EXPECT_EQ(in.TotalSamples(), total);
    EXPECT_EQ(ReadAll(in).size(), size_t(2 * total));
    std::string info;
    ASSERT_EQ(RunProgram("ogginfo", {path}, &info), 0) << info;
    EXPECT_NE(info.find("serial: 00000000"), std::string::npos) << info;
    EXPECT_NE(info.find("serial: 00000001"), std::string::npos) << info;
    EXPECT_NE(info.find("serial: 00000002"), std::string::npos) << info;
    EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;
}

TEST(VorbisOutTest, AppendingToSomethingElseIsRefusedAndTheFileKept) {
    TTempDir dir;
    const std::string path = TempFile(dir, "song.ogg");
    const TBytes wav = PcmWav(1, 8000, {1, 2, 3});
    WriteFile(path, wav);
    TVorbisOut out;
    TMemoryInput in(TBytes(4000), 1, 44100, 16);
    out.SetInput(&in);
    out.SetFileName(path);
    out.SetFileMode(foAppend);
    const TPassResult result = RunPass(out);
    EXPECT_EQ(result.Error, "Cannot append data to this .ogg file.");
    EXPECT_EQ(ReadFile(path), wav);
}

TEST(VorbisOutTest, AppendingInADifferentFormatIsRefusedAndTheFileKept) {
    TTempDir dir;
    const std::string path = TempFile(dir, "stereo.ogg");
    TVorbisOut out;
    ASSERT_TRUE(Encode(out, path, 44100, 2, 44100).Done);
    const TBytes before = ReadFile(path);
    struct TCase {
        const char* Name;
        int Channels, Rate;
    };
    for (const TCase c : {TCase{"mono 22050 Hz", 1, 22050}, TCase{"mono 44100 Hz", 1, 44100},
                          TCase{"stereo 22050 Hz", 2, 22050}}) {
        const TPassResult r = Encode(out, path, 22050, c.Channels, c.Rate, foAppend);
        EXPECT_FALSE(r.Done) << c.Name;
        EXPECT_EQ(r.Error, "Cannot append data in different audio format.") << c.Name;
        EXPECT_EQ(ReadFile(path), before) << c.Name;
    }
    // The same format still appends.
    ASSERT_TRUE(Encode(out, path, 44100, 2, 44100, foAppend).Done);
    TVorbisIn in;
    in.SetFileName(path);
    ASSERT_TRUE(in.IsValid());
    EXPECT_EQ(in.TotalSamples(), 88200);
}

// --- Reader ----------------------------------------------------------------------------------

class VorbisInTest : public ::testing::Test {
protected:
    void SetUp() override {
        Path = TempFile(Dir, "source.ogg");
        Original = Tone(Frames, 2, 440, 44100);
        TMemoryInput in(Bytes16(Original), 2, 44100, 16);
        TVorbisOut out;
        out.SetInput(&in);
        out.SetFileName(Path);
        out.SetComments({"TITLE=Reader"});
        ASSERT_TRUE(RunPass(out).Done);
        TVorbisIn whole;
        whole.SetFileName(Path);
        Decoded = ReadAll(whole);
        ASSERT_EQ(Decoded.size(), size_t(2 * Frames));
    }
    std::vector<int16_t> Slice(int from, int to) const {
        return {Decoded.begin() + 2 * from, Decoded.begin() + 2 * to};
    }

    static constexpr int Frames = 100000;
    TTempDir Dir;
    std::string Path;
    std::vector<int16_t> Original, Decoded;
};

TEST_F(VorbisInTest, WhatIsNotAVorbisFileIsInvalidAndDeliversNothing) {
    const std::string garbage = TempFile(Dir, "garbage.ogg");
    WriteFile(garbage, PcmWav(2, 44100, Tone(5000, 2)));
    const std::string empty = TempFile(Dir, "empty.ogg");
    WriteFile(empty, {});
    const std::string cut = TempFile(Dir, "cut.ogg");
    TBytes head = ReadFile(Path);
    head.resize(60);
    WriteFile(cut, head);
    for (const std::string& name :
         {garbage, empty, cut, TempFile(Dir, "missing.ogg"), std::string()}) {
        TVorbisIn in;
        in.SetFileName(name);
        EXPECT_FALSE(in.IsValid()) << name;
        EXPECT_EQ(in.TotalTime(), 0) << name;
        if (name.empty() || name.find("missing") != std::string::npos)
            continue;
        in.StartReading();
        uint8_t buffer[256];
        EXPECT_EQ(in.ReadData(buffer, sizeof buffer), 0) << name;
        in.StopReading();
    }
}

TEST_F(VorbisInTest, ReadingNeedsAPass) {
    TVorbisIn in;
    in.SetFileName(Path);
    uint8_t buffer[16];
    EXPECT_EQ(ErrorOf([&] { in.ReadData(buffer, sizeof buffer); }), "The Stream is not opened");
    TVorbisIn unnamed;
    EXPECT_EQ(ErrorOf([&] { unnamed.StartReading(); }), "The file name is not assigned");
}

TEST_F(VorbisInTest, FormatCommentsAndTime) {
    TVorbisIn in;
    in.SetFileName(Path);
    EXPECT_TRUE(in.IsValid());
    EXPECT_EQ(in.SampleRate(), 44100);
    EXPECT_EQ(in.ChannelCount(), 2);
    EXPECT_EQ(in.TotalTime(), 2); // 100000 / 44100 s, rounded
    in.OpenSource();
    EXPECT_EQ(in.Comments(), std::vector<std::string>{"TITLE=Reader"});
    in.CloseSource();
}

TEST_F(VorbisInTest, StartAndEndSampleChooseARange) {
    TVorbisIn in;
    in.SetFileName(Path);
    in.SetStartSample(30000);
    in.SetEndSample(30500);
    in.StartReading();
    EXPECT_EQ(in.Size(), 500 * 4);
    in.StopReading();
    EXPECT_EQ(ReadAll(in), Slice(30000, 30500));
    in.SetEndSample(-1);
    EXPECT_EQ(ReadAll(in), Slice(30000, Frames));
}

TEST_F(VorbisInTest, SeekToSampleDuringAPass) {
    TVorbisIn in;
    in.SetFileName(Path);
    in.StartReading();
    uint8_t buffer[400];
    ASSERT_EQ(in.ReadData(buffer, sizeof buffer), 400);
    ASSERT_TRUE(in.SeekToSample(77777));
    ASSERT_EQ(in.ReadData(buffer, sizeof buffer), 400);
    const auto expected = Slice(77777, 77877);
    EXPECT_EQ(Samples16(TBytes(buffer, buffer + 400)), expected);
    EXPECT_FALSE(in.SeekToSample(Frames + 10));
    in.StopReading();
    in.SetSeekable(false);
    EXPECT_FALSE(in.SeekToSample(10));
}

TEST_F(VorbisInTest, JumpPercentMovesByAShareOfTheWhole) {
    TVorbisIn in;
    in.SetFileName(Path);
    in.StartReading();
    std::vector<uint8_t> buffer(8192);
    ASSERT_EQ(in.ReadData(buffer.data(), 8192), 8192); // frames 0 .. 2047, the buffer emptied
    in.SetJumpPercent(50);
    ASSERT_GT(in.ReadData(buffer.data(), 400), 0);
    // 2048 frames + half of 100000 frames.
    EXPECT_EQ(in.Position(), (2048 + 50000) * 4 + 400);
    EXPECT_EQ(Samples16(TBytes(buffer.begin(), buffer.begin() + 400)), Slice(52048, 52148));
    ASSERT_EQ(in.ReadData(buffer.data(), 8192), 8192 - 400); // the rest of the buffer
    in.SetJumpPercent(-200);                                 // clamped to the start
    ASSERT_GT(in.ReadData(buffer.data(), 400), 0);
    EXPECT_EQ(in.Position(), 400);
    EXPECT_EQ(Samples16(TBytes(buffer.begin(), buffer.begin() + 400)), Slice(0, 100));
    in.StopReading();
}

TEST_F(VorbisInTest, LoopStartsAgainAtTheEnd) {
    TVorbisIn in;
    in.SetFileName(Path);
    in.SetLoop(true);
    in.SetStartSample(99000);
    const auto twice = ReadAll(in, 2 * 1000 * 4 + 1);
    ASSERT_GE(twice.size(), 4000u);
    EXPECT_EQ(std::vector<int16_t>(twice.begin(), twice.begin() + 2000), Slice(99000, Frames));
    EXPECT_EQ(std::vector<int16_t>(twice.begin() + 2000, twice.begin() + 4000),
              Slice(99000, Frames));
}

TEST_F(VorbisInTest, ACallersStream) {
    TMemoryStream stream;
    stream.Assign(ReadFile(Path));
    TVorbisIn in;
    in.SetStream(&stream);
    EXPECT_TRUE(in.IsValid());
    EXPECT_EQ(in.ChannelCount(), 2);
    EXPECT_EQ(ReadAll(in), Decoded);
    EXPECT_EQ(stream.Position(), 0); // handed back rewound
    EXPECT_EQ(ReadAll(in), Decoded);
}

TEST_F(VorbisInTest, AStreamThatCannotSeekIsReadFrontToBack) {
    TMemoryStream stream;
    stream.Assign(ReadFile(Path));
    TVorbisIn in;
    in.SetStream(&stream);
    in.SetSeekable(false);
    in.StartReading();
    EXPECT_EQ(in.Size(), -1); // the length is not known without seeking to the end
    EXPECT_EQ(in.ChannelCount(), 2);
    EXPECT_FALSE(in.SeekToSample(100));
    in.StopReading();
    stream.SetPosition(0);
    EXPECT_EQ(ReadAll(in), Decoded);
}

} // namespace
