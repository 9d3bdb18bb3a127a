#pragma once

// The recorder's wave device: a PCM WAV file held in memory, played and recorded through SDL2.
// The file's header fixes the format; recording inserts what the capture device delivers at the
// record position (at the end of an empty file); Save writes the audio back into the file
// through a temporary file and a rename, so a failed save leaves the previous file as it was.
// Times are milliseconds. Plain C++, no Qt. Calls come from one thread; SDL's callbacks only
// touch the buffers under the device's lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

enum class TWaveMode { NotOpen, Stopped, Playing, Recording };

class TWaveDevice {
public:
    TWaveDevice();
    ~TWaveDevice();
    TWaveDevice(const TWaveDevice&) = delete;
    TWaveDevice& operator=(const TWaveDevice&) = delete;

    // True when SDL has a capture device to record from.
    static bool CaptureAvailable();

    // Reads the PCM WAV file (8 or 16 bits, 1 or 2 channels); false with LastError on failure,
    // the device then stays closed.
    bool Open(const std::string& path);
    // Stops and forgets the audio; the file is left as it is.
    void Close();

    TWaveMode Mode();
    bool IsOpen() { return Mode() != TWaveMode::NotOpen; }
    int64_t LengthMs();
    int64_t PositionMs();
    const std::string& FileName() const { return Path_; }
    int Channels() const { return Channels_; }
    int SampleRate() const { return SampleRate_; }
    int BitsPerSample() const { return Bits_; }

    // Plays from fromMs to the end; Mode turns to Stopped once all is played.
    bool Play(int64_t fromMs);
    // Records into the audio at fromMs (the current position without it), pushing what follows
    // behind the new sound.
    bool Record(std::optional<int64_t> fromMs = std::nullopt);
    // Ends playing or recording; a recording is kept in the audio.
    void Stop();
    // Writes the audio into the device's file (a recording under way ends first).
    bool Save();
    void SeekToStart();
    void SeekToEnd();

    const std::string& LastError() const { return Error_; }

private:
    struct TShared;

    void CloseSdl();
    void MergeCapture();
    size_t BytesAt(int64_t ms) const;
    int64_t MsOf(size_t bytes) const;
    bool Fail(std::string text);

    std::string Path_;
    std::string Error_;
    int Channels_ = 0;
    int SampleRate_ = 0;
    int Bits_ = 0;
    TWaveMode Mode_ = TWaveMode::NotOpen;
    uint32_t Sdl_ = 0;
    size_t Position_ = 0; // bytes; where playing stopped or recording ended
    size_t InsertAt_ = 0;
    std::unique_ptr<TShared> Shared_;
};
