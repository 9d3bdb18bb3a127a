/*
 * Looks up discs in CDDB over HTTP with libcurl. CDDBSetOption and CDDBSetTimeouts fill one option
 * set under a mutex, and each request works on a copy taken when it starts. CDDBQuery builds a
 * query from the disc's MSF table of contents and fills the caller's match records.
 * CDDBGetDiskInfo reads one entry, named by a match's category and id, into a caller buffer.
 * Failures set the thread's library error code and a thread-local detail text. A thread may
 * register an abort flag, which is checked before the transfer and during it.
 */
#include "cd/akrip32Cddb.h"
#include "cd/CddbProtocol.h"
#include "cd/akrip32.h"
#include "cd/akrip32Private.h"
#include "core/Global.h"
#include "core/IniFile.h"
#include "core/Paths.h"

#include <QLoggingCategory>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Cancellations are logged at info level and every other failure as a warning, so the default info
// threshold shows all of them.
Q_LOGGING_CATEGORY(lcCddb, "trackmere.cddb", QtInfoMsg)

// The options as CDDBSetOption left them.
struct TCddbOptions {
    std::string Server = "gnudb.gnudb.org";
    std::string Script = "/~cddb/cddb.cgi";
    std::string User = kDefaultCddbEmail;
    std::string Agent = kCddbDefaultAgent;
    bool UseProxy = false;
    std::string ProxyHost;
    int32_t ProxyPort = 80;
    int32_t HttpPort = 0; // 0: the server text's own port, else 80
    TCddbTimeouts Timeouts;
};

// OptionsLock guards Options. Readers take a copy through CurrentOptions, so a transfer in
// progress keeps the settings it started with even if CDDBSetOption runs meanwhile.
std::mutex OptionsLock;
TCddbOptions Options;

TCddbOptions CurrentOptions() {
    std::lock_guard lock(OptionsLock);
    return Options;
}

// The pointer is not owned: the flag must outlive every CDDB call its thread makes while it is
// registered.
thread_local const std::atomic<bool>* AbortFlag = nullptr;
// Pairs with the thread's library error code, so a detail never describes another thread's
// failure.
thread_local std::string LastDetail;

// No answer the lookup needs comes near this; anything larger is not a CDDB server talking.
constexpr size_t kMaxReply = 1024 * 1024;

bool Aborted() {
    return AbortFlag && AbortFlag->load();
}

// Called at the start of each public call, so neither a stale code nor a stale detail survives
// into a new call.
void Succeed() {
    SetAspiLibError(ALERR_NOERROR);
    LastDetail.clear();
}

// Returns SS_ERR so callers can write "return Failed(...)".
uint32_t Failed(int32_t code, const std::string& detail) {
    SetAspiLibError(code);
    LastDetail = detail;
    if (code == ALERR_CDDB_CANCELLED)
        qCInfo(lcCddb, "%s: %s", CDDBErrorName(code), detail.c_str());
    else
        qCWarning(lcCddb, "%s: %s", CDDBErrorName(code), detail.c_str());
    return SS_ERR;
}

// call_once makes the global libcurl initialisation run once, even when several threads make their
// first request together.
void InitCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owning the easy handle through TCurlPtr cleans it up on every return path of Request.
struct TCurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using TCurlPtr = std::unique_ptr<CURL, TCurlDeleter>;

// The words of a CDDB command or hello as URL parameter text: each word escaped, joined by "+".
std::string EscapeWords(CURL* curl, const std::vector<std::string>& words) {
    std::string result;
    for (const std::string& word : words) {
        if (!result.empty())
            result += '+';
        // Each word is percent-encoded on its own, so blanks inside it cannot split it. For
        // example, {"cddb","read","rock"} becomes "cddb+read+rock". A word whose escape returns
        // null adds nothing.
        char* escaped = curl_easy_escape(curl, word.data(), int(word.size()));
        if (escaped) {
            result += escaped;
            curl_free(escaped);
        }
    }
    return result;
}

// Splits at runs of spaces and tabs and yields no empty words, so " a  b\t" gives {"a","b"}.
std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

