/*
 * Checks how the program folder is chosen and the paths built from it. TRACKMERE_HOME wins when
 * set. Otherwise a trackmere.portable marker beside the executable makes that folder the program
 * folder, and without the marker a trackmere folder under the XDG data location is used. Language
 * and help files are looked up in the program folder first, then in the build tree's
 * share/trackmere. Tests that change TRACKMERE_HOME save it first and restore it at the end.
 */
#include "core/Paths.h"
#include "core/Global.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

TEST(Paths, ProgramFolderComesFromTrackmereHomeAndIsCreated) {
    TTempDir dir;
    const QByteArray old = qgetenv("TRACKMERE_HOME");
    qputenv("TRACKMERE_HOME", (dir.Path() + "/deep/home/").toUtf8());
    // The trailing slash in the variable is dropped, and the missing deep/home chain is created on
    // demand.
    EXPECT_EQ(ProgramFolder(), dir.Path() + "/deep/home");
    EXPECT_TRUE(QDir(dir.Path() + "/deep/home").exists());
    // A folder set through the variable counts as portable, and the output folder and options file
    // sit inside it.
    EXPECT_TRUE(IsPortableInstall());
    EXPECT_EQ(DefaultOutputFolder(), dir.Path() + "/deep/home/Output");
    EXPECT_EQ(OptionsFilePath(), dir.Path() + "/deep/home/options.ini");
    qputenv("TRACKMERE_HOME", old);
}

TEST(Paths, TheBuildTreeIsAPortableInstall) {
    const QByteArray old = qgetenv("TRACKMERE_HOME");
    qunsetenv("TRACKMERE_HOME");
    // Test programs live in the build tree, which carries the portable marker.
    EXPECT_TRUE(QFileInfo::exists(ExecutableFolder() + "/trackmere.portable"));
    EXPECT_EQ(ProgramFolder(), ExecutableFolder());
    EXPECT_EQ(DefaultOutputFolder(), ExecutableFolder() + "/Output");
    qputenv("TRACKMERE_HOME", old);
}

TEST(Paths, OnlyTheMarkerMakesAWritableBinFolderPortable) {
    TTempDir dir;
    const QByteArray old = qgetenv("TRACKMERE_HOME");
    qunsetenv("TRACKMERE_HOME");
    const QString bin = dir.Path() + "/usr/bin"; // writable, as /usr/bin is for root
    QDir().mkpath(bin);
    // Without the marker even a writable bin folder is not used; the fallback under
    // TestRoot()/xdg-data is returned and created.
    EXPECT_EQ(ProgramFolderFor(bin), TestRoot() + "/xdg-data/trackmere");
    EXPECT_TRUE(QDir(TestRoot() + "/xdg-data/trackmere").exists());
    WriteFileBytes(bin + "/trackmere.portable", QByteArray());
    // An empty marker file is enough, since only its existence matters.
    EXPECT_EQ(ProgramFolderFor(bin), bin);
    qputenv("TRACKMERE_HOME", old);
}

TEST(Paths, LanguageFilesFromTheProgramFolderFirst) {
    TScopedProgramFolder home;
    EXPECT_EQ(LanguageFileName("German"), "CLan_German.ini");
    // Not in the program folder: the build tree's share/trackmere/lang.
    EXPECT_TRUE(LanguageFilePath("German").endsWith("/share/trackmere/lang/CLan_German.ini"));
    WriteFileBytes(home.File("CLan_German.ini"), "[ResourceString]\n");
    EXPECT_EQ(LanguageFilePath("German"), home.File("CLan_German.ini"));
    // The language name matches the file regardless of case.
    EXPECT_EQ(LanguageFilePath("german"), home.File("CLan_German.ini"));
    // Missing everywhere: the program-folder path, for the not-found message.
    EXPECT_EQ(LanguageFilePath("Klingon"), home.File("CLan_Klingon.ini"));
}

TEST(Paths, HelpPageInTheLanguageFromTheProgramFolderFirst) {
    TScopedProgramFolder home;
    // Not in the program folder: the build tree's share/trackmere/help, English for every
    // language but German.
    EXPECT_TRUE(HelpFilePath("English").endsWith("/share/trackmere/help/en/index.html"));
    // A language without its own help folder falls back to the English page.
    EXPECT_TRUE(HelpFilePath("Swedish").endsWith("/share/trackmere/help/en/index.html"));
    EXPECT_TRUE(HelpFilePath("german").endsWith("/share/trackmere/help/de/index.html"));
    QDir().mkpath(home.File("help/de"));
    WriteFileBytes(home.File("help/de/index.html"), "<html></html>");
    EXPECT_EQ(HelpFilePath("German"), home.File("help/de/index.html"));
}

} // namespace
