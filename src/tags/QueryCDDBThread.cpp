/*
 * Runs disc lookups against a CDDB server on background threads and hands their result to a
 * receiver as posted events. TQueryCDDBThread::Start makes a lookup and gives it to a process-wide
 * registry, which runs Execute on a thread of its own and marks it finished under the registry's
 * lock. Ended threads are joined on the next Start or AbandonAll, and at process exit. Execute
 * sets the library's options, queries the disc, then fetches matching entries until one gives
 * track titles, and posts cnDone with the merged result or cnNoMatch with an error code. Abandon
 * sets the flag the library polls and drops the receiver, so no notice arrives afterwards.
 */
#include "tags/QueryCDDBThread.h"

#include "cd/akrip32Cddb.h"
#include "core/TextCodec.h"
#include "tags/id3.h"

#include <QCoreApplication>
#include <QObject>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <list>
#include <thread>

// Every lookup thread of the process. A stopped lookup is not waited for by its dialog; its
// thread is joined here once it has ended, at the latest when the process exits.
class TLookupThreads {
public:
    static TLookupThreads& Instance() {
        static TLookupThreads threads;
        return threads;
    }

    // Reaps first so ended entries do not pile up. The thread's lambda holds its own copy of the
    // shared pointer, so the lookup stays alive while it runs even after its caller lets go of it.
    void Start(const std::shared_ptr<TQueryCDDBThread>& lookup) {
        std::lock_guard lock(Lock_);
        Reap();
        TEntry& entry = Entries_.emplace_back();
        entry.Lookup = lookup;
        entry.Thread = std::thread([this, lookup] {
            lookup->Execute();
            // Finished_ is set and the waiters are woken under Lock_, so AbandonAll's predicate
            // sees the change, and Reap's join waits only for the lambda to return.
            std::lock_guard done(Lock_);
            lookup->Finished_ = true;
            Ended_.notify_all();
        });
    }

    int Running() {
        std::lock_guard lock(Lock_);
        return int(std::count_if(Entries_.begin(), Entries_.end(),
                                 [](const TEntry& e) { return !e.Lookup->Finished(); }));
    }

    // Returns whether every lookup ended within timeout. Either way, the ended ones are joined and
    // removed, and those still running stay in the list.
    bool AbandonAll(std::chrono::milliseconds timeout) {
        std::unique_lock lock(Lock_);
        for (TEntry& e : Entries_)
            e.Lookup->Abandon();
        const bool ended = Ended_.wait_for(lock, timeout, [this] {
            return std::all_of(Entries_.begin(), Entries_.end(),
                               [](const TEntry& e) { return e.Lookup->Finished(); });
        });
        Reap();
        return ended;
    }

    // At exit, lookups get 30 seconds to end, then every remaining thread is joined, so
    // destruction can block until the last one returns.
    ~TLookupThreads() {
        AbandonAll(std::chrono::seconds(30));
        for (TEntry& e : Entries_)
            if (e.Thread.joinable())
                e.Thread.join();
    }

private:
    struct TEntry {
        std::shared_ptr<TQueryCDDBThread> Lookup;
        std::thread Thread;
    };

