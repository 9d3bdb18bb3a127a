// Every shipped language file covers every message and every component text of every window
// (read from the .ui files), and holds no key the program no longer has.

#include "core/IniFile.h"
#include "core/Messages.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

namespace {

// Section and key, lower-cased: the files match names without regard to case.
using TKey = std::pair<QString, QString>;
using TKeys = std::map<TKey, QString>; // key -> the English text it translates

// Lower-cases both parts so that a file line such as TBEXIT under [mainform] matches the pair
// ("MainForm", "tbExit"), which becomes ("mainform", "tbexit").
TKey Key(const QString& section, const QString& key) {
    return {section.toLower(), key.toLower()};
}

// Texts that the windows build or read in code rather than take from their .ui files.
const char* const kBuiltInCode[][2] = {
    {"MainForm", "tbExtract"},
    {"MainForm", "tbEncode"},
    {"MainForm", "tbRecord"},
    {"MainForm", "tbFolder"},
    {"MainForm", "tbOptions"},
    {"MainForm", "tbHomePage"},
    {"MainForm", "tbExit"},
    {"frmStopQuery", "bStopClose"},
    {"OptionSetForm", "cbOggNomBit_Item0"},
    {"OptionSetForm", "cbOggMinBit_Item0"},
    {"OptionSetForm", "cbOggMaxBit_Item0"},
    {"frmOggPlayer", "BitBtn1_Hint"},
    {"frmOggPlayer", "Panel1_Hint"},
    {"frmOggPlayer", "TrackBar1_Hint"},
    {"Menu_frmRecord", "miNew"},
    {"Menu_frmRecord", "miOpen"},
    {"Menu_frmRecord", "actSave"},
    {"Menu_frmRecord", "actSaveAs"},
    {"Menu_frmRecord", "actUndo"},
    {"Menu_frmRecord", "miRecordOptionSet"},
    {"Menu_frmRecord", "miMp3Format"},
    {"Menu_frmRecord", "pmExit"},
    {"frmNoDeviceHint", "frmNoDeviceHint"},
};

// Windows whose caption is their own state, not a text of the language files.
const char* const kOwnCaptions[] = {"MainForm", "frmID3Edit"};

// A text of the form; one marked not for translation (a value the window fills) counts as none.
QString PropertyText(const QDomElement& element, const QString& name) {
    // Looks only at the direct property children of element and returns the text of the first one
    // with a matching name; a missing property, or one marked notr="true", yields an empty string.
    for (QDomElement p = element.firstChildElement(QStringLiteral("property")); !p.isNull();
         p = p.nextSiblingElement(QStringLiteral("property")))
        if (p.attribute(QStringLiteral("name")) == name) {
            const QDomElement text = p.firstChildElement(QStringLiteral("string"));
            // If the property has no string child, the null element gives an empty attribute and
            // empty text, so the result is empty as well.
            return text.attribute(QStringLiteral("notr")) == QStringLiteral("true") ? QString()
                                                                                    : text.text();
        }
    return QString();
}

// Works like PropertyText but reads attribute children, which is where tab pages keep their title;
// there is no notr check here.
QString AttributeText(const QDomElement& element, const QString& name) {
    for (QDomElement a = element.firstChildElement(QStringLiteral("attribute")); !a.isNull();
         a = a.nextSiblingElement(QStringLiteral("attribute")))
        if (a.attribute(QStringLiteral("name")) == name)
            return a.firstChildElement(QStringLiteral("string")).text();
    return QString();
}

// A text a translator has work on: numbers, times and dashes may stay out of the files.
bool IsWords(const QString& text) {
    // Built once on first use; \p{L} is any Unicode letter, so "12:00" or "-" count as no words
    // while "Über" does.
    static const QRegularExpression letter(QStringLiteral("\\p{L}"));
    return text.contains(letter);
}

// The .ui texts: the files must hold those with words, and may hold the others.
TKeys* Allowed = nullptr;

// Texts with a letter become required keys that keep their English text; other non-empty texts go
// to Allowed only while it is set, and empty texts are dropped entirely.
void AddIfWords(TKeys& keys, const QString& section, const QString& key, const QString& text) {
    if (IsWords(text))
        keys[Key(section, key)] = text;
    else if (Allowed && !text.isEmpty())
        (*Allowed)[Key(section, key)] = text;
}

// Maps each kind of widget to its key: the widget name for a plain text or title, the section
// "Menu_" plus the form name for a menu title, and name plus a suffix with a zero-based index for
// each combo item, column or tab page.
void CollectWidget(TKeys& keys, const QString& form, const QDomElement& widget) {
    const QString cls = widget.attribute(QStringLiteral("class"));
    const QString name = widget.attribute(QStringLiteral("name"));
    static const QStringList withText = {
        QStringLiteral("QLabel"),      QStringLiteral("QPushButton"),
        QStringLiteral("QCheckBox"),   QStringLiteral("QRadioButton"),
        QStringLiteral("QToolButton"), QStringLiteral("TLinkLabel")};
    if (withText.contains(cls))
        AddIfWords(keys, form, name, PropertyText(widget, QStringLiteral("text")));
    else if (cls == QStringLiteral("QGroupBox"))
        AddIfWords(keys, form, name, PropertyText(widget, QStringLiteral("title")));
    else if (cls == QStringLiteral("QMenu"))
        AddIfWords(keys, QStringLiteral("Menu_") + form, name,
                   PropertyText(widget, QStringLiteral("title")));
    else if (cls == QStringLiteral("QComboBox")) {
        // The index counts every item, including those skipped for having no words, so the third
        // item in the .ui is always _Item2.
        int i = 0;
        for (QDomElement item = widget.firstChildElement(QStringLiteral("item")); !item.isNull();
             item = item.nextSiblingElement(QStringLiteral("item")), ++i)
            AddIfWords(keys, form, name + QStringLiteral("_Item") + QString::number(i),
                       PropertyText(item, QStringLiteral("text")));
    } else if (cls == QStringLiteral("QTreeWidget") || cls == QStringLiteral("QTableWidget")) {
        int i = 0;
        for (QDomElement column = widget.firstChildElement(QStringLiteral("column"));
             !column.isNull(); column = column.nextSiblingElement(QStringLiteral("column")), ++i)
            AddIfWords(keys, form, name + QStringLiteral("_Column") + QString::number(i),
                       PropertyText(column, QStringLiteral("text")));
    } else if (cls == QStringLiteral("QTabWidget")) {
        int i = 0;
        // Each tab page is a widget child of the tab widget, and CollectTree also visits it on its
        // own; as a plain page class it adds nothing there.
        for (QDomElement page = widget.firstChildElement(QStringLiteral("widget")); !page.isNull();
             page = page.nextSiblingElement(QStringLiteral("widget")), ++i)
            AddIfWords(keys, form, name + QStringLiteral("_Page") + QString::number(i),
                       AttributeText(page, QStringLiteral("title")));
    }
}

// Every element named "widget" or "action" below root, however deep in layouts.
void CollectTree(TKeys& keys, const QString& form, const QDomElement& root) {
    // Walks all element children, not only widgets, so widgets nested inside layout and item
    // elements are still reached.
    for (QDomElement child = root.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (child.tagName() == QStringLiteral("widget"))
            CollectWidget(keys, form, child);
        else if (child.tagName() == QStringLiteral("action"))
            AddIfWords(keys, QStringLiteral("Menu_") + form,
                       child.attribute(QStringLiteral("name")),
                       PropertyText(child, QStringLiteral("text")));
        // Recursion also runs on widgets that were just handled, which is how their nested
        // children are found.
        CollectTree(keys, form, child);
    }
}

// The component texts of every window, from the .ui files.
TKeys WindowKeys() {
    TKeys keys;
    // Forms are read from the source tree, so this test needs SourceDir to point at the checkout
    // rather than the build output.
    const QDir folder(SourceDir() + QStringLiteral("/src/ui"));
    const QStringList forms = folder.entryList({QStringLiteral("*.ui")}, QDir::Files);
    // EXPECT rather than ASSERT: a missing or unreadable form is reported, and collection goes on
    // with the remaining forms.
    EXPECT_FALSE(forms.isEmpty());
    for (const QString& file : forms) {
        QFile ui(folder.filePath(file));
        EXPECT_TRUE(ui.open(QIODevice::ReadOnly)) << file.toStdString();
        QDomDocument doc;
        EXPECT_TRUE(doc.setContent(&ui)) << file.toStdString();
        // The form's top widget names the section, and its own name doubles as the key for the
        // window title.
        const QDomElement top = doc.documentElement().firstChildElement(QStringLiteral("widget"));
        const QString form = top.attribute(QStringLiteral("name"));
        if (std::find(std::begin(kOwnCaptions), std::end(kOwnCaptions), form) ==
            std::end(kOwnCaptions))
            AddIfWords(keys, form, form, PropertyText(top, QStringLiteral("windowTitle")));
        // CollectTree only visits children, so the top widget's own text is taken here.
        CollectWidget(keys, form, top);
        CollectTree(keys, form, top);
    }
    // Code-built texts have no English text in a form, so the key name stands in for it; because
    // that is never empty, the empty-translation check applies to these keys too.
    for (const auto& [form, name] : kBuiltInCode)
        keys[Key(QString::fromLatin1(form), QString::fromLatin1(name))] = QString::fromLatin1(name);
    return keys;
}

TKeys MessageKeys() {
    TKeys keys;
    // Every message goes into the single section ResourceString, keyed by its Key, with its
    // English text decoded as UTF-8.
    for (const TMessageText* m : AllMessageTexts())
        keys[Key(QStringLiteral("ResourceString"), QString::fromLatin1(m->Key))] =
            QString::fromUtf8(m->English);
    return keys;
}

// The section and key names a language file holds (the values are read through TIniFile).
std::set<TKey> FileKeys(const QString& path) {
    std::set<TKey> keys;
    const TIniFile ini(path);
    QString section;
    // The file is scanned by hand because only key names are needed. Lines starting with ';' are
    // skipped, section names and keys are trimmed, and keys before any section fall under the
    // empty section.
    for (const QString& raw : QString::fromUtf8(ini.Contents()).split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        // A line like "[ MainForm ]" sets the section to "MainForm"; a later "tbExit = Exit" then
        // yields ("mainform", "tbexit").
        if (line.startsWith(u'[') && line.endsWith(u']'))
            section = line.mid(1, line.size() - 2).trimmed();
        else if (const qsizetype eq = line.indexOf(u'='); eq > 0)
            keys.insert(Key(section, line.left(eq).trimmed()));
    }
    return keys;
}

QStringList ShippedLanguageFiles() {
    return QDir(SourceDir() + QStringLiteral("/lang"))
        .entryList({QStringLiteral("CLan_*.ini")}, QDir::Files);
}

std::string Name(const TKey& key) {
    return ("[" + key.first + "] " + key.second).toStdString();
}

TEST(LanguageFiles, EveryLanguageOfTheMenuIsShipped) {
    // The Language menu's items, from the main window's form; Other is the user's own file.
    QFile ui(SourceDir() + QStringLiteral("/src/ui/MainForm.ui"));
    // ASSERT stops the test here, because without the form there is no menu to check.
    ASSERT_TRUE(ui.open(QIODevice::ReadOnly));
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(&ui));
    const QStringList shipped = ShippedLanguageFiles();
    int languages = 0;
    // Collects every addaction in the form. Only those whose parent element is named miLanguage
    // count, so items of other menus are passed over.
    const QDomNodeList items = doc.elementsByTagName(QStringLiteral("addaction"));
    for (int i = 0; i < items.size(); ++i) {
        const QString name = items.at(i).toElement().attribute(QStringLiteral("name"));
        const QDomElement menu = items.at(i).parentNode().toElement();
        // miOther is skipped, as are entries not starting with "mi", such as separators.
        if (menu.attribute(QStringLiteral("name")) != QStringLiteral("miLanguage") ||
            name == QStringLiteral("miOther") || !name.startsWith(QStringLiteral("mi")))
            continue;
        ++languages;
        EXPECT_TRUE(
            shipped.contains(QStringLiteral("CLan_") + name.mid(2) + QStringLiteral(".ini")))
            << name.mid(2).toStdString() << " has no language file";
    }
    // Pins the number of language items, so adding or removing a language means updating this
    // count.
    EXPECT_EQ(languages, 13);
}

