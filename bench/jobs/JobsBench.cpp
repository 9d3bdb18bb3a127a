// Extracts every track of a disc image with the job runner, as the Extract command does, for
// bench/jobs/run. No window: the job reports to a view that only waits for the end.
//
//   bench_jobs <image.cue> <output folder> mp3|ogg|wav|wma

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
    if (args.size() != 4 || !formats.contains(args[3])) {
        std::fprintf(stderr, "usage: bench_jobs <image.cue> <output folder> mp3|ogg|wav|wma\n");
        return 2;
    }
    // Settings of a first run: the defaults, in a program folder of this run's own.
    QTemporaryDir home;
    qputenv("TRACKMERE_HOME", QFile::encodeName(home.path()));
    LoadOptions();
    AppOptions.CommonOptions.OutputFolder = args[2];
    AppOptions.CommonOptions.OutputFormat = int32_t(formats.indexOf(args[3]));

    SetImageDrives({args[1]});
    const HCDROM handle = OpenImageDrive(0);
    TTOC toc{};
    if (!handle || ReadTOC(handle, &toc) != SS_COMP) {
        std::fprintf(stderr, "bench_jobs: the image cannot be read\n");
        return 1;
    }
    QStringList items;
    for (int t = toc.FirstTrack; t <= toc.LastTrack; ++t)
        items << TwoDigits(t - toc.FirstTrack + 1) + DefaultTrackName(t);

    TFailingPrompts prompts;
    SetPrompts(&prompts);
    TQuietView view;
    TMp3EncodeProcess mp3;
    TWMAEncodeProcess wma;
    int result = 0;
    {
        TRipJob job(view, ckExtract, handle, items, mp3, wma);
        job.Start();
        result = app.exec();
    }
    SetPrompts(nullptr);
    CloseCDHandle(handle);
    return result == 0 && !prompts.Failed ? 0 : 1;
}
