/*
 * Reads RIFF WAVE files into the pipeline and writes them back out. ReadWaveHeader walks the
 * chunks with TScanner and records the format, the fact count, and where the data and its length
 * field lie. TWaveIn uses that header to narrow wide PCM to 16 bits, decode MS or IMA ADPCM
 * blocks, or pass the data to TMpegStreamDecoder; each refill fills a buffer that ReadData copies
 * out between the 1-based, inclusive bounds FBufStart and FBufEnd. A percent jump stored in
 * FJumpPercent is consumed by the next refill. TWaveOut writes plain PCM or IMA ADPCM, either as a
 * new file with a provisional header or after an existing file's data, and Finish rewrites the
 * length fields from the file's real size.
 */
#include "audio/ACS_Wave.h"

#include "audio/AdpcmCodecs.h"
#include "audio/ByteOrder.h"
#include "audio/WavHeader.h"
#include "audio/WaveConverter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

// Decoded samples are stored as int16_t and handed out as bytes: little-endian PCM as is.
static_assert(std::endian::native == std::endian::little);

namespace {

// Bytes of decoded PCM that one refill produces at most; TWaveIn's int16_t buffer is kept at least
// kBufferSize / 2 samples long, so it holds exactly this many bytes.
constexpr int kBufferSize = 16384;
// Compressed bytes read at once.
constexpr int kReadAhead = 32768;
// PCM bytes the writer pulls and writes a step: larger writes keep a long copy at disk speed.
constexpr int kPcmChunk = 65536;
// The scan gives up after examining this many bytes without finding the data chunk.
constexpr int64_t kScanLimit = 8192;
// The fmt fields the reader uses, and at most 32 coefficient pairs, lie in these bytes.
constexpr int64_t kFmtKeep = 22 + 32 * 4;

// Keeps a 64-bit length inside a RIFF 32-bit field: a negative value becomes 0 and anything over 4
// GiB becomes 0xFFFFFFFF.
uint32_t Clamp32(int64_t v) {
    return uint32_t(std::clamp<int64_t>(v, 0, 0xFFFFFFFF));
}
// Same clamp, but into the non-negative int32_t range used for FPosition.
int32_t ClampInt(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, 0, std::numeric_limits<int32_t>::max()));
}

// Chunk identifiers ignore case: a byte matches when equal or 32 apart.
bool IdIs(const uint8_t* id, const char* expected) {
    for (int i = 0; i < 4; ++i) {
        const int d = int(id[i]) - int(uint8_t(expected[i]));
        if (d != 0 && d != 32 && d != -32)
            return false;
    }
    return true;
}

// Counts only bytes it actually reads (ids, lengths, kept chunk bodies, pads) toward kScanLimit;
// bytes it seeks past are not counted, so large skipped chunks do not exhaust the limit.
class TScanner {
public:
    // Size() is captured once; a negative size means unknown, and Skip then does not check against
    // the end.
    explicit TScanner(TStream& s) : S_(s), End_(s.Size()) {}
    // Reads n bytes (n <= 4) into the window's end; false at the end of the stream.
    bool Read(uint8_t* p, int n) {
        if (S_.Read(p, n) != n)
            return false;
        Examined_ += n;
        return true;
    }
    // Slides a 4-byte window one byte at a time until it holds expected.
    bool Slide(uint8_t* window, const char* expected) {
        while (!IdIs(window, expected)) {
            if (Examined_ >= kScanLimit)
                return false;
            std::memmove(window, window + 1, 3);
            if (!Read(window + 3, 1))
                return false;
        }
        return true;
    }
    // Refuses to move past a known end of stream, so a bogus chunk length stops the parse instead
    // of seeking beyond the file.
    bool Skip(int64_t n) {
        const int64_t target = S_.Position() + n;
        if (End_ >= 0 && target > End_)
            return false;
        return S_.Seek(target, soBeginning) == target;
    }
    // Reads a chunk body, keeping at most keep bytes of it.
    bool Body(int64_t length, std::vector<uint8_t>& body, int64_t keep) {
        // Only the first keep bytes are read into memory; the remainder of the chunk is skipped
        // without being examined.
        body.assign(size_t(std::min(length, keep)), 0);
        if (S_.Read(body.data(), int64_t(body.size())) != int64_t(body.size()))
            return false;
        Examined_ += int64_t(body.size());
        return Skip(length - int64_t(body.size()));
    }
    // After a chunk of odd length: RIFF pads it to an even length with a zero byte, but many
    // writers leave the pad out. A zero byte here is the pad (no chunk id starts with one).
    bool SkipPad(int64_t length) {
        if ((length & 1) == 0)
            return true;
        // Remembered so that a non-zero byte, which belongs to the next chunk's id, can be put
        // back.
        const int64_t here = S_.Position();
        uint8_t pad = 0xFF;
        if (S_.Read(&pad, 1) != 1)
            return false;
        if (pad == 0) {
            ++Examined_;
            return true;
        }
        return S_.Seek(here, soBeginning) == here;
    }
    int64_t Examined() const { return Examined_; }
    int64_t Position() { return S_.Position(); }

private:
    TStream& S_;
    int64_t End_;
    int64_t Examined_ = 0;
};

