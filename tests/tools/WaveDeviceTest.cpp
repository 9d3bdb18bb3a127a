// The wave device on SDL's disk driver: recording reads the ramp written to SDL_DISKAUDIOFILEIN
// in real time, playback writes SDL_DISKAUDIOFILE.

#include "tools/WaveDevice.h"
#include "support/TestSupport.h"

#include "RecordTestSupport.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Every file in these tests uses 8000 Hz, so 8 samples make one millisecond and kRate samples make
// one second.
constexpr int kRate = 8000;

// Records about ms milliseconds of the ramp into the open device.
void RecordFor(TWaveDevice& device, std::optional<int64_t> from, int ms) {
    // from is the insertion point in milliseconds. The tests pass std::nullopt on an empty file or
    // after seeking, and the recording then lands at the current position.
    ASSERT_TRUE(device.Record(from)) << device.LastError();
    EXPECT_EQ(device.Mode(), TWaveMode::Recording);
    // The device gathers input in real time during the sleep, and the recording keeps running. The
    // caller ends it with Stop or Save.
    QThread::msleep(ulong(ms));
}

} // namespace

TEST(WaveDevice, RecordingOfKnownInputEndsUpInSavedFile) {
    TTempDir dir;
    const QString path = dir.File(QStringLiteral("new.wav"));
    WriteFileBytes(path, MakeWav16({}, kRate, 1));
    // 5 s of capture input (40000 samples) outlasts the 1.2 s recording, so input never runs out
    // mid-recording.
    WriteCaptureInput(kRate * 5);
    TWaveDevice device;
    ASSERT_TRUE(device.Open(path.toStdString())) << device.LastError();
    EXPECT_EQ(device.Channels(), 1);
    EXPECT_EQ(device.SampleRate(), kRate);
    EXPECT_EQ(device.BitsPerSample(), 16);
    EXPECT_EQ(device.LengthMs(), 0);
    RecordFor(device, std::nullopt, 1200);
    // Save during a recording ends it first and keeps it.
    ASSERT_TRUE(device.Save()) << device.LastError();
    EXPECT_EQ(device.Mode(), TWaveMode::Stopped);
    const int64_t length = device.LengthMs();
    // The bounds are wide because the recording follows the wall clock. Timing jitter around the
    // 1200 ms sleep must still land between 900 and 2500 ms.
    EXPECT_GE(length, 900);
    EXPECT_LE(length, 2500);

    const QByteArray wav = ReadFileBytes(path);
    ASSERT_GE(wav.size(), 44);
    EXPECT_EQ(wav.left(4), QByteArray("RIFF"));
    const auto samples = WavSamples(wav);
    // The saved sample count must match the reported length. For example, 9600 samples × 1000 /
    // 8000 gives 1200 ms, with integer division.
    EXPECT_EQ(int64_t(samples.size()) * 1000 / kRate, length);
    const auto heard = TrimSilence(samples);
    ASSERT_GT(heard.size(), size_t(kRate / 2));
    // Trimming drops the zeros at the ends that may surround the captured input. What is left must
    // be one unbroken stretch of the ramp, so no sample was lost, repeated or reordered.
    EXPECT_TRUE(ContainsRun(RampSamples(kRate * 5), heard));
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".saving")));
}

TEST(WaveDevice, RecordingInsideTheAudioInsertsAtThePosition) {
    TTempDir dir;
    const QString path = dir.File(QStringLiteral("old.wav"));
    // 8000 samples of -5 make 1000 ms, and recording from 500 ms inserts the new audio at sample
    // 4000.
    const std::vector<int16_t> old(size_t(kRate), int16_t(-5)); // one second
    WriteFileBytes(path, MakeWav16(old, kRate, 1));
    WriteCaptureInput(kRate * 5);
    TWaveDevice device;
    ASSERT_TRUE(device.Open(path.toStdString()));
    EXPECT_EQ(device.LengthMs(), 1000);
    RecordFor(device, 500, 700);
    device.Stop();
    EXPECT_EQ(device.Mode(), TWaveMode::Stopped);
    ASSERT_TRUE(device.Save());
    const auto samples = WavSamples(ReadFileBytes(path));
    ASSERT_GT(samples.size(), old.size());
    // Half of the old audio, the recording, then the other half.
    const size_t half = size_t(kRate / 2);
    EXPECT_TRUE(std::all_of(samples.begin(), samples.begin() + ptrdiff_t(half),
                            [](int16_t s) { return s == -5; }));
    EXPECT_TRUE(std::all_of(samples.end() - ptrdiff_t(half), samples.end(),
                            [](int16_t s) { return s == -5; }));
    const std::vector<int16_t> middle(samples.begin() + ptrdiff_t(half),
                                      samples.end() - ptrdiff_t(half));
    const auto heard = TrimSilence(middle);
    ASSERT_GT(heard.size(), size_t(kRate / 4));
    // The middle starts exactly at sample 4000. If the insertion had landed later, old -5 samples
    // would lead the trimmed middle.
    EXPECT_NE(heard.front(), -5);
    EXPECT_TRUE(ContainsRun(RampSamples(kRate * 5), heard));
}

