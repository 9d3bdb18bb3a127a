/*
 * Checks the dialog shown when no drive is found. Clicking its two link labels hands their pages
 * to the desktop, another label opens nothing, and Close hides the dialog as accepted. Every label
 * and button text matches the English language file, or the German one once that language is
 * chosen before the dialog is built.
 */
#include "ui/NoDeviceHint.h"

#include "DesktopUrls.h"
#include "core/Global.h"
#include "core/IniFile.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(NoDeviceHintTest, LinksOpenTheirPagesWithTheDesktopAndCloseEndsTheDialog) {
    TScopedProgramFolder program;
    // Collects, in order, the pages the dialog asks the desktop to open, so the test can compare
    // them without a browser starting.
    TDesktopUrls browser;
    TfrmNoDeviceHint hint;
    hint.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&hint));
    EXPECT_EQ(hint.windowTitle(), QStringLiteral("Trackmere"));

    QTest::mouseClick(hint.findChild<QLabel*>(QStringLiteral("lbLink1")), Qt::LeftButton);
    QTest::mouseClick(hint.findChild<QLabel*>(QStringLiteral("lbLink2")), Qt::LeftButton);
    // Label8 is clicked like the links, but the expected list holds only two pages, so a click on
    // it must open nothing.
    QTest::mouseClick(hint.findChild<QLabel*>(QStringLiteral("Label8")), Qt::LeftButton);
    EXPECT_EQ(browser.Opened,
              (QStringList{QStringLiteral("https://wiki.archlinux.org/title/Optical_disc_drive"),
                           QStringLiteral("https://www.gnu.org/software/libcdio/")}));

    hint.findChild<QPushButton*>(QStringLiteral("btClose"))->click();
    EXPECT_FALSE(hint.isVisible());
    EXPECT_EQ(hint.result(), QDialog::Accepted);
}

// Every text of the hint stands in the English file as shown; in German each is translated
// when the dialog is shown.
TEST(NoDeviceHintTest, ShowsItsTextsInTheCurrentLanguage) {
    TScopedProgramFolder program;
    const TIniFile english(SourceDir() + QStringLiteral("/lang/CLan_English.ini"));
    const TIniFile german(SourceDir() + QStringLiteral("/lang/CLan_German.ini"));
    const QString section = QStringLiteral("frmNoDeviceHint");

    TfrmNoDeviceHint hint;
    QStringList names;
    for (QLabel* label : hint.findChildren<QLabel*>()) {
        names << label->objectName();
        EXPECT_EQ(english.ReadString(section, label->objectName(), {}), label->text());
    }
    // Names are gathered from the English dialog so the German one is checked label for label, and
    // the count pins the dialog at ten labels.
    EXPECT_EQ(names.size(), 10);
    auto* close = hint.findChild<QPushButton*>(QStringLiteral("btClose"));
    EXPECT_EQ(english.ReadString(section, close->objectName(), {}), close->text());

    // The German file must be in the program folder and the language set before the dialog is
    // built, since the texts are read when it is shown.
    CopyLanguageFile(QStringLiteral("German"), program.Path());
    AppOptions.Options.Lan = QStringLiteral("German");
    TfrmNoDeviceHint translated;
    translated.show();
    for (const QString& name : names) {
        const QString text = translated.findChild<QLabel*>(name)->text();
        EXPECT_EQ(text, german.ReadString(section, name, {})) << name.toStdString();
        // The link labels read the same in both files, so only they are spared the check that the
        // German text differs.
        if (!name.startsWith(QStringLiteral("lbLink"))) {
            EXPECT_NE(text, english.ReadString(section, name, {})) << name.toStdString();
        }
    }
    EXPECT_EQ(translated.findChild<QPushButton*>(QStringLiteral("btClose"))->text(),
              QStringLiteral("&Schließen"));
    EXPECT_EQ(translated.windowTitle(), QStringLiteral("Trackmere"));
}

} // namespace
