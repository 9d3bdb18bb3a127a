/*
 * Small shared utilities: zero-padded time text, folder and file-name tidying, file probes through
 * POSIX stat, open and flock, a blocking sleep, half-to-even rounding and a steady-clock
 * stopwatch. The functions keep no shared state, and TStopwatch holds only its start instant in
 * nanoseconds.
 */
#include "core/Helpers.h"

#include "core/UniqueFd.h"

#include <QFile>

#include <chrono>
#include <cmath>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

QString TwoDigits(int64_t n) {
    // Negative values get no padding, so -5 gives "-5".
    return n <= 9 && n >= 0 ? QStringLiteral("0") + QString::number(n) : QString::number(n);
}

QString TimeText(int64_t seconds) {
    // Example: 125 seconds gives "02:05", and 6000 gives "100:00".
    return TwoDigits(seconds / 60) + u':' + TwoDigits(seconds % 60);
}

QString AddTrailingBackslash(const QString& path) {
    if (path.isEmpty() || path.endsWith(u'/'))
        return path;
    return path + u'/';
}

bool IsFileInUse(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return false;
    // Closing the descriptor also drops our probe lock.
    const TUniqueFd fd(::open(name.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // A file that cannot be opened read-write also counts as in use. flock fails when another open
    // file description holds a lock on it.
    return !fd || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0;
}

void WaitMilliseconds(int ms) {
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int64_t GetFileSizeOf(const QString& path) {
    struct stat st {};
    // A directory gives -1, the same as a missing path.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return -1;
    return int64_t(st.st_size);
}

QString StripFileNameChars(QString text) {
    static const QString removed = QStringLiteral("*/:<>?\\|");
    text.removeIf([](QChar c) { return removed.contains(c); });
    return text;
}

int64_t RoundHalfEven(double value) {
    // nearbyint uses the current rounding mode, which is round-to-nearest-even unless changed, so
    // 2.5 gives 2 and 3.5 gives 4.
    return int64_t(std::nearbyint(value));
}

namespace {
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

TStopwatch::TStopwatch() : StartNs_(NowNs()) {}

void TStopwatch::Restart() {
    StartNs_ = NowNs();
}

double TStopwatch::Seconds() const {
    return double(NowNs() - StartNs_) / 1e9;
}
