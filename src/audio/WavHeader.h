#pragma once

#include <array>
#include <cstdint>

// The program's 44-byte RIFF header of a PCM WAV file: "RIFF", dataLength + 36, "WAVE",
// a 16-byte "fmt " chunk, "data", dataLength. Block align is (bits * channels) / 8.
std::array<uint8_t, 44> MakePcmWavHeader(uint16_t channels, uint32_t sampleRate,
                                         uint16_t bitsPerSample, uint32_t dataLength);