// hello=<user>+<host>+<client>+<version>, from the user's address and the client text.
std::vector<std::string> HelloWords(const TCddbOptions& o) {
    // With no '@', the whole address is the user and the host is "localhost". An address such as
    // "@host" gets the user "anonymous".
    std::string address(TrimCddbText(o.User));
    if (address.empty())
        address = kDefaultCddbEmail;
    const size_t at = address.find('@');
    std::string user = at == std::string::npos ? address : address.substr(0, at);
    std::string host = at == std::string::npos ? std::string("localhost") : address.substr(at + 1);
    if (user.empty())
        user = "anonymous";
    if (host.empty())
        host = "localhost";

    std::string agent(TrimCddbText(o.Agent));
    if (agent.empty())
        agent = kCddbDefaultAgent;
    // The version is the text after the last blank: "My Ripper 2.1" gives client "My_Ripper" and
    // version "2.1". An agent with no blank gets version "1.0".
    const size_t space = agent.find_last_of(" \t");
    std::string client = space == std::string::npos ? agent : agent.substr(0, space);
    std::string version = space == std::string::npos ? std::string("1.0") : agent.substr(space + 1);
    client = std::string(TrimCddbText(client));
    // The hello has exactly four words: a client name with blanks would shift the version.
    std::replace(client.begin(), client.end(), ' ', '_');
    std::replace(client.begin(), client.end(), '\t', '_');
    return {user, host, client, version};
}

// The server's base address: the server text (with "http://" unless it names its scheme) and
// the script path.
std::string BaseUrl(const TCddbOptions& o) {
    // A blank server text gives an empty URL, which Request reports as ALERR_CDDB_OPTIONS.
    std::string server(TrimCddbText(o.Server));
    if (server.empty())
        return {};
    while (!server.empty() && server.back() == '/')
        server.pop_back();
    std::string url = server.find("://") == std::string::npos ? "http://" + server : server;
    std::string script(TrimCddbText(o.Script));
    if (script.empty() || script.front() != '/')
        script.insert(script.begin(), '/');
    return url + script;
}

// TooLarge lets Request tell the size cut-off apart from other write errors, which libcurl reports
// under the same code.
struct TTransfer {
    std::string Body;
    bool TooLarge = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<TTransfer*>(user);
    const size_t n = size * count;
    // Returning fewer bytes than were handed in makes libcurl stop with CURLE_WRITE_ERROR.
    if (t->Body.size() + n > kMaxReply) {
        t->TooLarge = true;
        return 0; // ends the transfer
    }
    t->Body.append(data, n);
    return n;
}

// A nonzero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK. libcurl only calls this
// because CURLOPT_NOPROGRESS is set to 0 below.
int Progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return Aborted() ? 1 : 0;
}