// f is a fixed copy of the fmt body zero-filled past its end, so every offset below reads in
// bounds whatever the chunk's length.
void ParseFmt(const std::vector<uint8_t>& body, TWaveHeader& h) {
    // Fields beyond a short body read as 0, which no check below accepts.
    uint8_t f[kFmtKeep] = {};
    if (!body.empty())
        std::memcpy(f, body.data(), std::min(body.size(), sizeof f));
    h.FormatTag = GetLE16(f);
    h.Channels = GetLE16(f + 2);
    // An absurd 32-bit rate is held at INT_MAX rather than wrapping to a negative int.
    h.SampleRate = int(std::min<uint32_t>(GetLE32(f + 4), std::numeric_limits<int>::max()));
    h.BlockAlign = GetLE16(f + 12);
    h.BitsPerSample = GetLE16(f + 14);
    // Forty bytes are needed to hold the subformat GUID, which starts at offset 24.
    if (h.FormatTag == 0xFFFE && body.size() >= 40) {
        // WAVE_FORMAT_EXTENSIBLE: the subformat GUID's first two bytes are the format tag
        // (PCM or IEEE float); the rest is the fixed KSDATAFORMAT tail.
        static const uint8_t kTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        const int sub = GetLE16(f + 24);
        if ((sub == 1 || sub == 3) && std::memcmp(f + 26, kTail, sizeof kTail) == 0) {
            h.FormatTag = sub;
            h.Extensible = true;
        }
    }
    if (h.FormatTag == 3)
        h.Float = true;
    // PCM and float have no block fields; the fields below are read only for block-based formats.
    if (h.FormatTag == 1 || h.FormatTag == 3)
        return;
    // Offset 18 follows the two-byte extra-size field at 16 and holds the samples per block.
    h.SamplesPerBlock = GetLE16(f + 18);
    if (h.FormatTag != 2)
        return;
    const int count = GetLE16(f + 20);
    // A table larger than 32 pairs, or one the chunk does not hold, is unusable.
    if (count < 1 || count > 32 || int64_t(body.size()) < 22 + int64_t(count) * 4)
        return;
    // CoefCount stays at its prior value unless the table passed the check, and ReadHeader rejects
    // MS ADPCM whose CoefCount is 0.
    h.CoefCount = count;
    for (int i = 0; i < count; ++i) {
        h.Coefs[i][0] = int16_t(GetLE16(f + 22 + 4 * i));
        h.Coefs[i][1] = int16_t(GetLE16(f + 24 + 4 * i));
    }
}

} // namespace

// On any failure the partly filled header is returned; Type is assigned only when the data chunk
// is reached, so callers judge success by Type.
TWaveHeader ReadWaveHeader(TStream& stream) {
    TWaveHeader h;
    if (stream.Seek(0, soBeginning) != 0)
        return h;
    TScanner scan(stream);
    uint8_t w[4];
    // The window is filled and slid to "RIFF"; the next four bytes, the RIFF size, are read into
    // the window and slid past until "WAVE" appears, so that size is never used; the last read
    // loads the first chunk id.
    if (!scan.Read(w, 4) || !scan.Slide(w, "RIFF") || !scan.Read(w, 4) || !scan.Slide(w, "WAVE") ||
        !scan.Read(w, 4))
        return h;
    // Chunks are accepted in order: fmt first, then fact for the block and compressed formats,
    // then data; a matching id seen in the wrong state is skipped like any unknown chunk.
    enum { stFmt, stFact, stData } state = stFmt;
    TWavType type = wtUnsupported;
    std::vector<uint8_t> body;
    for (;;) {
        if (scan.Examined() >= kScanLimit)
            return h;
        uint8_t len[4];
        // Where the length field starts; for the data chunk this is the spot Finish rewrites when
        // appending.
        const int64_t lengthOffset = scan.Position();
        if (!scan.Read(len, 4))
            return h;
        const int64_t length = GetLE32(len);
        if (state == stFmt && IdIs(w, "fmt ")) {
            if (!scan.Body(length, body, kFmtKeep))
                return h;
            ParseFmt(body, h);
            switch (h.FormatTag) {
            case 1:
            case 3:
                type = wtPCM;
                state = stData;
                break;
            case 2:
                type = wtMSADPCM;
                state = stFact;
                break;
            case 17:
                type = wtDVIADPCM;
                state = stFact;
                break;
            case 85:
                type = wtACM;
                state = stFact;
                break;
            default:
                return h; // a format this reader does not know
            }
        } else if (state == stFact && IdIs(w, "fact")) {
            // The body's start is the fact sample count's offset, which an appending writer
            // updates later.
            const int64_t factOffset = scan.Position();
            if (!scan.Body(length, body, 4))
                return h;
            if (body.size() == 4) {
                h.FactSamples = GetLE32(body.data());
                h.FactOffset = factOffset;
            }
            state = stData;
        } else if (state == stData && IdIs(w, "data")) {
            // Returned at once, without reading the body; ReadHeader bounds this length by the
            // stream's real size.
            h.DataLength = uint32_t(length);
            h.DataLengthOffset = lengthOffset;
            h.DataStart = scan.Position();
            h.Type = type;
            return h;
        } else if (!scan.Skip(length)) {
            return h;
        }
        // Every chunk that was read or skipped is followed by its optional pad and then the next
        // id.
        if (!scan.SkipPad(length) || !scan.Read(w, 4))
            return h;
    }
}

