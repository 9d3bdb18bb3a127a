/*
 * Writes messages and a redrawable progress bar to standard error, and turns SIGINT and SIGTERM
 * into calls on the Qt event loop. TCliTerminal is one shared instance; Message and Note erase the
 * bar's line before writing and redraw the bar below the text, so text never lands inside the bar.
 * TCliView forwards a job's caption, gauge and steps to it. TCliPrompts turns message boxes into
 * lines and answers questions by the overwrite policy. TCliInterrupt installs handlers that only
 * write the signal number to a non-blocking pipe, whose read end a socket notifier drains on the
 * event loop.
 */
#include "cli/CliTerminal.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace {

// Flushed at once, so a bar line without a newline shows up immediately.
void WriteErr(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// When the ioctl fails, for example because standard error is not a terminal, or the width is
// under 20 columns, 80 is used.
int TerminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20)
        return size.ws_col;
    return 80;
}

// Shared by the signal handler and the notifier; both ends stay -1 until pipe2 succeeds.
int SignalPipe[2] = {-1, -1};

// Only write() is called here, so the handler does nothing that is unsafe inside a signal handler;
// a signal number fits in one byte.
void SignalHandler(int signal) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    // Nothing to do when the pipe is full: a signal is already waiting.
    [[maybe_unused]] const ssize_t written = ::write(SignalPipe[1], &byte, 1);
}

} // namespace

TCliTerminal& TCliTerminal::Get() {
    static TCliTerminal terminal;
    return terminal;
}

// A carriage return and an erase-line escape blank the bar's line; BarShown_ stays true so callers
// know to redraw it.
void TCliTerminal::ClearBar() {
    if (BarShown_)
        WriteErr(QStringLiteral("\r\033[K"));
}

// For example, with 80 columns: 79 usable, a bar of 26, a figure of " 42%" (4 characters) and room
// for 79-26-4-4 = 45 caption characters. A 50-character caption becomes its first 42 characters
// plus "...", and 26*42/100 = 10 cells are filled.
void TCliTerminal::DrawBar() {
    if (Quiet || !IsTty || Caption_.isEmpty())
        return;
    const int columns = TerminalColumns() - 1;
    const int percent = std::clamp(Percent_, 0, 100);
    const QString figure =
        Percent_ < 0 ? QStringLiteral("  --%") : QStringLiteral("%1%").arg(percent, 4);
    int barWidth = std::clamp(columns / 3, 10, 40);
    if (!Steps_.isEmpty()) {
        // The bar gives up room for the steps line before the caption does.
        const int spare = columns - int(Caption_.size()) - barWidth - int(figure.size()) - 4;
        const int wanted = int(Steps_.size()) + 3;
        // For example, with a 40-character caption and a 20-character steps text, spare is 5 and
        // wanted is 23, so the bar would shrink to 8; it stays at 10.
        if (spare < wanted)
            barWidth = std::max(10, barWidth - (wanted - spare));
    }
    QString caption = Caption_;
    const int captionRoom = columns - barWidth - int(figure.size()) - 4;
    if (caption.size() > captionRoom)
        caption = caption.left(std::max(captionRoom - 3, 0)) + QStringLiteral("...");
    const int filled = barWidth * percent / 100;
    const QString bar = QString(filled, u'#') + QString(barWidth - filled, u'-');
    QString line = caption + QStringLiteral(" [") + bar + QStringLiteral("] ") + figure;
    // The steps line only where it fits whole: a wrapped bar could not be redrawn in place.
    if (!Steps_.isEmpty() && line.size() + 3 + Steps_.size() <= columns)
        line += QStringLiteral("  ") + Steps_;
    WriteErr(QStringLiteral("\r\033[K") + line);
    BarShown_ = true;
}

// Written even with --quiet; only Note and progress are silenced.
void TCliTerminal::Message(const QString& text) {
    ClearBar();
    WriteErr(QString::fromLatin1(kCliName) + QStringLiteral(": ") + text + u'\n');
    if (BarShown_)
        DrawBar();
}

