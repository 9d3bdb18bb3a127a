#pragma once

// The online disc lookup's worker: sets the library's CDDB options, queries the server for the
// disc in the drive, fetches the matches' entries in the server's order and reads them. What it
// finds travels to the progress dialog inside the lookup notice and is applied there, on the
// interface thread: the worker never touches DiscInfo or the track list.

#include "cd/akrip32.h"
#include "core/Global.h"
#include "core/ProcessInfo.h"
#include "tags/XmcdEntry.h"

#include <QByteArray>
#include <QEvent>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QObject;

// What the lookup found. Only what the entries held is set; the rest stays as it is.
struct TCddbResult {
    std::optional<QString> Artist;
    std::optional<QString> Album;
    std::optional<QString> Year;
    std::optional<int32_t> Genre;  // GenreList position, -1 for a name not in the list
    std::map<int, QString> Titles; // by track-list row (0 = the disc's first track)
};

// The notice's word parameter.
enum TCddbNotice : int32_t {
    cnNoMatch = 6, // nothing found, or the lookup failed; lParam = the library's error code
    cnDone = 7,    // names found; the result rides along
};

// The lookup notice (WM_CDDBNOTICE). The receiver owns it and the result in it.
class TCddbNoticeEvent : public QEvent {
public:
    TCddbNoticeEvent(int32_t wParam, int32_t lParam, std::unique_ptr<TCddbResult> result)
        : QEvent(WM_CDDBNOTICE), WParam(wParam), LParam(lParam), Result(std::move(result)) {}
    int32_t WParam;
    int32_t LParam;
    std::unique_ptr<TCddbResult> Result;
};

// One CDDBSetOption call.
struct TCddbOptionCall {
    int32_t Option;
    QByteArray Text;
    int32_t Number;
    bool operator==(const TCddbOptionCall&) const = default;
};

// The client name and version the lookup announces.
inline constexpr const char* kCddbClient = "program 1.0";
// The size of the buffer each entry is fetched into.
inline constexpr int32_t kCddbEntryBufferSize = 32000;
// The room of the query's match list.
inline constexpr int32_t kCddbMatchRoom = 10;

// The options the lookup sets, in the order it sets them, from the lookup's settings.
std::vector<TCddbOptionCall> CddbOptionCalls(const TQueryCDDB& settings);

// Adds one fetched entry to the result: its artist, album, year and genre replace earlier ones;
// its track titles are taken when it has one for a row of the disc (rows 0 to rowCount - 1),
// which is what this returns.
bool MergeCddbEntry(const TXmcdEntry& entry, int rowCount, TCddbResult* result);

// Writes the result into the disc's names and, through setTitle, the track list's titles.
void ApplyCddbResult(const TCddbResult& result, TCDInfo& disc,
                     const std::function<void(int row, const QString& title)>& setTitle);

// One lookup on a thread of its own, started by Start. It posts exactly one notice to its
// receiver, unless it was abandoned first.
class TQueryCDDBThread {
public:
    static std::shared_ptr<TQueryCDDBThread> Start(uint8_t firstTrack, uint8_t lastTrack,
                                                   HCDROM handle, QObject* receiver,
                                                   const TQueryCDDB& settings);
    ~TQueryCDDBThread();

    // Stop: cancels the transfer under way (it ends within about a second, without waiting
    // here) and guarantees that no notice reaches the receiver after this returns.
    void Abandon();
    bool Finished() const { return Finished_.load(); }

    // The lookups whose threads have not ended yet, in the whole process.
    static int RunningCount();
    // Abandons every lookup and waits until their threads have ended; false on timeout.
    static bool AbandonAll(std::chrono::milliseconds timeout);

    TQueryCDDBThread(const TQueryCDDBThread&) = delete;
    TQueryCDDBThread& operator=(const TQueryCDDBThread&) = delete;

private:
    TQueryCDDBThread(uint8_t firstTrack, uint8_t lastTrack, HCDROM handle, QObject* receiver,
                     const TQueryCDDB& settings);
    void Execute();
    void Post(int32_t wParam, int32_t lParam, std::unique_ptr<TCddbResult> result = nullptr);

    const uint8_t FirstTrack_;
    const uint8_t LastTrack_;
    const HCDROM Handle_;
    const TQueryCDDB Settings_;
    std::atomic<bool> Abort_{false};
    std::atomic<bool> Finished_{false};
    std::mutex PostLock_;
    QObject* Receiver_; // guarded by PostLock_; null once abandoned

    friend class TLookupThreads;
};
