#pragma once

#include "core/ProcessInfo.h"
#include "fixtures/AudioFiles.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// Runs a program to its end; returns its standard output, and its exit code in *exitCode.
QByteArray RunProgram(const QString& program, const QStringList& args, int* exitCode = nullptr,
                      QByteArray* standardError = nullptr);

// Open descriptors of this process.
int OpenDescriptorCount();

// Collects the WM_PROCESSINFO events it receives; OnEvent runs inside the handler (so a
// "sent" event has been handled before its sender goes on).
class TEventLog : public QObject {
public:
    std::vector<TProcessInfo> Events;
    std::function<void(const TProcessInfo&)> OnEvent;

    bool event(QEvent* e) override;
    // Events whose Percent is code.
    std::vector<TProcessInfo> WithPercent(int32_t code) const;
    std::vector<TProcessInfo> Progress() const; // Percent below 999
};