TEST(WaveDevice, RecordAtTheEndAppends) {
    TTempDir dir;
    const QString path = dir.File(QStringLiteral("old.wav"));
    // 4000 samples make 500 ms, so SeekToEnd lands at 500.
    const std::vector<int16_t> old(size_t(kRate / 2), int16_t(-7));
    WriteFileBytes(path, MakeWav16(old, kRate, 1));
    WriteCaptureInput(kRate * 5);
    TWaveDevice device;
    ASSERT_TRUE(device.Open(path.toStdString()));
    device.SeekToEnd();
    EXPECT_EQ(device.PositionMs(), 500);
    RecordFor(device, std::nullopt, 500);
    device.Stop();
    // After Stop, the position stands past the appended audio, not at the old end.
    EXPECT_GT(device.PositionMs(), 700);
    ASSERT_TRUE(device.Save());
    const auto samples = WavSamples(ReadFileBytes(path));
    ASSERT_GT(samples.size(), old.size());
    EXPECT_TRUE(std::equal(old.begin(), old.end(), samples.begin()));
    const auto heard = TrimSilence({samples.begin() + ptrdiff_t(old.size()), samples.end()});
    EXPECT_TRUE(ContainsRun(RampSamples(kRate * 5), heard));
}

TEST(WaveDevice, FailedSaveKeepsThePreviousFile) {
    TTempDir dir;
    const QString path = dir.File(QStringLiteral("keep.wav"));
    // 800 samples of 3 make a 100 ms file. Its exact bytes are kept for comparison after the
    // failed save.
    const QByteArray before = MakeWav16(std::vector<int16_t>(800, 3), kRate, 1);
    WriteFileBytes(path, before);
    WriteCaptureInput(kRate * 5);
    TWaveDevice device;
    ASSERT_TRUE(device.Open(path.toStdString()));
    RecordFor(device, std::nullopt, 300);
    device.Stop();
    // The temporary cannot be created: a folder holds its name.
    ASSERT_TRUE(QDir().mkdir(path + QStringLiteral(".saving")));
    EXPECT_FALSE(device.Save());
    EXPECT_FALSE(device.LastError().empty());
    // The failed save left the previous file byte for byte as it was.
    EXPECT_EQ(ReadFileBytes(path), before);
    // The audio is still there to save once the way is free.
    ASSERT_TRUE(QDir().rmdir(path + QStringLiteral(".saving")));
    ASSERT_TRUE(device.Save()) << device.LastError();
    // Growth shows that the kept recording was added on the retry.
    EXPECT_GT(ReadFileBytes(path).size(), before.size());
}

TEST(WaveDevice, PlaysFromAPositionToTheEnd) {
    TTempDir dir;
    const QString path = dir.File(QStringLiteral("play.wav"));
    // 4000 ramp samples make 500 ms, and Play(250) starts at sample 2000.
    const auto ramp = RampSamples(kRate / 2);
    WriteFileBytes(path, MakeWav16(ramp, kRate, 1));
    // Removing the driver's output file leaves what is read afterwards to this playback alone.
    QFile::remove(qEnvironmentVariable("SDL_DISKAUDIOFILE"));
    TWaveDevice device;
    ASSERT_TRUE(device.Open(path.toStdString()));
    ASSERT_TRUE(device.Play(250)) << device.LastError();
    EXPECT_EQ(device.Mode(), TWaveMode::Playing);
    ASSERT_TRUE(
        WaitUntil([&] { return device.Mode() == TWaveMode::Stopped; }, std::chrono::seconds(10)));
    EXPECT_EQ(device.PositionMs(), 500);
    const QByteArray out = ReadFileBytes(qEnvironmentVariable("SDL_DISKAUDIOFILE"));
    std::vector<int16_t> played;
    for (qsizetype at = 0; at + 1 < out.size(); at += 2)
        played.push_back(int16_t(uint8_t(out[at]) | uint8_t(out[at + 1]) << 8));
    const auto heard = TrimSilence(played);
    // The second half of the file, and only it.
    EXPECT_EQ(heard, std::vector<int16_t>(ramp.begin() + kRate / 4, ramp.end()));
}

