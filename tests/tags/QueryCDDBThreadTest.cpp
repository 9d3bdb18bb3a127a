/*
 * Tests the CDDB lookup from settings to notice. CddbOptionCalls turns TQueryCDDB settings into an
 * ordered list of option calls. MergeCddbEntry folds parsed xmcd entries into one TCddbResult,
 * which ApplyCddbResult copies into a TCDInfo. The fixture runs TQueryCDDBThread lookups against a
 * local TCddbServer, using a sparse cue image opened as a CD drive. Each lookup reports through
 * one posted WM_CDDBNOTICE event, which TReceiver collects.
 */
#include "tags/QueryCDDBThread.h"

#include "cd/akrip32Cddb.h"
#include "fixtures/CdImages.h"
#include "fixtures/CddbServer.h"
#include "support/TestSupport.h"
#include "tags/id3.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The five base calls always come first in this order. Without a proxy, USEPROXY with 0 is
// appended last. With a proxy, USEPROXY with 1 is followed by the numeric port and then the proxy
// address.
TEST(CddbOptionCalls, InTheirOrderWithAndWithoutProxy) {
    TQueryCDDB s;
    s.Server = QStringLiteral("gnudb.gnudb.org");
    s.Script = QStringLiteral("/~cddb/cddb.cgi");
    s.Email = QStringLiteral("me@example.org");
    s.ProxyAddress = QStringLiteral("proxy.example.org");
    s.Port = QStringLiteral("8080");
    const std::vector<TCddbOptionCall> plain = {
        {CDDB_OPT_SERVER, "gnudb.gnudb.org", 0}, {CDDB_OPT_CGI, "/~cddb/cddb.cgi", 0},
        {CDDB_OPT_USER, "me@example.org", 0},    {CDDB_OPT_AGENT, "program 1.0", 0},
        {CDDB_OPT_USECDPLAYERINI, "", 0},
    };
    std::vector<TCddbOptionCall> direct = plain;
    direct.push_back({CDDB_OPT_USEPROXY, "", 0});
    EXPECT_EQ(CddbOptionCalls(s), direct);

    s.UseProxy = true;
    std::vector<TCddbOptionCall> proxied = plain;
    proxied.push_back({CDDB_OPT_USEPROXY, "", 1});
    proxied.push_back({CDDB_OPT_PROXYPORT, "", 8080});
    proxied.push_back({CDDB_OPT_PROXY, "proxy.example.org", 0});
    EXPECT_EQ(CddbOptionCalls(s), proxied);
}

// Only a number in the valid port range survives, with surrounding spaces trimmed (" 3128 "
// becomes 3128). Text, empty, 0, 70000 and -1 all fall back to 80.
TEST(CddbOptionCalls, ProxyPortAndAddress) {
    struct TCase {
        const char* Port;
        int32_t Number;
    } cases[] = {{"abc", 80}, {"", 80}, {" 3128 ", 3128}, {"0", 80}, {"70000", 80}, {"-1", 80}};
    for (const TCase& c : cases) {
        TQueryCDDB s;
        s.UseProxy = true;
        s.Port = QString::fromLatin1(c.Port);
        const std::vector<TCddbOptionCall> calls = CddbOptionCalls(s);
        // Five base calls plus USEPROXY, PROXYPORT and PROXY make 8, so the port call sits at
        // index 6.
        ASSERT_EQ(calls.size(), 8u);
        EXPECT_EQ(calls[6].Option, CDDB_OPT_PROXYPORT);
        EXPECT_EQ(calls[6].Number, c.Number) << c.Port;
    }
    TQueryCDDB s;
    s.Email = QStringLiteral("   ");
    // Index 2 is the USER call; an email of only spaces is replaced by the default address.
    EXPECT_EQ(CddbOptionCalls(s)[2].Text, QByteArray(kDefaultCddbEmail));
}