// =============================================================================================
// TWaveIn

TWaveIn::TWaveIn() = default;

TWaveIn::~TWaveIn() {
    NotifyRemoval();
    Reset();
}

// Opens the source just long enough to parse the header; if opening fails (FOpenCount stays 0) the
// type reported is wtUnsupported.
TWavType TWaveIn::WavType() {
    std::lock_guard lock(FSourceLock);
    OpenSource();
    const TWavType type = FOpenCount > 0 ? FWavType : wtUnsupported;
    CloseSource();
    return type;
}

bool TWaveIn::ReadHeader() {
    FHeader = ReadWaveHeader(*FStream);
    FWavType = FHeader.Type;
    const TWaveHeader& h = FHeader;
    const int channels = h.Channels;
    const int64_t streamSize = FStream->Size();
    // The data that really exists: the declared length, cut to what the stream holds after
    // DataStart and never negative.
    int64_t available = h.DataLength;
    if (streamSize >= 0)
        available = std::max<int64_t>(std::min(available, streamSize - h.DataStart), 0);
    switch (h.Type) {
    case wtACM:
        return true; // checked once decoded
    case wtPCM: {
        // The pipeline carries 8-bit or 16-bit PCM in one or two channels; 24-bit and 32-bit
        // integer and 32-bit float samples are narrowed to 16-bit as they are read.
        const int bits = h.BitsPerSample;
        const bool known =
            h.Float ? bits == 32 : bits == 8 || bits == 16 || bits == 24 || bits == 32;
        if ((channels != 1 && channels != 2) || !known || h.SampleRate <= 0)
            return false;
        FChannelsValue = channels;
        // Bytes of one source sample (1 to 4); SourceFrameBytes then sizes reads and seeks in the
        // file, while FrameBytes sizes what the pipeline receives.
        FSourceBytes = bits / 8;
        FSourceFloat = h.Float;
        FWide = bits > 16;
        FBitsPerSampleValue = FWide ? 16 : bits;
        FSampleRateValue = h.SampleRate;
        // A lying data length (or the "unknown" one of an unfinished file) gives what is there.
        const int64_t frames = std::min<int64_t>(
            available / SourceFrameBytes(), std::numeric_limits<int32_t>::max() / FrameBytes());
        // FSize is capped so the output byte count fits int32_t.
        FTotalSamples = int(frames);
        FSize = int32_t(frames * FrameBytes());
        return true;
    }
    case wtDVIADPCM:
    case wtMSADPCM: {
        const bool ima = h.Type == wtDVIADPCM;
        // A missing fact chunk makes a block-compressed file unusable here, because its sample
        // count comes only from that chunk.
        if ((channels != 1 && channels != 2) || h.SampleRate <= 0 || h.FactOffset < 0)
            return false;
        if (ima && h.BitsPerSample != 4)
            return false;
        if (!ima && h.CoefCount == 0)
            return false;
        // The block must be able to hold the declared samples per block; a header claiming more
        // than its BlockAlign can carry is rejected.
        const int capacity =
            ima ? ImaFramesIn(h.BlockAlign, channels) : MsFramesIn(h.BlockAlign, channels);
        if (h.SamplesPerBlock < (ima ? 1 : 2) || h.SamplesPerBlock > capacity)
            return false;
        FChannelsValue = channels;
        FBitsPerSampleValue = 16;
        FSampleRateValue = h.SampleRate;
        // The length is the smallest of the fact count, the frames the present data can decode,
        // and what fits in an int32_t byte count.
        const int64_t frames =
            std::min<int64_t>({int64_t(h.FactSamples), AvailableFrames(available),
                               std::numeric_limits<int32_t>::max() / (2 * channels)});
        FTotalSamples = int(frames);
        FSize = int32_t(frames * 2 * channels);
        // Blocks read at once: for example, BlockAlign 1024 gives 32 blocks, a 32768-byte FBlock,
        // and an FBuffer of at least 32 × SamplesPerBlock × channels samples.
        const size_t blocks = std::max(1, kReadAhead / h.BlockAlign);
        FBlock.resize(blocks * size_t(h.BlockAlign));
        FBuffer.resize(
            std::max(size_t(kBufferSize) / 2, blocks * size_t(h.SamplesPerBlock) * channels));
        return true;
    }
    default:
        return false;
    }
}

