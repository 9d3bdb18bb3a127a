// The stream chains that bench/vorbis/run times against oggenc and sox:
//   bench_vorbis encode <in.wav> <out.ogg> <quality>     TWaveIn -> TVorbisOut
//   bench_vorbis resample <in.wav> <out.wav> <rate>      TWaveIn -> TRateConverter -> TWaveOut

#include "audio/ACS_Converters.h"
#include "audio/ACS_Vorbis.h"
#include "audio/ACS_Wave.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// Runs the output's pass to its end; the error text, empty on success.
std::string RunToEnd(TACSOutput& out) {
    // OnDone or OnThreadException may report the end from another thread, before or after Run
    // returns, so over and error are shared with the wait below and are set only under this mutex.
    std::mutex m;
    std::condition_variable ended;
    bool over = false;
    std::string error;
    out.OnDone = [&](TComponent*) {
        std::lock_guard lock(m);
        over = true;
        ended.notify_all();
    };
    out.OnThreadException = [&](TComponent*, const std::exception& e) {
        std::lock_guard lock(m);
        error = e.what();
        over = true;
        ended.notify_all();
    };
    out.Run();
    std::unique_lock lock(m);
    // The predicate covers an end that came before the wait began as well as spurious wakeups, and
    // holding the lock makes error safe to read afterwards.
    ended.wait(lock, [&] { return over; });
    return error;
}

// Exit code 2 marks wrong arguments, apart from 1 for an unreadable file or a pass that failed.
int Usage() {
    std::fprintf(stderr, "usage: bench_vorbis encode <in.wav> <out.ogg> <quality>\n"
                         "       bench_vorbis resample <in.wav> <out.wav> <rate>\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5)
        return Usage();
    const std::string mode = argv[1];
    TWaveIn in;
    in.SetFileName(argv[2]);
    if (!in.IsValid()) {
        std::fprintf(stderr, "%s: not a WAV file this program reads\n", argv[2]);
        return 1;
    }
    std::string error;
    if (mode == "encode") {
        TVorbisOut out;
        // std::strtof gives 0 for text that is not a number.
        out.SetCompression(std::strtof(argv[4], nullptr));
        out.SetInput(&in);
        out.SetFileName(argv[3]);
        error = RunToEnd(out);
    } else if (mode == "resample") {
        TRateConverter rate;
        rate.SetInput(&in);
        rate.SetOutSampleRate(std::atoi(argv[4]));
        rate.SetFilterWindow(fwBlackman);
        rate.SetKernelWidth(30);
        TWaveOut out;
        // The output pulls from the converter, which pulls from in, so one Run drives the whole
        // chain.
        out.SetInput(&rate);
        out.SetFileName(argv[3]);
        error = RunToEnd(out);
    } else {
        return Usage();
    }
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
