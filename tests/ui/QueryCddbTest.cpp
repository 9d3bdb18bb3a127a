/*
 * Runs the CDDB lookup end to end. A main window opens on a generated cue image. A timer-driven
 * modal driver answers the settings dialog (frmQueryCDDB) and the progress dialog (frmStopQuery),
 * and a local fixture server supplies or withholds xmcd entries. QueryCddbTest checks what a
 * lookup writes to track titles, disc info, the catalogue and options, and what it leaves alone
 * when nothing matches, the user stops, or the disc changes. QueryCddbFormTest drives the settings
 * dialog with no server, and also checks both dialogs' texts against the language files. TearDown
 * destroys the window before waiting for lookup threads to be abandoned.
 */
#include "ui/QueryCddb.h"

#include "cd/akrip32Cddb.h"
#include "core/Global.h"
#include "core/IniFile.h"
#include "fixtures/CdImages.h"
#include "fixtures/CddbServer.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"
#include "tags/QueryCDDBThread.h"
#include "ui/MainForm.h"
#include "ui/StopQuery.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace std::chrono_literals;

// Finds a named child of type T. If none exists, it adds a non-fatal failure carrying the name and
// returns null.
template <typename T> T* Find(QWidget* w, const char* name) {
    T* child = w->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// Calls OnModal with the modal window whenever there is one, so the test can drive the
// dialogs; after a minute it closes whatever is up, so no test waits for a person.
class TModalDriver {
public:
    // The timer lives on this thread, so it keeps firing inside any nested exec() loop. That is
    // how the callback reaches dialogs opened by a triggered action that has not yet returned.
    explicit TModalDriver(std::function<void(QWidget*)> onModal) : OnModal_(std::move(onModal)) {
        QObject::connect(&Timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            // Only ticks that find a modal widget are counted, so 6000 ticks at 10 ms means a
            // minute of dialogs being up, not a minute of wall time. Past that, each tick reports
            // a failure and rejects a QDialog instead of calling OnModal_.
            if (++Ticks_ > 6000) {
                ADD_FAILURE() << "closing " << modal->objectName().toStdString();
                if (auto* d = qobject_cast<QDialog*>(modal))
                    d->reject();
                return;
            }
            OnModal_(modal);
        });
        Timer_.start(10);
    }

private:
    std::function<void(QWidget*)> OnModal_;
    QTimer Timer_;
    // Never reset, so the minute is spread over every dialog shown during the driver's lifetime.
    int Ticks_ = 0;
};

// Posting also keeps the driver's callback from blocking. The click runs on a later event-loop
// pass, after the callback has returned to the timer.
void Click(QWidget* w, const char* button) {
    // Queued: the click may open a modal loop of its own.
    QMetaObject::invokeMethod(Find<QPushButton>(w, button), &QPushButton::click,
                              Qt::QueuedConnection);
}

class QueryCddbTest : public ::testing::Test {
protected:
    // Lookup timeouts are set for every test here. An empty initializer in TearDown restores the
    // defaults, and some tests override these with slower values.
    void SetUp() override { CDDBSetTimeouts({3000, 1, 10000}); }
    // The window goes first so nothing can start another lookup. AbandonAll then gives any running
    // lookup threads up to 10 s, and a timeout there shows as a failure of the test that left
    // them.
    void TearDown() override {
        Form.reset();
        EXPECT_TRUE(TQueryCDDBThread::AbandonAll(10s));
        CDDBSetTimeouts({});
        qunsetenv("TRACKMERE_CD_IMAGES");
    }

    // The main window on a disc of so many tracks, and the disc's CDDB id.
    void StartUp(int tracks) {
        // Track i is 75 * (20 + i) frames, at 75 frames a second, so track 0 lasts 20 s and track
        // 1 lasts 21 s. The TOC, and with it the disc id, therefore depends on the track count.
        TImageLayout layout;
        for (int i = 0; i < tracks; ++i)
            layout.Tracks.push_back({75 * (20 + i), false, {}, {}});
        const TTestImage image = MakeSparseCueImage(Dir.Path(), QStringLiteral("disc"), layout);
        SetImageDrives({image.Cue});
        Form = std::make_unique<TMainForm>();
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        ASSERT_EQ(Form->TrackCount(), tracks);
        TTOC toc;
        // The id is printed as eight lower-case hex digits with leading zeros, e.g. 0xa0b0c0d
        // becomes "0a0b0c0d". Entries are stored on the fixture server under this text.
        ASSERT_EQ(ReadTOC(Form->CDHandle(), &toc), SS_COMP);
        DiscId = QStringLiteral("%1").arg(CddbDiscId(toc), 8, 16, QLatin1Char('0'));
    }

