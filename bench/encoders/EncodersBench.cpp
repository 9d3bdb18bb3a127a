// Encodes a WAV to MP3 through TMp3EncodeProcess, as the job runner does, for bench/encoders/run.
//   bench_encoders options            lame's options from the default settings, one a line
//   bench_encoders mp3 <wav> <mp3>    the encoding step; fails unless it ends with progress seen

#include "core/Global.h"
#include "core/ProcessInfo.h"
#include "jobs/Mp3EncodeThread.h"

#include <QCoreApplication>
#include <QEvent>

#include <cstdio>

namespace {

class TEndWatch : public QObject {
public:
    int Progress = 0;
    int ResultCode = -1;
    bool event(QEvent* e) override {
        if (e->type() != WM_PROCESSINFO)
            return QObject::event(e);
        const TProcessInfo& info = static_cast<TProcessInfoEvent*>(e)->Info;
        if (info.Percent == 2000) {
            ResultCode = info.ResultCode;
            QCoreApplication::quit();
        } else {
            ++Progress;
        }
        return true;
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    LoadOptions();
    const QStringList args = app.arguments();
    if (args.size() == 2 && args[1] == "options") {
        for (const QString& option : LameOptions(AppOptions.Mp3Options, true))
            std::printf("%s\n", qPrintable(option));
        return 0;
    }
    if (args.size() != 4 || args[1] != "mp3") {
        std::fprintf(stderr, "usage: bench_encoders options | mp3 <wav> <mp3>\n");
        return 2;
    }
    TEndWatch watch;
    TMp3EncodeProcess process;
    process.Active = true;
    process.NotifyWindow = &watch;
    process.InputFile = args[2];
    process.OutputFile = args[3];
    process.EncodeMode = true;
    process.JobKind = ckExtract;
    try {
        process.Execute();
    } catch (const EEncoderError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    app.exec();
    std::fprintf(stderr, "%s: %d progress events, result %d\n", qPrintable(process.CommandLine()),
                 watch.Progress, watch.ResultCode);
    return watch.ResultCode == 2 && watch.Progress > 0 ? 0 : 1;
}
