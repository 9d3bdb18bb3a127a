/*
 * Table-driven tests of the CDDB protocol helpers. Raw server bodies are parsed into an outcome, a
 * status code and matches, or into entry text. Entries and fields are copied into fixed buffers
 * and cut only at whole lines or whole UTF-8 characters. Disc titles are split into artist and
 * album. Query and read commands are built, and categories and disc ids are validated.
 */
#include "cd/CddbProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TQueryCase {
    const char* Name;
    std::string Body;
    TCddbQueryOutcome Outcome;
    int Code;
    // Each expected match holds four strings, with the exact flag written as "1" or "0".
    std::vector<std::vector<std::string>> Matches; // category, disc id, title, exact
};

TEST(CddbProtocol, QueryAnswers) {
    // Codes 200 and 210 yield exact matches and 211 inexact ones. An unreadable status line leaves
    // Code at 0, while a list with no usable line is Malformed rather than NoMatch.
    const TQueryCase cases[] = {
        {"exact",
         "200 rock 0a0b0c0d Some Artist / Some Album\r\n",
         TCddbQueryOutcome::Matches,
         200,
         {{"rock", "0a0b0c0d", "Some Artist / Some Album", "1"}}},
        {"exact without line end",
         "200 misc 1 T",
         TCddbQueryOutcome::Matches,
         200,
         {{"misc", "1", "T", "1"}}},
        {"multiple exact",
         "210 Found exact matches, list follows (until terminating `.')\r\n"
         "rock 0a0b0c0d A / B\r\nblues 0a0b0c0d C / D\r\n.\r\n",
         TCddbQueryOutcome::Matches,
         210,
         {{"rock", "0a0b0c0d", "A / B", "1"}, {"blues", "0a0b0c0d", "C / D", "1"}}},
        {"inexact, LF only",
         "211 Found inexact matches\nmisc 12345678 X / Y\n.\n",
         TCddbQueryOutcome::Matches,
         211,
         {{"misc", "12345678", "X / Y", "0"}}},
        {"a bad line among good ones is skipped",
         "211 close\r\nmisc zz-not-hex T\r\ndata ffffffff U\r\n.\r\n",
         TCddbQueryOutcome::Matches,
         211,
         {{"data", "ffffffff", "U", "0"}}},
        {"no match", "202 No match for disc ID 0a0b0c0d.\r\n", TCddbQueryOutcome::NoMatch, 202, {}},
        {"empty list", "210 list follows\r\n.\r\n", TCddbQueryOutcome::NoMatch, 210, {}},
        {"server error",
         "403 Database entry is corrupt.\r\n",
         TCddbQueryOutcome::ServerError,
         403,
         {}},
        {"no handshake", "409 No handshake.\r\n", TCddbQueryOutcome::ServerError, 409, {}},
        {"list without its end",
         "210 list follows\r\nrock 0a0b0c0d A / B\r\n",
         TCddbQueryOutcome::Malformed,
         210,
         {}},
        {"only bad lines", "210 list\r\nrock\r\n.\r\n", TCddbQueryOutcome::Malformed, 210, {}},
        {"exact without disc id", "200 rock\r\n", TCddbQueryOutcome::Malformed, 200, {}},
        {"category too long for the record",
         "200 averyverylongcat 0a0b0c0d T\r\n",
         TCddbQueryOutcome::Malformed,
         200,
         {}},
        {"html", "<html><body>Not here</body></html>\r\n", TCddbQueryOutcome::Malformed, 0, {}},
        {"empty", "", TCddbQueryOutcome::Malformed, 0, {}},
        {"code glued to text", "200rock 0a0b0c0d T\r\n", TCddbQueryOutcome::Malformed, 0, {}},
    };
    for (const TQueryCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TCddbQueryAnswer a = ParseCddbQueryAnswer(c.Body);
        EXPECT_EQ(a.Outcome, c.Outcome);
        EXPECT_EQ(a.Status.Code, c.Code);
        // The asserted size comparison keeps the index loop within both vectors.
        ASSERT_EQ(a.Matches.size(), c.Matches.size());
        for (size_t i = 0; i < a.Matches.size(); ++i) {
            EXPECT_EQ(a.Matches[i].Category, c.Matches[i][0]);
            EXPECT_EQ(a.Matches[i].DiscId, c.Matches[i][1]);
            EXPECT_EQ(a.Matches[i].Title, c.Matches[i][2]);
            EXPECT_EQ(a.Matches[i].Exact, c.Matches[i][3] == "1");
        }
    }
}

