/*
 * Passes the input's PCM through unchanged and turns each read into a 32-band spectrum. ReadData
 * forwards the bytes, then Analyse mixes whole 64-frame blocks to one channel, windows and
 * transforms each block, and adds its log magnitudes into FLevels. GetLevels, called from another
 * thread, scales those sums and clears them. FLocked guards FLevels between the two threads: the
 * reading side skips its analysis while the flag is taken, and GetLevels spins until it can take
 * it.
 */
#include "audio/ACS_Indicator.h"

#include "audio/ACS_Procs.h"
#include "audio/ByteOrder.h"

#include <thread>

TSoundIndicator::TSoundIndicator() {
    // The window spans one block: a longer window cut to 64 points would nearly silence each.
    HannWindow(FWindow);
}

TSoundIndicator::~TSoundIndicator() {
    NotifyRemoval();
}

TACSInput* TSoundIndicator::AssignedInput() const {
    TACSInput* in = Input();
    if (!in)
        throw EACSException("Input is not assigned.");
    return in;
}

int TSoundIndicator::BitsPerSample() {
    return AssignedInput()->BitsPerSample();
}

int TSoundIndicator::ChannelCount() {
    return AssignedInput()->ChannelCount();
}

int TSoundIndicator::SampleRate() {
    return AssignedInput()->SampleRate();
}

void TSoundIndicator::StartReading() {
    TACSInput* in = AssignedInput();
    // FBusy is raised before the input starts and lowered again if that throws, so after a failed
    // start ReadData keeps refusing to read.
    FBusy = true;
    try {
        in->StartReading();
    } catch (...) {
        FBusy = false;
        throw;
    }
    // The format is recorded once per pass, and Analyse uses these fields instead of asking the
    // input on each read.
    FBits = in->BitsPerSample();
    FChannels = in->ChannelCount();
    FSize = in->Size();
    FLevels.fill(0);
    FLocked = false;
    FPosition = 0;
    FInputLink.Unlock();
}

void TSoundIndicator::StopReading() {
    auto in = UseInput();
    if (in)
        in->StopReading();
    FBusy = false;
    FLocked = false;
}

int TSoundIndicator::ReadData(void* buffer, int bufferSize) {
    if (!FBusy)
        throw EACSException("The Stream is not opened");
    const int got = ReadInput(buffer, bufferSize);
    if (auto in = UseInput())
        FPosition = in->Position();
    // exchange(true) tests and takes the flag in one step: while GetLevels holds it, this read is
    // delivered without analysis.
    if (got <= 0 || FLocked.exchange(true))
        return got;
    Analyse(static_cast<const uint8_t*>(buffer), got);
    FLocked = false;
    return got;
}

void TSoundIndicator::Analyse(const uint8_t* data, int bytes) {
    // Any width other than 8 counts as 16-bit, and any channel count other than 2 counts as mono.
    // Example: 16-bit stereo with 1000 bytes gives 4-byte frames, 250 frames and 3 blocks, so the
    // last 58 frames are not analysed.
    const int sampleBytes = FBits == 8 ? 1 : 2;
    const int frameBytes = sampleBytes * (FChannels == 2 ? 2 : 1);
    const int blocks = bytes / frameBytes / kBlockFrames;
    if (blocks == 0)
        return;
    std::array<TComplex, kBlockFrames> points;
    std::array<double, kBlockFrames> magnitudes;
    for (int b = 0; b < blocks; ++b) {
        const uint8_t* frame = data + size_t(b) * kBlockFrames * size_t(frameBytes);
        for (int i = 0; i < kBlockFrames; ++i, frame += frameBytes) {
            double value;
            if (sampleBytes == 2)
                value =
                    FChannels == 2
                        ? (double(int16_t(GetLE16(frame))) + double(int16_t(GetLE16(frame + 2)))) /
                              2
                        : double(int16_t(GetLE16(frame)));
            else
                value =
                    FChannels == 2 ? (double(frame[0]) + double(frame[1])) / 2 : double(frame[0]);
            points[size_t(i)] = {value * FWindow[size_t(i)], 0};
        }
        ComplexFFT(points, true);
        LgMagnitude(points, magnitudes, 0);
        // Only bins 0 .. 31 feed the bands; for a real input the upper half of the 64 bins mirrors
        // them.
        for (int k = 0; k < kBands; ++k)
            FLevels[size_t(k)] += magnitudes[size_t(k)];
    }
    // What earlier calls left unread is averaged in too, so the levels stay a recent mean
    // however often the reader comes.
    for (double& level : FLevels)
        level /= blocks;
}

TSoundIndicator::TLevels TSoundIndicator::GetLevels() {
    while (FLocked.exchange(true))
        std::this_thread::yield();
    TLevels levels;
    for (int k = 0; k < kBands; ++k)
        levels[size_t(k)] = FLevels[size_t(k)] * 20;
    FLevels.fill(0);
    FLocked = false;
    return levels;
}
