#include "EncoderTestSupport.h"

#include "audio/WavHeader.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cmath>
#include <numbers>

void WriteToneWav(const QString& path, double seconds, int sampleRate, int channels) {
    const int64_t frames = int64_t(seconds * sampleRate);
    const uint32_t dataLength = uint32_t(frames * channels * 2);
    const auto header = MakePcmWavHeader(uint16_t(channels), uint32_t(sampleRate), 16, dataLength);
    QByteArray bytes(reinterpret_cast<const char*>(header.data()), qsizetype(header.size()));
    bytes.reserve(qsizetype(header.size()) + qsizetype(dataLength));
    for (int64_t i = 0; i < frames; ++i) {
        const auto sample = int16_t(std::lround(
            12000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / sampleRate)));
        for (int c = 0; c < channels; ++c) {
            bytes.append(char(sample & 0xFF));
            bytes.append(char((sample >> 8) & 0xFF));
        }
    }
    WriteFileBytes(path, bytes);
}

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

void WriteScript(const QString& path, const QString& body) {
    WriteFileBytes(path, ("#!/bin/sh\n" + body + "\n").toUtf8());
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                    QFile::ReadGroup | QFile::ExeGroup);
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