// Whole blocks contribute SamplesPerBlock frames each, and a trailing partial block contributes
// what its bytes can decode, capped at SamplesPerBlock. For example, BlockAlign 512 and 1300 bytes
// give 2 whole blocks plus the frames that 276 bytes hold.
int TWaveIn::AvailableFrames(int64_t dataBytes) const {
    const TWaveHeader& h = FHeader;
    const bool ima = h.Type == wtDVIADPCM;
    const int64_t whole = dataBytes / h.BlockAlign;
    const int64_t rest = dataBytes % h.BlockAlign;
    const int partial = std::min(h.SamplesPerBlock, ima ? ImaFramesIn(rest, h.Channels)
                                                        : MsFramesIn(rest, h.Channels));
    return int(
        std::min<int64_t>(whole * h.SamplesPerBlock + partial, std::numeric_limits<int>::max()));
}

bool TWaveIn::OpenCompressed() {
    // The format comes from the header and the first frame; the audio is decoded as the pass
    // reads it.
    const TWaveHeader& h = FHeader;
    if (h.Channels < 1 || h.Channels > 2 || h.SampleRate <= 0)
        return false;
    int64_t length = h.DataLength;
    const int64_t streamSize = FStream->Size();
    if (streamSize >= 0)
        length = std::max<int64_t>(std::min(length, streamSize - h.DataStart), 0);
    // The decoder object is kept across opens and only reopened on the new stream.
    if (!FMpeg)
        FMpeg = std::make_unique<TMpegStreamDecoder>();
    if (!FMpeg->Open(*FStream, h.DataStart, length, FSeekable))
        return false;
    FChannelsValue = FMpeg->Channels();
    FSampleRateValue = FMpeg->Rate();
    FBitsPerSampleValue = 16;
    SetDecodedFrames(FMpeg->EstimatedFrames());
    // Forces StartReading to replace the estimate with an exact frame scan.
    FScanned = false;
    return true;
}

// A negative count means the length is unknown: Size() becomes -1, and the refills then read until
// the decoder runs dry.
void TWaveIn::SetDecodedFrames(int64_t frames) {
    if (frames < 0) {
        FTotalSamples = 0;
        FSize = -1;
        return;
    }
    frames = std::min<int64_t>(frames, std::numeric_limits<int32_t>::max() / FrameBytes());
    FTotalSamples = int(frames);
    FSize = int32_t(frames * FrameBytes());
}

// The jump is a percent of the whole size added to the current position. For example, 10 at byte
// 200000 of 1000000 goes to 300000, clamped to the range and turned into a frame counted from
// FStartSample.
bool TWaveIn::RefillMpeg() {
    const int jump = FJumpPercent.exchange(0);
    if (jump != 0 && Size() > 0) {
        const int64_t frameBytes = FrameBytes();
        const int64_t position =
            std::clamp<int64_t>(Position() + std::llround(jump / 100.0 * Size()), 0, Size());
        const int64_t frame = position / frameBytes;
        // FPosition moves only when the decoder manages to seek; otherwise reading continues where
        // it was.
        if (FMpeg->Seek(std::max(FStartSample, 0) + frame))
            FPosition = int32_t(frame * frameBytes);
    }
    int64_t count = kBufferSize;
    if (Size() >= 0)
        count = std::min<int64_t>(count, int64_t(Size()) - Position());
    if (count <= 0)
        return false;
    const int n = FMpeg->Read(BufferBytes(), int(count));
    if (n <= 0)
        return false;
    // Buffer bounds are 1-based and inclusive: FBufStart 1 and FBufEnd n mark n bytes, and FBufEnd
    // < FBufStart means empty.
    FBufStart = 1;
    FBufEnd = n;
    return true;
}

// Returns true even for an unreadable file: the stream stays open while FValid false makes
// ReadData return 0 and the size 0, so a bad file yields an empty pass.
bool TWaveIn::OpenFile() {
    FValid = false;
    FWavType = wtUnsupported;
    FSize = 0;
    FTotalSamples = 0;
    FChannelsValue = FBitsPerSampleValue = FSampleRateValue = 0;
    FSkipFrames = 0;
    FSourceBytes = 2;
    FSourceFloat = false;
    FWide = false;
    if (!OpenStream())
        return false;
    FValid = ReadHeader();
    if (FValid && FWavType == wtACM)
        FValid = OpenCompressed();
    if (!FValid) {
        FSize = 0;
        FTotalSamples = 0;
    }
    // Guarantees the kBufferSize bytes that RefillPcm and RefillMpeg write into FBuffer.
    if (FBuffer.size() < size_t(kBufferSize / 2))
        FBuffer.resize(kBufferSize / 2);
    return true;
}

void TWaveIn::CloseFile() {
    if (FMpeg)
        FMpeg->Close();
    ReleaseStream();
}

