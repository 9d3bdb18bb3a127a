/*
 * Switches to the Adwaita icon theme when Qt reports no theme, or only hicolor. It first adds each
 * existing icons folder under the standard data locations to the theme search paths.
 */
#include "ui/IconTheme.h"

#include <QDir>
#include <QIcon>
#include <QStandardPaths>

void UseIconTheme() {
    const QString theme = QIcon::themeName();
    if (!theme.isEmpty() && theme != QStringLiteral("hicolor"))
        return;
    // Such platforms search no system folder either: add the freedesktop ones.
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& data :
         QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        const QString icons = data + QStringLiteral("/icons");
        if (!paths.contains(icons) && QDir(icons).exists())
            paths.append(icons);
    }
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(QStringLiteral("Adwaita"));
}
