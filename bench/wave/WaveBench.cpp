// bench_wave <pcm|ima> <in.wav> <out.wav>: one pass of TWaveIn -> TWaveOut, writing PCM or IMA
// ADPCM. Reading an IMA file and writing PCM decodes it. Exit code 0 when the pass ended done.

#include "audio/ACS_Wave.h"

#include <cstdio>
#include <cstring>
#include <future>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "pcm") != 0 && std::strcmp(argv[1], "ima") != 0)) {
        std::fprintf(stderr, "usage: bench_wave <pcm|ima> <in.wav> <out.wav>\n");
        return 2;
    }
    TWaveIn in;
    in.SetFileName(argv[2]);
    if (!in.IsValid()) {
        std::fprintf(stderr, "%s: not a readable WAV file\n", argv[2]);
        return 1;
    }
    TWaveOut out;
    out.SetFileName(argv[3]);
    out.SetWavType(std::strcmp(argv[1], "ima") == 0 ? wtDVIADPCM : wtPCM);
    out.SetInput(&in);
    std::promise<std::string> ended;
    out.OnDone = [&](TComponent*) { ended.set_value({}); };
    out.OnThreadException = [&](TComponent*, const std::exception& e) {
        ended.set_value(e.what());
    };
    out.Run();
    const std::string error = ended.get_future().get();
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