void TWaveIn::StartReading() {
    FSkipFrames = 0;
    FDataEnded = false;
    std::lock_guard lock(FSourceLock);
    // Neither a running pass nor a missing source is handled here; the base class reports the
    // reason.
    if (FBusy || !HasSource()) {
        TACSFileIn::StartReading(); // raises the reason
        return;
    }
    OpenSource();
    // Closes the source on every path out, including when the base StartReading throws.
    struct TClose {
        TWaveIn* In;
        ~TClose() { In->CloseSource(); }
    } close{this};
    if (FOpenCount > 0 && FValid && FWavType == wtACM) {
        // A pass knows its exact length: one scan of the frame headers, once per open.
        if (!FScanned && FSeekable) {
            const int64_t frames = FMpeg->ScanFrames();
            if (frames >= 0)
                SetDecodedFrames(frames);
            FScanned = true;
        }
        if (FStartSample == 0 && FSeekable)
            FMpeg->Seek(0); // the source may have been read already while it stayed open
    }
    TACSFileIn::StartReading();
}

bool TWaveIn::SeekToSample(int sample) {
    if (!FSeekable)
        return false;
    std::lock_guard lock(FSourceLock);
    OpenSource();
    // Each branch takes n as a sample number counted from the start of the data, clamped at 0.
    bool ok = FOpenCount > 0 && FValid && FStream;
    if (ok) {
        const int64_t n = std::max(sample, 0);
        if (FWavType == wtACM) {
            ok = FMpeg->Seek(n);
        } else if (FWavType == wtPCM) {
            FStream->SetPosition(FHeader.DataStart + n * SourceFrameBytes());
        } else {
            // ADPCM can be entered only at a block boundary: the file moves to the block holding
            // n, and FSkipFrames drops the first n mod SamplesPerBlock frames of the next decode.
            FStream->SetPosition(FHeader.DataStart +
                                 (n / FHeader.SamplesPerBlock) * FHeader.BlockAlign);
            FSkipFrames = int(n % FHeader.SamplesPerBlock);
        }
        FDataEnded = false;
        // Empties the buffer so the next read starts at the new place.
        FBufStart = 1;
        FBufEnd = 0;
    }
    CloseSource();
    return ok;
}

int TWaveIn::ReadData(void* buffer, int bufferSize) {
    if (!FBusy)
        throw EACSException("The Stream is not opened");
    // An invalid file reads as empty rather than as an error, matching OpenFile.
    if (!FValid || !FStream)
        return 0;
    // As much as the caller asked for, across blocks: fewer, larger writes downstream.
    auto* to = static_cast<uint8_t*>(buffer);
    int done = 0;
    const bool pcm = FWavType == wtPCM && !FWide;
    while (done < bufferSize) {
        // The direct path needs an empty buffer, unconverted PCM, a request of at least
        // kBufferSize bytes, and no pending jump, which only a refill applies.
        if (FBufEnd < FBufStart && pcm && bufferSize - done >= kBufferSize &&
            FJumpPercent.load() == 0) {
            // A large request of plain PCM goes straight from the file to the caller.
            const int64_t count =
                std::min<int64_t>(bufferSize - done, int64_t(Size()) - Position());
            const int64_t n = count > 0 ? FStream->Read(to + done, count) : 0;
            // If the direct read yields nothing, the buffered path below decides whether the data
            // really ended.
            if (n > 0) {
                FPosition += int32_t(n);
                done += int(n);
                continue;
            }
        }
        if (FBufEnd < FBufStart && !Refill())
            break;
        // Copies as much of the buffered range as the request still needs; what is left stays for
        // the next call.
        const int n = std::min(bufferSize - done, FBufEnd - FBufStart + 1);
        std::memcpy(to + done, BufferBytes() + FBufStart - 1, size_t(n));
        FBufStart += n;
        FPosition += n;
        done += n;
    }
    return done;
}

bool TWaveIn::Refill() {
    auto refill = [this] {
        switch (FWavType) {
        case wtPCM:
            return RefillPcm();
        case wtACM:
            return RefillMpeg();
        default:
            return RefillAdpcm();
        }
    };
    // When the range is used up and looping is on, the pass restarts and one more refill is tried;
    // if that also finds nothing, reading stops.
    if (refill())
        return true;
    if (!FLoop)
        return false;
    // Once round: an empty range must not spin.
    RestartPass();
    return refill();
}

bool TWaveIn::RefillPcm() {
    const int jump = FJumpPercent.exchange(0);
    // FStartSample moves the file offset in source frames, while FPosition counts output bytes
    // from that start.
    const int64_t startOffset = int64_t(std::max(FStartSample, 0)) * SourceFrameBytes();
    if (jump != 0) {
        int64_t position = Position() + std::llround(jump / 100.0 * Size());
        // The target is clamped to the data, then floored to a multiple of 4 and to a whole output
        // frame, so the file offset lands on a frame.
        position = std::clamp<int64_t>(position, 0, Size()) & ~int64_t(3);
        position -= position % FrameBytes();
        FStream->SetPosition(FHeader.DataStart + startOffset +
                             position / FrameBytes() * SourceFrameBytes());
        FPosition = int32_t(position);
    }
    const int64_t count = std::min<int64_t>(kBufferSize, int64_t(Size()) - Position());
    if (count <= 0)
        return false;
    if (!FWide) {
        // Unconverted PCM is read straight into the output buffer.
        const int64_t n = FStream->Read(BufferBytes(), count);
        if (n <= 0)
            return false; // a truncated file ends here
        FBufStart = 1;
        FBufEnd = int32_t(n);
        return true;
    }
    // Only whole frames are read, so Narrow never sees a partial sample; a short read is floored
    // to whole frames as well.
    const int64_t frames = count / FrameBytes();
    FRaw.resize(size_t(frames * SourceFrameBytes()));
    const int64_t n = FStream->Read(FRaw.data(), int64_t(FRaw.size())) / SourceFrameBytes();
    if (n <= 0)
        return false;
    Narrow(FRaw.data(), int(n), FBuffer.data());
    FBufStart = 1;
    FBufEnd = int32_t(n * FrameBytes());
    return true;
}

