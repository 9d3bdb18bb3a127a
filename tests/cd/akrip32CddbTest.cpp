/*
 * Tests the CDDB calls against a local test server that records every request and can answer with
 * raw replies, stay silent or delay. SetUp points the library's options and timeouts at that
 * server. TearDown closes every handle and resets the timeouts, the proxy and the HTTP port.
 * OpenDisc writes a sparse cue image and opens it in an image drive, and Query runs CDDBQuery and
 * reads the error at once. libcddb with libcdio acts as a second client and parser to compare
 * against.
 */
#include "cd/akrip32Cddb.h"
#include "cd/akrip32.h"
#include "fixtures/CdImages.h"
#include "fixtures/CddbServer.h"
#include "support/TestSupport.h"

#include <QFile>

#include <cddb/cddb.h>
#include <cdio/cdio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

class Akrip32CddbTest : public ::testing::Test {
protected:
    void SetUp() override {
        CDDBSetTimeouts({3000, 1, 10000});
        SetServer(Server.Host());
    }
    void TearDown() override {
        for (HCDROM h = 1; h <= kMaxCDHandles; ++h)
            CloseCDHandle(h);
        qunsetenv("TRACKMERE_CD_IMAGES");
        // Empty timeouts, and the proxy and HTTP port switched off, undo what single tests set.
        CDDBSetTimeouts({});
        CDDBSetOption(CDDB_OPT_USEPROXY, "", 0);
        CDDBSetOption(CDDB_OPT_HTTPPORT, "", 0);
    }

    // The host string is passed as given. The tests use a host with a port, a bare address, a URL
    // with a port, and an empty string, which makes the next query fail with ALERR_CDDB_OPTIONS.
    void SetServer(const QString& host) {
        CDDBSetOption(CDDB_OPT_SERVER, host.toUtf8().constData(), 0);
        CDDBSetOption(CDDB_OPT_CGI, "/~cddb/cddb.cgi", 0);
        CDDBSetOption(CDDB_OPT_USER, "someone@example.net", 0);
        CDDBSetOption(CDDB_OPT_AGENT, "program 1.0", 0);
        CDDBSetOption(CDDB_OPT_USECDPLAYERINI, "", 0);
    }

    // A disc in an image drive, opened.
    HCDROM OpenDisc(const TImageLayout& layout, const char* name = "disc") {
        Image = MakeSparseCueImage(Dir.Path(), QString::fromLatin1(name), layout);
        SetImageDrives({Image.Cue});
        return OpenImageDrive(0);
    }

    struct TQueryResult {
        uint32_t Status;
        int32_t Error;
        std::vector<TCDDBQueryItem> Items;
    };
    // room is how many items the caller offers. The vector keeps at least one item, so data()
    // points at storage even for room 0, which the call must refuse. The error is read right after
    // the call, and the items are cut to q.Num on success and to none otherwise.
    TQueryResult Query(HCDROM h, int32_t room = 10) {
        std::vector<TCDDBQueryItem> items(size_t(std::max(room, 1)));
        std::memset(items.data(), 0, items.size() * sizeof(TCDDBQueryItem));
        TCDDBQuery q{room, items.data()};
        const uint32_t status = CDDBQuery(h, &q);
        const int32_t error = GetAspiLibError();
        items.resize(status == SS_COMP ? size_t(q.Num) : 0);
        return {status, error, items};
    }

    TTempDir Dir;
    TTestImage Image;
    // Declared after Dir, so it is built once Dir exists; its database lives in Dir's folder db.
    TCddbServer Server{Dir.File(QStringLiteral("db"))};
};

