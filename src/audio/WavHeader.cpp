#include "audio/WavHeader.h"

#include <cstring>

namespace {
void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
} // namespace

std::array<uint8_t, 44> MakePcmWavHeader(uint16_t channels, uint32_t sampleRate,
                                         uint16_t bitsPerSample, uint32_t dataLength) {
    std::array<uint8_t, 44> h{};
    const uint16_t blockAlign = uint16_t(bitsPerSample * channels / 8);
    std::memcpy(&h[0], "RIFF", 4);
    Put32(&h[4], dataLength + 36);
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    Put32(&h[16], 16);
    Put16(&h[20], 1);
    Put16(&h[22], channels);
    Put32(&h[24], sampleRate);
    Put32(&h[28], sampleRate * blockAlign);
    Put16(&h[32], blockAlign);
    Put16(&h[34], bitsPerSample);
    std::memcpy(&h[36], "data", 4);
    Put32(&h[40], dataLength);
    return h;
}
