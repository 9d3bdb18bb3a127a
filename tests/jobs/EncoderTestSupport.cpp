/*
 * Helpers shared by the encoder job tests. They run external programs such as ffprobe and parse
 * their output, prepare an output target with a scripted overwrite answer and an optional file
 * lock, and check the overwrite question. They also count open descriptors and log process-info
 * events. TEventLog records each WM_PROCESSINFO event and lets tests filter the log by Percent.
 */
#include "EncoderTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <fcntl.h>
#include <sys/file.h>

QByteArray RunProgram(const QString& program, const QStringList& args, int* exitCode,
                      QByteArray* standardError) {
    QProcess p;
    p.start(program, args);
    // Waits up to 120000 ms, two minutes. A crashed program reports exit code -1 rather than
    // whatever exitCode holds.
    p.waitForFinished(120000);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (standardError)
        *standardError = p.readAllStandardError();
    return p.readAllStandardOutput();
}

std::map<QString, QString> ProbeMedia(const QString& file) {
    const QByteArray out = RunProgram(
        "ffprobe",
        {"-v", "error", "-show_entries",
         "stream=codec_name,sample_rate,channels,bit_rate,duration:format_tags=artist,comment",
         "-of", "default=noprint_wrappers=1", file});
    std::map<QString, QString> values;
    // ffprobe prints one key=value per line. eq > 0 skips lines with no '=' or an empty key, and
    // when several streams print the same key, the last one wins in the map.
    for (const QByteArray& line : out.split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            values[QString::fromUtf8(line.left(eq))] = QString::fromUtf8(line.mid(eq + 1));
    }
    return values;
}

TUniqueFd PrepareTarget(TScriptedPrompts& prompts, const QString& target, const TTargetCase& c) {
    prompts.Clear();
    if (c.Answer)
        prompts.AnswerMessage(*c.Answer);
    // Opened read-write so an exclusive flock can be taken, and O_CLOEXEC keeps programs started
    // later from inheriting it. Returning the descriptor keeps any lock held until the caller
    // drops it. With HoldLock set the target must already exist, or the flock expectation fails.
    TUniqueFd lock(::open(QFile::encodeName(target).constData(), O_RDWR | O_CLOEXEC));
    if (c.HoldLock) {
        EXPECT_EQ(::flock(lock.Get(), LOCK_EX), 0);
    }
    return lock;
}

void ExpectTargetQuestion(const TScriptedPrompts& prompts, const QString& target,
                          const TTargetCase& c) {
    // With no scripted answer the job must not ask anything at all.
    if (!c.Answer) {
        EXPECT_TRUE(prompts.Records().empty()) << int(c.Kind);
        return;
    }
    ASSERT_EQ(prompts.Records().size(), 1u) << int(c.Kind);
    EXPECT_EQ(prompts.Records()[0].Text, target + " has existed,overite it?");
    EXPECT_EQ(prompts.Records()[0].Buttons, TMsgButtons::YesNo);
    EXPECT_EQ(prompts.Records()[0].Icon, TMsgIcon::Information);
}

// Each entry in /proc/self/fd is one open descriptor. QDir::System is needed so that links to
// sockets, pipes and devices are listed too.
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
    // The event is stored before OnEvent runs, so the callback already sees it in Events.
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
