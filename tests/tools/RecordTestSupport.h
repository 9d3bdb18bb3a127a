#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

// The capture input of SDL's disk driver: a ramp of 16-bit samples 1, 2, 3, ... (never silence,
// each value once), so a recording can be found in it sample by sample.
std::vector<int16_t> RampSamples(int count);
// Writes count ramp samples to the file SDL_DISKAUDIOFILEIN names.
void WriteCaptureInput(int count);

// A WAV's 16-bit samples (after a 44-byte header).
std::vector<int16_t> WavSamples(const QByteArray& wav);
// A 44-byte-header 16-bit WAV holding samples.
QByteArray MakeWav16(const std::vector<int16_t>& samples, int rate, int channels);

// The samples without silence at both ends.
std::vector<int16_t> TrimSilence(const std::vector<int16_t>& samples);
// Whether part occurs in whole as one unbroken run.
bool ContainsRun(const std::vector<int16_t>& whole, const std::vector<int16_t>& part);