    QStringList Titles() const {
        QStringList titles;
        for (int row = 0; row < Form->TrackCount(); ++row)
            titles << Form->TrackTitle(row);
        return titles;
    }

    struct TRun {
        bool Accepted = false; // the stop dialog ended with Accepted
        bool Panel = false;    // the no-match panel was shown
        QString StopCaption;   // bStop's text when the panel showed
        // True when the settings dialog became modal again after the stop dialog was destroyed,
        // meaning the lookup did not close it.
        bool SettingsStayed = false;
    };
    // Edit > Query Freedb against the fixture server (or server): Query, then the stop dialog
    // runs; a panel is answered with its Close button, the settings dialog then with Close.
    TRun Query(const QString& server = QString()) {
        // trigger() below only returns once every dialog in the chain is closed, so all of these
        // are final by then.
        TRun run;
        bool queried = false;
        bool sawStop = false;
        QPointer<QWidget> stop; // gone once its Query click has returned
        TModalDriver driver([&](QWidget* modal) {
            if (modal->objectName() == QStringLiteral("frmQueryCDDB")) {
                // Query is pressed only on the first sight of the settings dialog. Later ticks
                // fall through to the other branch.
                if (!queried) {
                    queried = true;
                    Find<QComboBox>(modal, "cbServer")
                        ->setEditText(server.isEmpty() ? Server.Host() : server);
                    Click(modal, "bQuery");
                } else if (sawStop && stop.isNull()) {
                    sawStop = false;
                    run.SettingsStayed = true;
                    Click(modal, "bClose");
                }
            } else if (modal->objectName() == QStringLiteral("frmStopQuery")) {
                sawStop = true;
                stop = modal;
                // The hook runs on every tick while the progress dialog is up, so a test can
                // change the drive in the middle of a lookup.
                if (WhileQuerying)
                    WhileQuerying();
                auto* panel = Find<QFrame>(modal, "Panel1");
                // The panel is answered only once. A second tick before the queued click lands
                // would otherwise click again.
                if (panel->isVisible() && !run.Panel) {
                    run.Panel = true;
                    run.StopCaption = Find<QPushButton>(modal, "bStop")->text();
                    // While the no-match panel shows, the hint label is expected to be hidden.
                    EXPECT_FALSE(Find<QLabel>(modal, "lHint")->isVisible());
                    Click(modal, "bStop");
                }
            }
        });
        Form->findChild<QAction*>(QStringLiteral("aQueryCDDB"))->trigger();
        // Acceptance is inferred rather than read from the dialog: a run counts as accepted when
        // neither the no-match panel showed nor the settings dialog came back.
        run.Accepted = !run.Panel && !run.SettingsStayed;
        return run;
    }

    TScopedProgramFolder Program;
    TTempDir Dir;
    TScriptedPrompts Prompts;
    // Relies on Dir being declared, and so constructed, before Server.
    TCddbServer Server{Dir.File(QStringLiteral("db"))};
    std::unique_ptr<TMainForm> Form;
    QString DiscId;
    std::function<void()> WhileQuerying; // called while the progress dialog is up
};

// TTITLEn holds "Song n+1". TTITLE0=Song 1 fills row 0, up to TTITLE11=Song 12 in row 11.
QByteArray TwelveTitles() {
    QByteArray entry = "# xmcd\nDISCID=x\nDTITLE=Some Artist / Some Album\nDYEAR=2001\n"
                       "DGENRE=Rock\n";
    for (int i = 0; i < 12; ++i)
        entry += "TTITLE" + QByteArray::number(i) + "=Song " + QByteArray::number(i + 1) + "\n";
    return entry + "EXTD=Liner notes\nEXTT0=\nPLAYORDER=\n";
}