TEST(CddbResult, MergeAndApply) {
    TCddbResult result;
    // The first entry names the disc but has no titles; the second has both.
    EXPECT_FALSE(MergeCddbEntry(ParseXmcdEntry("DTITLE=First / One\nDYEAR=1990\nDGENRE=Rock\n"), 12,
                                &result));
    // "Rock" matches list position 118. A merge that finds no titles still records the disc
    // fields, but returns false.
    EXPECT_EQ(result.Genre, 118);
    EXPECT_EQ(GenreList()[118], QStringLiteral("Rock"));
    EXPECT_TRUE(MergeCddbEntry(
        ParseXmcdEntry("DTITLE=Second / Two\nDGENRE=rock\nTTITLE0=a\nTTITLE11=l\nTTITLE12=m\n"), 12,
        &result));
    EXPECT_EQ(result.Artist, QStringLiteral("Second"));
    EXPECT_EQ(result.Album, QStringLiteral("Two"));
    EXPECT_EQ(result.Year, QStringLiteral("1990"));
    // The second entry's lower-case "rock" matches no list name exactly, and replaces the earlier
    // genre with -1. DYEAR is absent there, so the year from the first entry stays.
    EXPECT_EQ(result.Genre, -1);
    // The disc has 12 tracks, rows 0 to 11, so TTITLE12 is dropped.
    EXPECT_EQ(result.Titles, (std::map<int, QString>{{0, "a"}, {11, "l"}}));
    // Titles only for rows the disc does not have count as none.
    TCddbResult other;
    // With 5 tracks the valid rows are 0 to 4, so TTITLE5 is dropped and the merge reports no
    // titles.
    EXPECT_FALSE(MergeCddbEntry(ParseXmcdEntry("TTITLE5=x\n"), 5, &other));
    EXPECT_TRUE(other.Titles.empty());

    TCDInfo disc;
    disc.Artist = QStringLiteral("old");
    disc.Comment = QStringLiteral("kept");
    disc.Genre = 3;
    std::map<int, QString> rows;
    // Each found title reaches the callback with its row. Comment is not among the fields the
    // result sets, so it keeps its value.
    ApplyCddbResult(result, disc, [&](int row, const QString& t) { rows[row] = t; });
    EXPECT_EQ(disc.Artist, "Second");
    EXPECT_EQ(disc.Album, "Two");
    EXPECT_EQ(disc.Year, "1990");
    EXPECT_EQ(disc.Genre, -1);
    EXPECT_EQ(disc.Comment, "kept");
    EXPECT_EQ(rows, result.Titles);

    // Nothing found keeps everything.
    TCDInfo untouched = disc;
    // An empty result changes no field and never calls the callback.
    ApplyCddbResult(TCddbResult{}, disc, [&](int, const QString&) { ADD_FAILURE(); });
    EXPECT_EQ(disc.Artist, untouched.Artist);
    EXPECT_EQ(disc.Genre, untouched.Genre);
}

TEST(CddbResult, EntriesThatAreNotUtf8ReadAsWindows1252) {
    TCddbResult result;
    // Text that is not valid UTF-8 is decoded as Windows-1252 instead, per field.
    MergeCddbEntry(ParseXmcdEntry("DTITLE=Bj\xf6rk / Post\nTTITLE0=Caf\xe9\n"), 1, &result);
    EXPECT_EQ(result.Artist, QStringLiteral("Bj\u00f6rk"));
    EXPECT_EQ(result.Titles.at(0), QStringLiteral("Caf\u00e9"));
}

// Collects the lookup notices.
class TReceiver : public QObject {
public:
    // Each notice is copied into an owned event, because Qt deletes a posted event once event()
    // returns.
    std::vector<std::unique_ptr<TCddbNoticeEvent>> Notices;

protected:
    // Other event types go to QObject so normal handling still works.
    bool event(QEvent* e) override {
        if (e->type() != WM_CDDBNOTICE)
            return QObject::event(e);
        auto* n = static_cast<TCddbNoticeEvent*>(e);
        Notices.push_back(
            std::make_unique<TCddbNoticeEvent>(n->WParam, n->LParam, std::move(n->Result)));
        return true;
    }
};

class QueryCDDBThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // TearDown resets the library timeouts with an empty set. The disc has three audio tracks,
        // and the TOC read from it gives the disc id that the server entries use.
        CDDBSetTimeouts({3000, 1, 10000});
        const TTestImage image =
            MakeSparseCueImage(Dir.Path(), QStringLiteral("disc"), AudioLayout({300, 300, 300}));
        SetImageDrives({image.Cue});
        Handle = std::make_unique<TCDHandle>(OpenImageDrive(0));
        TTOC toc;
        ASSERT_EQ(ReadTOC(*Handle, &toc), SS_COMP);
        // The id is written as eight lower-case hex digits with leading zeros, the form in which
        // the server's commands carry it.
        DiscId = QStringLiteral("%1").arg(CddbDiscId(toc), 8, 16, QLatin1Char('0'));
        Settings.Server = Server.Host();
        Settings.Script = QStringLiteral("/~cddb/cddb.cgi");
    }
    void TearDown() override {
        // Waits for every lookup thread to end before the drive handle is released and the image
        // drives are cleared.
        EXPECT_TRUE(TQueryCDDBThread::AbandonAll(10s));
        CDDBSetTimeouts({});
        Handle.reset();
        qunsetenv("TRACKMERE_CD_IMAGES");
    }

    // Runs a lookup to its end and returns its one notice.
    TCddbNoticeEvent* Run() {
        auto lookup = TQueryCDDBThread::Start(1, 3, *Handle, &Receiver, Settings);
        EXPECT_TRUE(WaitUntil([&] { return lookup->Finished(); }));
        // The notice is posted by the lookup thread; processEvents delivers it to Receiver after
        // Finished turns true.
        QCoreApplication::processEvents();
        EXPECT_EQ(Receiver.Notices.size(), 1u);
        // Returns null when no notice came, which is why callers ASSERT_NE before dereferencing.
        return Receiver.Notices.empty() ? nullptr : Receiver.Notices.back().get();
    }

    TTempDir Dir;
    // Member order matters: Dir is built first because the server's database lives inside it.
    TCddbServer Server{Dir.File(QStringLiteral("db"))};
    std::unique_ptr<TCDHandle> Handle;
    QString DiscId;
    TQueryCDDB Settings;
    TReceiver Receiver;
};

TEST_F(QueryCDDBThreadTest, FindsTheNamesAndSendsThemAlong) {
    // The blues entry has no titles, so the lookup reads the next match. The rock entry has titles
    // and ends the search, so soul is never requested. The year 1977 is merged in from blues.
    Server.AddEntry(QStringLiteral("blues"), DiscId, "DTITLE=No Titles / Here\nDYEAR=1977\n");
    Server.AddEntry(QStringLiteral("rock"), DiscId,
                    "DTITLE=Band / Record\nDGENRE=Rock\nTTITLE0=One\nTTITLE2=Three\n");
    Server.AddEntry(QStringLiteral("soul"), DiscId, "DTITLE=Never / Read\nTTITLE0=x\n");
    TCddbNoticeEvent* n = Run();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->WParam, cnDone);
    ASSERT_NE(n->Result, nullptr);
    EXPECT_EQ(n->Result->Artist, QStringLiteral("Band"));
    EXPECT_EQ(n->Result->Year, QStringLiteral("1977"));
    EXPECT_EQ(n->Result->Genre, 118);
    EXPECT_EQ(n->Result->Titles, (std::map<int, QString>{{0, "One"}, {2, "Three"}}));
    // The query and the first two entries; the third was not needed.
    const std::vector<TCddbRequest> r = Server.Requests();
    // Request 0 is the query and 1 and 2 are the reads; its Hello shows the client name and agent
    // sent with it.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].Command, "cddb read blues " + DiscId.toStdString());
    EXPECT_EQ(r[2].Command, "cddb read rock " + DiscId.toStdString());
    EXPECT_EQ(r[0].Hello, "trackmere localhost program 1.0");
}

// One fixture serves all cases, so each pass restores Silent, RawReply and the server address at
// its end. Every failure kind reaches the receiver as cnNoMatch, with the error in LParam and no
// result.
TEST_F(QueryCDDBThreadTest, NoMatchAndFailuresSendTheNoMatchNotice) {
    struct TCase {
        const char* Name;
        std::function<void()> Arrange;
        int32_t Error;
    } cases[] = {
        {"no match", [] {}, ALERR_CDDB_NOMATCH},
        {"down", [&] { Settings.Server = "127.0.0.1:" + QString::number(UnusedLoopbackPort()); },
         ALERR_CDDB_CONNECT},
        {"silent", [&] { Server.Silent = true; }, ALERR_CDDB_TIMEOUT},
        {"no entry readable",
         [&] {
             // A starts-with test: the query gets a match, but each entry read returns an entry
             // that is cut short, giving a protocol error.
             Server.RawReply = [&](const TCddbRequest& r) -> std::optional<std::string> {
                 if (r.Command.rfind("cddb query", 0) == 0)
                     return CddbHttpReply("200 rock " + DiscId.toStdString() + " A / B\r\n");
                 return CddbHttpReply("210 rock entry follows\r\nDTITLE=cut short");
             };
         },
         ALERR_CDDB_PROTOCOL},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Receiver.Notices.clear();
        c.Arrange();
        TCddbNoticeEvent* n = Run();
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->WParam, cnNoMatch);
        EXPECT_EQ(n->LParam, c.Error);
        EXPECT_EQ(n->Result, nullptr);
        Server.Silent = false;
        Server.RawReply = nullptr;
        Settings.Server = Server.Host();
    }
}

