/*
 * Tests the WAV reader and writer by building RIFF files byte by byte, writing them to a temporary
 * directory, and checking what TWaveIn reports and decodes. The reader is fed header variants, PCM
 * and float formats wider than 16 bits that it converts to 16-bit samples, broken or unsupported
 * files, and IMA and MS ADPCM blocks. TWaveOut runs are checked the same way: the header fields it
 * writes, its IMA block layout, appending to an existing file, refused formats, stopped passes and
 * write errors. Some round trips decode the written file again with TWaveIn, or compare it against
 * soxi.
 */
#include "SignalTestSupport.h"

#include "audio/ACS_Wave.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds a sample ramp where element i is i*7 - 3000 narrowed to int16_t, for example 0 -> -3000
// and 1 -> -2993, so each position can be matched against a read-back copy.
std::vector<int16_t> Counting(int count) {
    std::vector<int16_t> s(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        s[size_t(i)] = int16_t(i * 7 - 3000);
    return s;
}

// An IMA ADPCM fmt body.
TBytes ImaFmt(int channels, int rate, int blockAlign, int bits, int samplesPerBlock) {
    // Fields in fmt order: format tag, channels, sample rate, a byte rate of half the rate, block
    // align, bits per sample, an extra-size of 2, then the samples-per-block word that fills those
    // 2 extra bytes.
    TBytes f;
    Append16(f, 17);
    Append16(f, uint16_t(channels));
    Append32(f, uint32_t(rate));
    Append32(f, uint32_t(rate / 2));
    Append16(f, uint16_t(blockAlign));
    Append16(f, uint16_t(bits));
    Append16(f, 2);
    Append16(f, uint16_t(samplesPerBlock));
    return f;
}

// Builds an MS ADPCM fmt body at 8000 Hz with 4 bits per sample. The extra size is 4 + 4 per
// coefficient pair. declaredCount lets the count field differ from the pairs actually written, for
// example 9 declared with only 7 written.
TBytes MsFmt(int channels, int blockAlign, int samplesPerBlock, int coefCount,
             int declaredCount = -1) {
    TBytes f;
    Append16(f, 2);
    Append16(f, uint16_t(channels));
    Append32(f, 8000);
    Append32(f, 4096);
    Append16(f, uint16_t(blockAlign));
    Append16(f, 4);
    Append16(f, uint16_t(4 + 4 * coefCount));
    Append16(f, uint16_t(samplesPerBlock));
    Append16(f, uint16_t(declaredCount < 0 ? coefCount : declaredCount));
    // Coefficient pairs are taken cyclically by i % 7, so a request for 33 pairs repeats this
    // table rather than reading past it.
    const int16_t table[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                 {240, 0}, {460, -208}, {392, -232}};
    for (int i = 0; i < coefCount; ++i) {
        Append16(f, uint16_t(table[i % 7][0]));
        Append16(f, uint16_t(table[i % 7][1]));
    }
    return f;
}

// A fact chunk body, which holds only the 32-bit frame count.
TBytes Fact(uint32_t frames) {
    TBytes b;
    Append32(b, frames);
    return b;
}

// Holds what a reader reports for a file: the format queries made before any pass, the byte size
// seen during a pass, and the samples of a full read.
struct TOpened {
    bool Valid;
    TWavType Type;
    int Channels, Rate, Bits, Size;
    std::vector<int16_t> Samples;
};

// Format queries come straight after SetFileName. Size is taken between StartReading and
// StopReading. The samples come from a separate full read that starts again from the beginning.
TOpened Open(const std::string& path) {
    TWaveIn in;
    in.SetFileName(path);
    TOpened o{
        in.IsValid(), in.WavType(), in.ChannelCount(), in.SampleRate(), in.BitsPerSample(), 0, {}};
    in.StartReading();
    o.Size = in.Size();
    in.StopReading();
    o.Samples = ReadAll(in);
    return o;
}

// Every variant holds the same 100 stereo 16-bit frames, so each case expects the same format and
// at least its stated number of frames, starting with the source samples.
TEST(WaveIn, HeaderVariantsAreRead) {
    TTempDir dir;
    const auto samples = Counting(200); // 100 stereo frames
    const TBytes data = Bytes16(samples);
    const TBytes fmt = PcmFmt(2, 22050, 16);
    // A 13-byte body; cases that append nothing after it check that the reader accepts a missing
    // pad byte.
    const TBytes list(13, 'x'); // odd length, no pad byte

    struct TCase {
        const char* Name;
        TBytes File;
        size_t Frames;
    };
    std::vector<TCase> cases;
    {
        TBytes c;
        AppendChunk(c, "fmt ", fmt);
        AppendChunk(c, "data", data);
        cases.push_back({"plain", Riff(c), 100});
    }
    {
        TBytes c;
        AppendChunk(c, "FMT ", fmt);
        AppendChunk(c, "DATA", data);
        TBytes f = Riff(c);
        // Overwrites the RIFF and WAVE ids with lower case while the chunk ids are upper case, so
        // ids must be matched without regard to case.
        std::memcpy(f.data(), "riff", 4);
        std::memcpy(f.data() + 8, "wave", 4);
        cases.push_back({"lower and upper case ids", f, 100});
    }
    {
        TBytes c;
        AppendChunk(c, "LIST", list);
        AppendChunk(c, "fmt ", fmt);
        AppendChunk(c, "junk", TBytes(40, 0));
        AppendChunk(c, "fact", Fact(5));
        AppendChunk(c, "data", data);
        AppendChunk(c, "LIST", list);
        cases.push_back({"extra chunks around the data", Riff(c), 100});
    }
    {
        // The standard form: an odd chunk is followed by a zero pad byte.
        TBytes c;
        AppendChunk(c, "LIST", list);
        c.push_back(0);
        AppendChunk(c, "fmt ", fmt);
        AppendChunk(c, "LIST", list);
        c.push_back(0);
        AppendChunk(c, "fact", TBytes{5, 0, 0, 0, 0});
        c.push_back(0);
        AppendChunk(c, "data", data);
        cases.push_back({"odd chunks with their pad bytes", Riff(c), 100});
    }
    {
        TBytes c;
        AppendChunk(c, "fmt ", fmt);
        AppendChunk(c, "data", data);
        TBytes f = Riff(c);
        // A partial "xRIF" prefix sits before the real header, so the scan for RIFF must move on
        // past the false start.
        f.insert(f.begin(), {'x', 'R', 'I', 'F'});
        cases.push_back({"bytes before RIFF", f, 100});
    }
    {
        TBytes c;
        AppendChunk(c, "fmt ", fmt);
        AppendId(c, "data");
        // An all-ones length means the data runs to the end of the file. The reader must stop at
        // the file's end, which here is exactly 100 frames.
        Append32(c, 0xFFFFFFFF); // an unfinished file
        c.insert(c.end(), data.begin(), data.end());
        cases.push_back({"unknown data length", Riff(c), 100});
    }
    {
        TBytes c;
        AppendChunk(c, "fmt ", fmt);
        AppendId(c, "data");
        Append32(c, 4000); // more than there is
        // 4000 bytes are declared but only 398 are present: 99 whole stereo frames plus one lone
        // sample of a half frame. That is why this case expects at least 99 frames.
        c.insert(c.end(), data.begin(), data.end() - 2);
        cases.push_back({"data cut short mid-frame", Riff(c), 99});
    }
    for (const TCase& c : cases) {
        const std::string path = TempFile(dir, "h.wav");
        WriteFile(path, c.File);
        const TOpened o = Open(path);
        EXPECT_TRUE(o.Valid) << c.Name;
        EXPECT_EQ(o.Type, wtPCM) << c.Name;
        EXPECT_EQ(o.Channels, 2) << c.Name;
        EXPECT_EQ(o.Rate, 22050) << c.Name;
        EXPECT_EQ(o.Bits, 16) << c.Name;
        // The lone sample of a cut frame may or may not be delivered. So only the first Frames*2
        // samples must match, and the upper bound of 200 samples is checked separately.
        ASSERT_GE(o.Samples.size(), c.Frames * 2) << c.Name;
        EXPECT_TRUE(
            std::equal(o.Samples.begin(), o.Samples.begin() + long(c.Frames * 2), samples.begin()))
            << c.Name;
        EXPECT_LE(o.Samples.size(), 200u) << c.Name;
    }
}

// A WAVE_FORMAT_EXTENSIBLE fmt body with a PCM (1) or IEEE float (3) subformat.
TBytes ExtensibleFmt(int channels, int rate, int bits, int subformat) {
    // Tag 0xFFFE, then the usual byte rate and block align derived from channels and bits, an
    // extra size of 22, valid bits equal to bits, a channel mask of 3 for two channels and 4
    // otherwise, and the subformat code followed by the fixed 14 bytes that complete its 16-byte
    // identifier.
    TBytes f;
    Append16(f, 0xFFFE);
    Append16(f, uint16_t(channels));
    Append32(f, uint32_t(rate));
    Append32(f, uint32_t(rate * channels * bits / 8));
    Append16(f, uint16_t(channels * bits / 8));
    Append16(f, uint16_t(bits));
    Append16(f, 22);
    Append16(f, uint16_t(bits)); // valid bits
    Append32(f, channels == 2 ? 3 : 4);
    Append16(f, uint16_t(subformat));
    const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    f.insert(f.end(), tail, tail + 14);
    return f;
}

// Packs each value as three little-endian bytes, keeping the low 24 bits of its two's complement.
TBytes Samples24(const std::vector<int32_t>& values) {
    TBytes b;
    for (int32_t v : values)
        for (int i = 0; i < 3; ++i)
            b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    return b;
}

TBytes Samples32(const std::vector<int32_t>& values) {
    TBytes b;
    for (int32_t v : values)
        Append32(b, uint32_t(v));
    return b;
}

// Stores each float's bit pattern as a little-endian 32-bit word.
TBytes Floats(const std::vector<float>& values) {
    TBytes b;
    for (float v : values)
        Append32(b, std::bit_cast<uint32_t>(v));
    return b;
}

// Every case expects 16-bit output: Bits reports 16 and Size counts 16-bit bytes, not file bytes.
// Integer halves round upward while float halves round to even.
TEST(WaveIn, WideAndExtensiblePcmIsReadAs16BitRoundedAndClipped) {
    TTempDir dir;
    const std::vector<int32_t> s24 = {0,         256 * 1000, -256 * 1000, 0x7FFFFF,
                                      -0x800000, 128,        127,         -129};
    // 24-bit values are divided by 256 and rounded: 128 -> 0.5 -> 1, 127 -> 0, -129 -> -1.
    // 0x7FFFFF rounds to 32768 and is clipped to 32767.
    const std::vector<int16_t> s24As16 = {0, 1000, -1000, 32767, -32768, 1, 0, -1};
    const std::vector<int32_t> s32 = {65536 * 1000, 0x7FFFFFFF, INT32_MIN,
                                      0x8000,       0x7FFF,     -65536 * 7};
    // 32-bit values are divided by 65536: 0x8000 is 0.5 -> 1, 0x7FFF -> 0, and 0x7FFFFFFF clips to
    // 32767.
    const std::vector<int16_t> s32As16 = {1000, 32767, -32768, 1, 0, -7};
    const std::vector<float> f32 = {0.5f,          -0.5f,           1.0f,           -1.0f, 2.0f,
                                    std::nanf(""), 1.0f / 65536.0f, 3.0f / 65536.0f};
    // Halves of the last step go to even: 0.5 -> 0, 1.5 -> 2.
    const std::vector<int16_t> f32As16 = {16384, -16384, 32767, -32768, 32767, 0, 0, 2};
    const std::vector<int16_t> s16 = {1, -2, 300, -32768, 32767, 0};

    struct TCase {
        const char* Name;
        TBytes Fmt;
        TBytes Data;
        int Channels;
        int Bits; // as reported
        std::vector<int16_t> Expected;
    };
    // Floats scale by 32768 and clip, so 1.0 and 2.0 both give 32767, -1.0 gives -32768, and NaN
    // gives 0.
    const TCase cases[] = {
        {"24-bit", PcmFmt(1, 48000, 24), Samples24(s24), 1, 16, s24As16},
        {"24-bit extensible", ExtensibleFmt(2, 48000, 24, 1), Samples24(s24), 2, 16, s24As16},
        {"32-bit", PcmFmt(2, 48000, 32), Samples32(s32), 2, 16, s32As16},
        {"32-bit extensible", ExtensibleFmt(1, 48000, 32, 1), Samples32(s32), 1, 16, s32As16},
        {"32-bit float",
         [] {
             TBytes f = PcmFmt(2, 48000, 32);
             // Changes only the low byte of the format tag to the float code; the rest of the
             // plain PCM fmt body stays as it is.
             f[0] = 3;
             return f;
         }(),
         Floats(f32), 2, 16, f32As16},
        {"32-bit float extensible", ExtensibleFmt(1, 48000, 32, 3), Floats(f32), 1, 16, f32As16},
        {"16-bit extensible", ExtensibleFmt(2, 48000, 16, 1), Bytes16(s16), 2, 16, s16},
    };
    for (const TCase& c : cases) {
        TBytes chunks;
        AppendChunk(chunks, "fmt ", c.Fmt);
        AppendChunk(chunks, "data", c.Data);
        const std::string path = TempFile(dir, "wide.wav");
        WriteFile(path, Riff(chunks));
        const TOpened o = Open(path);
        EXPECT_TRUE(o.Valid) << c.Name;
        EXPECT_EQ(o.Type, wtPCM) << c.Name;
        EXPECT_EQ(o.Channels, c.Channels) << c.Name;
        EXPECT_EQ(o.Rate, 48000) << c.Name;
        EXPECT_EQ(o.Bits, c.Bits) << c.Name;
        // Size is two bytes per output sample, for example 8 samples -> 16, whatever width the
        // file stores.
        EXPECT_EQ(o.Size, int(c.Expected.size() * 2)) << c.Name;
        EXPECT_EQ(o.Samples, c.Expected) << c.Name;

        // A range and a jump count in 16-bit frames, not in the file's bytes.
        TWaveIn in;
        in.SetFileName(path);
        // The start is counted in frames, so skipping one frame drops Channels samples from the
        // converted output.
        in.SetStartSample(1);
        const auto tail = ReadAll(in);
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), c.Expected.begin() + c.Channels))
            << c.Name;
        EXPECT_EQ(tail.size(), c.Expected.size() - size_t(c.Channels)) << c.Name;
    }
    // 8-bit extensible stays 8-bit.
    TBytes chunks;
    AppendChunk(chunks, "fmt ", ExtensibleFmt(1, 8000, 8, 1));
    // Unsigned 8-bit bytes are returned unchanged: ReadData gives 4 bytes for four mono samples
    // and 255 stays 255.
    AppendChunk(chunks, "data", TBytes{0, 128, 255, 7});
    const std::string path = TempFile(dir, "ext8.wav");
    WriteFile(path, Riff(chunks));
    TWaveIn in;
    in.SetFileName(path);
    ASSERT_TRUE(in.IsValid());
    EXPECT_EQ(in.BitsPerSample(), 8);
    in.StartReading();
    uint8_t got[8] = {};
    EXPECT_EQ(in.ReadData(got, 8), 4);
    EXPECT_EQ(got[2], 255);
    in.StopReading();
}

