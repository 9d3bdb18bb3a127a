/*
 * Tests TranslateForm, NeedsTranslation and ApplyApplicationLanguage. TSampleWindow builds a main
 * window with one named component of each kind. Most tests write a CLan_<name>.ini into a scoped
 * program folder, call TranslateForm with that name and compare the texts that result. The files
 * address a window's components under a section named by its object name. Keys carry suffixes such
 * as _ItemN, _Text, _ColumnN, _PageN and _PanelN, and menus sit under a Menu_<form> section. Other
 * tests check Qt's own texts, the layout direction and how a gauge draws for a language.
 */
#include "ui/TranslateForm.h"
#include "core/Global.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStringEncoder>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// A window with one component of each kind that the language files address.
struct TSampleWindow {
    QMainWindow Window;
    QLabel* Label;
    QPushButton* Button;
    QCheckBox* Check;
    QGroupBox* Group;
    QComboBox* Combo;
    QComboBox* Editable;
    QTreeWidget* List;
    QTabWidget* Tabs;
    QMenu* Menu;
    QAction* Item;
    // The separator carries the name N1 so that a file value for it can be shown to leave its text
    // empty.
    QAction* Separator;
    // This label never gets an object name, so no key can reach it, not even one spelled
    // "Unnamed".
    QLabel* Unnamed;

    TSampleWindow() {
        Window.setObjectName("SampleForm");
        Window.setWindowTitle("Sample");
        auto* central = new QWidget(&Window);
        auto* layout = new QVBoxLayout(central);
        auto named = [](QObject* o, const char* name) { o->setObjectName(name); };
        Label = new QLabel("Label text", central);
        named(Label, "Label1");
        Button = new QPushButton("OK", central);
        named(Button, "btOk");
        Check = new QCheckBox("Normalize", central);
        named(Check, "ckNormalize");
        Group = new QGroupBox("Output format", central);
        named(Group, "GroupBox1");
        Combo = new QComboBox(central);
        named(Combo, "cbFormat");
        Combo->addItems({"MP3", "WAV"});
        Editable = new QComboBox(central);
        named(Editable, "cbBitRate");
        Editable->setEditable(true);
        Editable->addItems({"128 kbit/s"});
        // Typed text that is not one of the items, so replacing it through the _Text key can be
        // seen.
        Editable->setEditText("typed");
        List = new QTreeWidget(central);
        named(List, "ListView1");
        List->setHeaderLabels({"No.", "Title"});
        Tabs = new QTabWidget(central);
        named(Tabs, "PageControl1");
        // Two tabs so a key for page 1 can be shown to leave page 0 alone.
        Tabs->addTab(new QWidget, "Output");
        Tabs->addTab(new QWidget, "LAME");
        Unnamed = new QLabel("unnamed", central);
        for (QWidget* w : std::initializer_list<QWidget*>{Label, Button, Check, Group, Combo,
                                                          Editable, List, Tabs, Unnamed})
            layout->addWidget(w);
        Window.setCentralWidget(central);
        Menu = Window.menuBar()->addMenu("&File");
        named(Menu, "miFile");
        Item = Menu->addAction("E&xit");
        named(Item, "ActionExit");
        Separator = Menu->addSeparator();
        named(Separator, "N1");
        Window.statusBar()->setObjectName("StatusBar1");
        Window.statusBar()->showMessage("Ready");
    }
};

// The file has a value for every kind of component, plus one for an item past the end, one for the
// unnamed label and one for the separator.
TEST(TranslateForm, ReplacesEveryKindOfText) {
    TScopedProgramFolder home;
    WriteFileBytes(home.File("CLan_Test.ini"), R"([SampleForm]
SampleForm=Beispiel
Label1=Beschriftung
btOk=Gut
ckNormalize=Normalisieren
GroupBox1=Ausgabeformat
cbFormat_Item0=MP3-Datei
cbFormat_Item1=WAV-Datei
cbFormat_Item5=ignored
cbBitRate_Text=getippt
ListView1_Column1=Titel
PageControl1_Page1=LAME!
StatusBar1=Bereit
Unnamed=never
[Menu_SampleForm]
miFile=&Datei
ActionExit=&Beenden
N1=separator
)");
    TSampleWindow w;
    TranslateForm(&w.Window, "Test");
    EXPECT_EQ(w.Window.windowTitle(), "Beispiel");
    EXPECT_EQ(w.Label->text(), "Beschriftung");
    EXPECT_EQ(w.Button->text(), "Gut");
    EXPECT_EQ(w.Check->text(), "Normalisieren");
    EXPECT_EQ(w.Group->title(), "Ausgabeformat");
    // Only two items exist, so the value for item 5 adds nothing.
    ASSERT_EQ(w.Combo->count(), 2); // item 5 of the file has no effect
    EXPECT_EQ(w.Combo->itemText(0), "MP3-Datei");
    EXPECT_EQ(w.Combo->itemText(1), "WAV-Datei");
    EXPECT_EQ(w.Editable->currentText(), "getippt");
    // Columns count from 0; only Column1 is in the file, so column 0 keeps "No.".
    EXPECT_EQ(w.List->headerItem()->text(0), "No.");
    EXPECT_EQ(w.List->headerItem()->text(1), "Titel");
    // Pages count from 0 as well; only page 1 changes.
    EXPECT_EQ(w.Tabs->tabText(0), "Output");
    EXPECT_EQ(w.Tabs->tabText(1), "LAME!");
    EXPECT_EQ(w.Window.statusBar()->currentMessage(), "Bereit");
    EXPECT_EQ(w.Menu->title(), "&Datei");
    EXPECT_EQ(w.Item->text(), "&Beenden");
    // The separator's text stays empty though N1 has a value.
    EXPECT_TRUE(w.Separator->text().isEmpty());
    EXPECT_EQ(w.Unnamed->text(), "unnamed");
}