// The library keeps its options for the process; a lookup without the proxy goes direct even
// after one that used it.
TEST_F(QueryCDDBThreadTest, TurningTheProxyOffIsHeeded) {
    // The server name cannot resolve, so the first lookup succeeds only through the proxy, which
    // is the local server. The second lookup switches to the direct address. No entries exist, so
    // both end with no match.
    Settings.Server = QStringLiteral("cddb.invalid");
    Settings.ProxyAddress = QStringLiteral("127.0.0.1");
    Settings.Port = QString::number(Server.Port());
    for (const bool proxy : {true, false}) {
        Settings.UseProxy = proxy;
        if (!proxy)
            Settings.Server = Server.Host();
        Receiver.Notices.clear();
        const TCddbNoticeEvent* n = Run();
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->LParam, ALERR_CDDB_NOMATCH);
    }
    const std::vector<TCddbRequest> r = Server.Requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(r[0].Proxied);
    // Proves the second, direct request did not reuse the proxy setting kept by the library from
    // the first.
    EXPECT_FALSE(r[1].Proxied);
}

// A proxy port that is no number reaches the proxy on port 80.
TEST_F(QueryCDDBThreadTest, PortAbcGoesThroughTheProxyOnPort80) {
    TCddbServer proxy(Dir.File(QStringLiteral("proxydb")), 80);
    // Port() 0 means the fixture could not listen on port 80.
    if (proxy.Port() == 0)
        GTEST_SKIP() << "port 80 of 127.0.0.1 is taken";
    proxy.AddEntry(QStringLiteral("rock"), DiscId, "DTITLE=Via / Proxy\nTTITLE0=p\n");
    Settings.Server = QStringLiteral("cddb.invalid");
    Settings.UseProxy = true;
    Settings.ProxyAddress = QStringLiteral("127.0.0.1");
    Settings.Port = QStringLiteral("abc");
    TCddbNoticeEvent* n = Run();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->WParam, cnDone);
    ASSERT_NE(n->Result, nullptr);
    EXPECT_EQ(n->Result->Album, QStringLiteral("Proxy"));
    const std::vector<TCddbRequest> r = proxy.Requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(r[0].Proxied && r[1].Proxied);
    // A proxied request names the full target address, built from the server and script settings.
    EXPECT_EQ(r[0].Target.rfind("http://cddb.invalid/~cddb/cddb.cgi?", 0), 0u) << r[0].Target;
    // The direct server sees nothing: everything went through the proxy.
    EXPECT_TRUE(Server.Requests().empty());
}

TEST_F(QueryCDDBThreadTest, AnAbandonedLookupSendsNothing) {
    Server.AddEntry(QStringLiteral("rock"), DiscId, "DTITLE=Band / Record\nTTITLE0=One\n");
    // Long timeouts and a long server delay keep the lookup waiting, so Abandon is what ends it.
    CDDBSetTimeouts({3000, 60, 60000});
    Server.DelayMs = 60000;
    auto lookup = TQueryCDDBThread::Start(1, 3, *Handle, &Receiver, Settings);
    // Waiting for the request ensures the lookup is mid-transfer, not still starting, when it is
    // abandoned.
    ASSERT_TRUE(Server.WaitForRequests(1, 10s));
    EXPECT_EQ(TQueryCDDBThread::RunningCount(), 1);
    lookup->Abandon();
    EXPECT_TRUE(WaitUntil([&] { return lookup->Finished(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(Receiver.Notices.empty());
    EXPECT_EQ(TQueryCDDBThread::RunningCount(), 0);
    // The server sees the dropped connection as one abandoned request.
    EXPECT_TRUE(WaitUntil([&] { return Server.Abandoned() == 1; }));
}

} // namespace