TEST_F(QueryCddbTest, QueryFreedbNamesTheDiscAndItsTracks) {
    StartUp(12);
    Server.AddEntry(QStringLiteral("rock"), DiscId, TwelveTitles());
    const TRun run = Query();
    EXPECT_TRUE(run.Accepted);
    EXPECT_FALSE(run.Panel);
    QStringList expected;
    for (int i = 1; i <= 12; ++i)
        expected << QStringLiteral("Song %1").arg(i);
    EXPECT_EQ(Titles(), expected);
    const TCDInfo& disc = AppOptions.DiscInfo;
    EXPECT_EQ(disc.Artist, QStringLiteral("Some Artist"));
    EXPECT_EQ(disc.Album, QStringLiteral("Some Album"));
    EXPECT_EQ(disc.Year, QStringLiteral("2001"));
    EXPECT_EQ(disc.Genre, 118);
    // The server that answered is kept in the options as typed in the combo.
    EXPECT_EQ(AppOptions.QueryCDDB.Server, Server.Host());

    // The names reach the catalogue when the window closes.
    const QString id = Form->GetDiscId();
    Form->close();
    const TIniFile stored(Program.File(QStringLiteral("cdinfo.dat")));
    EXPECT_EQ(stored.ReadString(id, QStringLiteral("Artist"), {}), QStringLiteral("Some Artist"));
    EXPECT_EQ(stored.ReadString(id, QStringLiteral("Genre"), {}), QStringLiteral("118"));
    // Catalogue keys for tracks are 1-based: row 11's "Song 12" is stored under "12".
    EXPECT_EQ(stored.ReadString(id, QStringLiteral("12"), {}), QStringLiteral("Song 12"));
    const TIniFile options(Program.File(QStringLiteral("options.ini")));
    EXPECT_EQ(options.ReadString(QStringLiteral("QueryCDDB"), QStringLiteral("Server"), {}),
              Server.Host());
}