    // Joins the threads that have ended (their last step is done under the lock, so this is
    // at most a moment's wait).
    void Reap() {
        for (auto it = Entries_.begin(); it != Entries_.end();) {
            if (it->Lookup->Finished()) {
                it->Thread.join();
                it = Entries_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex Lock_;
    std::condition_variable Ended_;
    std::list<TEntry> Entries_;
};

namespace {

QString Text(const std::string& bytes) {
    return DecodeText(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

// Text that is not a number or lies outside 1..65535 gives 80: " 8080 " gives 8080, while "0" or
// "abc" gives 80.
int32_t ProxyPortNumber(const QString& text) {
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    return ok && port > 0 && port <= 65535 ? port : 80;
}

} // namespace

// Execute applies these calls in this order through CDDBSetOption; an empty email is sent as
// kDefaultCddbEmail.
std::vector<TCddbOptionCall> CddbOptionCalls(const TQueryCDDB& settings) {
    const QString email = settings.Email.trimmed();
    std::vector<TCddbOptionCall> calls = {
        {CDDB_OPT_SERVER, settings.Server.trimmed().toUtf8(), 0},
        {CDDB_OPT_CGI, settings.Script.trimmed().toUtf8(), 0},
        {CDDB_OPT_USER, email.isEmpty() ? QByteArray(kDefaultCddbEmail) : email.toUtf8(), 0},
        {CDDB_OPT_AGENT, QByteArray(kCddbClient), 0},
        {CDDB_OPT_USECDPLAYERINI, QByteArray(), 0},
    };
    if (settings.UseProxy) {
        calls.push_back({CDDB_OPT_USEPROXY, QByteArray(), 1});
        calls.push_back({CDDB_OPT_PROXYPORT, QByteArray(), ProxyPortNumber(settings.Port)});
        calls.push_back({CDDB_OPT_PROXY, settings.ProxyAddress.trimmed().toUtf8(), 0});
    } else {
        // The library keeps its options for the process: a proxy used by an earlier lookup
        // would still be used.
        calls.push_back({CDDB_OPT_USEPROXY, QByteArray(), 0});
    }
    return calls;
}

// Only the fields the entry carries overwrite result, so fields merged from an earlier entry
// remain. The genre is the list index plus one, or -1 when the name is unknown (index 0 gives 1).
// Titles are kept only for rows below rowCount, and true means at least one was found.
bool MergeCddbEntry(const TXmcdEntry& entry, int rowCount, TCddbResult* result) {
    if (entry.Artist)
        result->Artist = Text(*entry.Artist);
    if (entry.Album)
        result->Album = Text(*entry.Album);
    if (entry.Year)
        result->Year = Text(*entry.Year);
    if (entry.Genre) {
        const int index = FindGenreName(Text(*entry.Genre));
        result->Genre = index < 0 ? -1 : index + 1;
    }
    std::map<int, QString> titles;
    for (const auto& [n, title] : entry.TrackTitles)
        if (n < rowCount)
            titles.emplace(n, Text(title));
    if (titles.empty())
        return false;
    result->Titles = std::move(titles);
    return true;
}

// Only the fields set in result change disc; titles reach the caller row by row, and none are
// applied without a callback.
void ApplyCddbResult(const TCddbResult& result, TCDInfo& disc,
                     const std::function<void(int row, const QString& title)>& setTitle) {
    if (result.Artist)
        disc.Artist = *result.Artist;
    if (result.Album)
        disc.Album = *result.Album;
    if (result.Year)
        disc.Year = *result.Year;
    if (result.Genre)
        disc.Genre = *result.Genre;
    if (setTitle)
        for (const auto& [row, title] : result.Titles)
            setTitle(row, title);
}

std::shared_ptr<TQueryCDDBThread> TQueryCDDBThread::Start(uint8_t firstTrack, uint8_t lastTrack,
                                                          HCDROM handle, QObject* receiver,
                                                          const TQueryCDDB& settings) {
    std::shared_ptr<TQueryCDDBThread> lookup(
        new TQueryCDDBThread(firstTrack, lastTrack, handle, receiver, settings));
    TLookupThreads::Instance().Start(lookup);
    return lookup;
}

TQueryCDDBThread::TQueryCDDBThread(uint8_t firstTrack, uint8_t lastTrack, HCDROM handle,
                                   QObject* receiver, const TQueryCDDB& settings)
    : FirstTrack_(firstTrack), LastTrack_(lastTrack), Handle_(handle), Settings_(settings),
      Receiver_(receiver) {}

TQueryCDDBThread::~TQueryCDDBThread() = default;

// Taking PostLock_ makes any Post under way finish first, and every later Post finds no receiver.
void TQueryCDDBThread::Abandon() {
    std::lock_guard lock(PostLock_);
    Abort_ = true;
    Receiver_ = nullptr;
}

int TQueryCDDBThread::RunningCount() {
    return TLookupThreads::Instance().Running();
}

bool TQueryCDDBThread::AbandonAll(std::chrono::milliseconds timeout) {
    return TLookupThreads::Instance().AbandonAll(timeout);
}

void TQueryCDDBThread::Post(int32_t wParam, int32_t lParam, std::unique_ptr<TCddbResult> result) {
    // Under the lock, so a dialog that abandons the lookup and then goes never gets a notice.
    std::lock_guard lock(PostLock_);
    if (Receiver_)
        QCoreApplication::postEvent(Receiver_,
                                    new TCddbNoticeEvent(wParam, lParam, std::move(result)));
}

void TQueryCDDBThread::Execute() {
    CDDBSetAbortFlag(&Abort_);
    // Tracks 1 to 12 give 12 rows. A last track below the first gives fewer than 1, which the
    // check below reports as ALERR_INVPARM without querying.
    const int rowCount = int(LastTrack_) - int(FirstTrack_) + 1;

    std::vector<TCDDBQueryItem> items(kCddbMatchRoom);
    // The match slots are zeroed before the library fills them; query.Num tells how many it
    // filled.
    std::memset(items.data(), 0, items.size() * sizeof(TCDDBQueryItem));
    TCDDBQuery query{kCddbMatchRoom, items.data()};
    for (const TCddbOptionCall& call : CddbOptionCalls(Settings_))
        CDDBSetOption(call.Option, call.Text.constData(), call.Number);

    // A failed query shows the same panel as no match: its causes are the ones listed there.
    if (rowCount < 1 || CDDBQuery(Handle_, &query) != SS_COMP || query.Num < 1) {
        const int32_t error = rowCount < 1 ? int32_t(ALERR_INVPARM) : GetAspiLibError();
        if (!Abort_)
            Post(cnNoMatch, error);
        CDDBSetAbortFlag(nullptr);
        return;
    }

    auto result = std::make_unique<TCddbResult>();
    std::vector<char> buffer(static_cast<size_t>(kCddbEntryBufferSize));
    bool fetched = false;
    int32_t lastError = ALERR_NOERROR;
    // Bounded by both query.Num and the slots there are room for. A failed fetch is skipped,
    // keeping its error, and the loop stops at the first entry that yields titles, or on abort.
    for (int32_t i = 0; i < query.Num && i < kCddbMatchRoom && !Abort_; ++i) {
        if (CDDBGetDiskInfo(&items[size_t(i)], buffer.data(), kCddbEntryBufferSize) != SS_COMP) {
            lastError = GetAspiLibError();
            continue;
        }
        fetched = true;
        if (MergeCddbEntry(ParseXmcdEntry(buffer.data()), rowCount, result.get()))
            break;
    }
    // cnDone goes out once any entry was fetched, even if none had titles, in which case Titles
    // stays empty; an abandoned lookup posts nothing.
    if (!Abort_) {
        if (fetched)
            Post(cnDone, 0, std::move(result));
        else
            Post(cnNoMatch, lastError);
    }
    // The library's pointer to Abort_ is cleared on both return paths.
    CDDBSetAbortFlag(nullptr);
}
