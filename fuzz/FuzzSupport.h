#pragma once

// What the input readers' fuzz targets share.

#include "audio/ACS_Classes.h"

#include <cstdint>
#include <vector>

// Reads a pass, up to limit bytes (a looping input never ends by itself); a read that claims
// more than the buffer holds is a finding.
inline void ReadPass(TACSInput& in, int64_t limit, int bufferSize) {
    std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize));
    in.StartReading();
    int64_t total = 0;
    while (total < limit) {
        const int n = in.ReadData(buffer.data(), bufferSize);
        if (n <= 0)
            break;
        if (n > bufferSize)
            __builtin_trap();
        total += n;
    }
    in.StopReading();
}
