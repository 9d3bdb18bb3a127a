/*
 * Decodes MPEG Layer-3 WAV data with libmpg123 in two ways. TWaveConverter is a memory stream used
 * in a fixed order. LoadFile puts the format bytes into CurrentFormat and the data chunk into its
 * memory. Convert then decodes all of it through SourceRead/SourceSeek and replaces it with 16-bit
 * PCM, and SaveWav writes that out behind a 44-byte header. TMpegStreamDecoder instead feeds
 * libmpg123 a byte range of a caller's stream through RangeRead/RangeSeek and decodes on demand.
 * Both use SetUpDecoder, and both initialise the library once through InitMpg123.
 */
#include "audio/WaveConverter.h"

#include "audio/WavHeader.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagMpegLayer3 = 85;

// mpg123_init runs once per process, even when several threads create decoders at the same time.
void InitMpg123() {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

struct TMpg123Delete {
    void operator()(mpg123_handle* h) const { mpg123_delete(h); }
};
using TMpg123 = std::unique_ptr<mpg123_handle, TMpg123Delete>;

// The compressed data as libmpg123's reader sees it.
struct TMemorySource {
    const uint8_t* Data;
    int64_t Size;
    int64_t Position;
};

// Hands out at most what remains. For example, Size 100, Position 90 and count 4096 give 10 bytes;
// at the end n is 0 and Position stays put.
ssize_t SourceRead(void* handle, void* buffer, size_t count) {
    auto* s = static_cast<TMemorySource*>(handle);
    const int64_t n = std::min<int64_t>(int64_t(count), s->Size - s->Position);
    if (n > 0)
        std::memcpy(buffer, s->Data + s->Position, size_t(n));
    s->Position += n;
    return ssize_t(n);
}

// SEEK_END counts from Size. A target outside [0, Size] returns -1 and leaves Position unchanged.
off_t SourceSeek(void* handle, off_t offset, int whence) {
    auto* s = static_cast<TMemorySource*>(handle);
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->Position : s->Size;
    const int64_t target = base + int64_t(offset);
    if (target < 0 || target > s->Size)
        return off_t(-1);
    s->Position = target;
    return off_t(target);
}

// Any rate and channel count the frames carry, always 16-bit: the header may be wrong.
void SetUpDecoder(mpg123_handle* h) {
    // MPG123_QUIET keeps the library from printing its own messages. Clearing the format list
    // first means only the signed 16-bit entries added below are accepted.
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(h);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
}

// A byte range of a caller's stream as libmpg123's reader sees it.
struct TRangeSource {
    TStream* Stream;
    int64_t Start;
    int64_t Length;
    int64_t Position; // within the range
    bool Seekable;
};

// On a seekable stream it first moves the stream to Start + Position when the stream stands
// elsewhere. An unseekable stream is read from wherever it stands. A short read advances Position
// only by the bytes got, and reading past Length returns 0.
ssize_t RangeRead(void* handle, void* buffer, size_t count) {
    auto* s = static_cast<TRangeSource*>(handle);
    const int64_t n = std::min<int64_t>(int64_t(count), s->Length - s->Position);
    if (n <= 0)
        return 0;
    if (s->Seekable && s->Stream->Position() != s->Start + s->Position &&
        s->Stream->Seek(s->Start + s->Position, soBeginning) != s->Start + s->Position)
        return -1;
    const int64_t got = s->Stream->Read(buffer, n);
    if (got < 0)
        return -1;
    s->Position += got;
    return ssize_t(got);
}

// A seek to the current position succeeds even on an unseekable stream. Any other seek needs
// Seekable and a target within [0, Length]. It only moves Position; RangeRead moves the stream
// itself on the next read.
off_t RangeSeek(void* handle, off_t offset, int whence) {
    auto* s = static_cast<TRangeSource*>(handle);
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->Position : s->Length;
    const int64_t target = base + int64_t(offset);
    if (target == s->Position)
        return off_t(target);
    if (!s->Seekable || target < 0 || target > s->Length)
        return off_t(-1);
    s->Position = target;
    return off_t(target);
}

bool Same(const uint8_t* a, const char* b) {
    return std::memcmp(a, b, 4) == 0;
}

} // namespace

// Writes an 18-byte WAVEFORMATEX. For example, 2 channels of 16 bits give align 4 and a byte rate
// of rate * 4, and the extra-bytes count is 0.
void TWaveFormat::SetPcm(uint8_t* f, uint16_t channels, uint32_t rate, uint16_t bits) {
    const uint16_t align = uint16_t(channels * bits / 8);
    PutLE16(f, kTagPcm);
    PutLE16(f + 2, channels);
    PutLE32(f + 4, rate);
    PutLE32(f + 8, rate * align);
    PutLE16(f + 12, align);
    PutLE16(f + 14, bits);
    PutLE16(f + 16, 0); // no extra bytes
}

TWaveConverter::TWaveConverter() : MaxFormatSize(kFormatBufferSize) {
    std::memset(CurrentFormat, 0, sizeof CurrentFormat);
    std::memset(NewFormat, 0, sizeof NewFormat);
}

