#include "EncoderTestSupport.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

QByteArray RunProgram(const QString& program, const QStringList& args, int* exitCode,
                      QByteArray* standardError) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (standardError)
        *standardError = p.readAllStandardError();
    return p.readAllStandardOutput();
}

int OpenDescriptorCount() {
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                   .size());
}

bool TEventLog::event(QEvent* e) {
    if (e->type() != WM_PROCESSINFO)
        return QObject::event(e);
    const TProcessInfo info = static_cast<TProcessInfoEvent*>(e)->Info;
    Events.push_back(info);
    if (OnEvent)
        OnEvent(info);
    return true;
}

std::vector<TProcessInfo> TEventLog::WithPercent(int32_t code) const {
    std::vector<TProcessInfo> found;
    for (const TProcessInfo& e : Events)
        if (e.Percent == code)
            found.push_back(e);
    return found;
}

std::vector<TProcessInfo> TEventLog::Progress() const {
    std::vector<TProcessInfo> found;
    for (const TProcessInfo& e : Events)
        if (e.Percent < 999)
            found.push_back(e);
    return found;
}
