#pragma once

// TSoundIndicator: a pass-through converter that measures a 32-band spectrum of the PCM flowing
// through it, for a level display. The audio worker analyses as it reads; the interface thread
// collects the levels with GetLevels (from a timer). Plain C++, no Qt.

#include "audio/ACS_Classes.h"

#include <array>
#include <atomic>

class TSoundIndicator : public TACSConverter {
public:
    static constexpr int kBands = 32;
    static constexpr int kBlockFrames = 64; // frames per analysed block, and the FFT's size
    using TLevels = std::array<double, kBands>;

    TSoundIndicator();
    ~TSoundIndicator() override;

    // The input's format; "Input is not assigned." without one.
    int BitsPerSample() override;
    int ChannelCount() override;
    int SampleRate() override;
    int ReadData(void* buffer, int bufferSize) override;
    void StartReading() override;
    void StopReading() override;

    // The mean level of each band since the last call, in decibels relative to an amplitude
    // of 1 (20 log10 of the magnitude, floored at 0); resets them to 0. Any thread.
    TLevels GetLevels();

private:
    TACSInput* AssignedInput() const;
    void Analyse(const uint8_t* data, int bytes);

    std::array<double, kBlockFrames> FWindow{};
    TLevels FLevels{};
    // Held while the levels are being changed or read: the audio worker skips its analysis
    // rather than wait; GetLevels waits.
    std::atomic<bool> FLocked{false};
    int FBits = 16;
    int FChannels = 2;
};
