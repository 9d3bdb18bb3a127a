#pragma once

// Turns a compressed WAV (MPEG Layer-3 data, format tag 85) into a PCM WAV image in memory.
// libmpg123 stands in for the system's compression manager.

#include "audio/ACS_Streams.h"

#include <cstdint>

// Result codes in the compression manager's terms.
constexpr int kAcmNoError = 0;
constexpr int kAcmNotPossible = 512;
constexpr int kSaveWavFailed = 286;

// The format descriptions are WAVEFORMATEX records with their extra bytes.
constexpr int kFormatBufferSize = 129;

struct TWaveFormat {
    static uint16_t Tag(const uint8_t* f) { return uint16_t(f[0] | f[1] << 8); }
    static uint16_t Channels(const uint8_t* f) { return uint16_t(f[2] | f[3] << 8); }
    static uint32_t SampleRate(const uint8_t* f) {
        return uint32_t(f[4]) | uint32_t(f[5]) << 8 | uint32_t(f[6]) << 16 | uint32_t(f[7]) << 24;
    }
    static uint16_t BitsPerSample(const uint8_t* f) { return uint16_t(f[14] | f[15] << 8); }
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