TEST(CddbProtocol, ReadAnswers) {
    struct TCase {
        const char* Name;
        std::string Body;
        bool Ok;
        bool Malformed;
        std::string Entry;
    } cases[] = {
        {"entry with LF lines becomes CR LF",
         "210 rock 0a0b0c0d CD database entry follows\n# xmcd\nDTITLE=A / B\nTTITLE0=x\n.\n", true,
         false, "# xmcd\r\nDTITLE=A / B\r\nTTITLE0=x\r\n"},
        {"CR LF kept, blank lines kept", "210 ok\r\nDTITLE=A\r\n\r\nTTITLE0=x\r\n.\r\n", true,
         false, "DTITLE=A\r\n\r\nTTITLE0=x\r\n"},
        {"not found", "401 rock 0a0b0c0d No such CD entry in database.\r\n", false, false, ""},
        {"truncated transfer", "210 ok\r\nDTITLE=A\r\nTTITLE0=x", false, true, ""},
        {"garbage", "\x01\x02\xff", false, true, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TCddbReadAnswer a = ParseCddbReadAnswer(c.Body);
        EXPECT_EQ(a.Ok, c.Ok);
        EXPECT_EQ(a.Malformed, c.Malformed);
        EXPECT_EQ(a.Entry, c.Entry);
    }
}

TEST(CddbProtocol, AnEntryIsCutAfterItsLastWholeLine) {
    // The lines take 14, 14 and 11 bytes, 39 in all; the second line has 8 ASCII bytes, two 2-byte
    // characters and CR LF. A room of 39 leaves no space for the zero, so only 28 bytes fit.
    const std::string entry = "DTITLE=A / B\r\nTTITLE0=\xc3\xa4\xc3\xa4\r\nTTITLE1=c\r\n";
    struct TCase {
        size_t Room;
        std::string Copied;
        bool Cut;
    } cases[] = {
        {entry.size() + 1, entry, false},
        {entry.size(), "DTITLE=A / B\r\nTTITLE0=\xc3\xa4\xc3\xa4\r\n", true},
        {24, "DTITLE=A / B\r\n", true}, // inside the two-byte characters
        {14, "", true},                 // the first line needs 15 bytes with the zero
        {1, "", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Room);
        // Eight spare 'x' bytes past the room reveal any write beyond it.
        std::vector<char> buffer(c.Room + 8, 'x');
        // Presetting cut to the opposite of the expected value proves the call actually sets it.
        bool cut = !c.Cut;
        // The return value is the copied length without the terminating zero.
        EXPECT_EQ(CopyCddbEntry(entry, buffer.data(), c.Room, &cut), c.Copied.size());
        EXPECT_EQ(cut, c.Cut);
        EXPECT_EQ(std::string(buffer.data()), c.Copied);
        EXPECT_EQ(buffer[c.Room], 'x'); // nothing written past the room
    }
}

TEST(CddbProtocol, FieldsAreCutAtCharacterBoundaries) {
    char field[6];
    // Six bytes hold five characters plus the zero. "abcd" plus a 2-byte character needs six, so
    // that character is dropped; "ab" plus 3 bytes fits exactly. An embedded zero ends the copy.
    CopyCddbField(field, sizeof field, "abcd\xc3\xa4"); // a + b + c + d + a-umlaut = 6 bytes
    EXPECT_EQ(std::string(field), "abcd");
    CopyCddbField(field, sizeof field, "ab\xe2\x82\xac"); // euro sign: 3 bytes
    EXPECT_EQ(std::string(field), "ab\xe2\x82\xac");
    CopyCddbField(field, sizeof field, "abc\xe2\x82\xac");
    EXPECT_EQ(std::string(field), "abc");
    CopyCddbField(field, sizeof field, std::string("a\0b", 3));
    EXPECT_EQ(std::string(field), "a");
}

TEST(CddbProtocol, DiscTitles) {
    struct TCase {
        const char* Text;
        const char* Artist;
        // The text splits at the first " / " and spaces are trimmed, so a slash without spaces, as
        // in "AC/DC", stays in the name. With no separator, both parts get the whole text.
        const char* Title;
    } cases[] = {
        {"Some Artist / Some Album", "Some Artist", "Some Album"},
        {"  AC/DC / Back in Black ", "AC/DC", "Back in Black"},
        {"A / B / C", "A", "B / C"},
        {"Only One Name", "Only One Name", "Only One Name"},
        {"", "", ""},
    };
    for (const TCase& c : cases) {
        std::string artist;
        std::string title;
        SplitCddbDiscTitle(c.Text, &artist, &title);
        EXPECT_EQ(artist, c.Artist) << c.Text;
        EXPECT_EQ(title, c.Title) << c.Text;
    }
}

TEST(CddbProtocol, Commands) {
    // The command carries the 8-hex-digit disc id, the track count (2), each offset and the disc
    // length, here 612.
    EXPECT_EQ(CddbQueryCommand(0x0a0b0c02, {150, 22650}, 612),
              "cddb query 0a0b0c02 2 150 22650 612");
    EXPECT_EQ(CddbReadCommand("rock", "0a0b0c02"), "cddb read rock 0a0b0c02");
    EXPECT_TRUE(IsCddbCategory("newage"));
    // A '+' makes a category invalid, and so does an empty one.
    EXPECT_FALSE(IsCddbCategory("rock+read"));
    EXPECT_FALSE(IsCddbCategory(""));
    EXPECT_TRUE(IsCddbDiscId("ABCDEF01"));
    // A disc id must be exactly 8 hex digits, and uppercase digits are accepted.
    EXPECT_FALSE(IsCddbDiscId("123456789"));
    EXPECT_FALSE(IsCddbDiscId("12 4"));
}

} // namespace