// Each case must fail validation, deliver no samples and report a total time of 0. A missing file
// also reports the unsupported type.
TEST(WaveIn, BrokenAndUnsupportedFilesAreInvalidAndReadNothing) {
    TTempDir dir;
    const TBytes data = Bytes16(Counting(64));
    // Wraps the given chunks, in order, into a RIFF file.
    auto file = [&](std::initializer_list<std::pair<const char*, TBytes>> chunks) {
        TBytes c;
        for (const auto& [id, body] : chunks)
            AppendChunk(c, id, body);
        return Riff(c);
    };
    // A fmt chunk whose length field claims almost 2 GiB while only a normal fmt body follows.
    TBytes lyingFmt;
    AppendId(lyingFmt, "fmt ");
    Append32(lyingFmt, 0x7FFFFFF0);
    const auto fmt = PcmFmt(1, 8000, 16);
    lyingFmt.insert(lyingFmt.end(), fmt.begin(), fmt.end());
    // A LIST header whose length runs far past the end of the file.
    TBytes hugeList;
    AppendId(hugeList, "LIST");
    Append32(hugeList, 0xFFFFFFF0);
    // Float tag with 64 bits, and below it float tag with 16 bits; both float widths must be
    // refused.
    TBytes doubleFmt = PcmFmt(1, 8000, 64);
    doubleFmt[0] = 3;
    TBytes float16Fmt = PcmFmt(1, 8000, 16);
    float16Fmt[0] = 3;

    struct TCase {
        const char* Name;
        TBytes File;
    };
    // The IMA limits follow from the block layout: a mono 256-byte block has a 4-byte header and
    // 252 code bytes, holding 1 + 504 = 505 samples, so 506 cannot fit.
    const TCase cases[] = {
        {"empty", {}},
        {"no RIFF", TBytes(100, 'a')},
        {"header only", Riff({})},
        {"64-bit float samples", file({{"fmt ", doubleFmt}, {"data", data}})},
        {"16-bit float samples", file({{"fmt ", float16Fmt}, {"data", data}})},
        {"no data chunk", file({{"fmt ", PcmFmt(1, 8000, 16)}})},
        {"data before fmt", file({{"data", data}})},
        {"zero channels", file({{"fmt ", PcmFmt(0, 8000, 16)}, {"data", data}})},
        {"nine channels", file({{"fmt ", PcmFmt(9, 8000, 16)}, {"data", data}})},
        {"20 bits", file({{"fmt ", PcmFmt(1, 8000, 20)}, {"data", data}})},
        {"64 bits", file({{"fmt ", PcmFmt(1, 8000, 64)}, {"data", data}})},
        {"rate 0", file({{"fmt ", PcmFmt(1, 0, 16)}, {"data", data}})},
        {"short fmt", file({{"fmt ", TBytes{1, 0, 1}}, {"data", data}})},
        {"empty fmt", file({{"fmt ", {}}, {"data", data}})},
        {"lying fmt length", Riff(lyingFmt)},
        {"lying chunk length", Riff(hugeList)},
        {"IMA without fact", file({{"fmt ", ImaFmt(1, 8000, 256, 4, 505)}, {"data", data}})},
        {"IMA of 3 bits",
         file({{"fmt ", ImaFmt(1, 8000, 256, 3, 505)}, {"fact", Fact(10)}, {"data", data}})},
        {"IMA block align 0",
         file({{"fmt ", ImaFmt(1, 8000, 0, 4, 505)}, {"fact", Fact(10)}, {"data", data}})},
        {"IMA more samples than the block holds",
         file({{"fmt ", ImaFmt(1, 8000, 256, 4, 506)}, {"fact", Fact(10)}, {"data", data}})},
        {"IMA nine channels",
         file({{"fmt ", ImaFmt(9, 8000, 256, 4, 1)}, {"fact", Fact(10)}, {"data", data}})},
        {"MS 33 coefficient pairs",
         file({{"fmt ", MsFmt(1, 256, 500, 33)}, {"fact", Fact(10)}, {"data", data}})},
        {"MS table longer than its chunk",
         file({{"fmt ", MsFmt(1, 256, 500, 7, 9)}, {"fact", Fact(10)}, {"data", data}})},
        {"MS block align 0",
         file({{"fmt ", MsFmt(1, 0, 500, 7)}, {"fact", Fact(10)}, {"data", data}})},
        {"Layer-3 without fact",
         file({{"fmt ", [] {
                    TBytes f = PcmFmt(2, 44100, 0);
                    f[0] = 85;
                    return f;
                }()},
               {"data", data}})},
        {"Layer-3 data that is not MP3",
         file({{"fmt ", [] {
                    TBytes f = PcmFmt(2, 44100, 0);
                    f[0] = 85;
                    return f;
                }()},
               {"fact", Fact(1000)},
               {"data", data}})},
    };
    // Beyond the scan limit: 9000 bytes of garbage before RIFF.
    TBytes far(9000, 'z');
    // 9000 bytes of 'z' come before an otherwise valid file, so a reader that scans only a limited
    // prefix never finds RIFF.
    const TBytes good = file({{"fmt ", PcmFmt(1, 8000, 16)}, {"data", data}});
    far.insert(far.end(), good.begin(), good.end());

    std::vector<TCase> all(std::begin(cases), std::end(cases));
    all.push_back({"RIFF too far in", far});
    for (const TCase& c : all) {
        const std::string path = TempFile(dir, "b.wav");
        WriteFile(path, c.File);
        TWaveIn in;
        in.SetFileName(path);
        EXPECT_FALSE(in.IsValid()) << c.Name;
        // ReadAll on an invalid file must return at once and empty rather than failing.
        EXPECT_TRUE(ReadAll(in).empty()) << c.Name;
        EXPECT_EQ(in.TotalTime(), 0) << c.Name;
    }
    TWaveIn missing;
    missing.SetFileName(TempFile(dir, "missing.wav"));
    EXPECT_FALSE(missing.IsValid());
    EXPECT_EQ(missing.WavType(), wtUnsupported);
}

