// The CDDB answer and entry parsers on untrusted bytes: a server's reply to "cddb query" and
// "cddb read", the entry's hand-over into the library's buffer and the xmcd reading of it.
// Whatever the bytes, parsing must end cleanly and never write past a buffer.

#include "cd/CddbProtocol.h"
#include "tags/XmcdEntry.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);

    const TCddbQueryAnswer query = ParseCddbQueryAnswer(body);
    for (const TCddbMatch& m : query.Matches) {
        if (!IsCddbCategory(m.Category) || !IsCddbDiscId(m.DiscId))
            __builtin_trap();
        // The match record's fields.
        char artist[85];
        char title[85];
        std::string a;
        std::string t;
        SplitCddbDiscTitle(m.Title, &a, &t);
        CopyCddbField(artist, sizeof artist, a);
        CopyCddbField(title, sizeof title, t);
        if (std::strlen(artist) >= sizeof artist || std::strlen(title) >= sizeof title)
            __builtin_trap();
    }

    const TCddbReadAnswer read = ParseCddbReadAnswer(body);
    // The first byte picks a small buffer now and then, so the cut is exercised.
    const size_t room = size > 0 && data[0] < 32 ? size_t(data[0]) + 1 : 32000;
    std::vector<char> buffer(room + 1, '\x7f');
    bool cut = false;
    const size_t copied = CopyCddbEntry(read.Entry, buffer.data(), room, &cut);
    if (copied >= room || buffer[copied] != '\0' || buffer[room] != '\x7f')
        __builtin_trap();
    if (!cut && copied != read.Entry.size())
        __builtin_trap();

    const TXmcdEntry fromBuffer = ParseXmcdEntry(buffer.data());
    const TXmcdEntry fromBody = ParseXmcdEntry(body);
    for (const TXmcdEntry* e : {&fromBuffer, &fromBody})
        for (const auto& [n, title] : e->TrackTitles)
            if (n < 0 || n >= kXmcdMaxTracks || title.empty())
                __builtin_trap();
    return 0;
}
