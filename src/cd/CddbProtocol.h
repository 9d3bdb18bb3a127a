#pragma once

// The text side of the CDDB protocol: the query command, the answers to "cddb query" and
// "cddb read", and the entry hand-over into a fixed buffer. Plain C++ on UTF-8 bytes, so the
// parsers can be fuzzed without the rest of the library.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A status line: three digits, then text.
struct TCddbStatus {
    int Code = 0;
    std::string Text;
};
// False when the line does not start with a three-digit code followed by a space or its end.
bool ParseCddbStatus(std::string_view line, TCddbStatus* status);

// One match of a query answer.
struct TCddbMatch {
    std::string Category;
    std::string DiscId;
    std::string Title; // the disc's "artist / title", as the server sent it
    bool Exact = false;
};

enum class TCddbQueryOutcome {
    Matches,     // 200, 210 or 211, with at least one usable match line
    NoMatch,     // 202, or a match list without entries
    ServerError, // any other status code
    Malformed,   // no status line, or a list without its terminating "."
};

struct TCddbQueryAnswer {
    TCddbQueryOutcome Outcome = TCddbQueryOutcome::Malformed;
    TCddbStatus Status;
    std::vector<TCddbMatch> Matches;
};
TCddbQueryAnswer ParseCddbQueryAnswer(std::string_view body);

struct TCddbReadAnswer {
    bool Ok = false;        // status 210 with a complete entry
    bool Malformed = false; // no status line, or no terminating "."
    TCddbStatus Status;
    std::string Entry; // the entry's lines, each ended by CR LF
};
TCddbReadAnswer ParseCddbReadAnswer(std::string_view body);

// Copies the entry into a buffer of room bytes (room >= 1) with a closing zero byte. An entry
// that does not fit is cut after its last whole line that does, so no line and no character
// is handed over in part. Returns the bytes copied; *cut tells whether lines were left out.
size_t CopyCddbEntry(std::string_view entry, char* buffer, size_t room, bool* cut = nullptr);

// Copies text into a fixed field with a closing zero byte, cut at a UTF-8 character boundary.
void CopyCddbField(char* field, size_t room, std::string_view text);

// "cddb query <disc id> <track count> <frame offsets...> <disc length in seconds>".
std::string CddbQueryCommand(uint32_t discId, const std::vector<int32_t>& frameOffsets,
                             int32_t discSeconds);
// "cddb read <category> <disc id>".
std::string CddbReadCommand(std::string_view category, std::string_view discId);

// The words a server may be asked about: a category of letters, digits, "-" and "_" that fits
// the match record (at most 11 bytes), and a disc id of one to eight hex digits.
bool IsCddbCategory(std::string_view text);
bool IsCddbDiscId(std::string_view text);

// A disc title "artist / title": split at the first " / ", both parts trimmed. Without the
// separator both artist and title are the whole (trimmed) text.
void SplitCddbDiscTitle(std::string_view text, std::string* artist, std::string* title);

// Removes leading and trailing blanks (space, tab, CR, LF, vertical tab, form feed).
std::string_view TrimCddbText(std::string_view text);