TEST(LanguageFiles, EveryFileCoversEveryTextAndNothingElse) {
    TKeys allowed;
    // Allowed points at the local map only while the forms are read, and is reset before the map
    // goes out of scope.
    Allowed = &allowed;
    TKeys wanted = WindowKeys();
    Allowed = nullptr;
    // merge moves over only message keys not already wanted; a key that clashes with a window key
    // keeps the window entry and stays behind in the temporary.
    wanted.merge(MessageKeys());
    // Guards against a silently empty collection, which would let every file pass.
    ASSERT_GT(wanted.size(), 200u);

    const QStringList files = ShippedLanguageFiles();
    ASSERT_FALSE(files.isEmpty());
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const QString path = SourceDir() + QStringLiteral("/lang/") + file;
        const TIniFile ini(path);
        const std::set<TKey> present = FileKeys(path);
        // Each wanted key must appear in the file; a missing one is reported, and the empty check
        // for it is skipped.
        for (const auto& [key, english] : wanted) {
            if (!present.count(key)) {
                ADD_FAILURE() << "missing " << Name(key);
                continue;
            }
            // A translation may keep the English words, but never be empty where they are not.
            if (!english.trimmed().isEmpty()) {
                // The value is read through TIniFile with the lower-cased section and key; an
                // empty default makes an absent value count as empty.
                EXPECT_FALSE(ini.ReadString(key.first, key.second, QString()).trimmed().isEmpty())
                    << "empty " << Name(key);
            }
        }
        // Checks the other direction: any key in the file that is neither wanted nor among the
        // allowed texts without words is reported as unused.
        for (const TKey& key : present)
            EXPECT_TRUE(wanted.count(key) || allowed.count(key)) << "no longer used: " << Name(key);
    }
}

} // namespace
