/*
 * Works out where the program keeps its data, language files, help pages and helper programs,
 * finding its own binary through /proc/self/exe. A set TRACKMERE_HOME wins, then a portable marker
 * beside the executable, then the XDG data folder. Installed files, found one level above the
 * executable's folder, are searched after the program folder.
 */
#include "core/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// Unset and set-but-empty give the same empty result; cleanPath drops a trailing slash and dot
// segments, so "/data/tm/./" becomes "/data/tm".
QString EnvPath(const char* name) {
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? QString() : QDir::cleanPath(QString::fromLocal8Bit(value));
}

QString EnsureFolder(const QString& path) {
    QDir().mkpath(path);
    return path;
}

// A writable bin folder is no sign of a portable install (root can write /usr/bin): only the
// marker is.
bool HasPortableMarker(const QString& folder) {
    return !folder.isEmpty() &&
           QFileInfo::exists(folder + u'/' + QString::fromLatin1(kPortableMarker));
}

// The executable's folder minus its bin/ part, so installed data paths resolve.
QString InstallPrefix() {
    // For "/opt/tm/bin" the prefix is "/opt/tm"; the last folder is dropped whatever its name.
    QDir dir(ExecutableFolder());
    dir.cdUp();
    return dir.path();
}

} // namespace

QString ExecutableFolder() {
    // Resolved once per process on first call. canonicalFilePath follows the /proc link to the
    // real binary, so a symlinked launcher still yields the binary's own folder.
    static const QString folder = [] {
        const QFileInfo exe(QStringLiteral("/proc/self/exe"));
        return QFileInfo(exe.canonicalFilePath()).path();
    }();
    return folder;
}

QString ProgramFolder() {
    return ProgramFolderFor(ExecutableFolder());
}

QString ProgramFolderFor(const QString& executableFolder) {
    const QString home = EnvPath("TRACKMERE_HOME");
    if (!home.isEmpty())
        return EnsureFolder(home);
    if (HasPortableMarker(executableFolder))
        return executableFolder;
    QString data = EnvPath("XDG_DATA_HOME");
    // The XDG default, used when XDG_DATA_HOME is unset or empty.
    if (data.isEmpty())
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return EnsureFolder(data + QStringLiteral("/trackmere"));
}

bool IsPortableInstall() {
    return !EnvPath("TRACKMERE_HOME").isEmpty() || HasPortableMarker(ExecutableFolder());
}

QString DefaultOutputFolder() {
    if (IsPortableInstall())
        return ProgramFolder() + QStringLiteral("/Output");
    QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (music.isEmpty())
        music = QDir::homePath() + QStringLiteral("/Music");
    return music + QStringLiteral("/Trackmere");
}

QStringList LanguageFolders() {
    return {ProgramFolder(), InstallPrefix() + QStringLiteral("/" TRACKMERE_INSTALL_LANGDIR)};
}

QString LanguageFileName(const QString& language) {
    return QStringLiteral("CLan_") + language + QStringLiteral(".ini");
}

QString LanguageFilePath(const QString& language) {
    const QString name = LanguageFileName(language);
    // Folders are tried in LanguageFolders order, so a file in the program folder overrides the
    // installed one; within a folder, an exact name wins over a case-insensitive match.
    for (const QString& folder : LanguageFolders()) {
        const QString path = folder + u'/' + name;
        if (QFileInfo(path).isFile())
            return path;
        // Lan is matched ignoring case everywhere else ("german" is German), so is its file.
        for (const QString& entry : QDir(folder).entryList(QDir::Files))
            if (entry.compare(name, Qt::CaseInsensitive) == 0)
                return folder + u'/' + entry;
    }
    // This path need not exist; callers get a path to a missing file rather than an empty string.
    return ProgramFolder() + u'/' + name;
}

QStringList HelperProgramFolders() {
    return {ExecutableFolder(), InstallPrefix() + QStringLiteral("/" TRACKMERE_INSTALL_LIBEXECDIR)};
}

QString HelpFilePath(const QString& language) {
    // Any language but German, including unknown names, gets the English manual.
    const QString code = language.compare(QStringLiteral("German"), Qt::CaseInsensitive) == 0
                             ? QStringLiteral("de")
                             : QStringLiteral("en");
    for (const QString& folder :
         {ProgramFolder() + QStringLiteral("/help"),
          InstallPrefix() + QStringLiteral("/" TRACKMERE_INSTALL_HELPDIR)}) {
        const QString path = folder + u'/' + code + QStringLiteral("/index.html");
        if (QFileInfo(path).isFile())
            return path;
    }
    return QString();
}
