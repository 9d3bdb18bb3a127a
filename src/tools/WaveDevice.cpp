/*
 * Keeps a PCM WAV file's sample data in memory and plays it, records into it and saves it through
 * SDL audio devices. Open parses the RIFF chunks and copies the data chunk into TShared, which the
 * SDL callbacks and the caller use under its lock. Playing streams from PlayPos; recording appends
 * to Captured, which MergeCapture splices into the data at InsertAt_ once the device is closed.
 * CloseSdl must come before any reading of the final position or any merge, because only then has
 * the callback stopped. Save writes a new header and the data to a temporary file and renames it
 * over the original.
 */
#include "tools/WaveDevice.h"

#include "audio/ACS_Audio.h"
#include "audio/WavHeader.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace {

// The file's format for SDL, with the callback's buffer size in frames.
SDL_AudioSpec WaveFormat(int rate, int bits, int channels, uint16_t samples, void* user) {
    SDL_AudioSpec format{};
    format.freq = rate;
    // Only 8-bit or 16-bit data reaches here: 8-bit WAV data is unsigned and 16-bit data is signed
    // little-endian.
    format.format = bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    format.channels = uint8_t(channels);
    format.samples = samples;
    format.userdata = user;
    return format;
}

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t Le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// The largest data chunk a RIFF header can describe.
constexpr uint64_t kMaxData = 0xFFFFFFFFull - 36;

} // namespace

// What SDL's audio thread and the caller share, under Lock.
struct TWaveDevice::TShared {
    std::mutex Lock;
    std::vector<uint8_t> Data;     // the file's PCM
    // Kept apart from Data while recording so the audio thread only appends, and the splice into
    // Data happens once after the device has closed.
    std::vector<uint8_t> Captured; // recorded since Record, not yet in Data
    size_t PlayPos = 0;
    // Set by the callback once it pads a buffer with silence; Mode() polls it to end playback.
    bool PlayedOut = false;
    // The value of silence: 0x80 is the midpoint of unsigned 8-bit samples, and 0 is the midpoint
    // of signed 16-bit samples.
    uint8_t Silence = 0;
};

TWaveDevice::TWaveDevice() : Shared_(std::make_unique<TShared>()) {}

TWaveDevice::~TWaveDevice() {
    CloseSdl();
}

bool TWaveDevice::CaptureAvailable() {
    return InitAudioDevices() && InputDevices() > 0;
}

bool TWaveDevice::Fail(std::string text) {
    Error_ = std::move(text);
    return false;
}

bool TWaveDevice::Open(const std::string& path) {
    Close();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Fail("cannot open " + path + ": " + std::strerror(errno));
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
        std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return Fail("not a WAV file: " + path);
    int channels = 0, rate = 0, bits = 0;
    bool haveData = false;
    size_t dataAt = 0, dataLen = 0;
    // Walks the chunks from after "RIFF", size and "WAVE", stopping at the data chunk or when a
    // header would run past the end of the file.
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = Le32(file.data() + at + 4);
        const size_t body = at + 8;
        const size_t avail = file.size() - body;
        if (std::memcmp(file.data() + at, "fmt ", 4) == 0) {
            if (size < 16 || avail < 16)
                return Fail("broken format chunk: " + path);
            const uint8_t* f = file.data() + body;
            if (Le16(f) != 1)
                return Fail("not PCM: " + path);
            channels = Le16(f + 2);
            // The rate is capped so the int cannot go negative, and the range check below then
            // rejects a value this large.
            rate = int(std::min<uint32_t>(Le32(f + 4), 0x7FFFFFFF));
            bits = Le16(f + 14);
        } else if (std::memcmp(file.data() + at, "data", 4) == 0) {
            haveData = true;
            dataAt = body;
            dataLen = std::min<size_t>(size, avail); // a cut file keeps what it holds
            break;
        }
        if (size > avail)
            break;
        // Chunks are padded to even length: a 17-byte chunk at 12 puts the next chunk at 12 + 8 +
        // 17 + 1 = 38.
        at = body + size + (size & 1);
    }
    if (channels < 1 || channels > 2 || (bits != 8 && bits != 16) || rate < 1000 || rate > 384000)
        return Fail("unsupported WAV format: " + path);
    if (!haveData)
        return Fail("no data chunk: " + path);
    const size_t block = size_t(channels) * size_t(bits / 8);
    // Trims a partial frame: for stereo 16-bit the block is 4, so 10 data bytes become 8.
    dataLen -= dataLen % block;
    Path_ = path;
    Channels_ = channels;
    SampleRate_ = rate;
    Bits_ = bits;
    {
        std::lock_guard lock(Shared_->Lock);
        Shared_->Data.assign(file.begin() + ptrdiff_t(dataAt),
                             file.begin() + ptrdiff_t(dataAt + dataLen));
        Shared_->Captured.clear();
        Shared_->Silence = bits == 8 ? 0x80 : 0;
    }
    Position_ = 0;
    Mode_ = TWaveMode::Stopped;
    Error_.clear();
    return true;
}