// libcdio reads the image and libcddb computes and sends the query, as cd-discid and the other
// libcddb clients do; the server notes its command.
void SendLibcddbQuery(const QString& cue, uint16_t port) {
    // Track offsets are libcdio's LBA of each track, and the length is the lead-out's LBA divided
    // by 75, in whole seconds.
    CdIo_t* cdio = cdio_open_cue(QFile::encodeName(cue).constData());
    ASSERT_NE(cdio, nullptr);
    cddb_disc_t* disc = cddb_disc_new();
    const track_t first = cdio_get_first_track_num(cdio);
    const track_t n = cdio_get_num_tracks(cdio);
    for (track_t t = first; t < first + n; ++t) {
        cddb_track_t* track = cddb_track_new();
        cddb_track_set_frame_offset(track, int(cdio_get_track_lba(cdio, t)));
        cddb_disc_add_track(disc, track);
    }
    cddb_disc_set_length(disc, unsigned(cdio_get_track_lba(cdio, CDIO_CDROM_LEADOUT_TRACK) / 75));
    cdio_destroy(cdio);

    cddb_conn_t* conn = cddb_new();
    cddb_set_server_name(conn, "127.0.0.1");
    cddb_set_server_port(conn, port);
    cddb_http_enable(conn);
    cddb_set_http_path_query(conn, "/~cddb/cddb.cgi");
    // With the cache off, libcddb asks the server every time, so its request is recorded.
    cddb_cache_disable(conn);
    cddb_set_timeout(conn, 5);
    cddb_query(conn, disc); // the answer does not matter here
    cddb_destroy(conn);
    cddb_disc_destroy(disc);
}

TEST_F(Akrip32CddbTest, TheQueryCarriesTheFiguresLibcddbComputes) {
    // Twelve tracks of 89 × 75 + 13 = 6688 sectors each, so no track length is a whole number of
    // seconds.
    std::vector<int32_t> twelve(12, 89 * 75 + 13);
    TImageLayout many;
    for (int32_t s : twelve)
        many.Tracks.push_back({s, false, {}, {}});
    TImageLayout lead = AudioLayout({4500, 226, 10000});
    lead.LeadSectors = 33;
    TImageLayout enhanced = AudioLayout({3000, 2000, 9000});
    // The third track is data, as on an enhanced CD.
    enhanced.Tracks[2].Data = true;
    struct TCase {
        const char* Name;
        TImageLayout Layout;
    };
    for (const TCase& c :
         {TCase{"twelve", many}, TCase{"lead", lead}, TCase{"enhanced", enhanced}}) {
        SCOPED_TRACE(c.Name);
        const size_t before = Server.Requests().size();
        const HCDROM h = OpenDisc(c.Layout, c.Name);
        // The handle's address setting must not matter to the query.
        ModifyCDParms(h, CDP_MSF, 0);
        EXPECT_EQ(Query(h).Status, SS_COMP);
        SendLibcddbQuery(Image.Cue, Server.Port());
        const std::vector<TCddbRequest> requests = Server.Requests();
        // Exactly two new requests: CDDBQuery's first, then libcddb's.
        ASSERT_EQ(requests.size(), before + 2);
        // The same words: libcddb puts two blanks before the length.
        const QString ours = QString::fromStdString(requests[before].Command);
        const QString peer = QString::fromStdString(requests[before + 1].Command);
        // Words are compared with empty pieces dropped, because the double blank would leave an
        // empty piece; the next checks keep our own command free of it.
        EXPECT_EQ(ours.split(u' ', Qt::SkipEmptyParts), peer.split(u' ', Qt::SkipEmptyParts))
            << ours.toStdString() << " / " << peer.toStdString();
        EXPECT_TRUE(ours.startsWith(QStringLiteral("cddb query "))) << ours.toStdString();
        EXPECT_FALSE(ours.contains(QStringLiteral("  "))) << ours.toStdString();
        CloseCDHandle(h);
    }
}

// The test server speaks CDDB as libcddb understands it: its read parses a whole xmcd entry.
TEST_F(Akrip32CddbTest, LibcddbReadsTheTestServersEntries) {
    Server.AddEntry("rock", "0a0b0c02",
                    "# xmcd\n#\n# Track frame offsets:\n#\t150\n#\t22650\n#\n"
                    "# Disc length: 612 seconds\n#\n# Revision: 1\n# Submitted via: test\n#\n"
                    "DISCID=0a0b0c02\nDTITLE=Art / Al\nDYEAR=1999\nDGENRE=Rock\n"
                    "TTITLE0=One\nTTITLE1=Two\nEXTD=\nEXTT0=\nEXTT1=\nPLAYORDER=\n");
    cddb_conn_t* conn = cddb_new();
    cddb_set_server_name(conn, "127.0.0.1");
    cddb_set_server_port(conn, Server.Port());
    cddb_http_enable(conn);
    cddb_cache_disable(conn);
    cddb_disc_t* disc = cddb_disc_new();
    cddb_disc_set_category_str(disc, "rock");
    cddb_disc_set_discid(disc, 0x0a0b0c02);
    EXPECT_EQ(cddb_read(conn, disc), 1) << cddb_error_str(cddb_errno(conn));
    EXPECT_STREQ(cddb_disc_get_artist(disc), "Art");
    EXPECT_STREQ(cddb_disc_get_title(disc), "Al");
    EXPECT_EQ(cddb_disc_get_year(disc), 1999u);
    ASSERT_EQ(cddb_disc_get_track_count(disc), 2);
    EXPECT_STREQ(cddb_track_get_title(cddb_disc_get_track(disc, 1)), "Two");
    cddb_disc_destroy(disc);
    cddb_destroy(conn);
    EXPECT_EQ(Server.Requests().at(0).Command, "cddb read rock 0a0b0c02");
}

