// The WAV reader on untrusted bytes: the header scan, every decoder, the MP3-in-WAV path,
// ranges and loops. Whatever the bytes, reading must end cleanly.

#include "FuzzSupport.h"
#include "audio/ACS_Wave.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemoryStream stream;
    stream.Write(data, int64_t(size));
    TWaveIn in;
    in.SetStream(&stream);
    if (!in.IsValid()) {
        ReadPass(in, 1 << 20, 7000); // an invalid file reads as empty
        return 0;
    }
    (void)in.WavType();
    (void)in.TotalTime();
    ReadPass(in, 1 << 20, 7000);
    // A range that starts inside a block, a jump, and a loop.
    in.SetStartSample(int(size % 1500) + 1);
    in.SetEndSample(in.TotalSamples() - 1);
    in.SetJumpPercent(int(size % 7) * 10 - 30);
    ReadPass(in, 1 << 20, 7000);
    in.SetStartSample(0);
    in.SetEndSample(-1);
    in.SetLoop(true);
    ReadPass(in, 16 << 10, 7000);
    return 0;
}
