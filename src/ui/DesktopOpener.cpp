#include "ui/DesktopOpener.h"

#include "core/Messages.h"
#include "core/Prompts.h"

#include <QDesktopServices>
#include <QProcess>

namespace {

const char* const kSchemes[] = {"file", "http", "https"};

} // namespace

TDesktopOpener::TDesktopOpener(QString program) : Program_(std::move(program)) {}

TDesktopOpener::~TDesktopOpener() {
    if (Installed_)
        for (const char* scheme : kSchemes)
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    // An xdg-open still waiting for its browser ends with us (QProcess kills it, and that is
    // no failure to report); the browser, its child, goes on.
    for (QProcess* process : findChildren<QProcess*>())
        process->disconnect(this);
}

void TDesktopOpener::Install() {
    for (const char* scheme : kSchemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
    Installed_ = true;
}

void TDesktopOpener::Open(const QUrl& url) {
    const QString target = url.isLocalFile() ? url.toLocalFile() : url.toString();
    auto* process = new QProcess(this);
    process->setProgram(Program_);
    process->setArguments({url.isLocalFile() ? target : url.toString(QUrl::FullyEncoded)});
    process->setStandardInputFile(QProcess::nullDevice());
    // Its complaints (which programs it tried) belong on our standard error, and a browser it
    // starts must not write into a pipe nobody reads.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    const auto report = [target] { ShowError(target + u'\n' + GetMessageText(RES_Open_Failed)); };
    connect(process, &QProcess::errorOccurred, this, [process, report](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart)
            return;
        process->deleteLater();
        report();
    });
    connect(process, &QProcess::finished, this,
            [process, report](int code, QProcess::ExitStatus status) {
                process->deleteLater();
                if (status != QProcess::NormalExit || code != 0)
                    report();
            });
    process->start();
}
