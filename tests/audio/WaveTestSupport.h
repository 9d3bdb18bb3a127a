#pragma once

// Builders of WAV bytes, a PCM input from memory, and helpers that run a pass or a peer program.

#include "audio/ACS_Wave.h"

#include <cstdint>
#include <string>
#include <vector>

using TBytes = std::vector<uint8_t>;

void Append16(TBytes& b, uint16_t v);
void Append32(TBytes& b, uint32_t v);
void AppendId(TBytes& b, const char* id);
void AppendChunk(TBytes& b, const char* id, const TBytes& body);

// A 16-byte PCM fmt body.
TBytes PcmFmt(int channels, int rate, int bits);
// RIFF/WAVE around the given chunks; the RIFF length is right.
TBytes Riff(const TBytes& chunks);
// 16-bit samples as little-endian PCM bytes.
TBytes Bytes16(const std::vector<int16_t>& samples);
// A whole PCM WAV of the samples.
TBytes PcmWav(int channels, int rate, const std::vector<int16_t>& samples);

std::vector<int16_t> Tone(int frames, int channels, double hz = 440.0, int rate = 44100,
                          double amplitude = 12000.0);
std::vector<int16_t> Samples16(const TBytes& pcm);

// The tests/support file helpers for byte vectors: a write that fails raises; a file that
// cannot be read reads as empty.
void WriteFile(const std::string& path, const TBytes& bytes);
TBytes ReadFile(const std::string& path);

// Reads a whole pass of the input as 16-bit samples (no more than limit bytes).
std::vector<int16_t> ReadAll(TACSInput& in, int64_t limit = int64_t(1) << 31);

// PCM from memory, of a known or an unknown (-1) size.
class TMemoryInput : public TACSInput {
public:
    TMemoryInput(TBytes data, int channels, int rate, int bits, bool unknownSize = false,
                 int declaredSize = -2);
    ~TMemoryInput() override;
    int BitsPerSample() override { return Bits_; }
    int ChannelCount() override { return Channels_; }
    int SampleRate() override { return Rate_; }
    int ReadData(void* buffer, int size) override;
    void StartReading() override;
    void StopReading() override { FBusy = false; }

private:
    TBytes Data_;
    int Channels_, Rate_, Bits_;
    bool Unknown_;
    int Declared_;
    size_t Offset_ = 0;
};

struct TPassResult {
    bool Done = false;
    std::string Error;
};
// Runs the output's pass to its end (OnDone or OnThreadException).
TPassResult RunPass(TACSOutput& out);

// Runs a program with arguments; its exit code, its standard output in out.
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               std::string* out = nullptr);
