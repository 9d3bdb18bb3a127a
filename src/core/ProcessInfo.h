#pragma once

#include <QEvent>
#include <QString>

#include <cstdint>

class QObject;

// The kind of a conversion job.
enum ConversionKind : uint8_t {
    ckExtract = 1,
    ckWavToMp3 = 2,
    ckMp3ToWav = 3,
    ckWavToMp3Beside = 4,
    ckWavToOgg = 5,
    ckWavToWma = 6,
};

// Progress and results of a job step. Percent is 0-100, -1 when unknown, or one of the
// event codes 999, 1000, 2000, 3000, 4000, 5000.
struct TProcessInfo {
    int32_t Percent = 0;
    QString Elapsed;   // time text, or an encoder's error line
    QString Estimated; // time text of the estimated total time
    int32_t ResultCode = 0;
    // The job item the event belongs to; -1 when its sender does not know.
    int32_t Item = -1;
    // The end of an encoder child: its exit status (0-255), or minus the signal that ended it.
    int32_t ExitStatus = 0;
};

// Event types of the window messages between workers and windows.
inline constexpr QEvent::Type WM_RIPFAILED = static_cast<QEvent::Type>(QEvent::User + 101);
inline constexpr QEvent::Type WM_PROCESSINFO = static_cast<QEvent::Type>(QEvent::User + 102);
inline constexpr QEvent::Type WM_CDDBNOTICE = static_cast<QEvent::Type>(QEvent::User + 104);

// WM_RIPFAILED codes.
enum TRipFailure : int32_t {
    rfDriveSetup = 1,
    rfReadToc = 2,
    rfCreateFile = 3,
};

class TProcessInfoEvent : public QEvent {
public:
    explicit TProcessInfoEvent(TProcessInfo info) : QEvent(WM_PROCESSINFO), Info(std::move(info)) {}
    TProcessInfo Info;
};

class TRipFailedEvent : public QEvent {
public:
    explicit TRipFailedEvent(int32_t code) : QEvent(WM_RIPFAILED), Code(code) {}
    int32_t Code;
};

// Posts a WM_PROCESSINFO to receiver (thread-safe; the receiver's event loop delivers it).
void PostProcessInfo(QObject* receiver, TProcessInfo info);
void PostRipFailed(QObject* receiver, int32_t code);
