#pragma once

// What trackmere-cli says on standard error: messages as lines, and progress as a one-line bar
// per step on a terminal, plain lines otherwise, nothing with --quiet. The window's message boxes
// come here through the prompts; its questions are answered by the overwrite policy.

#include "core/Prompts.h"
#include "jobs/rip.h"

#include <QObject>
#include <QString>

#include <functional>
#include <utility>

inline constexpr const char* kCliName = "trackmere-cli";

class TCliTerminal {
public:
    static TCliTerminal& Get();

    bool Quiet = false;
    bool IsTty = false;

    // A line on standard error, "trackmere-cli: " in front; a bar being drawn is cleared first
    // and drawn again below it.
    void Message(const QString& text);
    // A line of progress (not with --quiet).
    void Note(const QString& text);
    // The step's caption and its percentage (-1: none yet). A new caption begins a new line.
    void Progress(const QString& caption, int percent);
    // The bar's line is finished; the next progress starts a new one.
    void EndProgress();
    // A parallel job's steps under way and items done, shown after the bar on a terminal.
    void Steps(const QString& text);

private:
    void DrawBar();
    void ClearBar();
    QString Caption_;
    QString Steps_;
    int Percent_ = -1;
    bool BarShown_ = false;
};

// The window's boxes as lines. Message boxes answer Ok; the job's questions are whether to
// replace an existing file, answered by --overwrite / --skip-existing (default: no, and said).
enum class TOverwritePolicy { Refuse, Overwrite, Skip };

class TCliPrompts final : public IPrompts {
public:
    TOverwritePolicy Policy = TOverwritePolicy::Refuse;

    TMsgResult MessageBox(const QString& text, TMsgIcon icon, TMsgButtons buttons) override;
    QStringList OpenFiles(const QString&, const QString&, const QString&, bool) override {
        return {};
    }
    QString SaveFile(const QString&, const QString&, const QString&, const QString&) override {
        return {};
    }
    QString PickFolder(const QString&, const QString&) override { return {}; }
};

// A message box's text on one line: its lines joined by ": ".
QString OneLine(const QString& text);

// The job runner's view: the caption and gauge become the progress line.
class TCliView final : public IRipView {
public:
    std::function<void()> OnClose;

    void SetCaption(const QString& text) override;
    void SetGroupText(const QString&) override {}
    void SetElapsed(const QString&) override {}
    void SetEstimated(const QString&) override {}
    void SetInitializingVisible(bool) override {}
    void SetGaugeTextVisible(bool) override {}
    int GaugeProgress() const override { return Percent_; }
    void SetGaugeProgress(int percent) override;
    void SetStepsText(const QString& text) override;
    void CloseView() override;

private:
    QString Caption_;
    int Percent_ = 0;
};

// SIGINT and SIGTERM, taken on the event loop's thread: the handler only writes to a pipe.
class TCliInterrupt : public QObject {
public:
    TCliInterrupt();
    ~TCliInterrupt() override;
    // Called on the event loop once per signal received.
    std::function<void(int signal)> OnSignal;
    // The first signal received, 0 while none.
    int Received() const { return Received_; }

private:
    int Received_ = 0;
};

// What a signal does while this lives; the previous handler comes back after it.
class TSignalScope {
public:
    TSignalScope(TCliInterrupt& interrupt, std::function<void(int)> handler)
        : Interrupt_(interrupt), Previous_(std::exchange(interrupt.OnSignal, std::move(handler))) {}
    ~TSignalScope() { Interrupt_.OnSignal = std::move(Previous_); }
    TSignalScope(const TSignalScope&) = delete;
    TSignalScope& operator=(const TSignalScope&) = delete;

private:
    TCliInterrupt& Interrupt_;
    std::function<void(int)> Previous_;
};
