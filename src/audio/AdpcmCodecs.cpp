/*
 * Block codecs for IMA ADPCM and Microsoft ADPCM: helpers that turn a block's byte size into a
 * frame count, decoders that write interleaved 16-bit frames, and an IMA encoder. The IMA decoder
 * and encoder both step through ImaExpand, so the encoder tracks the same predictor a decoder will
 * rebuild. Decoders keep no state between blocks. The encoder carries only the step index from
 * block to block, through the caller's stepIndex array. A decoder returns 0 when a block header is
 * unusable, which callers take as the end of the data.
 */
#include "audio/AdpcmCodecs.h"

#include "audio/ByteOrder.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr int kImaStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// The index change for each 4-bit code; the sign bit (8) has no effect, so the second half repeats
// the first.
constexpr int kImaIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
// Scales the Microsoft ADPCM step by entry/256 after each code; code 7 (614) grows the step about
// 2.4 times.
constexpr int kMsAdaptTable[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                   768, 614, 512, 409, 307, 230, 230, 230};

// The IMA step table folded per code: the difference each 3-bit magnitude adds at each step
// index, and the next index for each 4-bit code.
struct TImaTables {
    // Diff[index][code] is step/8 plus step, step/2 and step/4 for bits 4, 2 and 1; at index 0
    // (step 7), code 7 gives 0+7+3+1 = 11.
    int Diff[89][8];
    // Next is clamped to 0..88, so no step index ever leaves the table.
    uint8_t Next[89][16];
    TImaTables() {
        for (int index = 0; index < 89; ++index) {
            const int step = kImaStepTable[index];
            for (int code = 0; code < 8; ++code)
                Diff[index][code] = (step >> 3) + ((code & 4) ? step : 0) +
                                    ((code & 2) ? step >> 1 : 0) + ((code & 1) ? step >> 2 : 0);
            for (int code = 0; code < 16; ++code)
                Next[index][code] = uint8_t(std::clamp(index + kImaIndexTable[code], 0, 88));
        }
    }
};
const TImaTables kIma;

// The IMA decoder's step for one code; the writer predicts with the same routine.
inline void ImaExpand(int code, int& predictor, int& index) {
    const int delta = kIma.Diff[index][code & 7];
    predictor += (code & 8) ? -delta : delta;
    // The clamp is symmetric at -32767, so -32768 never comes out of an IMA predictor.
    predictor = std::clamp(predictor, -32767, 32767);
    index = kIma.Next[index][code];
}

} // namespace

// Frames an IMA block of blockBytes holds (stereo codes come in groups of 8 per channel).
int ImaFramesIn(int64_t blockBytes, int channels) {
    const int64_t codeBytes = blockBytes - 4 * channels;
    if (codeBytes < 0)
        return 0;
    // Mono packs two codes per byte; stereo uses whole 8-byte groups (8 codes per channel). For
    // 512 stereo bytes: 504 code bytes, 63 groups, 1+504 = 505 frames.
    const int64_t frames = channels == 1 ? 1 + codeBytes * 2 : 1 + (codeBytes / 8) * 8;
    return int(std::min<int64_t>(frames, std::numeric_limits<int>::max()));
}

int MsFramesIn(int64_t blockBytes, int channels) {
    const int64_t codeBytes = blockBytes - 7 * channels;
    if (codeBytes < 0)
        return 0;
    // Two header samples per channel come first; mono then gets two frames per byte and stereo one
    // frame per byte. For 256 mono bytes: 2+249*2 = 500.
    const int64_t frames = channels == 1 ? 2 + codeBytes * 2 : 2 + codeBytes;
    return int(std::min<int64_t>(frames, std::numeric_limits<int>::max()));
}

int ImaSamplesPerBlock(int blockSize, int channels) {
    // 2/channels is 2 for mono and 1 for stereo; 512 stereo bytes gives 1*504+1 = 505, matching
    // ImaFramesIn.
    return (2 / channels) * (blockSize - 4 * channels) + 1;
}

// A block size the IMA layout can fill: whole 8-code groups for each channel of stereo.
bool ImaBlockFits(int blockSize, int channels) {
    if (channels == 1)
        return blockSize >= 4;
    // Stereo code bytes must fill whole 8-byte groups; any other channel count is rejected.
    return channels == 2 && blockSize >= 8 && (blockSize - 8) % 8 == 0;
}

int DecodeImaBlock(const uint8_t* block, int length, int channels, int samplesPerBlock,
                   int16_t* out) {
    // A short final block can hold fewer frames than samplesPerBlock declares.
    const int frames = std::min(samplesPerBlock, ImaFramesIn(length, channels));
    if (frames < 1)
        return 0;
    for (int ch = 0; ch < channels; ++ch) {
        const uint8_t* head = block + 4 * ch;
        // Each channel header holds a little-endian predictor, a step index byte and one unused
        // byte; the predictor is frame 0 itself.
        int predictor = int16_t(GetLE16(head));
        int index = head[2];
        if (index > 88)
            return 0; // a corrupt block ends the data
        out[ch] = int16_t(predictor);
        if (channels == 1) {
            const uint8_t* codes = block + 4;
            int i = 1;
            // The low nibble decodes first; an odd final frame uses only the low nibble of the
            // last byte.
            for (; i + 1 < frames; i += 2) {
                const uint8_t b = *codes++;
                ImaExpand(b & 15, predictor, index);
                out[i] = int16_t(predictor);
                ImaExpand(b >> 4, predictor, index);
                out[i + 1] = int16_t(predictor);
            }
            if (i < frames) {
                ImaExpand(*codes & 15, predictor, index);
                out[i] = int16_t(predictor);
            }
        } else {
            // Groups of 4 bytes (8 codes) alternate left and right.
            int16_t* o = out + 2 + ch;
            for (int j = 0; j < frames - 1; j += 8) {
                // Skips both headers; j advances in code counts of 8, which is also the byte
                // offset of each left/right group pair.
                const uint8_t* group = block + 8 + 4 * ch + j;
                const int n = std::min(8, frames - 1 - j);
                for (int k = 0; k < n; ++k) {
                    const uint8_t b = group[k >> 1];
                    ImaExpand((k & 1) ? b >> 4 : b & 15, predictor, index);
                    *o = int16_t(predictor);
                    o += 2;
                }
            }
        }
    }
    return frames;
}

