/*
 * Checks how GetMessageText picks its text from AppOptions.Options.Lan: the built-in English text,
 * or the ResourceString section of the CLan_<language>.ini file. It also covers what comes back
 * for missing keys and files. TScopedProgramFolder gives each test its own program folder. Two
 * tests check the shipped language files in the source tree against the built-in message table.
 */
#include "core/Messages.h"
#include "core/Global.h"
#include "core/IniFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(Messages, EnglishInAnyCaseGivesTheBuiltInText) {
    TScopedProgramFolder home;
    CopyLanguageFile("German", home.Path());
    // English in any letter case skips files entirely: a German file is present, yet the built-in
    // English text comes back.
    for (const char* lan : {"English", "english", "ENGLISH"}) {
        AppOptions.Options.Lan = QString::fromLatin1(lan);
        EXPECT_EQ(GetMessageText(RES_Select_Track), "Please select a track at least!") << lan;
    }
}

TEST(Messages, OtherLanguagesReadTheirFileAndMissingKeysAreEmpty) {
    TScopedProgramFolder home;
    // The quoted value keeps its trailing space through quote removal. RES_Select_Track is absent
    // and gives an empty string, not the English text.
    WriteFileBytes(home.File("CLan_Test.ini"),
                   "[ResourceString]\nRES_Check_CDRom=Keine CD\nRES_Play=\"Spiele \"\n");
    AppOptions.Options.Lan = "Test";
    EXPECT_EQ(GetMessageText(RES_Check_CDRom), "Keine CD");
    EXPECT_EQ(GetMessageText(RES_Play), "Spiele ");
    EXPECT_EQ(GetMessageText(RES_Select_Track), "");

    // A language with no file anywhere also gives empty text.
    AppOptions.Options.Lan = "Missing";
    EXPECT_EQ(GetMessageText(RES_Check_CDRom), "");
}

TEST(Messages, TheInstalledLanguageFileIsFoundWhenTheProgramFolderHasNone) {
    TScopedProgramFolder home;
    AppOptions.Options.Lan = "German";
    // The build tree mirrors the installed share/trackmere/lang beside bin/.
    EXPECT_EQ(GetMessageText(RES_Check_CDRom), "Im CD-Laufwerk wurde keine Audio-CD gefunden.");
}

TEST(Messages, ShippedLanguageFilesHoldEveryKey) {
    for (const char* language : {"English", "German"}) {
        const TIniFile ini(SourceDir() + "/lang/CLan_" + language + ".ini");
        for (const TMessageText* m : AllMessageTexts()) {
            const QString key = QString::fromLatin1(m->Key);
            EXPECT_TRUE(ini.ValueExists("ResourceString", key)) << language << " " << m->Key;
            EXPECT_FALSE(ini.ReadString("ResourceString", key, QString()).trimmed().isEmpty())
                << language << " " << m->Key;
        }
    }
}

TEST(Messages, EnglishFileMatchesTheBuiltInTexts) {
    const TIniFile ini(SourceDir() + "/lang/CLan_English.ini");
    for (const TMessageText* m : AllMessageTexts()) {
        QString english = QString::fromUtf8(m->English);
        // Built-in texts may hold line breaks, which one-line INI values store as spaces, so they
        // are compared after the same replacement.
        english.replace(u'\n', u' ');
        EXPECT_EQ(ini.ReadString("ResourceString", QString::fromLatin1(m->Key), QString()), english)
            << m->Key;
    }
}

} // namespace
