#pragma once

// Converters that change one property of the PCM stream each: sample rate, channel count,
// sample size, and the left/right balance. Every format query and StartReading without an
// Input raises "Input not assigned"; ReadData outside a pass raises "The Stream is not opened".
//
// Size and Position: with an input of known size (above 0) Size is what the converter will
// deliver for the input's Size, and Position follows the input's Position by the same ratio,
// rounded (halves to even). With an input of unknown size (-1) Size is -1, and with an empty
// input (0) it is 0; Position then counts the bytes delivered. A Size beyond the 32-bit range
// is reported as unknown.

#include "audio/ACS_Classes.h"
#include "audio/ACS_Procs.h"

#include <cstdint>
#include <vector>

// The part the rate, channel and sample-size converters share: a pass pulls chunks of the
// input, converts each into the work buffer and serves ReadData from there.
class TACSChunkConverter : public TACSConverter {
public:
    int ReadData(void* buffer, int bufferSize) override;
    void StartReading() override;
    void StopReading() override;

protected:
    // Called by StartReading with the input started: the chunk size in bytes.
    virtual int PrepareChunks() = 0;
    // The bytes this converter delivers for an input of inputSize (> 0) bytes.
    virtual int64_t OutputSize(int64_t inputSize) = 0;
    // Converts `length` gathered input bytes at FChunk; the bytes produced at FOutData.
    virtual int Convert(int length) = 0;
    // Once the input has ended: what the converter still holds, at FOutData (bytes).
    virtual int Drain() { return 0; }
    virtual void ReleaseBuffers() {}

    std::vector<uint8_t> FChunk; // input bytes of one chunk
    uint8_t* FOutData = nullptr; // converted bytes: FChunk itself for the in-place kinds

private:
    int Gather();
    void UpdatePosition(int delivered);

    int FChunkSize = 0;
    bool FEndOfInput = false;
    bool FDrained = false;
    int64_t FInputSize = 0;
    int64_t FDelivered = 0;
};

class TRateConverter : public TACSChunkConverter {
public:
    TRateConverter() = default;
    ~TRateConverter() override;

    // Integer ratios (and their inverses) run the filter below, exactly as designed; every
    // other ratio is computed by libsoxr (high quality), its output trimmed or padded to the
    // same announced frame count.
    int OutSampleRate() const { return FOutSampleRate; }
    // Ignores values <= 0 and any change during a pass.
    void SetOutSampleRate(int rate);
    int KernelWidth() const { return FKernelWidth; }
    // Ignores values <= 1 and any change during a pass.
    void SetKernelWidth(int width);
    TFilterWindowType FilterWindow() const { return FFilterWindow; }
    void SetFilterWindow(TFilterWindowType type) { FFilterWindow = type; }

    int BitsPerSample() override { return 16; }
    int ChannelCount() override;
    int SampleRate() override { return FOutSampleRate; }

protected:
    int PrepareChunks() override;
    int64_t OutputSize(int64_t inputSize) override;
    int Convert(int length) override;
    int Drain() override;
    void ReleaseBuffers() override;

private:
    int64_t OutputFrames(int64_t inputFrames) const;
    // libsoxr: the frames it gives for `frames` input frames (nullptr: the end of the input).
    int64_t Resample(const uint8_t* in, int64_t frames);
    // Keeps at most `limit` frames of the output in FOut; the bytes kept.
    int Emit(int64_t frames, int64_t limit);
    int Down(int frames);
    int Up(int frames);
    int Store(int frames);

    int FOutSampleRate = 22050;
    int FKernelWidth = 30;
    TFilterWindowType FFilterWindow = fwBlackman;

    // One pass.
    int FIn = 0, FOutRate = 0, FChannels = 0;
    bool FUp = false;
    int64_t FPhase = -1;
    int FLast[2] = {};                      // the last input frame of the previous chunk
    std::vector<uint8_t> FOut;              // converted bytes of one chunk
    std::vector<double> FKernel;            // KernelWidth taps
    std::vector<std::vector<double>> FLine; // per channel: carried input or accumulator
    struct soxr* FSoxr = nullptr;           // set for the ratios the filter does not do well
    int64_t FGathered = 0;                  // input frames this pass
    int64_t FEmitted = 0;                   // output frames this pass
};

enum TMSConverterMode { msmMonoToBoth = 0, msmMonoToLeft = 1, msmMonoToRight = 2 };

// Mono in gives stereo out (Mode says where the sample goes); stereo in gives mono out, each
// frame (left + right) / 2 truncated toward zero. Expects 16-bit input.
class TMSConverter : public TACSChunkConverter {
public:
    TMSConverter() = default;
    ~TMSConverter() override;

    TMSConverterMode Mode() const { return FMode; }
    void SetMode(TMSConverterMode mode) { FMode = mode; }

    int BitsPerSample() override { return 16; }
    int ChannelCount() override;
    int SampleRate() override;

protected:
    int PrepareChunks() override;
    int64_t OutputSize(int64_t inputSize) override;
    int Convert(int length) override;

private:
    TMSConverterMode FMode = msmMonoToBoth;
    bool FMonoIn = false;
};

// 16-bit in gives 8-bit out (the high byte of the offset-binary value) and 8-bit in gives
// 16-bit out (byte * 256 - 32768).
class TSampleConverter : public TACSChunkConverter {
public:
    TSampleConverter() = default;
    ~TSampleConverter() override;

    int BitsPerSample() override;
    int ChannelCount() override;
    int SampleRate() override;

protected:
    int PrepareChunks() override;
    int64_t OutputSize(int64_t inputSize) override;
    int Convert(int length) override;

private:
    bool FWide = false; // 16-bit in
};

// Always stereo out (a mono input is widened first). Balance 0.5 leaves both channels as
// they are; towards 1.0 the left channel fades to silence, towards 0.0 the right one.
class TStereoBalance : public TACSConverter {
public:
    TStereoBalance() = default;
    ~TStereoBalance() override;

    float Balance() const { return FBalance.load(); }
    // Ignores values outside 0 .. 1.
    void SetBalance(float balance);

    int BitsPerSample() override;
    int ChannelCount() override;
    int SampleRate() override;
    int ReadData(void* buffer, int bufferSize) override;
    void StartReading() override;
    void StopReading() override;

private:
    std::atomic<float> FBalance{0.5f};
    bool FMonoIn = false;
    int FBytes = 2; // bytes per sample
};
