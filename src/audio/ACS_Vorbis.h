#pragma once

// Ogg Vorbis files: TVorbisOut encodes the pipeline's PCM (quality mode or managed bit rate),
// TVorbisIn decodes a file into 16-bit interleaved PCM. All Ogg and Vorbis work is done by the
// libraries of VorbisBinding; constructing either component raises the "could not be loaded"
// message of the first library that is missing.

#include "audio/ACS_Classes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum TVorbisBitRate {
    brAutoSelect = 0,
    br45,
    br48,
    br56,
    br64,
    br80,
    br96,
    br112,
    br128,
    br144,
    br160,
    br192,
    br224,
    br256,
    br320,
    br499,
};

// The bits per second the encoder is asked for; -1 for brAutoSelect (quality mode). br56
// stands for 46000 bits/s, as it always has.
int VorbisBitRateValue(TVorbisBitRate rate);

class TVorbisOut : public TACSFileOut {
public:
    TVorbisOut();
    ~TVorbisOut() override;

    // The quality of quality mode (about -0.1 to 1.0).
    float Compression() const { return FCompression; }
    void SetCompression(float quality) { FCompression = quality; }
    // name=value lines written as the stream's comments; cleared after every pass.
    const std::vector<std::string>& Comments() const { return FComments; }
    void SetComments(const std::vector<std::string>& lines) { FComments = lines; }

    // The three bit rates are kept consistent, compared in the order of the enumeration: the
    // maximum is never below the nominal and the minimum never above it; with the nominal
    // automatic (quality mode) both others are automatic too.
    TVorbisBitRate DesiredNominalBitrate() const { return FNominal; }
    void SetDesiredNominalBitrate(TVorbisBitRate rate);
    TVorbisBitRate DesiredMaximumBitrate() const { return FMaximum; }
    void SetDesiredMaximumBitrate(TVorbisBitRate rate);
    TVorbisBitRate MinimumBitrate() const { return FMinimum; }
    void SetMinimumBitrate(TVorbisBitRate rate);

    // The Ogg logical stream's serial number.
    int32_t Serial() const { return FSerial; }
    void SetSerial(int32_t serial) { FSerial = serial; }
    // foAppend adds a new logical stream after the file's last one.
    void SetFileMode(TFileOutputMode mode) override;

    // Ends the pass's stream (the file stays complete and playable), closes the file and stops
    // the input. The worker calls it at the end of a pass, and the destructor when the output
    // goes mid-pass (the job runner's stop pauses and destroys its outputs). Public for a
    // caller that has paused the output; a second call finds nothing left to do.
    void Finish() override;

protected:
    void Setup() override;
    bool WriteChunk(bool abort) override;

private:
    struct TEncoder;
    void ReleaseFile(bool keep);
    void StartEncoder(int channels, int rate);
    // Writes the encoder's current page; the stream's last page ends the stream.
    void WritePage();
    void Analyse();
    void EndStream();

    float FCompression = 0.2f;
    std::vector<std::string> FComments;
    TVorbisBitRate FNominal = brAutoSelect;
    TVorbisBitRate FMaximum = brAutoSelect;
    TVorbisBitRate FMinimum = brAutoSelect;
    int32_t FSerial = 0;

    std::vector<uint8_t> FBuffer;
    int FPending = 0; // bytes of a partial frame kept for the next step
    int FChannels = 0;
    int FBits = 16;
    bool FEndOfStream = false;
    bool FInputEnded = false;
    bool FFailed = false;      // the pass met an error: what it wrote is taken back
    int64_t FAppendStart = -1; // where the appended stream begins
    std::unique_ptr<TEncoder> FEncoder;
};

class TVorbisIn : public TACSFileIn {
public:
    TVorbisIn();
    ~TVorbisIn() override;

    // The stream's user comments, name=value each (filled by OpenSource).
    const std::vector<std::string>& Comments() const { return FComments; }
    // Bits per second as the stream's header declares them (-1 or 0 when not set).
    long UpperBitrate() const { return FUpperBitrate; }
    long NominalBitrate() const { return FNominalBitrate; }
    long LowerBitrate() const { return FLowerBitrate; }

    int ReadData(void* buffer, int bufferSize) override;
    bool SeekToSample(int sample) override;

protected:
    bool OpenFile() override;
    void CloseFile() override;

private:
    struct TDecoder;
    friend struct TVorbisInCallbacks;
    bool Fill();
    void ApplyJump();

    std::vector<std::string> FComments;
    long FUpperBitrate = 0;
    long FNominalBitrate = 0;
    long FLowerBitrate = 0;
    std::vector<uint8_t> FBuffer;
    int FSection = -1;
    bool FEndOfFile = false;
    std::unique_ptr<TDecoder> FDecoder;
};