TEST(WaveDevice, LengthSeekAndClose) {
    TTempDir dir;
    const QString path = dir.File(QStringLiteral("len.wav"));
    // kRate × 2 × 21 / 4 = 84000 samples as stereo make 42000 frames, which is 5250 ms at 8000 Hz.
    WriteFileBytes(path, MakeWav16(std::vector<int16_t>(size_t(kRate * 2 * 21 / 4), 9), kRate, 2));
    TWaveDevice device;
    EXPECT_EQ(device.Mode(), TWaveMode::NotOpen);
    // An unopened device refuses to play.
    EXPECT_FALSE(device.Play(0));
    ASSERT_TRUE(device.Open(path.toStdString()));
    EXPECT_EQ(device.LengthMs(), 5250);
    device.SeekToEnd();
    EXPECT_EQ(device.PositionMs(), 5250);
    device.SeekToStart();
    EXPECT_EQ(device.PositionMs(), 0);
    device.Close();
    EXPECT_EQ(device.Mode(), TWaveMode::NotOpen);
    EXPECT_EQ(device.LengthMs(), 0);
}

TEST(WaveDevice, MalformedFilesAreRefused) {
    TTempDir dir;
    QByteArray wav24 = MakeWav16(std::vector<int16_t>(30, 1), kRate, 1);
    // Byte 34 is the bits-per-sample field in MakeWav16's layout, so the header now claims 24 bits
    // over 16-bit data.
    wav24[34] = 24;
    QByteArray noData = MakeWav16({}, kRate, 1);
    // Renaming the tag at byte 36 leaves the file without a data chunk.
    noData.replace(36, 4, "junk");
    QByteArray adpcm = MakeWav16(std::vector<int16_t>(30, 1), kRate, 1);
    // Byte 20 is the format tag, and byte 22 below is the channel count.
    adpcm[20] = 2;
    QByteArray threeChannels = MakeWav16(std::vector<int16_t>(30, 1), kRate, 1);
    threeChannels[22] = 3;
    const struct {
        const char* Name;
        QByteArray Bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"text", QByteArray("hello, this is not a wave file at all")},
        {"header cut", MakeWav16({}, kRate, 1).left(30)},
        {"24 bits", wav24},
        {"no data chunk", noData},
        {"compressed", adpcm},
        {"three channels", threeChannels},
    };
    for (const auto& c : cases) {
        // Each case gets its own trace label and a fresh device, so one failure does not hide the
        // others.
        SCOPED_TRACE(c.Name);
        const QString path = dir.File(QString::fromLatin1(c.Name));
        WriteFileBytes(path, c.Bytes);
        TWaveDevice device;
        EXPECT_FALSE(device.Open(path.toStdString()));
        EXPECT_FALSE(device.LastError().empty());
        EXPECT_EQ(device.Mode(), TWaveMode::NotOpen);
    }
    TWaveDevice device;
    // A path with no file behind it is refused as well.
    EXPECT_FALSE(device.Open(dir.File(QStringLiteral("missing.wav")).toStdString()));
    // A data chunk that claims more than the file holds keeps what is there.
    QByteArray cut = MakeWav16(std::vector<int16_t>(kRate, 1), kRate, 1);
    // The header claims 16000 data bytes, and chopping 8000 bytes leaves 4000 samples, which is
    // 500 ms.
    cut.chop(kRate);
    WriteFileBytes(dir.File(QStringLiteral("cut.wav")), cut);
    ASSERT_TRUE(device.Open(dir.File(QStringLiteral("cut.wav")).toStdString()));
    EXPECT_EQ(device.LengthMs(), 500);
}