TEST(WaveIn, ImaBlocksDecodeAndTruncatedOrCorruptBlocksEndCleanly) {
    TTempDir dir;
    // One mono block of 8 bytes: header (sample 1000, index 0) and 8 codes.
    TBytes block = {0xE8, 0x03, 0, 0, 0x77, 0x77, 0x77, 0x77};
    // Block align 8 with 9 samples per block matches the block below: a 4-byte header holding 1
    // sample, plus 4 bytes of 8 codes. The fact chunk says two blocks, 18 frames.
    TBytes c;
    AppendChunk(c, "fmt ", ImaFmt(1, 8000, 8, 4, 9));
    AppendChunk(c, "fact", Fact(18));
    TBytes data = block;
    data.insert(data.end(), block.begin(), block.end());
    AppendChunk(c, "data", data);
    const std::string path = TempFile(dir, "ima.wav");
    WriteFile(path, Riff(c));
    TOpened o = Open(path);
    ASSERT_TRUE(o.Valid);
    EXPECT_EQ(o.Type, wtDVIADPCM);
    EXPECT_EQ(o.Bits, 16);
    ASSERT_EQ(o.Samples.size(), 18u);
    // Code 7 at step 7: delta 7/8 + 7 + 3 + 1 = 11; the index climbs by 8 each time.
    EXPECT_EQ(o.Samples[0], 1000);
    EXPECT_EQ(o.Samples[1], 1011);
    EXPECT_EQ(o.Samples[2], 1011 + 16 + 8 + 4 + 2); // step 16 at index 8
    // The second block repeats the first, so its header sample starts again at 1000.
    EXPECT_EQ(o.Samples[9], 1000);

    // The second block cut after 6 bytes: the frames its codes hold, then the end.
    TBytes cut = Riff(c);
    // Dropping 2 bytes leaves the second block with its header and 2 code bytes: 1 + 4 = 5 frames.
    cut.resize(cut.size() - 2);
    WriteFile(path, cut);
    o = Open(path);
    EXPECT_EQ(o.Samples.size(), 9u + 5u);

    // A step index beyond the table in the second block ends the data after the first.
    TBytes bad = Riff(c);
    // Targets the step-index byte of the second block's header: 8 bytes from the end of the file,
    // plus the header's third byte.
    bad[bad.size() - 8 + 2] = 89;
    WriteFile(path, bad);
    o = Open(path);
    EXPECT_EQ(o.Samples.size(), 9u);
}