TEST_F(Akrip32CddbTest, TheRequestIsTheCddbHttpForm) {
    const HCDROM h = OpenDisc(AudioLayout({300, 450}));
    ASSERT_EQ(Query(h).Status, SS_COMP);
    const TCddbRequest r = Server.Requests().at(0);
    TTOC toc;
    ASSERT_EQ(ReadTOC(h, &toc), SS_COMP);
    char id[9];
    // The disc id goes out as eight lowercase hex digits.
    std::snprintf(id, sizeof id, "%08x", CddbDiscId(toc));
    // Track 1 at 150, track 2 at 450, lead-out at 900 = 12 seconds.
    EXPECT_EQ(r.Command, std::string("cddb query ") + id + " 2 150 450 12");
    EXPECT_EQ(r.Hello, "someone example.net program 1.0");
    EXPECT_EQ(r.Proto, "6");
    EXPECT_FALSE(r.Proxied);
    // In the URL, blanks become '+', and the parameters follow in the order cmd, hello, proto.
    EXPECT_EQ(r.Target.rfind("/~cddb/cddb.cgi?cmd=cddb+query+", 0), 0u) << r.Target;
    const size_t cmd = r.Target.find("cmd=");
    const size_t hello = r.Target.find("&hello=someone+example.net+program+1.0");
    const size_t proto = r.Target.find("&proto=6");
    EXPECT_TRUE(cmd < hello && hello < proto && proto != std::string::npos) << r.Target;
}

