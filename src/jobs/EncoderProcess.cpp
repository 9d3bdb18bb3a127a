#include "jobs/EncoderProcess.h"

#include "core/Messages.h"
#include "core/Prompts.h"
#include "core/SyncCall.h"
#include "core/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// One child and its pipes, shared by the wrapper and the child's polling thread.
struct TEncoderRun {
    pid_t Pid = -1;
    TUniqueFd StdinWrite;
    std::array<TUniqueFd, 2> Read;      // output, error
    std::array<TUniqueFd, 3> ChildEnds; // stdin, stdout, stderr: closed once the child has them
    TUniqueFd PidFd;

    // Told to end: the thread stops, and a synchronised call it waits for is abandoned.
    std::atomic<bool> Stop{false};
    // A synchronised call of this run is running on the interface thread.
    std::atomic<bool> InCall{false};

    // Interface thread only.
    bool EndReported = false;
    int32_t ExitStatus = 0;
    std::array<QByteArray, 2> Pending; // text after the last line break
    std::unique_ptr<TEncoderThread> Thread;

    void ClosePipes() {
        StdinWrite.Reset();
        for (TUniqueFd& fd : Read)
            fd.Reset();
        for (TUniqueFd& fd : ChildEnds)
            fd.Reset();
        PidFd.Reset();
    }
};

namespace {

constexpr int kChildWaitMs = 100;
// A "line" that never ends is parsed once it is this long, so the text kept stays bounded.
constexpr qsizetype kMaxPendingLine = 64 * 1024;

int BytesAvailable(int fd) {
    int available = 0;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &available) != 0)
        return 0;
    return available;
}

// True once the child has ended; it stays unreaped, so its pid cannot be reused meanwhile.
bool ChildHasEnded(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno != EINTR; // ECHILD: nothing left to wait for
    return info.si_pid != 0;
}

bool WaitForChild(const TEncoderRun& run, pid_t pid) {
    if (run.PidFd) {
        pollfd p{run.PidFd.Get(), POLLIN, 0};
        ::poll(&p, 1, kChildWaitMs);
    } else {
        for (int waited = 0; waited < kChildWaitMs && !ChildHasEnded(pid); waited += 10)
            ::usleep(10 * 1000);
    }
    return ChildHasEnded(pid);
}

// The child's end as TProcessInfo::ExitStatus gives it.
int32_t Reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 0;
    }
    if (WIFSIGNALED(status))
        return -WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
}

// Waits up to ms for the child to end, without reaping it.
bool WaitForEnd(const TEncoderRun& run, pid_t pid, int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (ChildHasEnded(pid))
            return true;
        if (run.PidFd) {
            pollfd p{run.PidFd.Get(), POLLIN, 0};
            ::poll(&p, 1, 10);
        } else {
            ::usleep(10 * 1000);
        }
    }
    return ChildHasEnded(pid);
}

QString StdName(int pipe) {
    return pipe == 0 ? QStringLiteral("STDOUT") : QStringLiteral("STDERR");
}

// Lines of a chunk; CR LF, a lone CR and a lone LF all end a line.
QStringList SplitLines(const QString& text) {
    QString normal = text;
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normal.replace(u'\r', u'\n');
    return normal.split(u'\n');
}

class TCallScope {
public:
    explicit TCallScope(TEncoderRun& run) : Run_(run) { Run_.InCall = true; }
    ~TCallScope() { Run_.InCall = false; }
    TCallScope(const TCallScope&) = delete;
    TCallScope& operator=(const TCallScope&) = delete;

private:
    TEncoderRun& Run_;
};

} // namespace

EEncoderError::EEncoderError(const QString& text, int errorNumber)
    : std::runtime_error((text + QString::number(errorNumber)).toStdString()),
      ErrorNumber_(errorNumber) {}

TEncoderThread::TEncoderThread(TEncoderProcess& owner, QObject& context,
                               std::shared_ptr<TEncoderRun> run) {
    Thread_ = std::thread([owner = &owner, context = &context, run = std::move(run)] {
        const pid_t pid = run->Pid;
        const auto call = [&](auto fn) {
            InvokeAndWait(
                context,
                [run, fn] {
                    TCallScope scope(*run);
                    fn();
                },
                &run->Stop);
        };
        // One pass over both pipes; true when neither had anything.
        const auto pass = [&] {
            bool idle = true;
            for (int pipe : {0, 1}) {
                if (run->Stop)
                    return true;
                if (BytesAvailable(run->Read[pipe].Get()) > 0) {
                    idle = false;
                    call([owner, run, pipe] { owner->ReadPipe(run, pipe); });
                }
            }
            return idle;
        };
        while (!run->Stop) {
            if (!pass() || run->Stop)
                continue;
            if (WaitForChild(*run, pid)) {
                while (!pass()) {
                }
                if (!run->Stop)
                    call([owner, run] { owner->ProcessEnded(run); });
                return;
            }
        }
    });
}