// GETs the command from the server; SS_COMP with the reply's body, or SS_ERR with the reason.
uint32_t Request(const std::string& command, std::string* body) {
    // The URL is base?cmd=<command words>&hello=<four hello words>&proto=6.
    InitCurl();
    body->clear();
    if (Aborted())
        return Failed(ALERR_CDDB_CANCELLED, "stopped before the request");
    const TCddbOptions o = CurrentOptions();
    const std::string base = BaseUrl(o);
    if (base.empty())
        return Failed(ALERR_CDDB_OPTIONS, "no CDDB server is set");

    TCurlPtr curl(curl_easy_init());
    if (!curl)
        return Failed(ALERR_CDDB_TRANSFER, "libcurl could not start a transfer");
    CURL* c = curl.get();
    const std::string url = base + "?cmd=" + EscapeWords(c, SplitWords(command)) +
                            "&hello=" + EscapeWords(c, HelloWords(o)) + "&proto=6";
    qCDebug(lcCddb, "GET %s", url.c_str());

    TTransfer transfer;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L); // several threads; no SIGALRM for timeouts
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
    // Only HTTP and HTTPS are accepted, both for the first address and for each of at most 3
    // redirects.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 3L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, o.Agent.c_str());
    // The max(1, …) keeps a zero or negative setting from reaching libcurl as 0, which libcurl
    // reads as no limit (total time) or as its own default (connect).
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(1, o.Timeouts.ConnectMs)));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(std::max(1, o.Timeouts.TotalMs)));
    // A transfer slower than 1 byte per second for SilenceSeconds ends with
    // CURLE_OPERATION_TIMEDOUT, which becomes ALERR_CDDB_TIMEOUT below.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(std::max(1, o.Timeouts.SilenceSeconds)));
    if (o.HttpPort > 0)
        curl_easy_setopt(c, CURLOPT_PORT, long(o.HttpPort));
    // The program's own proxy setting decides; http_proxy and its kin are not consulted.
    const std::string proxyHost(TrimCddbText(o.ProxyHost));
    if (o.UseProxy && !proxyHost.empty()) {
        curl_easy_setopt(c, CURLOPT_PROXY, proxyHost.c_str());
        // A proxy port outside 1 to 65535 is already stored as 80 by CDDBSetOption; the check here
        // covers the initial value too.
        curl_easy_setopt(c, CURLOPT_PROXYPORT, long(o.ProxyPort > 0 ? o.ProxyPort : 80));
        curl_easy_setopt(c, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
    } else {
        curl_easy_setopt(c, CURLOPT_PROXY, "");
    }

    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        // The detail joins libcurl's message, its error buffer when filled, and the base address,
        // for the log and CDDBLastErrorDetail.
        const std::string why = std::string(curl_easy_strerror(rc)) + (error[0] ? ": " : "") +
                                error + " (" + base + ")";
        switch (rc) {
        case CURLE_ABORTED_BY_CALLBACK:
            return Failed(ALERR_CDDB_CANCELLED, "stopped during the request");
        case CURLE_OPERATION_TIMEDOUT:
            return Failed(ALERR_CDDB_TIMEOUT, why);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return Failed(ALERR_CDDB_CONNECT, why);
        case CURLE_URL_MALFORMAT:
            return Failed(ALERR_CDDB_OPTIONS, why);
        case CURLE_UNSUPPORTED_PROTOCOL:
            // Either the server text names a scheme other than HTTP, or the reply was no HTTP.
            if (base.rfind("http://", 0) != 0 && base.rfind("https://", 0) != 0)
                return Failed(ALERR_CDDB_OPTIONS, why);
            return Failed(ALERR_CDDB_TRANSFER, why);
        case CURLE_WRITE_ERROR:
            if (transfer.TooLarge)
                return Failed(ALERR_CDDB_TOOLARGE,
                              "the reply exceeds " + std::to_string(kMaxReply) + " bytes");
            return Failed(ALERR_CDDB_TRANSFER, why);
        default:
            return Failed(ALERR_CDDB_TRANSFER, why);
        }
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Any status other than 200 fails, for instance 404 from a wrong script path, and the body is
    // discarded.
    if (status != 200)
        return Failed(ALERR_CDDB_HTTP, "HTTP status " + std::to_string(status) + " (" + base + ")");
    *body = std::move(transfer.Body);
    return SS_COMP;
}

// The first line of a reply, cut for a log line.
std::string FirstLine(const std::string& body) {
    // When there is no line break, find returns npos and min caps the line at 120 bytes. Control
    // bytes become '?' so the log stays on one line.
    std::string line = body.substr(0, std::min(body.find_first_of("\r\n"), size_t(120)));
    for (char& ch : line)
        if (static_cast<unsigned char>(ch) < 0x20)
            ch = '?';
    return line.empty() ? std::string("(empty reply)") : "\"" + line + "\"";
}

// The record fields need not end at a zero byte. strnlen stops at the field's room, so a full
// 12-byte Categ yields 12 bytes.
std::string FieldText(const char* field, size_t room) {
    return std::string(field, strnlen(field, room));
}

} // namespace

// Sets no SS status, only the error code: ALERR_INVPARM for an unknown option. A null text counts
// as empty. Ports outside 1 to 65535 fall back to 80 for the proxy and to 0 (the URL's own port)
// for HTTP. Changes take effect at the next request.
void CDDBSetOption(int32_t option, const char* text, int32_t number) {
    const std::string value = text ? text : "";
    std::lock_guard lock(OptionsLock);
    SetAspiLibError(ALERR_NOERROR);
    switch (option) {
    case CDDB_OPT_SERVER:
        Options.Server = value;
        break;
    case CDDB_OPT_PROXY:
        Options.ProxyHost = value;
        break;
    case CDDB_OPT_USEPROXY:
        Options.UseProxy = number != 0;
        break;
    case CDDB_OPT_AGENT:
        Options.Agent = value;
        break;
    case CDDB_OPT_USER:
        Options.User = value;
        break;
    case CDDB_OPT_PROXYPORT:
        Options.ProxyPort = number > 0 && number <= 65535 ? number : 80;
        break;
    case CDDB_OPT_CGI:
        Options.Script = value;
        break;
    case CDDB_OPT_HTTPPORT:
        Options.HttpPort = number > 0 && number <= 65535 ? number : 0;
        break;
    case CDDB_OPT_USECDPLAYERINI:
        break; // there is no CD player settings file to read here
    default:
        SetAspiLibError(ALERR_INVPARM);
        break;
    }
}