// All cases use seven tracks, so they share one disc id, and each case must clear the server
// database.
TEST_F(QueryCddbTest, EntriesAreReadAsXmcdDefinesThem) {
    struct TCase {
        const char* Name;
        std::vector<std::pair<const char*, QByteArray>> Entries; // category, entry
        QStringList Titles;
        const char* Artist;
        const char* Album;
        int Genre;
    } cases[] = {
        {"a missing title keeps the row's title; a long title spans two lines",
         {{"rock",
           "DTITLE=Band / Record\nDGENRE=rock\nTTITLE0=A title split ov\nTTITLE0=er two lines\n"
           "TTITLE1=Two\nTTITLE2=Three\nTTITLE3=Four\nTTITLE4=Five\nTTITLE6=Seven\n"
           "EXTD=Liner notes\nEXTD=more notes\n"}},
         {"A title split over two lines", "Two", "Three", "Four", "Five", "Track06", "Seven"},
         "Band",
         "Record",
         -1},
        {"the second match supplies the titles",
         {{"blues", "DTITLE=First Artist / First Album\nDYEAR=1970\n"},
          {"folk", "DTITLE=Second Artist / Second Album\nTTITLE0=S1\nTTITLE1=S2\n"}},
         {"S1", "S2", "Track03", "Track04", "Track05", "Track06", "Track07"},
         "Second Artist",
         "Second Album",
         0},
        {"a disc title without the separator",
         {{"misc", "DTITLE=Anthology\nTTITLE0=x\n"}},
         {"x", "Track02", "Track03", "Track04", "Track05", "Track06", "Track07"},
         "Anthology",
         "Anthology",
         0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        StartUp(7);
        // AppOptions is global, so the previous case's genre would otherwise survive. Cases whose
        // entries have no DGENRE expect this 0 to stay. The first case's lower-case "rock" is
        // expected to give -1, where TwelveTitles' "Rock" gives 118.
        AppOptions.DiscInfo.Genre = 0;
        for (const auto& [category, entry] : c.Entries)
            Server.AddEntry(QString::fromLatin1(category), DiscId, entry);
        EXPECT_TRUE(Query().Accepted);
        EXPECT_EQ(Titles(), c.Titles);
        EXPECT_EQ(AppOptions.DiscInfo.Artist, QString::fromLatin1(c.Artist));
        EXPECT_EQ(AppOptions.DiscInfo.Album, QString::fromLatin1(c.Album));
        EXPECT_EQ(AppOptions.DiscInfo.Genre, c.Genre);
        // Without removing the database, the next case's lookup would also find this case's
        // entries under the same id.
        Form.reset();
        QDir(Dir.File(QStringLiteral("db"))).removeRecursively();
    }
}

TEST_F(QueryCddbTest, NothingFoundShowsThePanelAndAppliesNothing) {
    // A 2 MiB body behind a list reply, for the oversized case. Every case here is expected to end
    // at the no-match panel.
    std::string huge = "210 list\r\n";
    huge.append(2 * 1024 * 1024, 'x');
    struct TCase {
        const char* Name;
        std::function<void()> Arrange;
        QString ServerText; // empty = the fixture
    } cases[] = {
        {"no match", [] {}, {}},
        {"server down", [] {}, QStringLiteral("127.0.0.1:%1").arg(UnusedLoopbackPort())},
        {"never answers", [&] { Server.Silent = true; }, {}},
        {"garbage",
         [&] { Server.RawReply = [](auto&) { return std::string("\x01\x02 junk"); }; },
         {}},
        {"a web page",
         [&] { Server.RawReply = [](auto&) { return CddbHttpReply("<html>Moved</html>"); }; },
         {}},
        {"oversized", [&] { Server.RawReply = [&](auto&) { return CddbHttpReply(huge); }; }, {}},
    };
    // Each case sets a user title and an artist first, so "applies nothing" can be checked against
    // values a lookup would overwrite.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        StartUp(3);
        Form->SetTrackTitle(1, QStringLiteral("Mine"));
        AppOptions.DiscInfo.Artist = QStringLiteral("Kept");
        c.Arrange();
        const TRun run = Query(c.ServerText);
        EXPECT_TRUE(run.Panel);
        EXPECT_EQ(run.StopCaption, QStringLiteral("Close"));
        EXPECT_TRUE(run.SettingsStayed);
        EXPECT_EQ(Titles(), (QStringList{"Track01", "Mine", "Track03"}));
        EXPECT_EQ(AppOptions.DiscInfo.Artist, QStringLiteral("Kept"));
        // The fixture server outlives the loop, so the knobs each case set are put back before the
        // next one.
        Server.Silent = false;
        Server.RawReply = nullptr;
        Form.reset();
    }
}

TEST_F(QueryCddbTest, StopDuringASlowAnswerReturnsAtOnceAndAppliesNothing) {
    // The server holds every answer for 60 s, so the only way the query can return during the test
    // is through the stop.
    CDDBSetTimeouts({3000, 60, 60000});
    Server.DelayMs = 60000;
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Stop");
        StartUp(12);
        Server.AddEntry(QStringLiteral("rock"), DiscId, TwelveTitles());
        // Baselines, so the checks below see only this iteration's request and hang-up.
        const size_t requests = Server.Requests().size();
        const int abandoned = Server.Abandoned();
        bool queried = false;
        bool stopped = false;
        bool closedAtOnce = false;
        int runningAtStop = -1;
        TModalDriver driver([&](QWidget* modal) {
            if (modal->objectName() == QStringLiteral("frmQueryCDDB")) {
                if (!queried) {
                    queried = true;
                    Find<QComboBox>(modal, "cbServer")->setEditText(Server.Host());
                    Click(modal, "bQuery");
                } else if (stopped) {
                    Click(modal, "bClose");
                }
            } else if (modal->objectName() == QStringLiteral("frmStopQuery") && !stopped &&
                       Server.Requests().size() > requests) {
                stopped = true;
                auto* dialog = static_cast<QDialog*>(modal);
                if (escape)
                    QTest::keyClick(dialog, Qt::Key_Escape);
                else
                    Find<QPushButton>(modal, "bStop")->click();
                // Closed by the click itself, while the lookup is still inside its transfer.
                closedAtOnce = !dialog->isVisible() && dialog->result() == QDialog::Rejected;
                // Exactly one lookup thread is expected to still be running at the moment of the
                // stop. The dialog must not wait for it.
                runningAtStop = TQueryCDDBThread::RunningCount();
            }
        });
        Form->findChild<QAction*>(QStringLiteral("aQueryCDDB"))->trigger();
        EXPECT_TRUE(stopped);
        EXPECT_TRUE(closedAtOnce);
        EXPECT_EQ(runningAtStop, 1);
        // The transfer is cancelled: the lookup ends and the server sees it hang up.
        EXPECT_TRUE(WaitUntil([] { return TQueryCDDBThread::RunningCount() == 0; }));
        EXPECT_TRUE(WaitUntil([&] { return Server.Abandoned() == abandoned + 1; }));
        // A short wait lets any late result reach the window before the titles are checked as
        // untouched.
        QTest::qWait(50);
        EXPECT_EQ(Titles()[0], QStringLiteral("Track01"));
        EXPECT_EQ(Titles()[11], QStringLiteral("Track12"));
        EXPECT_TRUE(AppOptions.DiscInfo.Artist.isEmpty());
        // Exactly one request: a stop must not trigger a retry.
        EXPECT_EQ(Server.Requests().size(), requests + 1);
        Form.reset();
    }
}

