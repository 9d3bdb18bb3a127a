/*
 * Translates a window's visible texts from a language INI file, and sets Qt's own translation and
 * the layout direction. TranslateForm reads the caption and then has TranslateTree walk the
 * window's object tree depth first. TranslateTree hands each object to TranslateComponent, which
 * picks a key scheme by the object's type. Every lookup passes the current text as its default, so
 * absent keys leave the text as it is. ApplyApplicationLanguage keeps at most one installed
 * QTranslator in a static and replaces it on each call.
 */
#include "ui/TranslateForm.h"

#include "core/Global.h"
#include "core/IniFile.h"
#include "core/Paths.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QPalette>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTranslator>
#include <QTreeWidget>
#include <QWidget>

#include <utility>

namespace {

void TranslateStatusBar(const TIniFile& ini, const QString& section, QStatusBar* bar) {
    const QString name = bar->objectName();
    // Panels are the labels placed into the bar; without any it shows one simple text.
    const QList<QLabel*> panels = bar->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    // Keys follow findChildren order; for example, a bar named StatusBar1 with two labels reads
    // StatusBar1_Panel0 and StatusBar1_Panel1.
    if (panels.isEmpty()) {
        bar->showMessage(ini.ReadString(section, name, bar->currentMessage()));
        return;
    }
    for (int i = 0; i < panels.size(); ++i)
        panels[i]->setText(ini.ReadString(
            section, name + QStringLiteral("_Panel") + QString::number(i), panels[i]->text()));
}

void TranslateComponent(const TIniFile& ini, const QString& section, const QString& menuSection,
                        QObject* object) {
    const QString name = object->objectName();
    // Unnamed objects have no key. Qt's own internal children are named with the qt_ prefix and
    // are skipped.
    if (name.isEmpty() || name.startsWith(QStringLiteral("qt_")))
        return;

    // Actions and menus read from the Menu_ section, while the other cases read from the window's
    // own section. The first matching cast decides which case applies.
    if (auto* action = qobject_cast<QAction*>(object)) {
        // Separators have no text to translate.
        if (!action->isSeparator())
            action->setText(ini.ReadString(menuSection, name, action->text()));
    } else if (auto* menu = qobject_cast<QMenu*>(object)) {
        menu->setTitle(ini.ReadString(menuSection, name, menu->title()));
    } else if (auto* label = qobject_cast<QLabel*>(object)) {
        label->setText(ini.ReadString(section, name, label->text()));
    } else if (auto* button = qobject_cast<QAbstractButton*>(object)) {
        button->setText(ini.ReadString(section, name, button->text()));
    } else if (auto* group = qobject_cast<QGroupBox*>(object)) {
        group->setTitle(ini.ReadString(section, name, group->title()));
    } else if (auto* combo = qobject_cast<QComboBox*>(object)) {
        // Only an editable combo has free edit text, and it is stored under name_Text.
        if (combo->isEditable())
            combo->setEditText(
                ini.ReadString(section, name + QStringLiteral("_Text"), combo->currentText()));
        for (int i = 0; i < combo->count(); ++i)
            combo->setItemText(
                i, ini.ReadString(section, name + QStringLiteral("_Item") + QString::number(i),
                                  combo->itemText(i)));
    } else if (auto* bar = qobject_cast<QStatusBar*>(object)) {
        TranslateStatusBar(ini, section, bar);
    } else if (auto* tree = qobject_cast<QTreeWidget*>(object)) {
        QTreeWidgetItem* header = tree->headerItem();
        for (int i = 0; i < tree->columnCount(); ++i)
            header->setText(i, ini.ReadString(section,
                                              name + QStringLiteral("_Column") + QString::number(i),
                                              header->text(i)));
    } else if (auto* table = qobject_cast<QTableWidget*>(object)) {
        for (int i = 0; i < table->columnCount(); ++i) {
            QTableWidgetItem* item = table->horizontalHeaderItem(i);
            // A column with no header item is left alone.
            if (!item)
                continue;
            item->setText(ini.ReadString(
                section, name + QStringLiteral("_Column") + QString::number(i), item->text()));
        }
    } else if (auto* tabs = qobject_cast<QTabWidget*>(object)) {
        for (int i = 0; i < tabs->count(); ++i)
            tabs->setTabText(i, ini.ReadString(section,
                                               name + QStringLiteral("_Page") + QString::number(i),
                                               tabs->tabText(i)));
    }
}

// The window's own components in their order: every descendant except those of the windows
// it parents (dialogs) and the panels of a status bar, which its _Panel keys name.
void TranslateTree(const TIniFile& ini, const QString& section, const QString& menuSection,
                   QObject* parent) {
    // children() keeps creation order, so components are translated in the order in which they
    // were built.
    for (QObject* object : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(object);
        // A menu is a pop-up window of its own but a component of the window it belongs to.
        if (widget && widget->isWindow() && !qobject_cast<QMenu*>(widget))
            continue;
        TranslateComponent(ini, section, menuSection, object);
        // A status bar's labels were already set through its _Panel keys. Recursing would look
        // them up a second time by their own names.
        if (!qobject_cast<QStatusBar*>(object))
            TranslateTree(ini, section, menuSection, object);
    }
}

} // namespace