void CDDBSetTimeouts(const TCddbTimeouts& timeouts) {
    std::lock_guard lock(OptionsLock);
    Options.Timeouts = timeouts;
}

TCddbTimeouts CDDBGetTimeouts() {
    std::lock_guard lock(OptionsLock);
    return Options.Timeouts;
}

// Registers the flag for the calling thread only; null unregisters it.
void CDDBSetAbortFlag(const std::atomic<bool>* flag) {
    AbortFlag = flag;
}

uint32_t CDDBQuery(HCDROM handle, TCDDBQuery* query) {
    Succeed();
    if (!query || !query->Items) {
        SetAspiLibError(ALERR_INVPTR);
        return SS_ERR;
    }
    if (query->Num < 1) {
        SetAspiLibError(ALERR_INVPARM);
        return SS_ERR;
    }
    TTOC toc;
    // A TOC failure is only logged here. The error code stays as the TOC read left it, and no CDDB
    // detail is set.
    if (ReadTocMsf(handle, &toc) != SS_COMP) {
        qCWarning(lcCddb, "no table of contents to query with (library error %d)",
                  GetAspiLibError());
        return SS_ERR;
    }
    // Track offsets include the 150-sector lead-in. The entry after the last track is the
    // lead-out, so the disc length in seconds is its address divided by 75: a lead-out at 33:20:00
    // is 150000 sectors, or 2000 seconds.
    const int32_t count = TocTrackCount(toc);
    std::vector<int32_t> offsets;
    for (int32_t i = 0; i < count; ++i)
        offsets.push_back(TocEntrySectors(toc.Tracks[i]));
    const int32_t seconds = TocEntrySectors(toc.Tracks[count]) / kCDSectorsPerSecond;

    std::string body;
    if (Request(CddbQueryCommand(CddbDiscId(toc), offsets, seconds), &body) != SS_COMP)
        return SS_ERR;
    const TCddbQueryAnswer answer = ParseCddbQueryAnswer(body);
    switch (answer.Outcome) {
    case TCddbQueryOutcome::Malformed:
        return Failed(ALERR_CDDB_PROTOCOL, "not a CDDB query answer: " + FirstLine(body));
    case TCddbQueryOutcome::ServerError:
        return Failed(ALERR_CDDB_SERVER, "the server answered " + FirstLine(body));
    // No match still returns SS_COMP, with Num 0 and ALERR_CDDB_NOMATCH set, so callers must check
    // Num rather than the status alone.
    case TCddbQueryOutcome::NoMatch:
        query->Num = 0;
        SetAspiLibError(ALERR_CDDB_NOMATCH);
        LastDetail = "no match for the disc";
        return SS_COMP;
    case TCddbQueryOutcome::Matches:
        break;
    }
    // Matches beyond the room the caller gave are dropped, and Num comes back as the number kept.
    const size_t room = size_t(query->Num);
    const size_t n = std::min(room, answer.Matches.size());
    for (size_t i = 0; i < n; ++i) {
        const TCddbMatch& m = answer.Matches[i];
        TCDDBQueryItem& item = query->Items[i];
        // Zeroing the record first leaves each field zero-terminated wherever its text is shorter
        // than the field.
        std::memset(&item, 0, sizeof item);
        CopyCddbField(item.Categ, sizeof item.Categ, m.Category);
        CopyCddbField(item.CddbId, sizeof item.CddbId, m.DiscId);
        item.Exact = m.Exact ? 1 : 0;
        std::string artist;
        std::string title;
        SplitCddbDiscTitle(m.Title, &artist, &title);
        CopyCddbField(item.Artist, sizeof item.Artist, artist);
        CopyCddbField(item.Title, sizeof item.Title, title);
    }
    query->Num = int32_t(n);
    return SS_COMP;
}

