// The desktop opener with stand-ins for xdg-open: what it hands over, and what the user hears
// when the desktop has no program for the address.

#include "ui/DesktopOpener.h"

#include "core/Global.h"
#include "core/Messages.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"

#include <QDesktopServices>
#include <QFile>
#include <QProcess>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

class DesktopOpenerTest : public testing::Test {
protected:
    // A stand-in for xdg-open that notes its arguments and ends with the exit code.
    QString FakeOpener(int exitCode) {
        const QString path = Dir.File(QStringLiteral("opener%1").arg(exitCode));
        WriteFileBytes(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" +
                                 QFile::encodeName(Dir.File(QStringLiteral("args"))) + "\"\nexit " +
                                 QByteArray::number(exitCode) + "\n");
        // The script is marked executable by its owner so that it can be started.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    // Opens the address through Qt, as the windows do, and waits until the opener has ended.
    void OpenThrough(TDesktopOpener& opener, const QUrl& url) {
        // openUrl reports success even when the opener later fails. The failure reaches the user
        // as a message instead.
        ASSERT_TRUE(QDesktopServices::openUrl(url));
        // The opener holds a QProcess child while a script runs, so an empty child list means it
        // has finished.
        ASSERT_TRUE(WaitUntil([&] { return opener.findChildren<QProcess*>().isEmpty(); }));
    }
    QStringList Arguments() const {
        // One line per argument is recorded. Empty lines are dropped.
        return QString::fromUtf8(ReadFileBytes(Dir.File(QStringLiteral("args"))))
            .split(u'\n', Qt::SkipEmptyParts);
    }

    TScopedProgramFolder Program;
    TTempDir Dir;
    TScriptedPrompts Prompts;
};

TEST_F(DesktopOpenerTest, HandsFilesAndPagesToTheDesktopQuietlyWhenItCopes) {
    TDesktopOpener opener(FakeOpener(0));
    opener.Install();
    const QString help = Dir.File(QStringLiteral("index.html"));
    WriteFileBytes(help, "<html></html>");
    OpenThrough(opener, QUrl::fromLocalFile(help));
    OpenThrough(opener, QUrl(QStringLiteral("https://trackmere.org/a b")));
    // The local file arrives as a plain path, and the space in the web address arrives
    // percent-encoded.
    EXPECT_EQ(Arguments(), (QStringList{help, QStringLiteral("https://trackmere.org/a%20b")}));
    EXPECT_TRUE(Prompts.Messages().isEmpty());
}

TEST_F(DesktopOpenerTest, TellsTheUserWhenNothingCouldOpenIt) {
    const QString help = Dir.File(QStringLiteral("index.html"));
    WriteFileBytes(help, "<html></html>");
    // The expected message is the address, a newline, and then the translated failure text.
    const QString text = help + u'\n' + GetMessageText(RES_Open_Failed);
    struct TCase {
        QString Program;
        const char* What;
    } cases[] = {
        {FakeOpener(3), "no method found (xdg-open's 3)"},
        {FakeOpener(4), "the program it started failed (4)"},
        {Dir.File(QStringLiteral("no-such-opener")), "xdg-utils not installed"},
    };
    for (const TCase& c : cases) {
        // Prompts are cleared so that each case is checked for exactly one message of its own.
        Prompts.Clear();
        TDesktopOpener opener(c.Program);
        opener.Install();
        OpenThrough(opener, QUrl::fromLocalFile(help));
        ASSERT_EQ(Prompts.Messages(), QStringList{text}) << c.What;
        EXPECT_EQ(Prompts.Records().front().Icon, TMsgIcon::Error) << c.What;
    }
    EXPECT_TRUE(text.contains(QStringLiteral("web browser")));
}

TEST_F(DesktopOpenerTest, TheMessageFollowsTheLanguage) {
    // The German language file is copied into the program folder and selected, so the failure text
    // is looked up in German.
    CopyLanguageFile(QStringLiteral("German"), Program.Path());
    AppOptions.Options.Lan = QStringLiteral("German");
    TDesktopOpener opener(FakeOpener(3));
    opener.Install();
    OpenThrough(opener, QUrl(QStringLiteral("https://trackmere.org")));
    ASSERT_EQ(Prompts.Messages().size(), 1);
    EXPECT_TRUE(Prompts.Messages().front().startsWith(
        QStringLiteral("https://trackmere.org\nKein Programm auf diesem Computer")));
}

} // namespace
