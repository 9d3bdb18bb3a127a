#pragma once

// Turns a compressed WAV (MPEG Layer-3 data, format tag 85) into a PCM WAV image in memory.
// libmpg123 stands in for the system's compression manager.

#include "audio/ACS_Streams.h"
#include "audio/ByteOrder.h"

#include <cstdint>
#include <memory>

// Result codes in the compression manager's terms.
constexpr int kAcmNoError = 0;
constexpr int kAcmNotPossible = 512;
constexpr int kSaveWavFailed = 286;

// The format descriptions are WAVEFORMATEX records with their extra bytes.
constexpr int kFormatBufferSize = 129;

struct TWaveFormat {
    static uint16_t Tag(const uint8_t* f) { return GetLE16(f); }
    static uint16_t Channels(const uint8_t* f) { return GetLE16(f + 2); }
    static uint32_t SampleRate(const uint8_t* f) { return GetLE32(f + 4); }
    static uint16_t BitsPerSample(const uint8_t* f) { return GetLE16(f + 14); }
    static void SetPcm(uint8_t* f, uint16_t channels, uint32_t rate, uint16_t bits);
};

class TWaveConverter : public TMemoryStream {
public:
    TWaveConverter();

    // Parses a RIFF WAV from the stream into CurrentFormat and the data; always 0.
    int LoadFile(TStream& stream);
    // Decodes the data into PCM as NewFormat says; 0, or a non-zero error code.
    int Convert();
    // Writes the data as a PCM WAV (the 44-byte header) into target; 0, or 286 on failure.
    int SaveWav(TStream& target);

    int MaxFormatSize;
    uint8_t CurrentFormat[kFormatBufferSize];
    uint8_t NewFormat[kFormatBufferSize];
};

// The compression manager's format suggestion: fills dest (whose tag is set to PCM) with the
// PCM format that source decodes to. 0, or a non-zero error code when there is none.
int SuggestPcmFormat(const uint8_t* source, uint8_t* dest);

// MPEG audio (the data of a format-85 WAV) decoded from a byte range of a stream as it is read,
// with the same libmpg123 setup as TWaveConverter, so the samples are the same; memory stays
// small whatever the length.
class TMpegStreamDecoder {
public:
    TMpegStreamDecoder();
    ~TMpegStreamDecoder();
    TMpegStreamDecoder(const TMpegStreamDecoder&) = delete;
    TMpegStreamDecoder& operator=(const TMpegStreamDecoder&) = delete;

    // Opens the bytes [start, start + length) of the stream and reads up to the first frame.
    // False when they hold no MPEG audio of one or two channels.
    bool Open(TStream& stream, int64_t start, int64_t length, bool seekable);
    void Close();
    int Channels() const { return Channels_; }
    int Rate() const { return Rate_; }
    // Sample frames the data decodes to, from the headers seen so far (exact with an Info
    // frame, otherwise an estimate from the data's length); -1 when unknown.
    int64_t EstimatedFrames();
    // Exact, from a scan of every frame header (nothing is decoded); -1 when it fails.
    int64_t ScanFrames();
    // Goes to a sample frame; false when the stream cannot seek there.
    bool Seek(int64_t frame);
    // Decoded 16-bit interleaved bytes (whole frames); 0 at the end or at a broken tail.
    int Read(void* buffer, int size);

private:
    struct TState;
    std::unique_ptr<TState> S_;
    int Channels_ = 0;
    int Rate_ = 0;
};
