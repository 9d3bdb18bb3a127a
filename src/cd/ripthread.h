#pragma once

// The rip thread: extracts one audio track of the open drive into a 16-bit stereo 44100 Hz WAV
// file in the output folder, optionally normalises it, and reports to NotifyWindow by posted
// events (TProcessInfoEvent, TRipFailedEvent):
//   WM_RIPFAILED 1: the drive set-up call failed; 2: the TOC cannot be read (or has no such
//   track). Nothing is written and no completion event follows.
//   WM_PROCESSINFO Percent 0-100: progress of the read or of the normalisation (time texts
//   empty while Percent is 0); 999: normalisation begins; 1000: the end of the track with
//   ResultCode rrDone, rrReadFailed, rrCreateFailed, rrNormalizeFailed, rrWriteFailed (the
//   system's reason in Elapsed) or rrDataTrack.
// A stop ends the read after the current 10 sectors and leaves a correct header; it posts no
// completion event.

#include "core/Global.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

class QObject;

// ResultCode of the completion event (Percent 1000).
enum TRipResult : int32_t {
    rrDone = 0,
    rrReadFailed = 3, // a sector read failed; the header's length stays 0
    // The WAV file cannot be created (not a valid file name, in use, not a regular file).
    rrCreateFailed = 5,
    // Normalising failed: the ripped WAV stays as it was read from the disc and can be used.
    rrNormalizeFailed = 6,
    // Writing the WAV failed (a full disk, a file-size limit); the header's length stays 0 and
    // Elapsed carries the system's reason.
    rrWriteFailed = 7,
    // The track is a data track: nothing is read and no file is made.
    rrDataTrack = 8,
};

inline constexpr int32_t kRipSectorsPerRead = 10;

class TCDRipThread {
public:
    // Created suspended: set CdHandle and NotifyWindow, then Resume.
    TCDRipThread(int32_t trackNo, QString trackTitle);
    // Waits for the thread to end (set StopRequested first to end it early).
    ~TCDRipThread();
    TCDRipThread(const TCDRipThread&) = delete;
    TCDRipThread& operator=(const TCDRipThread&) = delete;

    // Starts the thread (once). The settings of AppOptions.CommonOptions are taken now.
    void Resume();
    void WaitFor();
    bool Finished() const { return Finished_; }

    const int32_t TrackNo;    // 1-based position on the disc; indexes the TOC
    const QString TrackTitle; // the WAV's base name
    int32_t CdHandle = 0;
    QObject* NotifyWindow = nullptr;
    std::atomic<bool> StopRequested{false};

private:
    void Execute();
    void Rip(const QString& path, int64_t startSector, int64_t length);

    TCommonOptions Options_;
    std::thread Thread_;
    std::atomic<bool> Finished_{false};
};

enum class TNormalizeOutcome { Done, Failed, Stopped };

// Scales every 16-bit sample after the 44-byte header of the WAV at path by percent / 100
// (rounded half to even, saturating at the 16-bit range). The scaled copy is written beside it
// with the extension ".nor" and then renamed over the WAV, so the WAV is complete at every
// moment; on failure or stop the copy is removed and the WAV stays as it was. progress gets the
// bytes read so far (header included) and the file size before each read of 2048 bytes.
TNormalizeOutcome NormalizeWavFile(const QString& path, int32_t percent,
                                   const std::function<void(int64_t, int64_t)>& progress = {},
                                   const std::atomic<bool>* stop = nullptr);

// The ".nor" path of a WAV path: its extension replaced.
QString NormalizeTempPath(const QString& path);