TEST(TranslateForm, MissingFileOrKeysChangeNothing) {
    TScopedProgramFolder home;
    WriteFileBytes(home.File("CLan_Partial.ini"), "[SampleForm]\nbtOk=Gut\n");
    // A file holding one key and a language with no file at all both leave every other text as
    // built.
    for (const char* language : {"Partial", "NoSuchLanguage"}) {
        TSampleWindow w;
        TranslateForm(&w.Window, language);
        EXPECT_EQ(w.Window.windowTitle(), "Sample");
        EXPECT_EQ(w.Label->text(), "Label text");
        EXPECT_EQ(w.Combo->itemText(1), "WAV");
        EXPECT_EQ(w.Item->text(), "E&xit");
        EXPECT_EQ(w.Window.statusBar()->currentMessage(), "Ready");
    }
}

TEST(TranslateForm, StatusBarPanels) {
    TScopedProgramFolder home;
    // Panels are counted from 0 in the order they were added to the status bar, so Panel1 is the
    // second label.
    WriteFileBytes(home.File("CLan_Test.ini"), "[SampleForm]\nStatusBar1_Panel1=Zwei\n");
    TSampleWindow w;
    auto* p0 = new QLabel("one");
    auto* p1 = new QLabel("two");
    w.Window.statusBar()->addWidget(p0);
    w.Window.statusBar()->addWidget(p1);
    TranslateForm(&w.Window, "Test");
    EXPECT_EQ(p0->text(), "one");
    EXPECT_EQ(p1->text(), "Zwei");
}

TEST(TranslateForm, NeedsTranslationIgnoresCase) {
    TScopedProgramFolder home;
    for (const auto& [lan, needs] :
         {std::pair{"English", false}, std::pair{"english", false}, std::pair{"German", true}}) {
        AppOptions.Options.Lan = lan;
        EXPECT_EQ(NeedsTranslation(), needs) << lan;
    }
}

TEST(TranslateForm, QtTextsAndLayoutDirectionFollowTheLanguage) {
    // Qt's standard button texts come from Qt's own translations for the language.
    const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
    struct TCase {
        const char* Language;
        const char* Cancel;
        Qt::LayoutDirection Direction;
    };
    // Arabic only has to differ from "Cancel" and lay out right to left. Swedish is expected to
    // keep "Cancel".
    for (const TCase& c :
         {TCase{"German", "Abbrechen", Qt::LeftToRight}, TCase{"Arabic", nullptr, Qt::RightToLeft},
          TCase{"Swedish", "Cancel", Qt::LeftToRight},
          TCase{"English", "Cancel", Qt::LeftToRight}}) {
        ApplyApplicationLanguage(c.Language);
        if (c.Cancel)
            EXPECT_EQ(cancel(), c.Cancel) << c.Language;
        else
            EXPECT_NE(cancel(), "Cancel") << c.Language;
        EXPECT_EQ(QGuiApplication::layoutDirection(), c.Direction) << c.Language;
    }
}

// A gauge a fifth full shows its percentage over the part not yet filled: it must be drawn in a
// colour that stands out from that part, right to left as well.
TEST(TranslateForm, AGaugesPercentageReadsInEveryDirection) {
    for (const char* language : {"English", "Arabic"}) {
        ApplyApplicationLanguage(QString::fromLatin1(language));
        QProgressBar gauge;
        gauge.setRange(0, 100);
        gauge.setValue(20);
        gauge.resize(300, 24);
        // grab() renders the gauge into an image without showing it.
        const QImage image = gauge.grab().toImage();
        const QColor empty =
            image.pixelColor(gauge.layoutDirection() == Qt::RightToLeft ? 40 : 260, 12);
        int marked = 0;
        // Counts pixels in the middle band, where the percentage is drawn, whose grey level
        // differs from the unfilled part by more than 96.
        for (int y = 4; y < 20; ++y)
            for (int x = 130; x < 170; ++x)
                if (std::abs(qGray(image.pixel(x, y)) - qGray(empty.rgb())) > 96)
                    ++marked;
        EXPECT_GT(marked, 20) << language;
    }
    // Switches back to English so later tests do not inherit a right-to-left layout.
    ApplyApplicationLanguage(QStringLiteral("English"));
}