TEST(WaveIn, MsAdpcmDecodesAndAPredictorBeyondTheTableEndsTheData) {
    TTempDir dir;
    // Mono blocks of 7 header bytes and 2 code bytes: 2 + 4 frames.
    auto block = [](uint8_t predictor) {
        // Header layout traced by the checks below: predictor byte, delta 16, first sample 100,
        // second sample 50. The two code bytes give the nibbles 1, 2, -1 and 0.
        TBytes b = {predictor, 16, 0, 100, 0, 50, 0};
        b.push_back(0x12);
        b.push_back(0xF0);
        return b;
    };
    TBytes data = block(1);
    const TBytes second = block(7); // only 7 pairs in the table
    data.insert(data.end(), second.begin(), second.end());
    TBytes c;
    // Block align 9 is the 7 header bytes plus 2 code bytes, and 6 frames fit each block. The
    // second block's predictor 7 lies past the 7-pair table, so only the first block's 6 frames
    // come out.
    AppendChunk(c, "fmt ", MsFmt(1, 9, 6, 7));
    AppendChunk(c, "fact", Fact(12));
    AppendChunk(c, "data", data);
    const std::string path = TempFile(dir, "ms.wav");
    WriteFile(path, Riff(c));
    const TOpened o = Open(path);
    ASSERT_TRUE(o.Valid);
    EXPECT_EQ(o.Type, wtMSADPCM);
    ASSERT_EQ(o.Samples.size(), 6u);
    // The header's second sample is played first, then the first sample.
    EXPECT_EQ(o.Samples[0], 50);
    EXPECT_EQ(o.Samples[1], 100);
    // Predictor 1 (512, -256): (100*512 - 50*256)/256 = 150, + 1*16.
    EXPECT_EQ(o.Samples[2], 166);
    // (166*512 - 100*256)/256 = 232, delta 230*16/256 -> 16, + 2*16.
    EXPECT_EQ(o.Samples[3], 264);
    // (264*512 - 166*256)/256 = 362, + (-1)*16.
    EXPECT_EQ(o.Samples[4], 346);
    // Code 0 adds nothing, so the result is the prediction alone: (346*512 - 264*256)/256 = 428.
    EXPECT_EQ(o.Samples[5], 346 * 2 - 264);
}