void TWaveDevice::Close() {
    CloseSdl();
    Mode_ = TWaveMode::NotOpen;
    Path_.clear();
    std::lock_guard lock(Shared_->Lock);
    Shared_->Data.clear();
    // shrink_to_fit releases the memory of a large file rather than keeping its capacity.
    Shared_->Data.shrink_to_fit();
    Shared_->Captured.clear();
    Position_ = 0;
}

void TWaveDevice::CloseSdl() {
    if (Sdl_ == 0)
        return;
    // Waits for a callback under way; the lock is not held here, so that callback can finish.
    SDL_CloseAudioDevice(Sdl_);
    Sdl_ = 0;
    // The mode is checked only after the device has closed, so no callback is still adding to
    // Captured or moving PlayPos during the merge.
    if (Mode_ == TWaveMode::Recording)
        MergeCapture();
    else if (Mode_ == TWaveMode::Playing) {
        std::lock_guard lock(Shared_->Lock);
        // PlayPos may run past the end if a seek clamps against data that has since changed, so it
        // is clamped before it becomes the stopped position.
        Position_ = std::min(Shared_->PlayPos, Shared_->Data.size());
    }
    Mode_ = TWaveMode::Stopped;
}

void TWaveDevice::MergeCapture() {
    std::lock_guard lock(Shared_->Lock);
    auto& data = Shared_->Data;
    auto& captured = Shared_->Captured;
    // The insert point is clamped to the data size, and after the merge the position lands just
    // after the inserted audio.
    const size_t at = std::min(InsertAt_, data.size());
    // Never past what a WAV header can describe.
    const size_t room = kMaxData > data.size() ? size_t(kMaxData - data.size()) : 0;
    const size_t block = size_t(Channels_) * size_t(Bits_ / 8);
    size_t take = std::min(captured.size(), room);
    // Whole frames only: with a block of 4, 4099 captured bytes insert 4096, and the rest is
    // dropped with the clear.
    take -= take % block;
    data.insert(data.begin() + ptrdiff_t(at), captured.begin(), captured.begin() + ptrdiff_t(take));
    captured.clear();
    Position_ = at + take;
}

TWaveMode TWaveDevice::Mode() {
    // Playback that has run out is closed lazily here, so every caller that checks the mode sees
    // Stopped once the sound ends.
    if (Mode_ == TWaveMode::Playing) {
        bool done;
        {
            std::lock_guard lock(Shared_->Lock);
            done = Shared_->PlayedOut;
        }
        if (done)
            CloseSdl();
    }
    return Mode_;
}

size_t TWaveDevice::BytesAt(int64_t ms) const {
    const int64_t block = int64_t(Channels_) * (Bits_ / 8);
    if (ms <= 0 || block == 0)
        return 0;
    // Converts to whole frames before multiplying by the block, so the result is frame-aligned: at
    // 44100 Hz stereo 16-bit, 1500 ms gives 66150 frames, or 264600 bytes.
    return size_t(ms * SampleRate_ / 1000 * block);
}

int64_t TWaveDevice::MsOf(size_t bytes) const {
    const int64_t rate = int64_t(SampleRate_) * Channels_ * (Bits_ / 8);
    // The inverse, rounded down: 264600 bytes at 176400 bytes per second give 1500 ms.
    return rate > 0 ? int64_t(bytes) * 1000 / rate : 0;
}

int64_t TWaveDevice::LengthMs() {
    if (Mode() == TWaveMode::NotOpen)
        return 0;
    std::lock_guard lock(Shared_->Lock);
    size_t bytes = Shared_->Data.size();
    // While recording, the length counts the audio that has been captured but not yet merged.
    if (Mode_ == TWaveMode::Recording)
        bytes += Shared_->Captured.size();
    return MsOf(bytes);
}

int64_t TWaveDevice::PositionMs() {
    if (Mode() == TWaveMode::NotOpen)
        return 0;
    std::lock_guard lock(Shared_->Lock);
    if (Mode_ == TWaveMode::Playing)
        return MsOf(std::min(Shared_->PlayPos, Shared_->Data.size()));
    if (Mode_ == TWaveMode::Recording)
        return MsOf(InsertAt_ + Shared_->Captured.size());
    return MsOf(Position_);
}