uint32_t CDDBGetDiskInfo(TCDDBQueryItem* item, char* entry, int32_t maxLength) {
    Succeed();
    if (!item || !entry) {
        SetAspiLibError(ALERR_INVPTR);
        return SS_ERR;
    }
    if (maxLength < 1) {
        SetAspiLibError(ALERR_INVPARM);
        return SS_ERR;
    }
    // The entry is emptied first, so every failure after this point leaves an empty string.
    entry[0] = '\0';
    const std::string category = FieldText(item->Categ, sizeof item->Categ);
    const std::string discId = FieldText(item->CddbId, sizeof item->CddbId);
    // The category and id are checked before they go into a request. A record that did not come
    // from CDDBQuery, or that was altered, fails with ALERR_INVPARM and no transfer.
    if (!IsCddbCategory(category) || !IsCddbDiscId(discId)) {
        SetAspiLibError(ALERR_INVPARM);
        return SS_ERR;
    }
    std::string body;
    if (Request(CddbReadCommand(category, discId), &body) != SS_COMP)
        return SS_ERR;
    const TCddbReadAnswer answer = ParseCddbReadAnswer(body);
    if (answer.Malformed)
        return Failed(ALERR_CDDB_PROTOCOL, "not a CDDB entry: " + FirstLine(body));
    if (!answer.Ok)
        return Failed(ALERR_CDDB_SERVER, "the server answered " + FirstLine(body));
    bool cut = false;
    // An entry longer than maxLength is cut and logged, and still counts as success.
    CopyCddbEntry(answer.Entry, entry, size_t(maxLength), &cut);
    if (cut)
        qCInfo(lcCddb, "the entry %s/%s was cut to %d bytes", category.c_str(), discId.c_str(),
               maxLength);
    return SS_COMP;
}

// Gives the prefix of Failed's log lines. A code outside the CDDB set gets the generic name.
const char* CDDBErrorName(int32_t code) {
    switch (code) {
    case ALERR_CDDB_OPTIONS:
        return "CDDB options unusable";
    case ALERR_CDDB_CONNECT:
        return "CDDB server not reachable";
    case ALERR_CDDB_TIMEOUT:
        return "CDDB server timed out";
    case ALERR_CDDB_TRANSFER:
        return "CDDB transfer failed";
    case ALERR_CDDB_HTTP:
        return "CDDB server HTTP error";
    case ALERR_CDDB_TOOLARGE:
        return "CDDB reply too large";
    case ALERR_CDDB_PROTOCOL:
        return "CDDB reply malformed";
    case ALERR_CDDB_SERVER:
        return "CDDB server error";
    case ALERR_CDDB_NOMATCH:
        return "CDDB no match";
    case ALERR_CDDB_CANCELLED:
        return "CDDB lookup stopped";
    default:
        return "CD library error";
    }
}

// The detail is cleared at the start of each query or read, and after a no-match it reads "no
// match for the disc".
std::string CDDBLastErrorDetail() {
    return LastDetail;
}

// Disc info already saved under this disc id takes precedence, so CD-TEXT is used only for a disc
// with no section in the disc info file. Only non-empty texts overwrite the current values.
void TakeCDTextNames(HCDROM handle, const QString& discId, int firstTrack) {
    TCDText text;
    if (discId.isEmpty() || TIniFile(DiscInfoFilePath()).SectionExists(discId) ||
        !GetCDText(handle, &text))
        return;
    TCDInfo& d = AppOptions.DiscInfo;
    if (!text.Album.isEmpty())
        d.Album = text.Album;
    if (!text.Artist.isEmpty())
        d.Artist = text.Artist;
    // Titles go to consecutive track numbers from firstTrack: with firstTrack 1, three titles fill
    // TrackNames[1] to [3]. No index above 100 is written.
    for (qsizetype i = 0; i < text.Titles.size() && firstTrack + i <= 100; ++i)
        if (!text.Titles[i].isEmpty())
            d.TrackNames[size_t(firstTrack + i)] = text.Titles[i];
}