TEST_F(QueryCddbTest, NamesForADiscThatLeftTheDriveAreNotApplied) {
    StartUp(12);
    Server.AddEntry(QStringLiteral("rock"), DiscId, TwelveTitles());
    // The first value is left as in SetUp; the other two are raised.
    CDDBSetTimeouts({3000, 30, 60000}); // the slow answers are not silences to give up on
    Server.DelayMs = 1000;
    bool swapped = false;
    WhileQuerying = [&] {
        // The image is swapped once, and only after the server has logged the request.
        if (swapped || Server.Requests().empty())
            return;
        swapped = true;
        // Another disc in the same drive: the image file is replaced.
        MakeSparseCueImage(Dir.Path(), QStringLiteral("disc"), AudioLayout({3000, 3000}));
    };
    const TRun run = Query();
    EXPECT_TRUE(swapped);
    EXPECT_FALSE(run.Panel);
    // The answer for the old disc arrives but is neither applied nor treated as a no-match: no
    // panel, and the settings dialog stays.
    EXPECT_TRUE(run.SettingsStayed);
    EXPECT_TRUE(AppOptions.DiscInfo.Artist.isEmpty());
    for (const QString& title : Titles())
        EXPECT_FALSE(title.startsWith(QStringLiteral("Song"))) << title.toStdString();
}

TEST_F(QueryCddbTest, AnUnreadableTocOpensNothing) {
    StartUp(3);
    // With the tray open the TOC cannot be read. The command must report this through a prompt
    // before any dialog opens.
    ASSERT_TRUE(EjectTray(Form->CDHandle()));
    bool opened = false;
    TModalDriver driver([&](QWidget* modal) {
        opened = true;
        static_cast<QDialog*>(modal)->reject();
    });
    // The handler is called directly rather than through the action.
    Form->aQueryCDDBExecute();
    EXPECT_FALSE(opened);
    ASSERT_EQ(Prompts.Records().size(), 1u);
    EXPECT_EQ(Prompts.Records()[0].Text, QStringLiteral("Error while reading TOC information!"));
    EXPECT_EQ(Prompts.Records()[0].Icon, TMsgIcon::Error);
    // Puts the tray back for the rest of the run.
    CloseTray(Form->CDHandle());
}

// ---- the settings dialog on its own ----

class QueryCddbFormTest : public ::testing::Test {
protected:
    TScopedProgramFolder Program;
};

