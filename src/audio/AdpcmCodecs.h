#pragma once

// The two ADPCM codecs of WAV files, block by block: IMA ADPCM (format tag 17; decoded and
// encoded) and Microsoft ADPCM (format tag 2; decoded). Samples are 16-bit, interleaved.

#include <cstdint>

// Frames a block of blockBytes holds (stereo IMA codes come in groups of 8 per channel).
int ImaFramesIn(int64_t blockBytes, int channels);
int MsFramesIn(int64_t blockBytes, int channels);
// The frames of an IMA block of blockSize bytes as the writer fills it.
int ImaSamplesPerBlock(int blockSize, int channels);
// A block size the IMA layout can fill: whole 8-code groups for each channel of stereo.
bool ImaBlockFits(int blockSize, int channels);

// Decode one block (length bytes of it present) into out: the frames, at most
// samplesPerBlock; 0 when the block is corrupt (the data ends there).
int DecodeImaBlock(const uint8_t* block, int length, int channels, int samplesPerBlock,
                   int16_t* out);
int DecodeMsBlock(const uint8_t* block, int length, int channels, int samplesPerBlock,
                  const int16_t (*coefs)[2], int coefCount, int16_t* out);

// Encodes samplesPerBlock frames of little-endian PCM into one block of blockSize bytes. Each
// block starts from its own first sample; stepIndex (per channel) carries over between blocks.
void EncodeImaBlock(const uint8_t* pcm, int channels, int samplesPerBlock, int blockSize,
                    uint8_t stepIndex[2], uint8_t* block);
