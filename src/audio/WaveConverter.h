#pragma once

// Turns a compressed WAV (MPEG Layer-3 data, format tag 85) into a PCM WAV image in memory.
// libmpg123 stands in for the system's compression manager.

#include "audio/ACS_Streams.h"
#include "audio/ByteOrder.h"

#include <cstdint>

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
