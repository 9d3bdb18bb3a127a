// The rename dialog and the about box on their own: their rules and their language texts.

#include "core/Global.h"
#include "core/IniFile.h"
#include "support/TestSupport.h"
#include "ui/About.h"
#include "ui/EditTrackName.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

class SmallDialogsTest : public ::testing::Test {
protected:
    // Each test gets its own program folder. The German test copies its language file into it.
    TScopedProgramFolder Program;
};

TEST_F(SmallDialogsTest, RenameOffersOkOnlyForATitleThatIsNotEmpty) {
    TfrmEditTrackName form;
    auto* name = form.findChild<QLineEdit*>(QStringLiteral("eName"));
    auto* ok = form.findChild<QPushButton*>(QStringLiteral("bOK"));
    struct TCase {
        const char* Text;
        bool Ok;
    };
    // An empty title turns OK off, and a single space counts as a title.
    for (const TCase c : {TCase{"", false}, TCase{" ", true}, TCase{"Intro", true}}) {
        form.SetTrackName(QString::fromUtf8(c.Text));
        EXPECT_EQ(ok->isEnabled(), c.Ok) << '"' << c.Text << '"';
    }
    // Enter on an empty title does not end the dialog; on a title it accepts.
    form.show();
    // Waits until the dialog is on screen so that focus and key clicks reach the line edit.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_TRUE(name->hasFocus());
    name->clear();
    // Return on an empty title leaves the dialog open.
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_TRUE(form.isVisible());
    // keyClicks types the title into the edit, which enables OK again before Return.
    QTest::keyClicks(name, QStringLiteral("Coda"));
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.TrackName(), QStringLiteral("Coda"));
}

TEST_F(SmallDialogsTest, RenameShowsTheWholeTitleSelected) {
    TfrmEditTrackName form;
    form.SetTrackName(QStringLiteral("Track07"));
    // singleShot(0) runs once exec's loop has started. The selection is checked as the dialog
    // shows, and Cancel then ends exec.
    QTimer::singleShot(0, &form, [&] {
        auto* name = form.findChild<QLineEdit*>(QStringLiteral("eName"));
        EXPECT_EQ(name->selectedText(), QStringLiteral("Track07"));
        form.findChild<QPushButton*>(QStringLiteral("bCancel"))->click();
    });
    EXPECT_EQ(form.exec(), QDialog::Rejected);
    // After Cancel the title is still the one set before exec.
    EXPECT_EQ(form.TrackName(), QStringLiteral("Track07"));
}

// Each text of the window as shown stands in the English file, and German has its own.
void ExpectLanguageFilesCover(QWidget& window) {
    const TIniFile english(SourceDir() + QStringLiteral("/lang/CLan_English.ini"));
    const TIniFile german(SourceDir() + QStringLiteral("/lang/CLan_German.ini"));
    // The section is the window's object name. The caption sits under a key of that same name, and
    // each child under its own object name.
    const QString section = window.objectName();
    auto check = [&](const QString& key, const QString& text) {
        // The "<missing>" default makes an absent English key fail against the text that is shown.
        EXPECT_EQ(english.ReadString(section, key, QStringLiteral("<missing>")), text)
            << section.toStdString() << "/" << key.toStdString();
        EXPECT_FALSE(german.ReadString(section, key, {}).isEmpty())
            << section.toStdString() << "/" << key.toStdString();
    };
    check(section, window.windowTitle());
    // Labels with no text are skipped; buttons and group boxes are checked even when their text is
    // empty.
    for (QLabel* w : window.findChildren<QLabel*>())
        if (!w->text().isEmpty())
            check(w->objectName(), w->text());
    for (QAbstractButton* w : window.findChildren<QAbstractButton*>())
        check(w->objectName(), w->text());
    for (QGroupBox* w : window.findChildren<QGroupBox*>())
        check(w->objectName(), w->title());
}

TEST_F(SmallDialogsTest, TheLanguageFilesCoverBothDialogs) {
    // Both dialogs are checked without being shown, so the texts compared are their design texts.
    TfrmEditTrackName rename;
    ExpectLanguageFilesCover(rename);
    TfrmAbout about;
    ExpectLanguageFilesCover(about);
}

TEST_F(SmallDialogsTest, GermanTranslatesTheDialogsWhenShown) {
    CopyLanguageFile(QStringLiteral("German"), Program.Path());
    AppOptions.Options.Lan = QStringLiteral("German");
    TfrmEditTrackName rename;
    // The texts are read after show().
    rename.show();
    EXPECT_EQ(rename.windowTitle(), QStringLiteral("Titel umbenennen"));
    EXPECT_EQ(rename.findChild<QPushButton*>(QStringLiteral("bCancel"))->text(),
              QStringLiteral("&Abbrechen"));
    TfrmAbout about;
    about.show();
    EXPECT_EQ(about.windowTitle(), QStringLiteral("Über Trackmere"));
    EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("Comments"))->text(),
              QStringLiteral("Audio-CD-Ripper und Audiodatei-Konverter"));
}

} // namespace
