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

ssize_t SourceRead(void* handle, void* buffer, size_t count) {
    auto* s = static_cast<TMemorySource*>(handle);
    const int64_t n = std::min<int64_t>(int64_t(count), s->Size - s->Position);
    if (n > 0)
        std::memcpy(buffer, s->Data + s->Position, size_t(n));
    s->Position += n;
    return ssize_t(n);
}

off_t SourceSeek(void* handle, off_t offset, int whence) {
    auto* s = static_cast<TMemorySource*>(handle);
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->Position : s->Size;
    const int64_t target = base + int64_t(offset);
    if (target < 0 || target > s->Size)
        return off_t(-1);
    s->Position = target;
    return off_t(target);
}

bool Same(const uint8_t* a, const char* b) {
    return std::memcmp(a, b, 4) == 0;
}

} // namespace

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
    const int64_t size = stream.Size() - stream.Position();
    if (size < 12)
        return 0;
    src.resize(size_t(size));
    src.resize(size_t(stream.Read(src.data(), size)));
    if (src.size() < 12 || !Same(&src[0], "RIFF") || !Same(&src[8], "WAVE"))
        return 0;
    const int64_t total = int64_t(src.size());
    int64_t count = 12;
    while (count + 8 <= total) {
        const uint8_t* probe = &src[size_t(count)];
        const int64_t length = GetLE32(probe + 4);
        const int64_t body = count + 8;
        if (Same(probe, "fmt ")) {
            std::memset(CurrentFormat, 0, sizeof CurrentFormat);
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
    if (TWaveFormat::Tag(CurrentFormat) != kTagMpegLayer3 ||
        TWaveFormat::Tag(NewFormat) != kTagPcm || TWaveFormat::BitsPerSample(NewFormat) != 16)
        return kAcmNotPossible;
    InitMpg123();
    int err = MPG123_OK;
    TMpg123 h(mpg123_new(nullptr, &err));
    if (!h)
        return kAcmNotPossible;
    mpg123_param(h.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Any rate and channel count the frames carry, always 16-bit: the header may be wrong.
    mpg123_format_none(h.get());
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(h.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);

    TMemorySource source{Memory(), Size(), 0};
    if (mpg123_replace_reader_handle(h.get(), SourceRead, SourceSeek, nullptr) != MPG123_OK ||
        mpg123_open_handle(h.get(), &source) != MPG123_OK)
        return kAcmNotPossible;

    std::vector<uint8_t> pcm;
    long rate = 0;
    int channels = 0, encoding = 0;
    std::vector<uint8_t> chunk(65536);
    constexpr size_t kLimit = size_t(std::numeric_limits<int32_t>::max()) - 44;
    for (;;) {
        size_t done = 0;
        const int rc = mpg123_read(h.get(), chunk.data(), chunk.size(), &done);
        if (rc == MPG123_NEW_FORMAT) {
            mpg123_getformat(h.get(), &rate, &channels, &encoding);
            continue;
        }
        if (rc != MPG123_OK && rc != MPG123_DONE)
            break; // a broken tail ends the decode; what came before stays
        if (pcm.size() + done > kLimit)
            return kAcmNotPossible;
        pcm.insert(pcm.end(), chunk.begin(), chunk.begin() + long(done));
        if (rc == MPG123_DONE || done == 0)
            break;
    }
    mpg123_close(h.get());
    if (pcm.empty() || rate <= 0 || channels < 1 || channels > 2)
        return kAcmNotPossible;
    TWaveFormat::SetPcm(NewFormat, uint16_t(channels), uint32_t(rate), 16);
    std::memcpy(CurrentFormat, NewFormat, size_t(std::min(MaxFormatSize, kFormatBufferSize)));
    Assign(std::move(pcm));
    return kAcmNoError;
}

int TWaveConverter::SaveWav(TStream& target) {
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