TEST_F(QueryCddbFormTest, ShowsTheSettings) {
    struct TCase {
        const char* Server;
        int Index;
    } cases[] = {
        {"gnudb.gnudb.org", 0},
        {"freedb.dbpoweramp.com", 1},
        {"GNUDB.GNUDB.ORG", 0},  // compared with case
        {"cddb.example.org", 0}, // not listed
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Server);
        // Field order matches TQueryCDDB as read back in the next test: server, script, proxy
        // flag, proxy address, port, e-mail.
        AppOptions.QueryCDDB = {QString::fromLatin1(c.Server),
                                QStringLiteral("/cgi-bin/cddb.cgi"),
                                true,
                                QStringLiteral("proxy.lan"),
                                QStringLiteral("3128"),
                                QStringLiteral("me@example.org")};
        TfrmQueryCDDB form(nullptr, 1, 3, 0, {});
        form.show();
        auto* server = Find<QComboBox>(&form, "cbServer");
        // The combo's index follows an exact, case-sensitive match against its list. Upper case
        // and unlisted hosts both give index 0.
        EXPECT_EQ(server->currentIndex(), c.Index);
        EXPECT_EQ(server->itemText(0), QStringLiteral("gnudb.gnudb.org"));
        EXPECT_EQ(Find<QLineEdit>(&form, "eScript")->text(), QStringLiteral("/cgi-bin/cddb.cgi"));
        EXPECT_EQ(Find<QLineEdit>(&form, "eEmail")->text(), QStringLiteral("me@example.org"));
        EXPECT_TRUE(Find<QCheckBox>(&form, "cbProxy")->isChecked());
        EXPECT_TRUE(Find<QLineEdit>(&form, "eAddress")->isEnabled());
        EXPECT_EQ(Find<QLineEdit>(&form, "eAddress")->text(), QStringLiteral("proxy.lan"));
        EXPECT_EQ(Find<QLineEdit>(&form, "ePort")->text(), QStringLiteral("3128"));
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Query CDDB"));
    }
}