TEST_F(Akrip32CddbTest, StatusCodesOfTheQuery) {
    const HCDROM h = OpenDisc(AudioLayout({300}));
    // Twelve matches against room for ten: the result is cut to ten and is still SS_COMP.
    std::string many = "210 Found exact matches, list follows (until terminating `.')\r\n";
    for (int i = 0; i < 12; ++i)
        many += "cat" + std::to_string(i) + " 0000000" + std::to_string(i % 10) + " A" +
                std::to_string(i) + " / T\r\n";
    many += ".\r\n";
    struct TCase {
        const char* Name;
        std::string Reply;
        uint32_t Status;
        int32_t Error;
        int32_t Num;
    } cases[] = {
        {"exact", CddbHttpReply("200 rock 0a0b0c0d The Artist / The Album\r\n"), SS_COMP,
         ALERR_NOERROR, 1},
        {"multiple exact", CddbHttpReply("210 list\r\nrock 1 A / B\r\njazz 2 C / D\r\n.\r\n"),
         SS_COMP, ALERR_NOERROR, 2},
        {"more matches than room", CddbHttpReply(many), SS_COMP, ALERR_NOERROR, 10},
        {"inexact", CddbHttpReply("211 close\r\nmisc abc X\r\n.\r\n"), SS_COMP, ALERR_NOERROR, 1},
        {"no match", CddbHttpReply("202 No match.\r\n"), SS_COMP, ALERR_CDDB_NOMATCH, 0},
        {"server error", CddbHttpReply("402 Server error.\r\n"), SS_ERR, ALERR_CDDB_SERVER, 0},
        {"no handshake", CddbHttpReply("409 No handshake.\r\n"), SS_ERR, ALERR_CDDB_SERVER, 0},
        {"HTTP 404", CddbHttpReply("<html>Not Found</html>", 404), SS_ERR, ALERR_CDDB_HTTP, 0},
        {"HTTP 500", CddbHttpReply("500 oops", 500), SS_ERR, ALERR_CDDB_HTTP, 0},
        {"a web page", CddbHttpReply("<html><body>Welcome</body></html>"), SS_ERR,
         ALERR_CDDB_PROTOCOL, 0},
        {"a list cut short", CddbHttpReply("210 list\r\nrock 1 A / B\r\n"), SS_ERR,
         ALERR_CDDB_PROTOCOL, 0},
        {"empty body", CddbHttpReply(""), SS_ERR, ALERR_CDDB_PROTOCOL, 0},
        {"not HTTP", "\x16\x03\x01 garbage\r\n\r\n", SS_ERR, ALERR_CDDB_TRANSFER, 0},
        {"nothing at all", "", SS_ERR, ALERR_CDDB_TRANSFER, 0},
        {"oversized", CddbHttpReply("210 list\r\n" + std::string(3 * 1024 * 1024, 'x')), SS_ERR,
         ALERR_CDDB_TOOLARGE, 0},
    };
    // Each case answers with its raw reply. Codes 200, 210 and 211 give items. 202 succeeds with
    // ALERR_CDDB_NOMATCH and no items. A 4xx CDDB code is a server error, and an HTTP status other
    // than 200 is an HTTP error. A body without a CDDB code, or a list missing its closing '.', is
    // a protocol error. Bytes that are not HTTP, or no bytes at all, fail the transfer, and a 3
    // MiB body is too large.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Server.RawReply = [&](const TCddbRequest&) { return c.Reply; };
        const TQueryResult r = Query(h);
        EXPECT_EQ(r.Status, c.Status);
        EXPECT_EQ(r.Error, c.Error) << CDDBLastErrorDetail();
        EXPECT_EQ(int32_t(r.Items.size()), c.Num);
        // Every real failure leaves a detail text; a reply with no match need not.
        if (c.Error != ALERR_NOERROR && c.Error != ALERR_CDDB_NOMATCH) {
            EXPECT_FALSE(CDDBLastErrorDetail().empty());
        }
    }
    // Code 211 marks the list as inexact, so Exact is 0. Each line splits into category, id, and
    // the rest as artist and title.
    Server.RawReply = [](const TCddbRequest&) {
        return CddbHttpReply("211 close\r\nmisc abc X Y\r\nrock ffffffff Art / Al\r\n.\r\n");
    };
    const TQueryResult r = Query(h);
    ASSERT_EQ(r.Items.size(), 2u);
    EXPECT_STREQ(r.Items[0].Categ, "misc");
    EXPECT_STREQ(r.Items[0].CddbId, "abc");
    EXPECT_EQ(r.Items[0].Exact, 0);
    EXPECT_STREQ(r.Items[0].Artist, "X Y"); // no separator: both are the whole title
    EXPECT_STREQ(r.Items[0].Title, "X Y");
    EXPECT_STREQ(r.Items[1].Artist, "Art");
    EXPECT_STREQ(r.Items[1].Title, "Al");
}

TEST_F(Akrip32CddbTest, ReadHandsBackTheEntryWithCrLfLines) {
    Server.AddEntry("rock", "0a0b0c0d",
                    "# xmcd\nDISCID=0a0b0c0d\nDTITLE=Art / Al\nTTITLE0=One\nTTITLE1=Two\n");
    TCDDBQueryItem item{};
    std::strcpy(item.Categ, "rock");
    std::strcpy(item.CddbId, "0a0b0c0d");
    // The buffer starts full of 'x', so a missing terminator or leftover bytes would show.
    std::vector<char> buffer(32000, 'x');
    ASSERT_EQ(CDDBGetDiskInfo(&item, buffer.data(), 32000), SS_COMP);
    // The entry's LF line ends come back as CRLF.
    EXPECT_EQ(std::string(buffer.data()),
              "# xmcd\r\nDISCID=0a0b0c0d\r\nDTITLE=Art / Al\r\nTTITLE0=One\r\nTTITLE1=Two\r\n");
    EXPECT_EQ(Server.Requests().back().Command, "cddb read rock 0a0b0c0d");

    std::strcpy(item.Categ, "jazz"); // not in the database
    EXPECT_EQ(CDDBGetDiskInfo(&item, buffer.data(), 32000), SS_ERR);
    EXPECT_EQ(GetAspiLibError(), ALERR_CDDB_SERVER);
    // A failed read leaves an empty string in the buffer.
    EXPECT_EQ(buffer[0], '\0');

    const size_t requests = Server.Requests().size();
    std::strcpy(item.Categ, "rock+rd"); // never reaches the server
    EXPECT_EQ(CDDBGetDiskInfo(&item, buffer.data(), 32000), SS_ERR);
    // A category holding '+' is refused with ALERR_INVPARM, and a null item with ALERR_INVPTR. The
    // unchanged request count shows that neither reached the server.
    EXPECT_EQ(GetAspiLibError(), ALERR_INVPARM);
    EXPECT_EQ(CDDBGetDiskInfo(nullptr, buffer.data(), 32000), SS_ERR);
    EXPECT_EQ(GetAspiLibError(), ALERR_INVPTR);
    EXPECT_EQ(Server.Requests().size(), requests);
}

