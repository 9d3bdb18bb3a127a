// bench_rate <rate> <in.wav> <out.wav>: one pass of TWaveIn -> TRateConverter -> TWaveOut, the
// job runner's and the resample tool's chain. Exit code 0 when the pass ended done.

#include "audio/ACS_Converters.h"
#include "audio/ACS_Wave.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

int main(int argc, char** argv) {
    const int rate = argc == 4 ? std::atoi(argv[1]) : 0;
    if (rate <= 0) {
        std::fprintf(stderr, "usage: bench_rate <rate> <in.wav> <out.wav>\n");
        return 2;
    }
    TWaveIn in;
    in.SetFileName(argv[2]);
    if (!in.IsValid()) {
        std::fprintf(stderr, "%s: not a readable WAV file\n", argv[2]);
        return 1;
    }
    TRateConverter converter;
    converter.SetInput(&in);
    converter.SetOutSampleRate(rate);
    TWaveOut out;
    out.SetFileName(argv[3]);
    out.SetInput(&converter);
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