bool TWaveDevice::Play(int64_t fromMs) {
    if (Mode() == TWaveMode::NotOpen)
        return Fail("the device is not open");
    CloseSdl();
    if (!InitAudioDevices())
        return Fail(std::string("no sound driver: ") + SDL_GetError());
    {
        std::lock_guard lock(Shared_->Lock);
        // A start past the end is clamped, so the callback at once finds nothing left, pads
        // silence and marks the playback as played out.
        Shared_->PlayPos = std::min(BytesAt(fromMs), Shared_->Data.size());
        Shared_->PlayedOut = false;
    }
    SDL_AudioSpec want = WaveFormat(SampleRate_, Bits_, Channels_, 2048, Shared_.get());
    want.callback = [](void* user, Uint8* out, int len) {
        auto* shared = static_cast<TShared*>(user);
        std::lock_guard lock(shared->Lock);
        // Each callback copies what remains, up to len bytes, and fills the rest of the buffer
        // with silence; a short copy marks the end.
        const size_t left = shared->Data.size() - std::min(shared->PlayPos, shared->Data.size());
        const size_t n = std::min(left, size_t(len));
        std::memcpy(out, shared->Data.data() + shared->PlayPos, n);
        std::memset(out + n, shared->Silence, size_t(len) - n);
        shared->PlayPos += n;
        if (n < size_t(len))
            shared->PlayedOut = true;
    };
    Sdl_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (Sdl_ == 0)
        return Fail(std::string("the sound output cannot be opened: ") + SDL_GetError());
    Mode_ = TWaveMode::Playing;
    SDL_PauseAudioDevice(Sdl_, 0);
    return true;
}

bool TWaveDevice::Record(std::optional<int64_t> fromMs) {
    if (Mode() == TWaveMode::NotOpen)
        return Fail("the device is not open");
    CloseSdl();
    if (!CaptureAvailable())
        return Fail(std::string("no capture device: ") + SDL_GetError());
    {
        std::lock_guard lock(Shared_->Lock);
        // Recording inserts at the given time or, when none is given, at the stopped position;
        // either way it is clamped to the data size.
        InsertAt_ = std::min(fromMs ? BytesAt(*fromMs) : Position_, Shared_->Data.size());
        Shared_->Captured.clear();
    }
    SDL_AudioSpec want = WaveFormat(SampleRate_, Bits_, Channels_, 1024, Shared_.get());
    want.callback = [](void* user, Uint8* in, int len) {
        auto* shared = static_cast<TShared*>(user);
        std::lock_guard lock(shared->Lock);
        shared->Captured.insert(shared->Captured.end(), in, in + len);
    };
    Sdl_ = SDL_OpenAudioDevice(nullptr, 1, &want, nullptr, 0);
    if (Sdl_ == 0)
        return Fail(std::string("the capture device cannot be opened: ") + SDL_GetError());
    Mode_ = TWaveMode::Recording;
    SDL_PauseAudioDevice(Sdl_, 0);
    return true;
}

void TWaveDevice::Stop() {
    CloseSdl();
}

bool TWaveDevice::Save() {
    if (Mode() == TWaveMode::NotOpen)
        return Fail("the device is not open");
    // A recording is closed and merged first so it is included; a playback keeps running, since it
    // does not change the data.
    if (Mode_ == TWaveMode::Recording)
        CloseSdl();
    std::vector<uint8_t> bytes;
    {
        std::lock_guard lock(Shared_->Lock);
        // The data size cannot exceed kMaxData, because Open reads a size that fits in 32 bits and
        // MergeCapture caps what it adds, so the cast to 32 bits keeps the value.
        const auto header = MakePcmWavHeader(uint16_t(Channels_), uint32_t(SampleRate_),
                                             uint16_t(Bits_), uint32_t(Shared_->Data.size()));
        bytes.reserve(header.size() + Shared_->Data.size());
        bytes.insert(bytes.end(), header.begin(), header.end());
        bytes.insert(bytes.end(), Shared_->Data.begin(), Shared_->Data.end());
    }
    // A temporary beside the file and a rename: the old file stays whole until the new one is.
    const std::string temp = Path_ + ".saving";
    FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out)
        return Fail("cannot create " + temp + ": " + std::strerror(errno));
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    ok = std::fflush(out) == 0 && ok;
    // fsync before the rename makes the new contents durable before they replace the old file.
    ok = ::fsync(fileno(out)) == 0 && ok;
    // errno is saved before fclose, which could overwrite it.
    const int err = errno;
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        std::remove(temp.c_str());
        return Fail("cannot write " + temp + ": " + std::strerror(err));
    }
    if (std::rename(temp.c_str(), Path_.c_str()) != 0) {
        const int renameErr = errno;
        std::remove(temp.c_str());
        return Fail("cannot replace " + Path_ + ": " + std::strerror(renameErr));
    }
    return true;
}

void TWaveDevice::SeekToStart() {
    if (Mode() == TWaveMode::NotOpen)
        return;
    CloseSdl();
    // The position is reset only after CloseSdl, which would otherwise overwrite it with the
    // playback position or the merge point.
    Position_ = 0;
}

void TWaveDevice::SeekToEnd() {
    if (Mode() == TWaveMode::NotOpen)
        return;
    CloseSdl();
    std::lock_guard lock(Shared_->Lock);
    Position_ = Shared_->Data.size();
}
