/*
 * Table-driven tests of ParseXmcdEntry. Each case feeds raw entry text and compares the optional
 * artist, album, year and genre and the map of track titles. An empty optional means the field was
 * not found or was blank.
 */
#include "tags/XmcdEntry.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace {

using TTitles = std::map<int, std::string>;
using TText = std::optional<std::string>;

// The fields are optional so a case can tell a missing keyword from an empty string.
struct TCase {
    const char* Name;
    std::string Entry;
    TText Artist;
    TText Album;
    TText Year;
    TText Genre;
    TTitles Titles;
};

TEST(XmcdEntry, ReadsTheKeywords) {
    // The cases also show the following parse rules. Repeated keywords join their values. A DTITLE
    // without " / " names both artist and album. Escapes are decoded, and an unknown escape stays
    // as written. Comment lines, lines without =, lower-case keys and titles with malformed or
    // rejected indices are ignored. Only the first = splits key from value. Bytes are kept
    // undecoded.
    const TCase cases[] = {
        {"a whole entry",
         "# xmcd\r\n#\r\n# Track frame offsets:\r\n#\t150\r\nDISCID=0a0b0c02\r\n"
         "DTITLE=Some Artist / Some Album\r\nDYEAR=1999\r\nDGENRE=Rock\r\n"
         "TTITLE0=First\r\nTTITLE1=Second\r\nEXTD=About the disc\r\nEXTT0=\r\nPLAYORDER=\r\n",
         "Some Artist",
         "Some Album",
         "1999",
         "Rock",
         {{0, "First"}, {1, "Second"}}},
        {"a disc title without the separator names both",
         "DTITLE=Various Pieces\nTTITLE0=x\n",
         "Various Pieces",
         "Various Pieces",
         {},
         {},
         {{0, "x"}}},
        {"a keyword on two lines continues its value",
         "DTITLE=The Artist / A Very Long Al\nDTITLE=bum Title\n"
         "TTITLE0=A title split ov\nTTITLE0=er two lines\n",
         "The Artist",
         "A Very Long Album Title",
         {},
         {},
         {{0, "A title split over two lines"}}},
        {"each title by its own index",
         "TTITLE0=a\nTTITLE1=b\nTTITLE2=c\nTTITLE3=d\nTTITLE4=e\nTTITLE6=g\nEXTD=not a title\n"
         "EXTD=nor this\n",
         {},
         {},
         {},
         {},
         {{0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}, {4, "e"}, {6, "g"}}},
        {"titles out of order",
         "TTITLE11=l\nTTITLE0=a\nTTITLE10=k\n",
         {},
         {},
         {},
         {},
         {{0, "a"}, {10, "k"}, {11, "l"}}},
        {"blank values say nothing",
         "DTITLE=  \nDYEAR=\nDGENRE= \nTTITLE0=\nTTITLE1= b \n",
         {},
         {},
         {},
         {},
         {{1, "b"}}},
        {"escapes",
         "TTITLE0=Tab\\there\\nand \\\\ back\\x\n",
         {},
         {},
         {},
         {},
         {{0, "Tab here and \\ back\\x"}}},
        {"comments and lines without =",
         "#DTITLE=No / Thing\nDTITLE\nrandom words\n",
         {},
         {},
         {},
         {},
         {}},
        {"keys with odd suffixes",
         "TTITLE=x\nTTITLEx1=y\nTTITLE1a=z\nTTITLE1234=w\nTTITLE99=v\n",
         {},
         {},
         {},
         {},
         {}},
        {"a value keeps an = sign",
         "DTITLE=A=B / C=D\nTTITLE0==x=\n",
         "A=B",
         "C=D",
         {},
         {},
         {{0, "=x="}}},
        {"lower-case keys are not keywords", "dtitle=a / b\nttitle0=x\n", {}, {}, {}, {}, {}},
        {"UTF-8 kept as bytes",
         "DTITLE=Bj\xc3\xb6rk / Homog\xc3\xa9nic\n",
         "Bj\xc3\xb6rk",
         "Homog\xc3\xa9nic",
         {},
         {},
         {}},
    };
    for (const TCase& c : cases) {
        // Names the failing case in each expectation's message.
        SCOPED_TRACE(c.Name);
        const TXmcdEntry e = ParseXmcdEntry(c.Entry);
        EXPECT_EQ(e.Artist, c.Artist);
        EXPECT_EQ(e.Album, c.Album);
        EXPECT_EQ(e.Year, c.Year);
        EXPECT_EQ(e.Genre, c.Genre);
        EXPECT_EQ(e.TrackTitles, c.Titles);
    }
}

TEST(XmcdEntry, TwelveTitles) {
    // CRLF line ends and two-digit indices 10 and 11 are covered, and the trailing EXTD line is
    // not taken as a title.
    std::string entry = "DTITLE=A / B\r\n";
    for (int i = 0; i < 12; ++i)
        entry += "TTITLE" + std::to_string(i) + "=Song " + std::to_string(i + 1) + "\r\n";
    entry += "EXTD=x\r\n";
    const TXmcdEntry e = ParseXmcdEntry(entry);
    ASSERT_EQ(e.TrackTitles.size(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(e.TrackTitles.at(i), "Song " + std::to_string(i + 1));
}

} // namespace