// Writes frames × channels 16-bit samples to out from 24-bit or 32-bit integer or 32-bit float
// little-endian source samples.
void TWaveIn::Narrow(const uint8_t* from, int frames, int16_t* out) const {
    const int samples = frames * FChannelsValue;
    if (FSourceFloat) {
        for (int i = 0; i < samples; ++i, from += 4) {
            const float f = std::bit_cast<float>(GetLE32(from));
            const double v = double(f) * 32768.0;
            // NaN reads as silence; everything beyond full scale is clipped.
            out[i] = v == v ? int16_t(std::lrint(std::clamp(v, -32768.0, 32767.0))) : 0;
        }
        return;
    }
    const int bytes = FSourceBytes;
    for (int i = 0; i < samples; ++i, from += bytes) {
        // Left-justified in 32 bits, then rounded to the nearest 16-bit value.
        uint32_t u = 0;
        // For 24-bit the bytes land at shifts 8, 16 and 24, so the sample's sign bit becomes bit
        // 31 of u.
        for (int b = 0; b < bytes; ++b)
            u |= uint32_t(from[b]) << (8 * (4 - bytes + b));
        // Adding 0x8000 rounds to the nearest value; only the top end can overflow, since
        // 0x7FFF8000 gives 32768 and is clipped, while the most negative input gives exactly
        // -32768.
        const int64_t v = (int64_t(int32_t(u)) + 0x8000) >> 16;
        out[i] = int16_t(std::min<int64_t>(v, 32767));
    }
}

bool TWaveIn::RefillAdpcm() {
    const int channels = FChannelsValue;
    const int jump = FJumpPercent.exchange(0);
    if (jump != 0) {
        // The block currently being read, counting FStartSample; a jump lands on a block start
        // plus a percent of the total frames, clamped to 0..FTotalSamples.
        const int64_t current =
            (int64_t(FStartSample) + Position() / (2 * channels)) / FHeader.SamplesPerBlock;
        const int64_t target = std::clamp<int64_t>(current * FHeader.SamplesPerBlock +
                                                       std::llround(jump / 100.0 * FTotalSamples),
                                                   0, FTotalSamples);
        // Seeks to the target's block and sets the frames to skip inside it.
        SeekToSample(int(target));
        FPosition = ClampInt((target - FStartSample) * 2 * channels);
    }
    if (FDataEnded || Position() >= Size())
        return false;
    // Several blocks a read: fewer system calls on long files.
    const int64_t got = FStream->Read(FBlock.data(), int64_t(FBlock.size()));
    const int blockAlign = FHeader.BlockAlign;
    int64_t frames = 0;
    // Each block decodes into FBuffer directly after the frames of the previous block.
    for (int64_t offset = 0; offset < got; offset += blockAlign) {
        const int length = int(std::min<int64_t>(blockAlign, got - offset));
        int16_t* out = FBuffer.data() + frames * channels;
        const uint8_t* block = FBlock.data() + offset;
        const int n = FWavType == wtDVIADPCM
                          ? DecodeImaBlock(block, length, channels, FHeader.SamplesPerBlock, out)
                          : DecodeMsBlock(block, length, channels, FHeader.SamplesPerBlock,
                                          FHeader.Coefs, FHeader.CoefCount, out);
        frames += n;
        if (n == 0 || length < blockAlign) {
            FDataEnded = true; // a corrupt or cut block ends the data
            break;
        }
    }
    // The frames a seek said to drop come out of the front of this refill only; any excess over
    // what was decoded is discarded.
    const int64_t skip = std::min<int64_t>(FSkipFrames, frames);
    FSkipFrames = 0;
    // Never hands out more than the declared size, so the padding frames of a final block are cut
    // off.
    const int64_t bytes =
        std::min<int64_t>((frames - skip) * 2 * channels, int64_t(Size()) - Position());
    if (bytes <= 0)
        return false;
    FBufStart = int32_t(1 + skip * 2 * channels);
    FBufEnd = int32_t(FBufStart - 1 + bytes);
    return true;
}

// =============================================================================================
// TWaveOut