TEST_F(QueryCddbFormTest, ProxyTickDefaultAndQuery) {
    AppOptions.QueryCDDB = {QStringLiteral("freedb.dbpoweramp.com"),
                            QStringLiteral("/x.cgi"),
                            false,
                            QStringLiteral("proxy.lan"),
                            QStringLiteral("abc"),
                            QString()};
    TfrmQueryCDDB form(nullptr, 1, 3, 0, {});
    form.show();
    auto* proxy = Find<QCheckBox>(&form, "cbProxy");
    auto* address = Find<QLineEdit>(&form, "eAddress");
    auto* port = Find<QLineEdit>(&form, "ePort");
    EXPECT_FALSE(address->isEnabled());
    EXPECT_FALSE(port->isEnabled());
    // The click is placed near the left edge, on the indicator, rather than at the widget's
    // centre.
    QTest::mouseClick(proxy, Qt::LeftButton, {}, QPoint(4, proxy->height() / 2));
    EXPECT_TRUE(proxy->isChecked());
    EXPECT_TRUE(address->isEnabled() && port->isEnabled());

    // Default resets the server, the script and the proxy tick, but leaves the proxy address and
    // port as typed.
    Find<QPushButton>(&form, "bDefault")->click();
    EXPECT_EQ(Find<QComboBox>(&form, "cbServer")->currentText(), QStringLiteral("gnudb.gnudb.org"));
    EXPECT_EQ(Find<QLineEdit>(&form, "eScript")->text(), QStringLiteral("/~cddb/cddb.cgi"));
    EXPECT_FALSE(proxy->isChecked());
    EXPECT_FALSE(address->isEnabled());
    EXPECT_EQ(address->text(), QStringLiteral("proxy.lan")); // address and port stay
    EXPECT_EQ(port->text(), QStringLiteral("abc"));

    // Query stores the controls (a typed host too) and runs the progress dialog; the settings
    // dialog closes only when that applied names.
    Find<QComboBox>(&form, "cbServer")->setEditText(QStringLiteral("cddb.example.org:8880"));
    Find<QLineEdit>(&form, "eEmail")->setText(QStringLiteral("fan@example.org"));
    proxy->setChecked(true);
    int runs = 0;
    // Replaces running the progress dialog. The first run reports Rejected and the second
    // Accepted, so both outcomes of Query are seen on one form.
    form.RunStopQuery = [&](TfrmStopQuery& stop) {
        ++runs;
        EXPECT_EQ(stop.windowTitle(), QStringLiteral("Query CDDB..."));
        return runs == 1 ? int(QDialog::Rejected) : int(QDialog::Accepted);
    };
    Find<QPushButton>(&form, "bQuery")->click();
    const TQueryCDDB& q = AppOptions.QueryCDDB;
    // The controls are stored before the progress dialog runs, including a host typed with a port.
    EXPECT_EQ(q.Server, QStringLiteral("cddb.example.org:8880"));
    EXPECT_EQ(q.Script, QStringLiteral("/~cddb/cddb.cgi"));
    EXPECT_EQ(q.Email, QStringLiteral("fan@example.org"));
    EXPECT_TRUE(q.UseProxy);
    EXPECT_EQ(q.ProxyAddress, QStringLiteral("proxy.lan"));
    EXPECT_EQ(q.Port, QStringLiteral("abc"));
    // A rejected progress dialog leaves the settings dialog open for another try.
    EXPECT_TRUE(form.isVisible());
    Find<QPushButton>(&form, "bQuery")->click();
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

// Every text of both dialogs stands in the English file as shown, and German translates them.
TEST_F(QueryCddbFormTest, LanguageFiles) {
    const TIniFile english(SourceDir() + QStringLiteral("/lang/CLan_English.ini"));
    const TIniFile german(SourceDir() + QStringLiteral("/lang/CLan_German.ini"));
    // Gathers (objectName, text) pairs for the window title, every label with text, every button
    // (check boxes included) and every group box.
    auto texts = [](QWidget* w) {
        std::vector<std::pair<QString, QString>> t = {{w->objectName(), w->windowTitle()}};
        for (QLabel* l : w->findChildren<QLabel*>())
            if (!l->text().isEmpty())
                t.emplace_back(l->objectName(), l->text());
        for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
            t.emplace_back(b->objectName(), b->text());
        for (QGroupBox* g : w->findChildren<QGroupBox*>())
            t.emplace_back(g->objectName(), g->title());
        return t;
    };
    TfrmQueryCDDB query(nullptr, 1, 3, 0, {});
    TfrmStopQuery stop(nullptr, 1, 3, 0, {});
    size_t count = 0;
    for (QWidget* w : {static_cast<QWidget*>(&query), static_cast<QWidget*>(&stop)}) {
        const QString section = w->objectName();
        for (const auto& [key, text] : texts(w)) {
            ++count;
            // The "<missing>" default makes an absent English key fail instead of matching an
            // empty text.
            EXPECT_EQ(english.ReadString(section, key, QStringLiteral("<missing>")), text)
                << section.toStdString() << "/" << key.toStdString();
            EXPECT_FALSE(german.ReadString(section, key, {}).isEmpty())
                << section.toStdString() << "/" << key.toStdString();
        }
    }
    // The total of 19 pins down the set of texts. Adding or removing a labelled widget in either
    // dialog changes it.
    EXPECT_EQ(count, 12u + 7u);
    // bStopClose names no widget. It holds the caption bStop takes when the no-match panel shows,
    // seen as "Close" in the tests above.
    EXPECT_EQ(english.ReadString(QStringLiteral("frmStopQuery"), QStringLiteral("bStopClose"), {}),
              QStringLiteral("Close"));

    CopyLanguageFile(QStringLiteral("German"), Program.Path());
    AppOptions.Options.Lan = QStringLiteral("German");
    // A form built after the language is switched shows German texts, but the server combo still
    // lists hosts untranslated.
    TfrmQueryCDDB translated(nullptr, 1, 3, 0, {});
    translated.show();
    EXPECT_EQ(translated.windowTitle(), QStringLiteral("CDDB abfragen"));
    EXPECT_EQ(Find<QPushButton>(&translated, "bQuery")->text(), QStringLiteral("Abfragen"));
    EXPECT_EQ(Find<QCheckBox>(&translated, "cbProxy")->text(),
              QStringLiteral("Einen Proxyserver verwenden"));
    EXPECT_EQ(Find<QComboBox>(&translated, "cbServer")->currentText(),
              QStringLiteral("gnudb.gnudb.org"));
}

TEST_F(QueryCddbTest, TheNoMatchPanelInGerman) {
    CopyLanguageFile(QStringLiteral("German"), Program.Path());
    StartUp(2);
    // Set after StartUp but before the query, so only the dialogs opened by the query are in
    // German.
    AppOptions.Options.Lan = QStringLiteral("German");
    const TRun run = Query();
    EXPECT_TRUE(run.Panel);
    EXPECT_EQ(run.StopCaption, QStringLiteral("Schließen"));
}

} // namespace