TEST(TranslateForm, OnlyTheWindowsOwnComponentsNotThoseOfItsDialogs) {
    TScopedProgramFolder home;
    WriteFileBytes(home.File("CLan_Test.ini"), "[SampleForm]\nLabel1=Hauptfenster\nbtOk=Gut\n"
                                               "[frmOther]\nfrmOther=Anderer\nLabel1=Dialog\n");
    TSampleWindow w;
    // A dialog parented to the window, with a component of the same name.
    auto* dialog = new QDialog(&w.Window);
    dialog->setObjectName("frmOther");
    dialog->setWindowTitle("Other");
    auto* dialogLabel = new QLabel("dialog label", dialog);
    dialogLabel->setObjectName("Label1");
    auto* dialogButton = new QPushButton("Cancel", dialog);
    dialogButton->setObjectName("btOk");

    // Translating the window leaves the dialog's components alone, though the file has a Label1
    // value for the window's own label.
    TranslateForm(&w.Window, "Test");
    EXPECT_EQ(w.Label->text(), "Hauptfenster");
    EXPECT_EQ(w.Button->text(), "Gut");
    EXPECT_EQ(w.Item->text(), "E&xit"); // menus still belong to the window
    EXPECT_EQ(dialogLabel->text(), "dialog label");
    EXPECT_EQ(dialogButton->text(), "Cancel");

    // Translated on its own, the dialog reads its own [frmOther] section, and the window's label
    // stays as it was.
    TranslateForm(dialog, "Test");
    EXPECT_EQ(dialog->windowTitle(), "Anderer");
    EXPECT_EQ(dialogLabel->text(), "Dialog");
    EXPECT_EQ(w.Label->text(), "Hauptfenster");
}

TEST(TranslateForm, AStatusBarPanelTakesItsPanelKeyEvenWhenItHasAName) {
    TScopedProgramFolder home;
    // The file has keys for both the panel's object name and its panel index. The index wins.
    WriteFileBytes(home.File("CLan_Test.ini"),
                   "[SampleForm]\nStatusPanel=label rule\nStatusBar1_Panel0=Bereit\n");
    TSampleWindow w;
    auto* panel = new QLabel("Ready");
    panel->setObjectName("StatusPanel");
    w.Window.statusBar()->addWidget(panel);
    TranslateForm(&w.Window, "Test");
    EXPECT_EQ(panel->text(), "Bereit");
}

TEST(TranslateForm, LanguageFilesInEveryEncodingAndLineEnd) {
    // The text has a comment line, non-ASCII letters, a value in quotes with inner spaces, and
    // CRLF line ends. Each variant below encodes it differently.
    const QString text = QStringLiteral(
        "; Übersetzung\r\n[SampleForm]\r\nSampleForm=Beispiel für Größen\r\nbtOk=\" Gut \"\r\n"
        "[Menu_SampleForm]\r\nActionExit=&Beenden\r\n");
    auto encoded = [&](QStringConverter::Encoding e, const QByteArray& bom) {
        QStringEncoder encoder(e);
        return bom + QByteArray(encoder.encode(text));
    };
    QString crOnly = text;
    crOnly.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    QString crCrLf = text;
    crCrLf.replace(QStringLiteral("\r\n"), QStringLiteral("\r\r\n"));
    const std::pair<const char*, QByteArray> files[] = {
        {"UTF-8", text.toUtf8()},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + text.toUtf8()},
        {"UTF-16LE with BOM", encoded(QStringConverter::Utf16LE, "\xFF\xFE")},
        {"UTF-16BE with BOM", encoded(QStringConverter::Utf16BE, "\xFE\xFF")},
        {"Windows-1252", encoded(QStringConverter::Latin1, {})},
        {"CR only", crOnly.toUtf8()},
        {"CR CR LF", crCrLf.toUtf8()},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        // A fresh program folder for each variant, so no file is left over from the one before.
        TScopedProgramFolder home;
        WriteFileBytes(home.File("CLan_Test.ini"), bytes);
        TSampleWindow w;
        TranslateForm(&w.Window, "Test");
        EXPECT_EQ(w.Window.windowTitle(), QStringLiteral("Beispiel für Größen"));
        // The quotes are removed and the spaces inside them are kept.
        EXPECT_EQ(w.Button->text(), QStringLiteral(" Gut "));
        EXPECT_EQ(w.Item->text(), QStringLiteral("&Beenden"));
    }
}

} // namespace