namespace {

// Builds a 60-byte header: 12 bytes of RIFF and WAVE, a fmt chunk of 8 + 20, a fact chunk of 8 + 4
// and an 8-byte data chunk header, hence a RIFF size of dataLength + 52.
std::array<uint8_t, 60> MakeImaWavHeader(int channels, int rate, int blockSize,
                                         uint32_t sampleFrames, uint32_t dataLength) {
    std::array<uint8_t, 60> h{};
    const int samplesPerBlock = ImaSamplesPerBlock(blockSize, channels);
    std::memcpy(&h[0], "RIFF", 4);
    PutLE32(&h[4], Clamp32(int64_t(dataLength) + 52));
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    PutLE32(&h[16], 20);
    PutLE16(&h[20], 17);
    PutLE16(&h[22], uint16_t(channels));
    PutLE32(&h[24], uint32_t(rate));
    // Bytes per second counted in whole blocks per second. For example, rate 44100 with 1000
    // samples per block gives 44 blocks, times blockSize.
    PutLE32(&h[28], Clamp32(int64_t(rate / samplesPerBlock) * blockSize));
    PutLE16(&h[32], uint16_t(blockSize));
    PutLE16(&h[34], 4);
    // The fmt extension is 2 bytes long and holds only the samples per block.
    PutLE16(&h[36], 2);
    PutLE16(&h[38], uint16_t(samplesPerBlock));
    std::memcpy(&h[40], "fact", 4);
    PutLE32(&h[44], 4);
    PutLE32(&h[48], sampleFrames);
    std::memcpy(&h[52], "data", 4);
    PutLE32(&h[56], dataLength);
    return h;
}

// Overwrites a 4-byte little-endian field in place; a failed seek throws instead of writing at the
// wrong spot.
void WriteAt(TStream& s, int64_t offset, uint32_t value) {
    uint8_t b[4];
    PutLE32(b, value);
    if (s.Seek(offset, soBeginning) != offset)
        throw EACSException("Stream write error");
    s.WriteBuffer(b, 4);
}

} // namespace

TWaveOut::TWaveOut() : FBuffer(kBufferSize) {}

TWaveOut::~TWaveOut() {
    TerminateWorker();
}

void TWaveOut::SetWavType(TWavType type) {
    // Ignored during a pass and for any type other than PCM or IMA ADPCM.
    if (!Busy() && (type == wtPCM || type == wtDVIADPCM))
        FWavType = type;
}

void TWaveOut::SetBlockSize(int size) {
    // Accepts only multiples of 4 from 4 to 65532; any other value keeps the previous size.
    if (!Busy() && size >= 4 && size <= 65532 && size % 4 == 0)
        FBlockSize = size;
}

void TWaveOut::SetFileMode(TFileOutputMode mode) {
    FFileMode = mode;
}

void TWaveOut::Setup() {
    FEndOfInput = false;
    FAppending = false;
    FFramesWritten = 0;
    OpenFileStream();
    try {
        Prepare();
    } catch (...) {
        // A file that this pass created and could not use is not left behind.
        ReleaseFileStream(true);
        throw;
    }
}

void TWaveOut::Prepare() {
    auto fail = [](const char* message) { throw EACSException(message); };
    auto in = UseInput();
    in->StartReading();
    const int rate = in->SampleRate();
    const int bits = in->BitsPerSample();
    const int channels = in->ChannelCount();
    const int64_t inputSize = in->Size();

    // Appending applies only when the file already has content; an empty file is written as new.
    FAppending = FFileMode == foAppend && FStream->Size() > 0;
    if (FAppending) {
        FAppendHeader = ReadWaveHeader(*FStream);
        const TWaveHeader& h = FAppendHeader;
        if ((h.Type != wtPCM && h.Type != wtDVIADPCM) ||
            (h.Type == wtDVIADPCM && (h.FactOffset < 0 || !ImaBlockFits(h.BlockAlign, h.Channels))))
            fail("Cannot append data to this .wav file.");
        // When appending, the file's own type and block size override the settings, so the new
        // data matches what is already there.
        FWavType = h.Type;
        if (h.Type == wtDVIADPCM)
            FBlockSize = h.BlockAlign;
    }
    FChannels = channels;
    if (FWavType == wtPCM) {
        FBuffer.assign(kPcmChunk, 0);
        if (FAppending) {
            const TWaveHeader& h = FAppendHeader;
            if (h.SampleRate != rate || h.BitsPerSample != bits || h.Channels != channels)
                fail("Cannot append data in different audio format.");
            FStream->Seek(0, soEnd);
        } else {
            // A new file is truncated and starts with a header whose data length is the input's
            // announced size as 32 bits; Finish rewrites it from the real length.
            FStream->SetSize(0);
            FStream->SetPosition(0);
            const auto header = MakePcmWavHeader(uint16_t(channels), uint32_t(rate), uint16_t(bits),
                                                 uint32_t(int32_t(inputSize)));
            FStream->WriteBuffer(header.data(), int64_t(header.size()));
        }
        return;
    }
    if (bits != 16)
        fail("Cannot encode 8 bit sound into ADPCM.");
    if (FAppending) {
        const TWaveHeader& h = FAppendHeader;
        if (h.SampleRate != rate || h.Channels != channels)
            fail("Cannot append data in different audio format.");
        FSamplesPerBlock = ImaSamplesPerBlock(FBlockSize, channels);
        // Appends after the existing data; the existing header is fixed only by Finish.
        FStream->Seek(0, soEnd);
    } else {
        if (!ImaBlockFits(FBlockSize, channels))
            fail("Cannot encode this sound into ADPCM.");
        FSamplesPerBlock = ImaSamplesPerBlock(FBlockSize, channels);
        // The writer emits every block that starts before the input's end, plus the one in
        // which it meets the end, so that is what the header declares.
        const int64_t frames = std::max<int64_t>(inputSize, 0) / 2 / channels;
        // For example, 2034 frames at 1017 per block give 3 blocks: two full ones and the
        // all-silent one in which reading meets the end.
        const int64_t blocks = frames / FSamplesPerBlock + 1;
        FStream->SetSize(0);
        FStream->SetPosition(0);
        const auto header = MakeImaWavHeader(channels, rate, FBlockSize, Clamp32(frames),
                                             Clamp32(blocks * FBlockSize));
        FStream->WriteBuffer(header.data(), int64_t(header.size()));
        // Encoder state starts from zero only in a new file.
        FStepIndex[0] = FStepIndex[1] = 0;
    }
    // One block's worth of 16-bit input bytes, and one encoded block.
    FBuffer.assign(size_t(FSamplesPerBlock) * channels * 2, 0);
    FBlock.assign(size_t(FBlockSize), 0);
}

