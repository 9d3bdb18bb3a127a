#pragma once

// RIFF WAV files: TWaveIn reads PCM, IMA ADPCM, Microsoft ADPCM and MPEG Layer-3 inside WAV
// (decoded as the pass reads); TWaveOut writes PCM or IMA ADPCM and can append.

#include "audio/ACS_Classes.h"
#include "audio/WaveConverter.h"

#include <cstdint>
#include <memory>
#include <vector>

enum TWavType { wtUnsupported = 0, wtPCM = 1, wtDVIADPCM = 2, wtMSADPCM = 3, wtACM = 4 };

// What the header scan found. Offsets count from the stream's start.
struct TWaveHeader {
    TWavType Type = wtUnsupported;
    int FormatTag = 0;
    int Channels = 0;
    int SampleRate = 0;
    int BlockAlign = 0;
    int BitsPerSample = 0;
    bool Float = false;      // IEEE float samples (format tag 3, plain or extensible)
    bool Extensible = false; // WAVE_FORMAT_EXTENSIBLE with a PCM or float subformat
    int SamplesPerBlock = 0;
    // Microsoft ADPCM: the coefficient pairs; CoefCount 0 when the table is unusable.
    int CoefCount = 0;
    int16_t Coefs[32][2] = {};
    uint32_t FactSamples = 0;
    int64_t FactOffset = -1; // the fact chunk's sample count
    uint32_t DataLength = 0;
    int64_t DataLengthOffset = -1;
    int64_t DataStart = 0; // the first data byte (the header length)
};

// Scans a RIFF WAV header from the stream's start: chunk identifiers match regardless of case,
// unknown chunks are skipped, ADPCM and Layer-3 data need a "fact" chunk ahead of "data".
// Type stays wtUnsupported when no usable header is found. The stream is left at DataStart.
TWaveHeader ReadWaveHeader(TStream& stream);

class TWaveIn : public TACSFileIn {
public:
    TWaveIn();
    ~TWaveIn() override;

    // The detected type (opens and closes the source around the query).
    TWavType WavType();
    int ReadData(void* buffer, int bufferSize) override;
    void StartReading() override;
    // ADPCM kinds go to the block that holds the sample and skip to it inside the block.
    bool SeekToSample(int sample) override;

protected:
    bool OpenFile() override;
    void CloseFile() override;

private:
    bool ReadHeader();
    bool OpenCompressed();
    bool Refill();
    bool RefillPcm();
    bool RefillAdpcm();
    bool RefillMpeg();
    // wtACM: the frames the data decodes to (-1: unknown) as Size and TotalSamples.
    void SetDecodedFrames(int64_t frames);
    int AvailableFrames(int64_t dataBytes) const;
    int FrameBytes() const { return (FBitsPerSampleValue / 8) * FChannelsValue; }
    // A frame as the file stores it (24-bit, 32-bit and float PCM are delivered as 16-bit).
    int SourceFrameBytes() const { return FSourceBytes * FChannelsValue; }
    // Wide samples to 16-bit, rounded and clipped: frames of the file's bytes into out.
    void Narrow(const uint8_t* from, int frames, int16_t* out) const;
    uint8_t* BufferBytes() { return reinterpret_cast<uint8_t*>(FBuffer.data()); }

    TWavType FWavType = wtUnsupported;
    TWaveHeader FHeader;
    int FSkipFrames = 0;     // frames of the next decoded block before the wanted sample
    bool FDataEnded = false; // a corrupt or cut block was met
    int FSourceBytes = 2;    // bytes of one PCM sample in the file
    bool FSourceFloat = false;
    bool FWide = false; // PCM that is narrowed to 16-bit as it is read
    std::vector<uint8_t> FRaw;
    std::vector<int16_t> FBuffer; // decoded PCM (16384 bytes at least)
    std::vector<uint8_t> FBlock;
    // wtACM: the decoder over the file's data chunk, and whether its length was scanned.
    std::unique_ptr<TMpegStreamDecoder> FMpeg;
    bool FScanned = false;
};

class TWaveOut : public TACSFileOut {
public:
    TWaveOut();
    ~TWaveOut() override;

    TWavType WavType() const { return FWavType; }
    // Only wtPCM and wtDVIADPCM, and only while idle.
    void SetWavType(TWavType type);
    int BlockSize() const { return FBlockSize; }
    // A multiple of 4 from 4 to 65532, only while idle.
    void SetBlockSize(int size);
    void SetFileMode(TFileOutputMode mode) override;

protected:
    void Setup() override;
    bool WriteChunk(bool abort) override;
    void Finish() override;

private:
    void Prepare();

    TWavType FWavType = wtPCM;
    int FBlockSize = 512;
    bool FEndOfInput = false;
    uint8_t FStepIndex[2] = {};
    std::vector<uint8_t> FBuffer;
    std::vector<uint8_t> FBlock;
    int FChannels = 0;
    int FSamplesPerBlock = 0;
    int64_t FFramesWritten = 0; // sample frames encoded this pass (IMA ADPCM)
    bool FAppending = false;
    TWaveHeader FAppendHeader;
};