// 1000 stereo frames starting at frame 100 leave 900 frames of 4 bytes each, so 3600 bytes; the
// first sample is samples[200].
TEST(WaveIn, StartSampleSetsTheSizeAndTheFirstFrame) {
    TTempDir dir;
    const auto samples = Counting(2000); // 1000 stereo frames
    const std::string path = TempFile(dir, "s.wav");
    WriteFile(path, PcmWav(2, 44100, samples));
    TWaveIn in;
    in.SetFileName(path);
    in.SetStartSample(100);
    in.StartReading();
    EXPECT_EQ(in.Size(), 3600);
    in.StopReading();
    const auto got = ReadAll(in);
    ASSERT_EQ(got.size(), 1800u);
    EXPECT_EQ(got[0], samples[200]);
    // The end frame is exclusive: frames 100 to 299 give 200 stereo frames, which is 400 samples.
    in.SetEndSample(300);
    EXPECT_EQ(ReadAll(in).size(), 400u);
}

TEST(WaveIn, AdpcmRangesStartAtTheSampleInsideItsBlock) {
    TTempDir dir;
    // Writes stereo IMA with the default block, which holds 505 frames, then decodes the whole
    // file as the reference.
    const auto source = Tone(3000, 2);
    TMemoryInput in(Bytes16(source), 2, 44100, 16);
    TWaveOut out;
    const std::string path = TempFile(dir, "range.wav");
    out.SetFileName(path);
    out.SetWavType(wtDVIADPCM);
    out.SetInput(&in);
    ASSERT_TRUE(RunPass(out).Done);
    TWaveIn whole;
    whole.SetFileName(path);
    const auto all = ReadAll(whole);
    ASSERT_EQ(all.size(), source.size());
    // The starts test the first frame of a block (505), the last frame of the first block (504), a
    // frame inside a block (600) and the last frame (2999). A start inside a block must still
    // decode from its block header.
    for (int start : {1, 504, 505, 600, 2999}) {
        TWaveIn part;
        part.SetFileName(path);
        part.SetStartSample(start);
        const auto got = ReadAll(part);
        ASSERT_EQ(got.size(), size_t(3000 - start) * 2) << start;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + start * 2)) << start;
    }
}

TEST(WaveIn, JumpsMoveByAPercentOfTheWhole) {
    TTempDir dir;
    const auto samples = Counting(20000); // mono, 40000 bytes
    const std::string path = TempFile(dir, "jump.wav");
    WriteFile(path, PcmWav(1, 8000, samples));
    TWaveIn in;
    in.SetFileName(path);
    in.StartReading();
    int16_t s = 0;
    // 50% of 40000 bytes is byte 20000, which is sample 10000. Reading 2 more bytes leaves
    // Position at 20002.
    in.SetJumpPercent(50);
    ASSERT_EQ(in.ReadData(&s, 2), 2);
    EXPECT_EQ(in.Position(), 20002);
    EXPECT_EQ(s, samples[10000]);
    in.StopReading();
    in.StartReading();
    in.SetJumpPercent(-30); // clamped at the start
    ASSERT_EQ(in.ReadData(&s, 2), 2);
    EXPECT_EQ(s, samples[0]);
    in.SetJumpPercent(200);           // clamped at the end
    EXPECT_EQ(in.ReadData(&s, 2), 2); // the buffer already read still delivers
    in.StopReading();
}

