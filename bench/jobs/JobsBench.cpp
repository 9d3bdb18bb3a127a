// Extracts every track of a disc image with the job runner, as the Extract command does, or
// converts WAV files to MP3 as the Convert command does, for bench/jobs/run. No window: the job
// reports to a view that only waits for the end. encoders is the Encoders setting (default 1).
//
//   bench_jobs <image.cue> <output folder> mp3|ogg|wav|wma [encoders]
//   bench_jobs --wav-to-mp3 <output folder> <encoders> <file.wav>...

#include "cd/akrip32.h"
#include "core/Global.h"
#include "core/Helpers.h"
#include "core/Prompts.h"
#include "fixtures/CdImages.h"
#include "jobs/Mp3EncodeThread.h"
#include "jobs/WMAEncodeThread.h"
#include "jobs/rip.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

class TQuietView final : public IRipView {
public:
    void SetCaption(const QString&) override {}
    void SetGroupText(const QString&) override {}
    void SetElapsed(const QString&) override {}
    void SetEstimated(const QString&) override {}
    void SetInitializingVisible(bool) override {}
    void SetGaugeTextVisible(bool) override {}
    int GaugeProgress() const override { return Gauge; }
    void SetGaugeProgress(int percent) override { Gauge = percent; }
    void CloseView() override { QCoreApplication::exit(0); }
    int Gauge = 0;
};

// Any message box is a failure of the run.
class TFailingPrompts final : public IPrompts {
public:
    TMsgResult MessageBox(const QString& text, TMsgIcon, TMsgButtons) override {
        std::fprintf(stderr, "bench_jobs: %s\n", text.toLocal8Bit().constData());
        Failed = true;
        return TMsgResult::No;
    }
    QStringList OpenFiles(const QString&, const QString&, const QString&, bool) override {
        return {};
    }
    QString SaveFile(const QString&, const QString&, const QString&, const QString&) override {
        return {};
    }
    QString PickFolder(const QString&, const QString&) override { return {}; }
    bool Failed = false;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QStringList formats{"mp3", "wav", "ogg", "wma"};
    const bool files = args.size() >= 5 && args[1] == "--wav-to-mp3";
    if (!files && ((args.size() != 4 && args.size() != 5) || !formats.contains(args[3]))) {
        std::fprintf(stderr, "usage: bench_jobs <image.cue> <output folder> mp3|ogg|wav|wma "
                             "[encoders]\n"
                             "       bench_jobs --wav-to-mp3 <output folder> <encoders> "
                             "<file.wav>...\n");
        return 2;
    }
    // Settings of a first run: the defaults, in a program folder of this run's own.
    QTemporaryDir home;
    qputenv("TRACKMERE_HOME", QFile::encodeName(home.path()));
    LoadOptions();
    AppOptions.CommonOptions.OutputFolder = args[2];
    const QString encoders = files ? args[3] : args.value(4, QStringLiteral("1"));
    AppOptions.CommonOptions.Encoders = std::clamp(encoders.toInt(), 1, kMaxEncoders);

    HCDROM handle = 0;
    QStringList items;
    if (files) {
        items = args.mid(4);
    } else {
        AppOptions.CommonOptions.OutputFormat = int32_t(formats.indexOf(args[3]));
        SetImageDrives({args[1]});
        handle = OpenImageDrive(0);
        TTOC toc{};
        if (!handle || ReadTOC(handle, &toc) != SS_COMP) {
            std::fprintf(stderr, "bench_jobs: the image cannot be read\n");
            return 1;
        }
        for (int t = toc.FirstTrack; t <= toc.LastTrack; ++t)
            items << TwoDigits(t - toc.FirstTrack + 1) + DefaultTrackName(t);
    }

    TFailingPrompts prompts;
    SetPrompts(&prompts);
    TQuietView view;
    TMp3EncodeProcess mp3;
    TWMAEncodeProcess wma;
    int result = 0;
    {
        TRipJob job(view, files ? ckWavToMp3 : ckExtract, handle, items, mp3, wma);
        job.Start();
        result = app.exec();
    }
    SetPrompts(nullptr);
    if (handle)
        CloseCDHandle(handle);
    return result == 0 && !prompts.Failed ? 0 : 1;
}
