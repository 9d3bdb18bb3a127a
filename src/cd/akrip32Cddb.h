#pragma once

// The CDDB side of the CD-drive library, beside the calls declared in akrip32.h:
//
//   CDDBSetOption(option, text, number)  the lookup's settings (TCDDBOption), process-wide;
//   CDDBQuery(handle, query)             "cddb query" for the disc in the drive: its disc id,
//                                        track count, every track's frame offset (lead-in
//                                        included) and the disc length in seconds (lead-out
//                                        frame / 75). SS_COMP for a match list (200, 210, 211)
//                                        or no match (202: Num 0, GetAspiLibError
//                                        ALERR_CDDB_NOMATCH); SS_ERR for anything else;
//   CDDBGetDiskInfo(item, entry, size)   "cddb read" of one match: the entry's lines with CR LF
//                                        ends and a closing zero byte, cut after the last whole
//                                        line that fits.
//
// Requests are HTTP GETs over libcurl: http://<server><script>?cmd=...&hello=<user>+<host>+
// <client>+<version>&proto=6 (UTF-8 answers), through the proxy when one is set (never through
// one taken from the environment). The server text may carry its own ":port" or scheme. A
// failed call says why through GetAspiLibError and a "trackmere.cddb" log line.

#include "cd/akrip32.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <string>

// GetAspiLibError codes of the CDDB calls.
enum TCddbLibError : int32_t {
    ALERR_CDDB_OPTIONS = ALERR_CDDB_FIRST, // no server, or the options make no valid address
    ALERR_CDDB_CONNECT = 101,              // the server or proxy cannot be resolved or reached
    ALERR_CDDB_TIMEOUT = 102,              // no connection, or no data, within the time allowed
    ALERR_CDDB_TRANSFER = 103,             // the connection broke or the reply was no HTTP
    ALERR_CDDB_HTTP = 104,                 // an HTTP status other than 200
    ALERR_CDDB_TOOLARGE = 105,             // the reply exceeds what any answer needs
    ALERR_CDDB_PROTOCOL = 106,             // the reply is no CDDB answer
    ALERR_CDDB_SERVER = 107,               // a CDDB status code that means failure
    ALERR_CDDB_NOMATCH = 108,              // the query found nothing (status 202)
    ALERR_CDDB_CANCELLED = 109,            // the calling thread's abort flag was raised
};

// The client the library names when none was set.
inline constexpr const char* kCddbDefaultAgent = "Trackmere 3.0";

// How long a transfer may take. Connect: until the TCP connection stands. Silence: how long the
// server may send nothing once connected. Total: the whole request.
struct TCddbTimeouts {
    int32_t ConnectMs = 10000;
    int32_t SilenceSeconds = 20;
    int32_t TotalMs = 60000;
};
void CDDBSetTimeouts(const TCddbTimeouts& timeouts);
TCddbTimeouts CDDBGetTimeouts();

// The CDDB calls of the calling thread give up with ALERR_CDDB_CANCELLED as soon as *flag is
// true: before a request and while one is under way (libcurl's progress callback, which runs
// at least about once a second). nullptr removes it. The flag must outlive the calls.
void CDDBSetAbortFlag(const std::atomic<bool>* flag);

// The name of a GetAspiLibError code of the CDDB calls, and the details of the calling
// thread's last CDDB failure (empty after a success).
const char* CDDBErrorName(int32_t code);
std::string CDDBLastErrorDetail();

// A disc the catalogue does not know takes its album, artist and track names from its CD-TEXT,
// when it has one, into AppOptions.DiscInfo: names the user stored always win.
void TakeCDTextNames(HCDROM handle, const QString& discId, int firstTrack);
