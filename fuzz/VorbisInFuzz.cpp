// The Ogg Vorbis reader on untrusted bytes: our read, seek, tell and close callbacks under
// libvorbisfile, seeking, ranges, jumps, loops, chained streams, and a stream that cannot seek.
// Whatever the bytes, reading must end cleanly.

#include "FuzzSupport.h"
#include "audio/ACS_Vorbis.h"
#include "audio/VorbisBinding.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The libraries stay mapped to the end of the process (the binding closes its handles at exit),
// so a leak report names the library a leak comes from and fuzz/lsan.supp can match it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const TVorbisLibraryNames names;
    for (const std::string& name : {names.Ogg, names.Vorbis, names.VorbisFile})
        dlopen(name.c_str(), RTLD_NOW | RTLD_NODELETE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemoryStream stream;
    stream.Write(data, int64_t(size));
    for (const bool seekable : {true, false}) {
        stream.SetPosition(0);
        TVorbisIn in;
        in.SetStream(&stream);
        in.SetSeekable(seekable);
        if (!in.IsValid()) {
            ReadPass(in, 1 << 20, 5000); // an invalid stream reads as empty
            continue;
        }
        (void)in.Comments();
        (void)in.TotalTime();
        (void)in.SampleRate();
        ReadPass(in, 1 << 20, 5000);
        if (!seekable)
            continue;
        // A range, a seek during the pass, a jump, and a loop.
        in.SetStartSample(int(size % 900));
        in.SetEndSample(in.TotalSamples() - 1);
        in.SetJumpPercent(int(size % 7) * 10 - 30);
        ReadPass(in, 1 << 20, 5000);
        in.StartReading();
        (void)in.SeekToSample(int(size % 3000));
        std::vector<uint8_t> buffer(4096);
        (void)in.ReadData(buffer.data(), int(buffer.size()));
        in.StopReading();
        in.SetStartSample(0);
        in.SetEndSample(-1);
        in.SetLoop(true);
        ReadPass(in, 16 << 10, 5000);
    }
    return 0;
}
