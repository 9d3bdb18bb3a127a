/*
 * Locates two recent-file lists under the XDG folders and removes their newest entries: VLC's
 * comma-separated settings list and the desktop's XBEL bookmark file. VLC entries are cut from the
 * front of the list and of its parallel times list, then written back through TIniFile. XBEL
 * bookmarks are ranked by timestamp in a first XML pass and left out in a second pass, which
 * rewrites the file through QSaveFile. Process detection reads the command names under /proc.
 */
#include "ui/RecentLists.h"

#include "core/IniFile.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <vector>

namespace {

// An unset or empty variable falls back to a folder under home, e.g. home /home/u and "/.config"
// give "/home/u/.config".
QString XdgFolder(const char* variable, const QString& fallback) {
    const QString value = qEnvironmentVariable(variable);
    return value.isEmpty() ? QDir::homePath() + fallback : value;
}

// VLC keeps its lists as Qt settings: "a, b, c", "@Invalid()" when empty, an entry that holds
// a comma in double quotes.
QStringList SplitSettingsList(const QString& value) {
    // Quotes stay in the item and only stop a comma from splitting; e.g. a, "b,c", d yields a,
    // "b,c" and d.
    if (value.isEmpty() || value == QStringLiteral("@Invalid()"))
        return {};
    QStringList items;
    QString item;
    bool quoted = false;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'"') {
            quoted = !quoted;
            item += c;
        } else if (c == u',' && !quoted) {
            items << item.trimmed();
            item.clear();
        } else {
            item += c;
        }
    }
    // The last item has no comma after it and is added here; an input ending in a comma therefore
    // yields a trailing empty item.
    items << item.trimmed();
    return items;
}

QString JoinSettingsList(const QStringList& items) {
    // An empty list is written as the same @Invalid() marker that SplitSettingsList reads as
    // empty.
    return items.isEmpty() ? QStringLiteral("@Invalid()") : items.join(QStringLiteral(", "));
}

} // namespace

QString VlcRecentMediaFile() {
    return XdgFolder("XDG_CONFIG_HOME", QStringLiteral("/.config")) +
           QStringLiteral("/vlc/vlc-qt-interface.conf");
}

QString DesktopRecentFilesFile() {
    return XdgFolder("XDG_DATA_HOME", QStringLiteral("/.local/share")) +
           QStringLiteral("/recently-used.xbel");
}

int ClearVlcRecentMedia(const QString& configFile, int limit) {
    if (!QFile::exists(configFile))
        return 0;
    TIniFile ini(configFile);
    const QString section = QStringLiteral("RecentsMRL");
    QStringList list = SplitSettingsList(ini.ReadString(section, QStringLiteral("list"), {}));
    QStringList times = SplitSettingsList(ini.ReadString(section, QStringLiteral("times"), {}));
    // The list starts with the most recent entry.
    const int count = std::min<int>(limit, int(list.size()));
    if (count == 0)
        return 0;
    // Both lists lose the same leading count, so times stays aligned with list; times may be
    // shorter, so its cut is capped. E.g. limit 8 with 5 entries removes all 5.
    list.erase(list.begin(), list.begin() + count);
    times.erase(times.begin(), times.begin() + std::min<int>(count, int(times.size())));
    ini.WriteString(section, QStringLiteral("list"), JoinSettingsList(list));
    // The times key is written only when the file already had one, so no new key appears.
    if (ini.ValueExists(section, QStringLiteral("times")))
        ini.WriteString(section, QStringLiteral("times"), JoinSettingsList(times));
    // A failed write reports 0, as if nothing had been removed.
    return ini.UpdateFile() ? count : 0;
}

int ClearDesktopRecentFiles(const QString& xbelFile, int limit) {
    QFile in(xbelFile);
    if (!in.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray original = in.readAll();
    in.close();

    // First pass: which bookmarks are the most recently changed ones.
    struct TEntry {
        int Index;
        QString Stamp;
    };
    // Index is the bookmark's position in file order; Stamp is its modified attribute, else
    // visited, and may be empty.
    std::vector<TEntry> entries;
    {
        QXmlStreamReader xml(original);
        int index = 0;
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement &&
                xml.name() == QStringLiteral("bookmark")) {
                const auto a = xml.attributes();
                QString stamp = a.value(QStringLiteral("modified")).toString();
                if (stamp.isEmpty())
                    stamp = a.value(QStringLiteral("visited")).toString();
                entries.push_back({index++, stamp});
            }
        }
        if (xml.hasError())
            return 0; // not a list we understand: leave it alone
    }
    // ISO 8601 stamps sort as text.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TEntry& a, const TEntry& b) { return a.Stamp > b.Stamp; });
    // After the descending sort the first count entries are the newest; e.g. limit 9 with 20
    // bookmarks marks the 9 greatest stamps, and empty stamps sort last.
    const int count = std::min<int>(limit, int(entries.size()));
    if (count == 0)
        return 0;
    // drop is indexed by file order, because the second pass meets the bookmarks in that order
    // again.
    std::vector<bool> drop(entries.size(), false);
    for (int i = 0; i < count; ++i)
        drop[size_t(entries[size_t(i)].Index)] = true;

    // Second pass: copy everything but those bookmarks.
    QByteArray result;
    {
        QXmlStreamReader xml(original);
        QXmlStreamWriter out(&result);
        out.setAutoFormatting(true);
        int index = 0;
        // skipDepth counts the open elements inside a dropped bookmark; every token is swallowed
        // until it falls back to 0 at the bookmark's end tag.
        int skipDepth = 0;
        while (!xml.atEnd()) {
            const auto token = xml.readNext();
            if (skipDepth > 0) {
                if (token == QXmlStreamReader::StartElement)
                    ++skipDepth;
                else if (token == QXmlStreamReader::EndElement)
                    --skipDepth;
                continue;
            }
            // The && order makes index move only on bookmark start tags, matching the numbering of
            // the first pass.
            if (token == QXmlStreamReader::StartElement &&
                xml.name() == QStringLiteral("bookmark") && drop[size_t(index++)]) {
                skipDepth = 1;
                continue;
            }
            if (token == QXmlStreamReader::Characters && xml.isWhitespace())
                continue; // the writer indents anew
            // Everything kept is copied token by token, including the declaration, namespaces and
            // attributes as read.
            out.writeCurrentToken(xml);
        }
        if (xml.hasError())
            return 0;
    }
    QSaveFile file(xbelFile);
    // QSaveFile writes to a temporary and replaces the list only on commit, so any failure leaves
    // the original file in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(result) != result.size() || !file.commit())
        return 0;
    return count;
}

bool IsProcessRunning(const QString& name) {
    const QDir proc(QStringLiteral("/proc"));
    // Only numeric directory names are process entries; the other entries under /proc are skipped.
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        entry.toInt(&isPid);
        if (!isPid)
            continue;
        QFile comm(proc.filePath(entry) + QStringLiteral("/comm"));
        // comm holds the command name with a trailing newline, hence the trim; an entry whose comm
        // cannot be opened is skipped.
        if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll()).trimmed() == name)
            return true;
    }
    return false;
}
