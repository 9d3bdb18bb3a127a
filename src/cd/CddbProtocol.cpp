/*
 * Parses and builds CDDB protocol text without doing any I/O. TLineReader splits a reply into
 * lines, and ParseCddbStatus reads the three-digit code. ParseCddbQueryAnswer and
 * ParseCddbReadAnswer turn query and read replies into matches or an entry; multi-line replies
 * must end with the "." terminator. The copy helpers fill fixed-size C buffers without cutting a
 * line or a UTF-8 character. The command builders and SplitCddbDiscTitle handle outgoing commands
 * and the "artist / title" form.
 */
#include "cd/CddbProtocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Walks the lines of a body: LF or CR LF ends a line; a last line without one still counts.
class TLineReader {
public:
    explicit TLineReader(std::string_view body) : Rest_(body) {}
    // For example, "a\r\nb" gives "a" then "b". A body ending in "\n" gives no empty line after
    // it, while an empty line in the middle comes back empty.
    bool Next(std::string_view* line) {
        if (Rest_.empty())
            return false;
        const size_t end = Rest_.find('\n');
        std::string_view l = Rest_.substr(0, end);
        Rest_ = end == std::string_view::npos ? std::string_view() : Rest_.substr(end + 1);
        if (!l.empty() && l.back() == '\r')
            l.remove_suffix(1);
        *line = l;
        return true;
    }

private:
    std::string_view Rest_;
};

bool IsTerminator(std::string_view line) {
    return TrimCddbText(line) == ".";
}

// The first word of text; text moves past it and the blanks after it.
std::string_view TakeWord(std::string_view* text) {
    size_t start = 0;
    while (start < text->size() && IsBlank((*text)[start]))
        ++start;
    size_t end = start;
    while (end < text->size() && !IsBlank((*text)[end]))
        ++end;
    const std::string_view word = text->substr(start, end - start);
    *text = text->substr(end);
    return word;
}

// "category discid title": the form of a 200 status text and of each line of a match list.
bool ParseMatch(std::string_view text, bool exact, TCddbMatch* match) {
    const std::string_view category = TakeWord(&text);
    const std::string_view discId = TakeWord(&text);
    if (!IsCddbCategory(category) || !IsCddbDiscId(discId))
        return false;
    match->Category = std::string(category);
    match->DiscId = std::string(discId);
    match->Title = std::string(TrimCddbText(text));
    match->Exact = exact;
    return true;
}

// The length of the longest prefix of text, at most room bytes, that ends at a UTF-8
// character boundary.
size_t Utf8Prefix(std::string_view text, size_t room) {
    if (text.size() <= room)
        return text.size();
    size_t n = room;
    // Step back over continuation bytes to the start of the character that was cut.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

} // namespace

std::string_view TrimCddbText(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool ParseCddbStatus(std::string_view line, TCddbStatus* status) {
    // Accepts "200" and "200 text", but rejects "2000" or "20x".
    if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2]))
        return false;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '\t')
        return false;
    status->Code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    status->Text = std::string(TrimCddbText(line.substr(3)));
    return true;
}

bool IsCddbCategory(std::string_view text) {
    // A category is 1 to 11 letters, digits, '-' or '_'.
    if (text.empty() || text.size() > 11)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
               c == '_';
    });
}

bool IsCddbDiscId(std::string_view text) {
    return !text.empty() && text.size() <= 8 && std::all_of(text.begin(), text.end(), IsHexDigit);
}

TCddbQueryAnswer ParseCddbQueryAnswer(std::string_view body) {
    TCddbQueryAnswer answer;
    TLineReader lines(body);
    std::string_view line;
    // A missing or malformed status line leaves Outcome as the answer was constructed.
    if (!lines.Next(&line) || !ParseCddbStatus(line, &answer.Status))
        return answer;

    switch (answer.Status.Code) {
    case 200: {
        TCddbMatch match;
        // A 200 reply whose text does not parse returns with Outcome unchanged and no matches.
        if (!ParseMatch(answer.Status.Text, true, &match))
            return answer;
        answer.Matches.push_back(std::move(match));
        answer.Outcome = TCddbQueryOutcome::Matches;
        return answer;
    }
    case 210:
    case 211: {
        bool terminated = false;
        bool skipped = false;
        while (lines.Next(&line)) {
            if (IsTerminator(line)) {
                terminated = true;
                break;
            }
            if (TrimCddbText(line).empty())
                continue;
            TCddbMatch match;
            // Lines of a 210 list count as exact matches, and lines of a 211 list as inexact.
            if (ParseMatch(line, answer.Status.Code == 210, &match))
                answer.Matches.push_back(std::move(match));
            else
                skipped = true;
        }
        // Without the terminator the reply was cut short, so it is dropped whole. Bad lines are
        // only skipped; the reply is rejected when none of its lines parsed. For example, one good
        // and one bad line give one match.
        if (!terminated || (skipped && answer.Matches.empty())) {
            answer.Matches.clear();
            return answer;
        }
        answer.Outcome =
            answer.Matches.empty() ? TCddbQueryOutcome::NoMatch : TCddbQueryOutcome::Matches;
        return answer;
    }
    case 202:
        answer.Outcome = TCddbQueryOutcome::NoMatch;
        return answer;
    // Any code not handled above counts as a server error.
    default:
        answer.Outcome = TCddbQueryOutcome::ServerError;
        return answer;
    }
}