int TWaveConverter::LoadFile(TStream& stream) {
    // The whole source in memory: the sliding search below probes every byte.
    std::vector<uint8_t> src;
    // Only the bytes from the current position onward are read. Fewer than 12 cannot hold "RIFF",
    // the size and "WAVE".
    const int64_t size = stream.Size() - stream.Position();
    if (size < 12)
        return 0;
    src.resize(size_t(size));
    // Shrinks the buffer to what Read actually returned, which may be less than asked.
    src.resize(size_t(stream.Read(src.data(), size)));
    if (src.size() < 12 || !Same(&src[0], "RIFF") || !Same(&src[8], "WAVE"))
        return 0;
    const int64_t total = int64_t(src.size());
    int64_t count = 12;
    // A "fmt " or "fact" chunk is skipped whole; any other byte position advances by one. An
    // unknown chunk or a stray byte is therefore passed over until a known tag lines up. For
    // example, "fmt " at 12 with length 16 moves count to 36.
    while (count + 8 <= total) {
        const uint8_t* probe = &src[size_t(count)];
        const int64_t length = GetLE32(probe + 4);
        const int64_t body = count + 8;
        if (Same(probe, "fmt ")) {
            std::memset(CurrentFormat, 0, sizeof CurrentFormat);
            // Copies at most the chunk, what the file still holds, and 129 bytes. The rest stays
            // zero, so a short chunk reads as zero fields.
            const int64_t copy = std::min<int64_t>({length, total - body, kFormatBufferSize});
            if (copy > 0)
                std::memcpy(CurrentFormat, &src[size_t(body)], size_t(copy));
            count = body + length;
        } else if (Same(probe, "fact")) {
            count = body + length;
        } else if (Same(probe, "data") && length != 0) {
            const int64_t n = std::min(length, total - body);
            Assign(std::vector<uint8_t>(src.begin() + body, src.begin() + body + n));
            break;
        } else {
            ++count;
        }
    }
    SetPosition(0);
    return 0;
}

// Answers only an MPEG Layer-3 source with a PCM dest, 1 or 2 channels and a non-zero rate. For
// 44100 Hz stereo, dest becomes 16-bit PCM with align 4.
int SuggestPcmFormat(const uint8_t* source, uint8_t* dest) {
    const uint16_t channels = TWaveFormat::Channels(source);
    const uint32_t rate = TWaveFormat::SampleRate(source);
    if (TWaveFormat::Tag(source) != kTagMpegLayer3 || TWaveFormat::Tag(dest) != kTagPcm ||
        channels < 1 || channels > 2 || rate == 0)
        return kAcmNotPossible;
    TWaveFormat::SetPcm(dest, channels, rate, 16);
    return kAcmNoError;
}

int TWaveConverter::Convert() {
    // The caller must set NewFormat to 16-bit PCM first, for example through SuggestPcmFormat, or
    // nothing is decoded.
    if (TWaveFormat::Tag(CurrentFormat) != kTagMpegLayer3 ||
        TWaveFormat::Tag(NewFormat) != kTagPcm || TWaveFormat::BitsPerSample(NewFormat) != 16)
        return kAcmNotPossible;
    InitMpg123();
    int err = MPG123_OK;
    TMpg123 h(mpg123_new(nullptr, &err));
    if (!h)
        return kAcmNotPossible;
    SetUpDecoder(h.get());

    // The decoder reads the converter's own memory, which holds the data chunk kept by LoadFile.
    TMemorySource source{Memory(), Size(), 0};
    if (mpg123_replace_reader_handle(h.get(), SourceRead, SourceSeek, nullptr) != MPG123_OK ||
        mpg123_open_handle(h.get(), &source) != MPG123_OK)
        return kAcmNotPossible;

    std::vector<uint8_t> pcm;
    long rate = 0;
    int channels = 0, encoding = 0;
    std::vector<uint8_t> chunk(65536);
    // Keeps the PCM plus its 44-byte header within int32 range, because SaveWav stores the length
    // as a 32-bit field; larger output fails the whole conversion.
    constexpr size_t kLimit = size_t(std::numeric_limits<int32_t>::max()) - 44;
    for (;;) {
        size_t done = 0;
        const int rc = mpg123_read(h.get(), chunk.data(), chunk.size(), &done);
        // Only the most recent format is kept, and all decoded bytes are appended together, so the
        // header uses the last rate and channel count seen.
        if (rc == MPG123_NEW_FORMAT) {
            mpg123_getformat(h.get(), &rate, &channels, &encoding);
            continue;
        }
        if (rc != MPG123_OK && rc != MPG123_DONE)
            break; // a broken tail ends the decode; what came before stays
        if (pcm.size() + done > kLimit)
            return kAcmNotPossible;
        pcm.insert(pcm.end(), chunk.begin(), chunk.begin() + long(done));
        // Stops on a clean end, or when a read brings no bytes, so the loop cannot spin.
        if (rc == MPG123_DONE || done == 0)
            break;
    }
    mpg123_close(h.get());
    if (pcm.empty() || rate <= 0 || channels < 1 || channels > 2)
        return kAcmNotPossible;
    // Written from what was decoded, not from the file's header. Copying it into CurrentFormat
    // makes SaveWav describe the PCM, and MaxFormatSize can shorten that copy.
    TWaveFormat::SetPcm(NewFormat, uint16_t(channels), uint32_t(rate), 16);
    std::memcpy(CurrentFormat, NewFormat, size_t(std::min(MaxFormatSize, kFormatBufferSize)));
    Assign(std::move(pcm));
    return kAcmNoError;
}

