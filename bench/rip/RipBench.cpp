// Rips track 1 of a disc image to a WAV with the rip thread, or normalises a WAV, for
// bench/rip/run.
//
//   bench_rip rip <image.cue> <output folder>   -> <output folder>/bench.wav
//   bench_rip normalize <file.wav> <percent>

#include "cd/akrip32.h"
#include "cd/ripthread.h"
#include "core/Global.h"
#include "core/ProcessInfo.h"
#include "fixtures/CdImages.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// Counts the rip thread's events and ends the loop at the track's end.
class TReceiver : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == WM_RIPFAILED) {
            Result = 100 + static_cast<TRipFailedEvent*>(e)->Code;
            QCoreApplication::exit(1);
            return true;
        }
        if (e->type() != WM_PROCESSINFO)
            return QObject::event(e);
        ++Events;
        const TProcessInfo& info = static_cast<TProcessInfoEvent*>(e)->Info;
        if (info.Percent == 1000) {
            Result = info.ResultCode;
            QCoreApplication::exit(Result == 0 ? 0 : 1);
        }
        return true;
    }
    int Events = 0;
    int Result = -1;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QStringLiteral("normalize")) {
        int32_t last = -1;
        const auto outcome =
            NormalizeWavFile(args[2], args[3].toInt(), [&](int64_t done, int64_t total) {
                last = int32_t(done * 100 / total); // what the rip thread works out per block
            });
        return outcome == TNormalizeOutcome::Done && last == 100 ? 0 : 1;
    }
    if (args.size() != 4 || args[1] != QStringLiteral("rip")) {
        std::fprintf(
            stderr, "usage: bench_rip rip <image.cue> <folder> | normalize <file.wav> <percent>\n");
        return 2;
    }
    SetImageDrives({args[2]});
    const HCDROM handle = OpenImageDrive(0);
    if (!handle) {
        std::fprintf(stderr, "bench_rip: the image cannot be opened\n");
        return 1;
    }
    AppOptions.CommonOptions.OutputFolder = args[3];
    TReceiver receiver;
    int rc = 0;
    {
        TCDRipThread thread(1, QStringLiteral("bench"));
        thread.CdHandle = handle;
        thread.NotifyWindow = &receiver;
        thread.Resume();
        rc = app.exec();
    }
    CloseCDHandle(handle);
    std::fprintf(stderr, "bench_rip: %d progress events, result %d\n", receiver.Events,
                 receiver.Result);
    return rc;
}