TEncoderThread::~TEncoderThread() {
    if (Thread_.joinable())
        Thread_.detach(); // see Detach; the owner joins in every other case
}

void TEncoderThread::Join() {
    if (Thread_.joinable())
        Thread_.join();
}

void TEncoderThread::Detach() {
    if (Thread_.joinable())
        Thread_.detach();
}

TEncoderProcess::TEncoderProcess() : Context_(std::make_unique<QObject>()) {}

TEncoderProcess::~TEncoderProcess() {
    Active = false;
    if (Run_)
        ReleaseRun(std::exchange(Run_, nullptr), true);
    for (const std::shared_ptr<TEncoderRun>& run : Retired_) {
        if (run->InCall)
            run->Thread->Detach(); // destroyed from inside its own call: it ends after it
        else
            run->Thread->Join();
    }
}

void TEncoderProcess::Kill(int /*exitCode*/) {
    if (!Active)
        return;
    Active = false;
    if (Run_)
        ReleaseRun(std::exchange(Run_, nullptr), true);
    JoinRetiredThreads();
}

pid_t TEncoderProcess::ChildProcessId() const {
    return Run_ ? Run_->Pid : -1;
}

bool TEncoderProcess::TargetAllowed(bool ask) {
    if (!ask || !QFileInfo::exists(OutputFile))
        return true;
    if (!AskYesNo(OutputFile + GetMessageText(RES_File_Exist))) {
        SendEndEvent(0, {});
        return false;
    }
    if (IsFileInUse(OutputFile)) {
        SendEndEvent(1, {});
        return false;
    }
    return true;
}

void TEncoderProcess::Forget() {
    if (Run_)
        ReleaseRun(std::exchange(Run_, nullptr), true);
    JoinRetiredThreads();
}

std::shared_ptr<TEncoderRun> TEncoderProcess::CreatePipes() {
    auto run = std::make_shared<TEncoderRun>();
    static const char* const kNames[3] = {"STDIN", "STDOUT", "STDERR"};
    for (int i = 0; i < 3; ++i) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw EEncoderError(QStringLiteral("Error on %1 pipe creation : ").arg(kNames[i]),
                                errno);
        TUniqueFd readEnd(fds[0]);
        TUniqueFd writeEnd(fds[1]);
        if (i == 0) {
            run->ChildEnds[0] = std::move(readEnd);
            run->StdinWrite = std::move(writeEnd);
        } else {
            run->Read[i - 1] = std::move(readEnd);
            run->ChildEnds[i] = std::move(writeEnd);
        }
    }
    return run;
}

void TEncoderProcess::StartChild(const QString& program, const QStringList& arguments,
                                 const QString& commandLine) {
    ParseColumn = 0;
    LastPercent_ = -2;
    LastLine_.clear();
    std::shared_ptr<TEncoderRun> run = CreatePipes();
    CommandLine_ = commandLine;
    const QString createError = GetMessageText(RES_CreateProcess_Error);
    if (program.isEmpty())
        throw EEncoderError(createError, ENOENT);

    std::vector<QByteArray> encoded;
    encoded.push_back(QFile::encodeName(program));
    for (const QString& a : arguments)
        encoded.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& a : encoded)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    for (int fd = 0; fd < 3; ++fd)
        ::posix_spawn_file_actions_adddup2(&actions, run->ChildEnds[fd].Get(), fd);
    // The child starts with no blocked signals and default handlers, whatever this process has.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, encoded.front().constData(), &actions, &attributes,
                                 argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    for (TUniqueFd& fd : run->ChildEnds)
        fd.Reset();
    if (rc != 0)
        throw EEncoderError(createError, rc);

    run->Pid = pid;
    // Without a pidfd (an old kernel) the thread polls the child instead.
    run->PidFd.Reset(int(::syscall(SYS_pidfd_open, pid, 0)));
    StartTime.Restart();
    try {
        run->Thread = std::make_unique<TEncoderThread>(*this, *Context_, run);
    } catch (const std::system_error& e) {
        ::kill(pid, SIGKILL);
        Reap(pid);
        run->Pid = -1;
        throw EEncoderError(createError, e.code().value());
    }
    Run_ = std::move(run);
}