// ReadAll is given a limit of 1000 so that looping playback finishes. Sample 100 being samples[0]
// shows the wrap, and sample 250 being samples[50] shows the wrap happens again.
TEST(WaveIn, LoopStartsAgainAndAnEmptyFileDoesNotSpin) {
    TTempDir dir;
    const auto samples = Counting(100);
    const std::string path = TempFile(dir, "l.wav");
    WriteFile(path, PcmWav(1, 8000, samples));
    TWaveIn in;
    in.SetFileName(path);
    in.SetLoop(true);
    const auto got = ReadAll(in, 1000);
    ASSERT_GE(got.size(), 500u);
    EXPECT_EQ(got[100], samples[0]);
    EXPECT_EQ(got[250], samples[50]);

    // With loop on and no data, the read must end empty instead of restarting forever.
    WriteFile(path, PcmWav(1, 8000, {}));
    EXPECT_TRUE(in.IsValid());
    EXPECT_TRUE(ReadAll(in).empty());
}

TEST(WaveIn, FormatQueriesDuringAPassLeaveTheFileOpen) {
    TTempDir dir;
    const auto samples = Counting(20000);
    const std::string path = TempFile(dir, "q.wav");
    WriteFile(path, PcmWav(1, 8000, samples));
    TWaveIn in;
    in.SetFileName(path);
    EXPECT_EQ(in.TotalTime(), 2); // 2.5 s: halves go to even
    in.StartReading();
    std::vector<int16_t> got(100);
    ASSERT_EQ(in.ReadData(got.data(), 200), 200);
    EXPECT_EQ(in.SampleRate(), 8000);
    EXPECT_TRUE(in.IsValid());
    EXPECT_EQ(in.WavType(), wtPCM);
    // The queries made between the two reads must not move the read position, so the second read
    // starts at sample 100.
    ASSERT_EQ(in.ReadData(got.data(), 200), 200);
    EXPECT_EQ(got[0], samples[100]);
    in.StopReading();
}

// ---------------------------------------------------------------------------------------------
// TWaveOut

std::string WriteWav(const TTempDir& dir, const char* name, TACSInput& in, TWavType type = wtPCM,
                     TFileOutputMode mode = foRewrite, std::string* error = nullptr) {
    // Writes input to a new or appended file in one pass. When error is given, the failure is
    // handed back for the caller to check; otherwise the pass must succeed.
    const std::string path = TempFile(dir, name);
    TWaveOut out;
    out.SetFileName(path);
    out.SetWavType(type);
    out.SetFileMode(mode);
    out.SetInput(&in);
    const TPassResult r = RunPass(out);
    if (error)
        *error = r.Error;
    else
        EXPECT_TRUE(r.Done) << r.Error;
    return path;
}

// The 44-byte header must always hold the actual data length (and RIFF = data + 36), whether the
// input's size is known, unknown, or announced wrongly.
TEST(WaveOut, PcmHeaderTellsWhatWasWrittenWhateverTheInputAnnounced) {
    TTempDir dir;
    const auto samples = Tone(3000, 2);
    const TBytes pcm = Bytes16(samples);
    struct TCase {
        const char* Name;
        bool Unknown;
        int Declared;
        uint32_t HeaderLength;
    };
    const TCase cases[] = {
        {"known", false, -2, uint32_t(pcm.size())},
        {"unknown", true, -2, uint32_t(pcm.size())},
        // An input that delivers more or less than it announced: the header follows the file.
        {"announces less", false, 4000, uint32_t(pcm.size())},
        {"announces more", false, 400000, uint32_t(pcm.size())},
    };
    for (const TCase& c : cases) {
        // Unknown marks the size as unknown and Declared gives the announced size. The "known" and
        // "unknown" cases pass -2, which they treat as announcing the real length.
        TMemoryInput in(pcm, 2, 44100, 16, c.Unknown, c.Declared);
        const auto path = WriteWav(dir, "o.wav", in);
        const TBytes file = ReadFile(path);
        ASSERT_EQ(file.size(), 44 + pcm.size()) << c.Name;
        uint32_t riff, data;
        std::memcpy(&riff, &file[4], 4);
        std::memcpy(&data, &file[40], 4);
        EXPECT_EQ(data, c.HeaderLength) << c.Name;
        EXPECT_EQ(riff, c.HeaderLength + 36) << c.Name;
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), file.begin() + 44)) << c.Name;
    }
}

// A 512-byte mono IMA block holds 1017 frames. The block counts follow frames/1017 + 1: 1017 -> 2,
// 1000 -> 1, 1500 -> 2 and 0 -> 1.
TEST(WaveOut, ImaBlocksFor1017And1000MonoFrames) {
    TTempDir dir;
    struct TCase {
        int Frames;
        size_t Blocks;
    };
    for (const TCase c : {TCase{1017, 2}, TCase{1000, 1}, TCase{1500, 2}, TCase{0, 1}}) {
        TMemoryInput in(Bytes16(Tone(c.Frames, 1)), 1, 44100, 16);
        const auto path = WriteWav(dir, "ima.wav", in, wtDVIADPCM);
        const TBytes file = ReadFile(path);
        // 60 header bytes: fact frame count at offset 48, data length at 56, samples per block at
        // 38..39.
        EXPECT_EQ(file.size(), 60 + c.Blocks * 512) << c.Frames;
        uint32_t fact, data, riff;
        std::memcpy(&riff, &file[4], 4);
        std::memcpy(&fact, &file[48], 4);
        std::memcpy(&data, &file[56], 4);
        EXPECT_EQ(fact, uint32_t(c.Frames));
        // The header declares every block written, so readers get every frame.
        EXPECT_EQ(data, c.Blocks * 512) << c.Frames;
        EXPECT_EQ(riff, file.size() - 8);
        EXPECT_EQ(file[38] | file[39] << 8, 1017);
        TWaveIn back;
        back.SetFileName(path);
        EXPECT_EQ(ReadAll(back).size(), size_t(c.Frames)) << c.Frames;
    }
}