int DecodeMsBlock(const uint8_t* block, int length, int channels, int samplesPerBlock,
                  const int16_t (*coefs)[2], int coefCount, int16_t* out) {
    const int frames = std::min(samplesPerBlock, MsFramesIn(length, channels));
    // Two frames come straight from the header, so a block that holds fewer has no usable data.
    if (frames < 2)
        return 0;
    int coef1[2], coef2[2];
    int64_t delta[2];
    int sample1[2], sample2[2];
    for (int ch = 0; ch < channels; ++ch) {
        // The header stores per-channel arrays: predictor bytes, then 16-bit deltas, then sample1,
        // then sample2.
        const int predictor = block[ch];
        if (predictor >= coefCount)
            return 0; // beyond the file's table: the data ends here
        coef1[ch] = coefs[predictor][0];
        coef2[ch] = coefs[predictor][1];
        delta[ch] = int16_t(GetLE16(block + channels + 2 * ch));
        sample1[ch] = int16_t(GetLE16(block + 3 * channels + 2 * ch));
        sample2[ch] = int16_t(GetLE16(block + 5 * channels + 2 * ch));
    }
    for (int ch = 0; ch < channels; ++ch) {
        // sample2 is the older sample, so it becomes frame 0 and sample1 becomes frame 1.
        out[ch] = int16_t(sample2[ch]);
        out[channels + ch] = int16_t(sample1[ch]);
    }
    const uint8_t* codes = block + 7 * channels;
    auto expand = [&](int ch, int code) {
        const int signedCode = code >= 8 ? code - 16 : code;
        // Truncated toward zero, as designed (sox floors here).
        const int64_t prediction =
            (int64_t(sample1[ch]) * coef1[ch] + int64_t(sample2[ch]) * coef2[ch]) / 256;
        const int sample =
            int(std::clamp<int64_t>(prediction + signedCode * delta[ch], -32768, 32767));
        // 64-bit and capped: a hostile block cannot overflow the step size.
        delta[ch] = std::clamp<int64_t>(kMsAdaptTable[code] * delta[ch] / 256, 16, 0x7FFFFFFF);
        sample2[ch] = sample1[ch];
        sample1[ch] = sample;
        return sample;
    };
    // Nibbles in order, high first: mono sample by sample, stereo left then right.
    const int nibbles = (frames - 2) * channels;
    for (int k = 0; k < nibbles; ++k) {
        const uint8_t b = codes[k >> 1];
        // In stereo each byte is one frame: the high nibble is left, the low nibble right.
        const int code = (k & 1) ? b & 15 : b >> 4;
        const int ch = channels == 1 ? 0 : (k & 1);
        const int frame = 2 + (channels == 1 ? k : k >> 1);
        out[frame * channels + ch] = int16_t(expand(ch, code));
    }
    return frames;
}

void EncodeImaBlock(const uint8_t* pcm, int channels, int samplesPerBlock, int blockSize,
                    uint8_t stepIndex[2], uint8_t* block) {
    // The block is zeroed first because the codes are OR-ed into it nibble by nibble.
    std::memset(block, 0, size_t(blockSize));
    for (int ch = 0; ch < channels; ++ch) {
        // Each block starts from its own first sample; only the step index carries over.
        int predictor = int16_t(GetLE16(pcm + 2 * ch));
        int index = stepIndex[ch];
        uint8_t* head = block + 4 * ch;
        PutLE16(head, uint16_t(predictor));
        head[2] = uint8_t(index);
        for (int i = 1; i < samplesPerBlock; ++i) {
            const int step = kImaStepTable[index];
            int diff = int16_t(GetLE16(pcm + 2 * (i * channels + ch))) - predictor;
            int code = 0;
            if (diff < 0) {
                code = 8;
                diff = -diff;
            }
            // Quantizes the difference by subtracting step, step/2 and step/4 in turn; with step
            // 16 and diff -21 the result is 8|4|1 = 13.
            if (diff >= step) {
                code |= 4;
                diff -= step;
            }
            if (diff >= step / 2) {
                code |= 2;
                diff -= step / 2;
            }
            if (diff >= step / 4)
                code |= 1;
            // Advancing the predictor through the decoder's own step, not to the true sample,
            // keeps the encoder and decoder in step, so the error does not build up.
            ImaExpand(code, predictor, index);
            const int j = i - 1;
            // Mirrors the decoder layout: in stereo, j>>3 picks the 8-byte group pair, and odd j
            // goes in the high nibble.
            uint8_t* b = channels == 1 ? block + 4 + (j >> 1)
                                       : block + 8 + 4 * ch + (j >> 3) * 8 + ((j & 7) >> 1);
            *b |= uint8_t((j & 1) ? code << 4 : code);
        }
        // The final index seeds the next block's header.
        stepIndex[ch] = uint8_t(index);
    }
}