void TEncoderProcess::EndRunningStep(int32_t resultCode, const QString& text) {
    if (!ParsingRun_ || ParsingRun_->EndReported)
        return;
    ParsingRun_->EndReported = true;
    SendEndEvent(resultCode, text);
}

QString TEncoderProcess::FindProgram(const QString& name, const QStringList& folders) {
    for (const QString& folder : folders) {
        if (folder.isEmpty())
            continue;
        const QFileInfo file(QDir(folder).filePath(name));
        if (file.isFile() && file.isExecutable())
            return file.absoluteFilePath();
    }
    return {};
}

QStringList TEncoderProcess::PathFolders() {
    return QString::fromLocal8Bit(qgetenv("PATH")).split(u':', Qt::SkipEmptyParts);
}

void TEncoderProcess::ReadPipe(const std::shared_ptr<TEncoderRun>& run, int pipe) {
    if (run != Run_ || run->Stop)
        return;
    const int fd = run->Read[pipe].Get();
    const int available = BytesAvailable(fd);
    if (available <= 0)
        return;
    QByteArray bytes(available, Qt::Uninitialized);
    ssize_t got;
    do {
        got = ::read(fd, bytes.data(), size_t(available));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        const int error = errno;
        ReleaseRun(std::exchange(Run_, nullptr), true);
        // Raised on the interface thread inside the event loop: shown as the application's
        // error display would show it.
        ShowError(QStringLiteral("Error reading %1 pipe : ").arg(StdName(pipe)) +
                  QString::number(error));
        return;
    }
    bytes.truncate(got);
    ParseOutput(run, pipe, bytes, false);
}

void TEncoderProcess::ProcessEnded(const std::shared_ptr<TEncoderRun>& run) {
    if (run != Run_ || run->Stop)
        return;
    ReleaseRun(std::exchange(Run_, nullptr), false);
    // A last line without a line break.
    ParseOutput(run, 0, {}, true);
    ParseOutput(run, 1, {}, true);
    if (!run->EndReported) {
        run->EndReported = true;
        SendEndEvent(2, LastLine_, run->ExitStatus);
    }
}

void TEncoderProcess::PostProgress(TProcessInfo info) {
    if (info.Percent == LastPercent_)
        return;
    LastPercent_ = info.Percent;
    info.Item = ItemIndex;
    PostProcessInfo(NotifyWindow, std::move(info));
}

void TEncoderProcess::ParseOutput(const std::shared_ptr<TEncoderRun>& run, int pipe,
                                  const QByteArray& bytes, bool flush) {
    if (run->EndReported)
        return;
    QByteArray& pending = run->Pending[pipe];
    pending += bytes;
    // Only whole lines are parsed: a read may end in the middle of one.
    qsizetype end = pending.size();
    if (!flush && pending.size() < kMaxPendingLine) {
        end = qMax(pending.lastIndexOf('\r'), pending.lastIndexOf('\n')) + 1;
        if (end == 0)
            return;
    }
    const QString text = QString::fromUtf8(pending.constData(), end);
    pending.remove(0, end);

    TEncoderRun* const outer = std::exchange(ParsingRun_, run.get());
    for (const QString& line : SplitLines(text)) {
        if (line.trimmed().isEmpty())
            continue;
        LastLine_ = line.trimmed();
        if (!ParseLine(line) || run->EndReported)
            break;
    }
    ParsingRun_ = outer;
}

void TEncoderProcess::ReleaseRun(const std::shared_ptr<TEncoderRun>& run, bool killChild) {
    run->Stop = true;
    if (killChild && run->Pid > 0 && !ChildHasEnded(run->Pid)) {
        // Asked first, so that an encoder can remove what it has not finished.
        ::kill(run->Pid, SIGTERM);
        if (!WaitForEnd(*run, run->Pid, KillGraceMs))
            ::kill(run->Pid, SIGKILL);
    }
    if (run->Thread) {
        if (run->InCall)
            Retired_.push_back(run); // it waits for the call we are inside of
        else
            std::exchange(run->Thread, nullptr)->Join();
    }
    // A thread retired above is blocked in our call and looks at Stop before anything else.
    run->ClosePipes();
    if (run->Pid > 0)
        run->ExitStatus = Reap(std::exchange(run->Pid, -1));
}

void TEncoderProcess::JoinRetiredThreads() {
    std::erase_if(Retired_, [](const std::shared_ptr<TEncoderRun>& run) {
        if (run->InCall)
            return false;
        run->Thread->Join();
        return true;
    });
}