TEST_F(Akrip32CddbTest, AnEntryLargerThanTheBufferIsCutAfterAWholeLine) {
    QByteArray entry = "DTITLE=Art / Al\n";
    // Lines of 'TTITLEn=', a two-byte UTF-8 'ä', 100 'y' and a newline, about 111 bytes each,
    // until the entry passes 40000 bytes, more than the 32000 the call may fill.
    for (int i = 0; entry.size() < 40000; ++i)
        entry += "TTITLE" + QByteArray::number(i % 99) + "=\xc3\xa4" + QByteArray(100, 'y') + "\n";
    Server.AddEntry("rock", "0000abcd", entry);
    TCDDBQueryItem item{};
    std::strcpy(item.Categ, "rock");
    std::strcpy(item.CddbId, "0000abcd");
    // Sixteen spare 'x' bytes past the 32000 given show whether the call writes beyond its size.
    std::vector<char> buffer(32000 + 16, 'x');
    ASSERT_EQ(CDDBGetDiskInfo(&item, buffer.data(), 32000), SS_COMP);
    const std::string text(buffer.data());
    // Cut after a whole line: the text with CRLF ends stays under 32000 and above 31000 bytes,
    // ends in 'y\r\n', and leaves byte 32000 untouched.
    EXPECT_LT(text.size(), 32000u);
    EXPECT_GT(text.size(), 31000u);
    EXPECT_EQ(text.substr(text.size() - 3), "y\r\n");
    EXPECT_EQ(buffer[32000], 'x');
}

TEST_F(Akrip32CddbTest, ADownServerAndASilentOneEndTheCall) {
    const HCDROM h = OpenDisc(AudioLayout({300}));
    // Nothing listens on an unused loopback port, so the connect fails.
    SetServer(QStringLiteral("127.0.0.1:") + QString::number(UnusedLoopbackPort()));
    TQueryResult r = Query(h);
    EXPECT_EQ(r.Status, SS_ERR);
    EXPECT_EQ(r.Error, ALERR_CDDB_CONNECT);

    SetServer(Server.Host());
    // The silent server takes the request, counted once, but never answers, so the call ends on a
    // timeout.
    Server.Silent = true;
    r = Query(h);
    EXPECT_EQ(r.Status, SS_ERR);
    EXPECT_EQ(r.Error, ALERR_CDDB_TIMEOUT);
    EXPECT_EQ(Server.Requests().size(), 1u);

    // An empty server setting fails as an options error.
    SetServer(QString());
    r = Query(h);
    EXPECT_EQ(r.Error, ALERR_CDDB_OPTIONS);
}