void TCliTerminal::Note(const QString& text) {
    if (Quiet)
        return;
    ClearBar();
    WriteErr(text + u'\n');
    if (BarShown_)
        DrawBar();
}

// A new caption finishes the previous bar line. Off a terminal only the caption is printed once;
// later percentages reach DrawBar, which returns at once there. A repeated percentage causes no
// redraw.
void TCliTerminal::Progress(const QString& caption, int percent) {
    if (Quiet)
        return;
    if (caption != Caption_) {
        EndProgress();
        Caption_ = caption;
        Percent_ = percent;
        if (!IsTty) {
            WriteErr(caption + u'\n');
            return;
        }
        DrawBar();
        return;
    }
    if (percent == Percent_)
        return;
    Percent_ = percent;
    DrawBar();
}

void TCliTerminal::EndProgress() {
    // The newline leaves the finished bar on screen instead of erasing it.
    if (BarShown_)
        WriteErr(QStringLiteral("\n"));
    BarShown_ = false;
    Caption_.clear();
    Percent_ = -1;
}

// Blank lines are dropped after trimming: "File exists\n\n  Replace?" gives "File exists:
// Replace?".
QString OneLine(const QString& text) {
    QStringList lines = text.split(u'\n');
    for (QString& line : lines)
        line = line.trimmed();
    lines.removeAll(QString());
    return lines.join(QStringLiteral(": "));
}

// Boxes with only an Ok button are just shown; any other box is taken as the overwrite question
// and answered by Policy. Refuse says no and names both options. The icon is ignored.
TMsgResult TCliPrompts::MessageBox(const QString& text, TMsgIcon, TMsgButtons buttons) {
    TCliTerminal& out = TCliTerminal::Get();
    if (buttons == TMsgButtons::Ok) {
        out.Message(OneLine(text));
        return TMsgResult::Ok;
    }
    switch (Policy) {
    case TOverwritePolicy::Overwrite:
        out.Message(OneLine(text) + QStringLiteral(" yes (--overwrite)"));
        return TMsgResult::Yes;
    case TOverwritePolicy::Skip:
        out.Message(OneLine(text) + QStringLiteral(" no (--skip-existing)"));
        return TMsgResult::No;
    case TOverwritePolicy::Refuse:
        break;
    }
    out.Message(
        OneLine(text) +
        QStringLiteral(" no: not overwritten (--overwrite replaces, --skip-existing skips)"));
    return TMsgResult::No;
}

// The text is stored even when it is not drawn, so a later DrawBar shows it.
void TCliTerminal::Steps(const QString& text) {
    if (text == Steps_)
        return;
    Steps_ = text;
    if (!Quiet && IsTty && !Caption_.isEmpty())
        DrawBar();
}

void TCliView::SetStepsText(const QString& text) {
    TCliTerminal::Get().Steps(text);
}

void TCliView::SetCaption(const QString& text) {
    Caption_ = text;
    Percent_ = 0;
    // -1 shows "--%" until the first gauge value arrives, while GaugeProgress reports 0.
    TCliTerminal::Get().Progress(text, -1);
}

void TCliView::SetGaugeProgress(int percent) {
    Percent_ = percent;
    TCliTerminal::Get().Progress(Caption_, percent);
}

void TCliView::CloseView() {
    // The bar's line is finished before OnClose runs, so anything OnClose prints starts on a fresh
    // line.
    TCliTerminal::Get().EndProgress();
    if (OnClose)
        OnClose();
}

TCliInterrupt::TCliInterrupt() {
    // If the pipe cannot be made, no handlers are installed and Received stays 0.
    if (::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        // The read end is non-blocking, so the loop drains every queued byte and stops when the
        // pipe is empty. Received_ keeps only the first signal, while OnSignal is called for each
        // one.
        while (::read(SignalPipe[0], &byte, 1) == 1) {
            if (Received_ == 0)
                Received_ = byte;
            if (OnSignal)
                OnSignal(byte);
        }
    });
    struct sigaction action {};
    action.sa_handler = SignalHandler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls that the signal interrupted instead of failing them.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// The default dispositions come back; the pipe stays open.
TCliInterrupt::~TCliInterrupt() {
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
}