bool TWaveOut::WriteChunk(bool abort) {
    // While output is not enabled, the step succeeds without reading or writing.
    if (!FCanOutput)
        return true;
    ReportProgress();
    if (abort || FEndOfInput)
        return false;
    if (FWavType == wtPCM) {
        // Errors in reading or writing end the pass through OnThreadException: a cut file
        // is not reported as done.
        const int n = ReadInput(FBuffer.data(), int(FBuffer.size()));
        if (n <= 0)
            return false;
        FStream->WriteBuffer(FBuffer.data(), n);
        return true;
    }
    // Zeroed so that a final short read is encoded with silence after the real samples.
    std::fill(FBuffer.begin(), FBuffer.end(), 0);
    const int wanted = int(FBuffer.size());
    int got = 0;
    // Fills the whole block even when the input returns fewer bytes per call; a read of 0 or less
    // marks the end, and that partial block is still written.
    while (got < wanted) {
        const int n = ReadInput(FBuffer.data() + got, wanted - got);
        if (n <= 0) {
            FEndOfInput = true;
            break;
        }
        got += n;
    }
    // Counts only frames that came from the input, not the silent padding; Finish writes this into
    // the fact chunk of a new file.
    FFramesWritten += got / (2 * FChannels);
    EncodeImaBlock(FBuffer.data(), FChannels, FSamplesPerBlock, FBlockSize, FStepIndex,
                   FBlock.data());
    FStream->WriteBuffer(FBlock.data(), FBlockSize);
    return true;
}

void TWaveOut::Finish() {
    // Held to the end: the input is stopped through the link, never through a stale pointer.
    auto in = UseInput();
    // Runs on every way out, including the early returns and a throwing WriteAt.
    struct TRelease {
        TWaveOut* Out;
        TACSInputLink::TUse& In;
        ~TRelease() {
            Out->ReleaseFileStream(false); // a pass that ran keeps its file
            if (In)
                In->StopReading();
        }
    } release{this, in};
    if (!FStream)
        return;
    // The lengths always come from what the file holds: a stopped pass, or an input that
    // delivered less (or more) than it announced, must not leave a header that lies.
    TStream& s = *FStream;
    const int64_t length = s.Size();
    if (FWavType == wtPCM) {
        if (FAppending)
            WriteAt(s, FAppendHeader.DataLengthOffset, Clamp32(length - FAppendHeader.DataStart));
        else if (length >= 44)
            WriteAt(s, 40, Clamp32(length - 44));
        else
            return;
    } else if (FAppending) {
        const int64_t dataLength = length - FAppendHeader.DataStart;
        WriteAt(s, FAppendHeader.DataLengthOffset, Clamp32(dataLength));
        // The appended fact count counts whole blocks only, each worth FSamplesPerBlock frames.
        // For example, 2048 data bytes in 512-byte blocks give 4 × FSamplesPerBlock.
        WriteAt(s, FAppendHeader.FactOffset,
                Clamp32(int64_t(FSamplesPerBlock) * (dataLength / FBlockSize)));
    } else if (length >= 60) {
        const int64_t dataLength = length - 60;
        WriteAt(s, 48, Clamp32(FFramesWritten));
        WriteAt(s, 56, Clamp32(dataLength));
    } else {
        return;
    }
    // The RIFF size counts everything after its own 8-byte header.
    WriteAt(s, 4, Clamp32(length - 8));
}