TEST_F(Akrip32CddbTest, TheAbortFlagCancelsATransferUnderWay) {
    const HCDROM h = OpenDisc(AudioLayout({300}));
    // Longer timeouts and a 30-second server delay leave the abort flag as the only thing that can
    // end the call in time.
    CDDBSetTimeouts({3000, 60, 60000});
    Server.DelayMs = 30000;
    std::atomic<bool> abort{false};
    TQueryResult r{};
    std::thread worker([&] {
        // The flag is set on the querying thread before the call and cleared after it.
        CDDBSetAbortFlag(&abort);
        r = Query(h);
        CDDBSetAbortFlag(nullptr);
    });
    // The flag is raised only once the server holds the request, so the cancel hits a transfer
    // under way.
    ASSERT_TRUE(Server.WaitForRequests(1, 10s));
    abort = true;
    worker.join();
    EXPECT_EQ(r.Status, SS_ERR);
    EXPECT_EQ(r.Error, ALERR_CDDB_CANCELLED);
    // The server saw the client hang up before it answered.
    for (int i = 0; i < 200 && Server.Abandoned() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(Server.Abandoned(), 1);

    // A raised flag stops the next call before it sends anything.
    std::thread again([&] {
        CDDBSetAbortFlag(&abort);
        r = Query(h);
        CDDBSetAbortFlag(nullptr);
    });
    again.join();
    EXPECT_EQ(r.Error, ALERR_CDDB_CANCELLED);
    EXPECT_EQ(Server.Requests().size(), 1u);
}

TEST_F(Akrip32CddbTest, ThroughTheProxy) {
    const HCDROM h = OpenDisc(AudioLayout({300}));
    // Only the proxy, which is the local server, can be reached; the server name itself is never
    // contacted while the proxy is on.
    SetServer(QStringLiteral("cddb.invalid"));
    CDDBSetOption(CDDB_OPT_USEPROXY, "", 1);
    CDDBSetOption(CDDB_OPT_PROXYPORT, "", Server.Port());
    CDDBSetOption(CDDB_OPT_PROXY, "127.0.0.1", 0);
    Server.RawReply = [](const TCddbRequest&) { return CddbHttpReply("202 No match.\r\n"); };
    EXPECT_EQ(Query(h).Status, SS_COMP);
    const TCddbRequest r = Server.Requests().at(0);
    EXPECT_TRUE(r.Proxied);
    // Through a proxy, the target is the absolute URL built from the configured server's name.
    EXPECT_EQ(r.Target.rfind("http://cddb.invalid/~cddb/cddb.cgi?cmd=cddb+query+", 0), 0u)
        << r.Target;

    // Proxy off: a server that does not exist is not reached.
    CDDBSetOption(CDDB_OPT_USEPROXY, "", 0);
    EXPECT_EQ(Query(h).Error, ALERR_CDDB_CONNECT);
}

TEST_F(Akrip32CddbTest, TheHttpPortOptionAndTheServersOwnPort) {
    const HCDROM h = OpenDisc(AudioLayout({300}));
    Server.RawReply = [](const TCddbRequest&) { return CddbHttpReply("202 No match.\r\n"); };
    SetServer(QStringLiteral("127.0.0.1"));
    // With a bare address, the port comes from the HTTP port option. Next, the port rides in the
    // server URL and the option is set to 0.
    CDDBSetOption(CDDB_OPT_HTTPPORT, "", Server.Port());
    EXPECT_EQ(Query(h).Status, SS_COMP);
    SetServer(QStringLiteral("http://127.0.0.1:") + QString::number(Server.Port()) + u'/');
    CDDBSetOption(CDDB_OPT_HTTPPORT, "", 0);
    CDDBSetOption(CDDB_OPT_CGI, "~cddb/cddb.cgi", 0); // the leading "/" is added
    EXPECT_EQ(Query(h).Status, SS_COMP);
    EXPECT_EQ(Server.Requests().back().Target.rfind("/~cddb/cddb.cgi?", 0), 0u);
}

TEST_F(Akrip32CddbTest, BadArguments) {
    const HCDROM h = OpenDisc(AudioLayout({300}));
    // Each bad argument has its own error: a null query gives ALERR_INVPTR, room 0 and the unknown
    // option 99 give ALERR_INVPARM, and handle 9 gives ALERR_INVHANDLE. None of them sends a
    // request.
    EXPECT_EQ(CDDBQuery(h, nullptr), SS_ERR);
    EXPECT_EQ(GetAspiLibError(), ALERR_INVPTR);
    EXPECT_EQ(Query(h, 0).Status, SS_ERR);
    EXPECT_EQ(GetAspiLibError(), ALERR_INVPARM);
    EXPECT_EQ(Query(9).Status, SS_ERR);
    EXPECT_EQ(GetAspiLibError(), ALERR_INVHANDLE);
    CDDBSetOption(99, "x", 0);
    EXPECT_EQ(GetAspiLibError(), ALERR_INVPARM);
    EXPECT_TRUE(Server.Requests().empty());
}

} // namespace
