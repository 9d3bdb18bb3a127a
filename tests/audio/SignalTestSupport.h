#pragma once

// Small helpers of the converter and Vorbis tests: samples as bytes, levels, error texts and
// file names in a test folder.

#include "WaveTestSupport.h"

#include "support/TestSupport.h"

#include <functional>
#include <string>

// 16-bit samples as little-endian PCM bytes.
TBytes Bytes16(const std::vector<int16_t>& samples);

// The RMS level of one channel over the frames from .. to-1 (as far as there are frames).
double Rms(const std::vector<int16_t>& samples, int channels, int channel, size_t from, size_t to);

// The message of the EACSException that f raises; empty when it raises none.
std::string ErrorOf(const std::function<void()>& f);

std::string TempFile(const TTempDir& dir, const std::string& name);
