#pragma once

#include "core/ProcessInfo.h"
#include "core/UniqueFd.h"
#include "fixtures/AudioFiles.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

// Runs a program to its end; returns its standard output, and its exit code in *exitCode.
QByteArray RunProgram(const QString& program, const QStringList& args, int* exitCode = nullptr,
                      QByteArray* standardError = nullptr);

// ffprobe's view of a media file: codec_name, sample_rate, channels, bit_rate, duration and
// the tags TAG:artist and TAG:comment, where present.
std::map<QString, QString> ProbeMedia(const QString& file);

// A case of the overwrite question: the job kind, the answer (none: no question is expected),
// whether another process holds the target locked, and the end event's ResultCode.
struct TTargetCase {
    uint8_t Kind;
    std::optional<TMsgResult> Answer;
    bool HoldLock;
    int ResultCode;
};
// Scripts the answer and takes the lock that the case wants; the lock lasts as long as the
// descriptor returned.
TUniqueFd PrepareTarget(TScriptedPrompts& prompts, const QString& target, const TTargetCase& c);
// The question asked, or that none was.
void ExpectTargetQuestion(const TScriptedPrompts& prompts, const QString& target,
                          const TTargetCase& c);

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

// An encoder wrapper set up as the job runner sets it up, with the events it gives.
template <typename TProcess, int32_t EndCode> struct TEncoderStep {
    TProcess Process;
    TEventLog Log;

    void Start(const QString& input, const QString& output, uint8_t kind, bool encode = true) {
        Process.Active = true;
        Process.NotifyWindow = &Log;
        Process.InputFile = input;
        Process.OutputFile = output;
        Process.EncodeMode = encode;
        Process.JobKind = kind;
        Process.Execute();
    }
    // Until the step has given this many end events.
    bool WaitForEnd(size_t ends = 1, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return WaitUntil([&] { return Log.WithPercent(EndCode).size() >= ends; }, timeout);
    }
};
