/*
 * Fills the 44-byte PCM header in one pass, with little-endian fields at fixed offsets.
 */
#include "audio/WavHeader.h"

#include "audio/ByteOrder.h"

#include <cstring>

std::array<uint8_t, 44> MakePcmWavHeader(uint16_t channels, uint32_t sampleRate,
                                         uint16_t bitsPerSample, uint32_t dataLength) {
    std::array<uint8_t, 44> h{};
    // For 16-bit stereo this is 16 * 2 / 8 = 4, so at 44100 Hz the byte rate written at offset 28
    // is 176400.
    const uint16_t blockAlign = uint16_t(bitsPerSample * channels / 8);
    std::memcpy(&h[0], "RIFF", 4);
    PutLE32(&h[4], dataLength + 36);
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    PutLE32(&h[16], 16);
    PutLE16(&h[20], 1);
    PutLE16(&h[22], channels);
    PutLE32(&h[24], sampleRate);
    PutLE32(&h[28], sampleRate * blockAlign);
    PutLE16(&h[32], blockAlign);
    PutLE16(&h[34], bitsPerSample);
    std::memcpy(&h[36], "data", 4);
    PutLE32(&h[40], dataLength);
    return h;
}