TEST(WaveOut, ImaRoundTripStaysCloseToTheSource) {
    TTempDir dir;
    for (int channels : {1, 2}) {
        const auto source = Tone(20000, channels);
        TMemoryInput in(Bytes16(source), channels, 44100, 16);
        const auto path = WriteWav(dir, "rt.wav", in, wtDVIADPCM);
        TWaveIn back;
        back.SetFileName(path);
        const auto got = ReadAll(back);
        ASSERT_EQ(got.size(), source.size());
        // IMA is lossy, so the round trip is checked by signal-to-noise ratio rather than exact
        // samples, for mono and stereo alike.
        EXPECT_GT(SnrDb(source, got), 25.0) << channels;
    }
}

// For each type the first pass creates the file and the second appends to it. Afterwards the RIFF
// length must equal the file size minus 8.
TEST(WaveOut, AppendingAddsToTheFileAndFixesItsHeader) {
    TTempDir dir;
    for (TWavType type : {wtPCM, wtDVIADPCM}) {
        const auto first = Tone(5000, 2);
        const auto second = Tone(3000, 2, 1000.0);
        TMemoryInput in1(Bytes16(first), 2, 44100, 16);
        const auto path = WriteWav(dir, "a.wav", in1, type);
        TMemoryInput in2(Bytes16(second), 2, 44100, 16);
        WriteWav(dir, "a.wav", in2, wtPCM, foAppend); // the file's type wins
        TWaveIn back;
        back.SetFileName(path);
        EXPECT_EQ(back.WavType(), type);
        const auto got = ReadAll(back);
        // PCM appends exactly, so the second tone follows right after the first's samples.
        if (type == wtPCM) {
            ASSERT_EQ(got.size(), first.size() + second.size());
            EXPECT_TRUE(std::equal(second.begin(), second.end(), got.begin() + long(first.size())));
        } else {
            // Whole blocks: the first pass's padding stays between the two.
            EXPECT_EQ(got.size(), size_t((5000 / 505 + 1) + (3000 / 505 + 1)) * 505 * 2);
        }
        const TBytes file = ReadFile(path);
        uint32_t riff;
        std::memcpy(&riff, &file[4], 4);
        EXPECT_EQ(riff, file.size() - 8);
    }
}

// Every refusal must leave the target byte-for-byte unchanged. The input stays busy and the writer
// returns to idle.
TEST(WaveOut, RefusedAppendsAndEncodingsLeaveTheFileAlone) {
    TTempDir dir;
    TMemoryInput in44(Bytes16(Tone(1000, 2)), 2, 44100, 16);
    const auto path = WriteWav(dir, "keep.wav", in44);
    const TBytes before = ReadFile(path);
    const std::string notWav = TempFile(dir, "text.wav");
    WriteFile(notWav, TBytes(100, 'a'));

    struct TCase {
        const char* Name;
        std::string Path;
        int Rate, Bits;
        TWavType Type;
        TFileOutputMode Mode;
        const char* Message;
    };
    const TCase cases[] = {
        {"other rate", path, 22050, 16, wtPCM, foAppend,
         "Cannot append data in different audio format."},
        {"other bits", path, 44100, 8, wtPCM, foAppend,
         "Cannot append data in different audio format."},
        {"not a WAV", notWav, 44100, 16, wtPCM, foAppend, "Cannot append data to this .wav file."},
        {"8-bit ADPCM", path, 44100, 8, wtDVIADPCM, foRewrite,
         "Cannot encode 8 bit sound into ADPCM."},
        {"8-bit ADPCM into a new file", TempFile(dir, "new.wav"), 44100, 8, wtDVIADPCM, foRewrite,
         "Cannot encode 8 bit sound into ADPCM."},
    };
    for (const TCase& c : cases) {
        const TBytes old = ReadFile(c.Path);
        // Bytes per stereo frame: 4 for 16-bit, 2 for 8-bit. The input is 1000 frames of bytes set
        // to 1.
        const int bytes = c.Bits / 8 * 2;
        TMemoryInput in(TBytes(size_t(1000 * bytes), 1), 2, c.Rate, c.Bits);
        TWaveOut out;
        out.SetFileName(c.Path);
        out.SetWavType(c.Type);
        out.SetFileMode(c.Mode);
        out.SetInput(&in);
        const TPassResult r = RunPass(out);
        EXPECT_FALSE(r.Done) << c.Name;
        EXPECT_EQ(r.Error, c.Message) << c.Name;
        EXPECT_EQ(ReadFile(c.Path), old) << c.Name;
        EXPECT_TRUE(in.Busy()) << c.Name; // started by Setup, left to the caller
        EXPECT_EQ(out.Status(), osIdle);
    }
    struct stat st {};
    EXPECT_NE(::stat(TempFile(dir, "new.wav").c_str(), &st), 0); // not left behind
    EXPECT_EQ(ReadFile(path), before);

    // With no file name and no stream the pass fails before any output.
    TWaveOut noName;
    TMemoryInput in(TBytes(40, 0), 2, 44100, 16);
    noName.SetInput(&in);
    EXPECT_EQ(RunPass(noName).Error, "File name is not assigned.");
}

TEST(WaveOut, StopStillFixesTheHeader) {
    TTempDir dir;
    TBytes pcm(size_t(44100) * 4 * 60, 0); // a minute; the pass is stopped early
    TMemoryInput in(pcm, 2, 44100, 16, /*unknownSize=*/true);
    const std::string path = TempFile(dir, "stop.wav");
    TWaveOut out;
    out.SetFileName(path);
    out.SetInput(&in);
    // The step delay slows the pass so Stop arrives while most of the minute remains unwritten.
    out.SetStepDelay(20);
    std::atomic<bool> done{false};
    out.OnDone = [&](TComponent*) { done = true; };
    out.Run();
    ASSERT_TRUE(WaitUntil([&] { return in.Position() > 0; }));
    out.Stop();
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
    const TBytes file = ReadFile(path);
    ASSERT_GT(file.size(), 44u);
    EXPECT_LT(file.size(), pcm.size());
    uint32_t data;
    std::memcpy(&data, &file[40], 4);
    // The data length must match the bytes actually written before the stop, not the input's size.
    EXPECT_EQ(data, file.size() - 44);
}