int TWaveConverter::SaveWav(TStream& target) {
    // The own position is restored on both paths. Any exception from writing, such as from
    // WriteBuffer, turns into kSaveWavFailed.
    const int64_t ownPosition = Position();
    try {
        const auto header = MakePcmWavHeader(
            TWaveFormat::Channels(CurrentFormat), TWaveFormat::SampleRate(CurrentFormat),
            TWaveFormat::BitsPerSample(CurrentFormat), uint32_t(Size()));
        target.WriteBuffer(header.data(), int64_t(header.size()));
        target.WriteBuffer(Memory(), Size());
        SetPosition(ownPosition);
        return 0;
    } catch (...) {
        SetPosition(ownPosition);
        return kSaveWavFailed;
    }
}

// =============================================================================================
// TMpegStreamDecoder

struct TMpegStreamDecoder::TState {
    // libmpg123 keeps a pointer to Source. Because TState lives on the heap, that address stays
    // valid when the state moves into S_.
    TMpg123 Handle;
    TRangeSource Source{};
    bool Ended = false;
};

TMpegStreamDecoder::TMpegStreamDecoder() = default;

TMpegStreamDecoder::~TMpegStreamDecoder() {
    Close();
}

bool TMpegStreamDecoder::Open(TStream& stream, int64_t start, int64_t length, bool seekable) {
    Close();
    InitMpg123();
    auto state = std::make_unique<TState>();
    int err = MPG123_OK;
    state->Handle.reset(mpg123_new(nullptr, &err));
    if (!state->Handle)
        return false;
    mpg123_handle* h = state->Handle.get();
    SetUpDecoder(h);
    // A negative length is treated as an empty range.
    state->Source = {&stream, start, std::max<int64_t>(length, 0), 0, seekable};
    if (mpg123_replace_reader_handle(h, RangeRead, RangeSeek, nullptr) != MPG123_OK ||
        mpg123_open_handle(h, &state->Source) != MPG123_OK)
        return false;
    // Stored before the format query, so the Close on failure also closes the opened handle.
    S_ = std::move(state);
    long rate = 0;
    int channels = 0, encoding = 0;
    // Reads the stream up to the first frame.
    if (mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 ||
        rate > 0x7FFFFFFF || channels < 1 || channels > 2) {
        Close();
        return false;
    }
    Rate_ = int(rate);
    Channels_ = channels;
    return true;
}

// Closes the stream before the handle is deleted by reset. Zeroing Channels_ makes Read return 0
// until the next Open.
void TMpegStreamDecoder::Close() {
    if (S_ && S_->Handle)
        mpg123_close(S_->Handle.get());
    S_.reset();
    Channels_ = Rate_ = 0;
}

int64_t TMpegStreamDecoder::EstimatedFrames() {
    if (!S_)
        return -1;
    // A negative result from libmpg123 means the length is unknown.
    const off_t n = mpg123_length(S_->Handle.get());
    return n < 0 ? -1 : int64_t(n);
}

int64_t TMpegStreamDecoder::ScanFrames() {
    // Scanning reads every frame header and then returns to the current spot, so it needs a
    // seekable range.
    if (!S_ || !S_->Source.Seekable || mpg123_scan(S_->Handle.get()) != MPG123_OK)
        return -1;
    return EstimatedFrames();
}

bool TMpegStreamDecoder::Seek(int64_t frame) {
    if (!S_)
        return false;
    // A negative frame is clamped to 0. A successful seek clears Ended, so Read resumes after an
    // earlier end.
    const off_t at = mpg123_seek(S_->Handle.get(), off_t(std::max<int64_t>(frame, 0)), SEEK_SET);
    if (at < 0)
        return false;
    S_->Ended = false;
    return true;
}

int TMpegStreamDecoder::Read(void* buffer, int size) {
    if (!S_ || S_->Ended || Channels_ == 0)
        return 0;
    // Rounds the request down to whole frames. For example, stereo gives 4 bytes a frame, so 4099
    // becomes 4096, and a size under one frame reads nothing.
    const int frameBytes = 2 * Channels_;
    const size_t wanted = size_t(size / frameBytes * frameBytes);
    auto* out = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    while (got < wanted) {
        size_t done = 0;
        const int rc = mpg123_read(S_->Handle.get(), out + got, wanted - got, &done);
        got += done;
        if (rc == MPG123_NEW_FORMAT)
            continue;
        if (rc != MPG123_OK) {
            // The end, or a broken tail: what came before stays.
            S_->Ended = true;
            break;
        }
        // An OK read that brought no bytes stops the loop, so it cannot spin.
        if (done == 0)
            break;
    }
    return int(got);
}
