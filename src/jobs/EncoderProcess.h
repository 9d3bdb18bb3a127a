#pragma once

#include "core/Helpers.h"

#include "core/ProcessInfo.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/types.h>

class QObject;
class TEncoderProcess;
struct TEncoderRun;

// Raised by Execute when the pipes or the child cannot be created. The text ends with the
// system's error number.
class EEncoderError : public std::runtime_error {
public:
    EEncoderError(const QString& text, int errorNumber);
    QString Text() const { return QString::fromStdString(what()); }
    int ErrorNumber() const { return ErrorNumber_; }

private:
    int ErrorNumber_;
};

// The polling thread of one child: it only peeks the child's output and error pipes and waits
// on the child (at most 100 ms at a time); reading, parsing and the end of the child are
// handed to the interface thread as synchronised calls, abandoned once the run is stopped.
class TEncoderThread {
public:
    TEncoderThread(TEncoderProcess& owner, QObject& context, std::shared_ptr<TEncoderRun> run);
    ~TEncoderThread();
    TEncoderThread(const TEncoderThread&) = delete;
    TEncoderThread& operator=(const TEncoderThread&) = delete;

    void Join();
    // Only for a thread that is blocked in a call of the interface thread which outlives the
    // owner: it ends on its own once that call returns.
    void Detach();

private:
    std::thread Thread_;
};

// What the lame and the WMA wrappers share: one external encoder child at a time, started
// from an argument vector with its standard input, output and error on pipes, and watched
// by a polling thread. Lives on the interface thread; every method is called there. Its event
// handlers may start the next step or Kill, but must not destroy the wrapper.
class TEncoderProcess {
public:
    virtual ~TEncoderProcess();
    TEncoderProcess(const TEncoderProcess&) = delete;
    TEncoderProcess& operator=(const TEncoderProcess&) = delete;

    bool Active = false; // set by the job runner, cleared by Kill
    QObject* NotifyWindow = nullptr;
    QString InputFile;
    QString OutputFile;
    bool EncodeMode = true;
    uint8_t JobKind = 0;
    int32_t ParseColumn = 0;
    TStopwatch StartTime;
    // The job item of the step, carried in every event.
    int32_t ItemIndex = -1;

    // If Active: asks the child to end (SIGTERM), ends it after a short grace (SIGKILL), stops
    // its polling thread and closes the pipes. No end event follows.
    void Kill(int exitCode = 0);
    // How long Kill lets a child clean up before it is killed.
    int KillGraceMs = 1500;

    // The command line of the last Execute, for display.
    const QString& CommandLine() const { return CommandLine_; }
    // The running child, -1 when there is none.
    pid_t ChildProcessId() const;

protected:
    TEncoderProcess();

    // The overwrite question for an existing OutputFile (when ask is true), then the in-use
    // check after a Yes. False when the step ends here; its end event (0 declined, 1 in use)
    // has been given.
    bool TargetAllowed(bool ask);

    // Ends the previous child, if any, before a new step.
    void Forget();
    // Resets ParseColumn, creates the three pipes and starts program with arguments on them,
    // with its polling thread. Raises EEncoderError: the pipe error, or RES_CreateProcess_Error
    // when the child cannot be started; the pipes are closed then.
    void StartChild(const QString& program, const QStringList& arguments,
                    const QString& commandLine);

    // One non-blank line of the child's output; false stops parsing the rest of the chunk.
    virtual bool ParseLine(const QString& line) = 0;
    // Posts or sends the end event of a step; exitStatus as in TProcessInfo.
    virtual void SendEndEvent(int32_t resultCode, const QString& text, int32_t exitStatus = 0) = 0;
    // A progress event for NotifyWindow, posted only when its figure differs from the last one
    // of this step.
    void PostProgress(TProcessInfo info);
    // The last non-blank line the child printed (either pipe), trimmed.
    const QString& LastLine() const { return LastLine_; }
    // Ends the step of the child being parsed; a step ends once, whatever the child does next.
    void EndRunningStep(int32_t resultCode, const QString& text);

    // The first executable file named name in folders; empty when there is none.
    static QString FindProgram(const QString& name, const QStringList& folders);
    // The folders of PATH, in order.
    static QStringList PathFolders();

private:
    friend class TEncoderThread;

    // Interface thread, called by the polling thread.
    void ReadPipe(const std::shared_ptr<TEncoderRun>& run, int pipe);
    void ProcessEnded(const std::shared_ptr<TEncoderRun>& run);

    // The three pipes of a new child; raises EEncoderError.
    static std::shared_ptr<TEncoderRun> CreatePipes();
    void ParseOutput(const std::shared_ptr<TEncoderRun>& run, int pipe, const QByteArray& bytes,
                     bool flush);
    // Stops the polling thread (joined unless it waits for the call we are inside of), closes
    // the pipes and reaps the child, killing it first when asked.
    void ReleaseRun(const std::shared_ptr<TEncoderRun>& run, bool killChild);
    void JoinRetiredThreads();

    std::unique_ptr<QObject> Context_; // the interface thread, for synchronised calls
    std::shared_ptr<TEncoderRun> Run_;
    std::vector<std::shared_ptr<TEncoderRun>> Retired_; // threads to join once they are free
    TEncoderRun* ParsingRun_ = nullptr;
    QString CommandLine_;
    int32_t LastPercent_ = -2;
    QString LastLine_;
};
