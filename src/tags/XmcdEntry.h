#pragma once

// A CDDB entry in the xmcd format: "KEYWORD=value" lines, "#" comments. A keyword repeated on
// several lines continues its value (long values are split that way); DTITLE is "artist /
// title"; TTITLEn is the title of the disc's track n + 1, counted from the disc's first track.
// Plain C++ on UTF-8 bytes, so the parser can be fuzzed on its own.

#include <map>
#include <optional>
#include <string>
#include <string_view>

struct TXmcdEntry {
    // Each is set only when the entry has the keyword with a value that is not blank.
    std::optional<std::string> Artist; // from DTITLE
    std::optional<std::string> Album;  // from DTITLE
    std::optional<std::string> Year;   // DYEAR
    std::optional<std::string> Genre;  // DGENRE
    // TTITLEn values that are not blank, by n.
    std::map<int, std::string> TrackTitles;
};

// Tracks a disc can have; TTITLE lines with a higher index are ignored.
inline constexpr int kXmcdMaxTracks = 99;

TXmcdEntry ParseXmcdEntry(std::string_view text);
