/*
 * Parses an xmcd entry in two passes. The first walks the lines and appends each keyword's raw
 * text to its own buffer, so a value split over several lines is joined first. The second
 * unescapes and trims each joined value, which handles an escape or a blank that falls across a
 * line break. DTITLE is then split into artist and album, and a blank value leaves its field
 * unset.
 */
#include "tags/XmcdEntry.h"

#include "cd/CddbProtocol.h"

namespace {

// The escapes a value may hold: \n, \t and \\. A title is one line, so \n and \t become blanks.
std::string Unescape(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        // A backslash that is the last character has nothing to pair with, so it is kept as a
        // plain character.
        if (c != '\\' || i + 1 == raw.size()) {
            out += c;
            continue;
        }
        const char next = raw[++i];
        if (next == 'n' || next == 't')
            out += ' ';
        else if (next == '\\')
            out += '\\';
        else {
            out += '\\';
            out += next;
        }
    }
    return out;
}

// The n of "TTITLEn": one to three digits and nothing else; -1 otherwise.
int TrackIndex(std::string_view key) {
    constexpr std::string_view prefix = "TTITLE";
    if (key.substr(0, prefix.size()) != prefix)
        return -1;
    const std::string_view digits = key.substr(prefix.size());
    if (digits.empty() || digits.size() > 3)
        return -1;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Unescaping comes before trimming, so a value that holds only "\t" turns into a blank and yields
// nothing.
std::optional<std::string> Value(const std::string& joined) {
    const std::string unescaped = Unescape(joined);
    const std::string_view value = TrimCddbText(unescaped);
    if (value.empty())
        return std::nullopt;
    return std::string(value);
}

} // namespace

TXmcdEntry ParseXmcdEntry(std::string_view text) {
    std::string discTitle;
    std::string year;
    std::string genre;
    bool hasDiscTitle = false;
    bool hasYear = false;
    bool hasGenre = false;
    std::map<int, std::string> titles;

    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line needs no closing newline; an npos end takes the rest of the text and
        // empties it.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Lines ending in CRLF lose the carriage return here, so it never ends up at the end of a
        // joined value.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::string_view trimmed = TrimCddbText(line);
        if (trimmed.empty() || trimmed.front() == '#')
            continue;
        // The key comes from the untrimmed line, so blanks before the "=" are dropped by trimming
        // the key alone.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = TrimCddbText(line.substr(0, eq));
        // The value is kept as it stands: a continuation may begin or end inside a word.
        const std::string_view value = line.substr(eq + 1);
        if (key == "DTITLE") {
            discTitle += value;
            hasDiscTitle = true;
        } else if (key == "DYEAR") {
            year += value;
            hasYear = true;
        } else if (key == "DGENRE") {
            genre += value;
            hasGenre = true;
        } else if (const int n = TrackIndex(key); n >= 0 && n < kXmcdMaxTracks) {
            titles[n] += value;
        }
    }

    TXmcdEntry entry;
    if (hasDiscTitle) {
        // A DTITLE present but blank sets neither Artist nor Album.
        if (const auto value = Value(discTitle)) {
            std::string artist;
            std::string album;
            SplitCddbDiscTitle(*value, &artist, &album);
            entry.Artist = artist;
            entry.Album = album;
        }
    }
    if (hasYear)
        entry.Year = Value(year);
    if (hasGenre)
        entry.Genre = Value(genre);
    for (const auto& [n, raw] : titles)
        if (auto value = Value(raw))
            entry.TrackTitles.emplace(n, std::move(*value));
    return entry;
}