void TranslateForm(QWidget* window, const QString& language) {
    if (!window)
        return;
    // The file is opened once for the whole window and shared by every lookup.
    const TIniFile ini(LanguageFilePath(language));
    const QString section = window->objectName();
    const QString menuSection = QStringLiteral("Menu_") + section;
    // The caption key has the same name as its section.
    window->setWindowTitle(ini.ReadString(section, section, window->windowTitle()));
    TranslateTree(ini, section, menuSection, window);
}

bool NeedsTranslation() {
    // Any language other than English, in any letter case, needs translation.
    return AppOptions.Options.Lan.compare(QStringLiteral("English"), Qt::CaseInsensitive) != 0;
}

namespace {

// Qt's name of each language of the Language menu.
QString QtLocaleName(const QString& language) {
    static const std::pair<const char*, const char*> names[] = {
        {"Arabic", "ar"},        {"Chinese", "zh_CN"}, {"Czech", "cs"},     {"Danish", "da"},
        {"English", "en"},       {"German", "de"},     {"Hungarian", "hu"}, {"Netherlands", "nl"},
        {"Portuguese", "pt_BR"}, {"Slovenian", "sl"},  {"Spanish", "es"},   {"Swedish", "sv"},
        {"Turkish", "tr"},
    };
    // Matching ignores case. An unknown language gives an empty name, so no Qt translator is
    // installed for it.
    for (const auto& [name, locale] : names)
        if (language.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(locale);
    return QString();
}

} // namespace

void ApplyApplicationLanguage(const QString& language) {
    // The static remembers the translator from the previous call. It is removed and deleted first,
    // so switching languages never leaves two translators installed.
    static QTranslator* installed = nullptr;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    const QString locale = QtLocaleName(language);
    // English needs no translator. When qtbase_<locale> cannot be loaded from Qt's translations
    // folder, the translator is deleted and Qt keeps its built-in texts.
    if (!locale.isEmpty() && locale != QStringLiteral("en")) {
        auto* translator = new QTranslator;
        if (translator->load(QStringLiteral("qtbase_") + locale,
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(translator);
            installed = translator;
        } else {
            delete translator;
        }
    }
    // Arabic is the only language that is laid out right to left.
    const bool rightToLeft = language.compare(QStringLiteral("Arabic"), Qt::CaseInsensitive) == 0;
    QGuiApplication::setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    // Fusion writes a right-to-left gauge's percentage over the part not yet filled in the
    // highlight's text colour, white on white; the plain text colour reads on both parts.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QPalette gauge = QApplication::palette();
        if (rightToLeft)
            for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                gauge.setColor(group, QPalette::HighlightedText,
                               gauge.color(group, QPalette::Text));
        // The palette is set on every call: for a left-to-right language the unchanged application
        // palette replaces an earlier Arabic one.
        QApplication::setPalette(gauge, "QProgressBar");
    }
}