// Passes that end before the input's announced end: stopped, or fed by a source whose data
// ends at a corrupt block. The header tells what the file holds, as sox reads it.
TEST(WaveOut, StoppedAndShortPassesLeaveHeadersOfWhatTheFileHolds) {
    TTempDir dir;
    const std::string longWav = TempFile(dir, "long.wav");
    WriteFile(longWav, PcmWav(2, 44100, std::vector<int16_t>(size_t(44100) * 2 * 30, 100)));
    // An IMA file whose third block has a step index beyond the table: 2 of 4 blocks decode.
    const std::string corrupt = TempFile(dir, "corrupt.wav");
    {
        TBytes block = {0xE8, 0x03, 0, 0, 0x77, 0x77, 0x77, 0x77};
        TBytes data;
        for (int i = 0; i < 4; ++i)
            data.insert(data.end(), block.begin(), block.end());
        // Puts the out-of-table step index into the third block's header, so decoding stops after
        // 2 blocks of 9 frames: 18 frames.
        data[2 * 8 + 2] = 89;
        TBytes c;
        AppendChunk(c, "fmt ", ImaFmt(1, 8000, 8, 4, 9));
        AppendChunk(c, "fact", Fact(36));
        AppendChunk(c, "data", data);
        WriteFile(corrupt, Riff(c));
    }
    struct TCase {
        const char* Name;
        std::string Source;
        TWavType Type;
        bool Stop;
    };
    const TCase cases[] = {
        {"PCM stopped early", longWav, wtPCM, true},
        {"IMA stopped early", longWav, wtDVIADPCM, true},
        {"PCM from a source that ends at a corrupt block", corrupt, wtPCM, false},
    };
    for (const TCase& c : cases) {
        TWaveIn in;
        in.SetFileName(c.Source);
        const std::string path = TempFile(dir, "honest.wav");
        TWaveOut out;
        out.SetFileName(path);
        out.SetWavType(c.Type);
        out.SetInput(&in);
        std::atomic<bool> done{false};
        out.OnDone = [&](TComponent*) { done = true; };
        if (c.Stop)
            out.SetStepDelay(20);
        out.Run();
        if (c.Stop) {
            ASSERT_TRUE(WaitUntil([&] { return in.Position() > 0; })) << c.Name;
            out.Stop();
        }
        ASSERT_TRUE(WaitUntil([&] { return done.load(); })) << c.Name;
        const TBytes file = ReadFile(path);
        uint32_t riff, data;
        std::memcpy(&riff, &file[4], 4);
        EXPECT_EQ(riff, file.size() - 8) << c.Name;
        TWaveIn back;
        back.SetFileName(path);
        // The frames a reader gets back from the written file; the header fields are compared
        // against this count.
        const size_t frames = ReadAll(back).size() / size_t(in.ChannelCount());
        if (c.Type == wtPCM) {
            std::memcpy(&data, &file[40], 4);
            EXPECT_EQ(data, file.size() - 44) << c.Name;
            // Stopped passes must write less than the 30 s source. The corrupt source must give
            // exactly 18 mono frames, 36 bytes.
            EXPECT_LT(data, c.Stop ? 44100u * 4 * 30 : 36u * 2) << c.Name;
            if (!c.Stop) {
                EXPECT_EQ(data, 18u * 2) << c.Name;
            }
            std::string v;
            // soxi -s prints the sample count as sox reads it, which must agree with TWaveIn's
            // count.
            ASSERT_EQ(RunProgram("soxi", {"-s", path}, &v), 0) << c.Name;
            EXPECT_EQ(size_t(std::stoul(v)), frames) << c.Name;
        } else {
            uint32_t fact;
            std::memcpy(&fact, &file[48], 4);
            std::memcpy(&data, &file[56], 4);
            EXPECT_EQ(data, file.size() - 60) << c.Name;
            EXPECT_EQ(data % 512, 0u) << c.Name;
            // Every frame the pass encoded, and no more.
            EXPECT_EQ(fact, frames) << c.Name;
            // Each stereo 512-byte block holds at most 505 frames, so fact cannot exceed blocks
            // times 505.
            EXPECT_LE(fact, data / 512 * 505) << c.Name;
            EXPECT_GT(fact, 0u) << c.Name;
        }
    }
}

// A caller's stream that refuses to grow past a limit, as a full disk would.
class TFullStream : public TMemoryStream {
public:
    // Refuses the whole write, returning 0, once it would take the stream past 100000 bytes.
    int64_t Write(const void* buffer, int64_t count) override {
        if (Position() + count > 100000)
            return 0;
        return TMemoryStream::Write(buffer, count);
    }
};

TEST(WaveOut, AWriteErrorIsReportedNotDone) {
    TFullStream stream;
    // 500000 bytes of input is more than the stream will hold, so a write is refused partway
    // through the pass.
    TMemoryInput in(TBytes(500000, 0), 2, 44100, 16);
    TWaveOut out;
    out.SetStream(&stream);
    out.SetInput(&in);
    const TPassResult r = RunPass(out);
    EXPECT_FALSE(r.Done);
    EXPECT_EQ(r.Error, "Stream write error");
    EXPECT_FALSE(in.Busy()); // Finish ran
}

// Only PCM and IMA are accepted for writing, and the block sizes 0, 6, -4 and 65536 leave the
// default of 512 in place.
TEST(WaveOut, SettersIgnoreWhatTheyDoNotAccept) {
    TWaveOut out;
    out.SetWavType(wtMSADPCM);
    EXPECT_EQ(out.WavType(), wtPCM);
    out.SetWavType(wtDVIADPCM);
    EXPECT_EQ(out.WavType(), wtDVIADPCM);
    for (int bad : {0, 6, -4, 65536})
        out.SetBlockSize(bad);
    EXPECT_EQ(out.BlockSize(), 512);
    out.SetBlockSize(1024);
    EXPECT_EQ(out.BlockSize(), 1024);
    out.SetFileMode(foAppend);
    EXPECT_EQ(out.FileMode(), foAppend);
}

} // namespace