TCddbReadAnswer ParseCddbReadAnswer(std::string_view body) {
    TCddbReadAnswer answer;
    TLineReader lines(body);
    std::string_view line;
    // Malformed is set only when the status line is missing or bad. A non-210 status returns with
    // both Ok and Malformed false.
    if (!lines.Next(&line) || !ParseCddbStatus(line, &answer.Status)) {
        answer.Malformed = true;
        return answer;
    }
    if (answer.Status.Code != 210)
        return answer;
    while (lines.Next(&line)) {
        if (IsTerminator(line)) {
            answer.Ok = true;
            return answer;
        }
        // Lines are rejoined with CR LF, whatever line ends the body used.
        answer.Entry.append(line);
        answer.Entry.append("\r\n");
    }
    // The transfer ended inside the entry.
    answer.Entry.clear();
    answer.Malformed = true;
    return answer;
}

// One byte is kept for the terminator. When the entry is too long, it is cut after the last whole
// CR LF line that fits. For example, "A\r\nBC\r\n" with room 6 copies "A\r\n" (n 3) and sets cut.
size_t CopyCddbEntry(std::string_view entry, char* buffer, size_t room, bool* cut) {
    if (cut)
        *cut = false;
    // With room 0 nothing is written, not even a terminator.
    if (room == 0)
        return 0;
    size_t n = entry.size();
    if (n > room - 1) {
        if (cut)
            *cut = true;
        const size_t lastEnd = entry.substr(0, room - 1).rfind("\r\n");
        n = lastEnd == std::string_view::npos ? 0 : lastEnd + 2;
    }
    std::memcpy(buffer, entry.data(), n);
    buffer[n] = '\0';
    return n;
}

// Always writes all room bytes, zero-filling after the text. For example, room 4 with "abcdef"
// gives "abc\0".
void CopyCddbField(char* field, size_t room, std::string_view text) {
    if (room == 0)
        return;
    // A zero byte inside the text would end the field early anyway.
    text = text.substr(0, std::min(text.find('\0'), text.size()));
    const size_t n = Utf8Prefix(text, room - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, room - n);
}

std::string CddbQueryCommand(uint32_t discId, const std::vector<int32_t>& frameOffsets,
                             int32_t discSeconds) {
    char id[9];
    // Eight lowercase hex digits, zero-padded; id holds them plus the terminating zero.
    std::snprintf(id, sizeof id, "%08x", discId);
    std::string command = "cddb query ";
    command += id;
    command += ' ';
    // The command is the ID, the offset count, each offset and then the seconds. For example, ID
    // 0xabcd with offsets 150 and 20000 over 600 seconds gives "cddb query 0000abcd 2 150 20000
    // 600".
    command += std::to_string(frameOffsets.size());
    for (int32_t offset : frameOffsets) {
        command += ' ';
        command += std::to_string(offset);
    }
    command += ' ';
    command += std::to_string(discSeconds);
    return command;
}

std::string CddbReadCommand(std::string_view category, std::string_view discId) {
    std::string command = "cddb read ";
    command += category;
    command += ' ';
    command += discId;
    return command;
}

// For example, "Artist / Album" splits into "Artist" and "Album". Text without " / " goes into
// both outputs, and a slash without spaces around it does not split.
void SplitCddbDiscTitle(std::string_view text, std::string* artist, std::string* title) {
    text = TrimCddbText(text);
    const size_t slash = text.find(" / ");
    if (slash == std::string_view::npos) {
        *artist = std::string(text);
        *title = std::string(text);
        return;
    }
    *artist = std::string(TrimCddbText(text.substr(0, slash)));
    *title = std::string(TrimCddbText(text.substr(slash + 3)));
}
