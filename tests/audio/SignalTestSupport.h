#pragma once

// Small helpers of the audio tests: levels, error texts and file names in a test folder.

#include "WaveTestSupport.h"

#include "support/TestSupport.h"

#include <functional>
#include <string>

// The RMS level of one channel over the frames from .. to-1 (as far as there are frames).
double Rms(const std::vector<int16_t>& samples, int channels, int channel, size_t from, size_t to);

// The signal-to-noise ratio in dB of decoded against reference, over their common length.
double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded);

// The message of the EACSException that f raises; empty when it raises none.
std::string ErrorOf(const std::function<void()>& f);

std::string TempFile(const TTempDir& dir, const std::string& name);
