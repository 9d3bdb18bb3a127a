#pragma once

// The two players' recent lists that Clear History empties: VLC's recently played media and the
// desktop's list of recently used files. Each function deletes entries one by one, most recent
// first, up to its limit, and returns how many it deleted (0 when the list does not exist or a
// change cannot be stored, in which case the file is left as it was).

#include <QString>

inline constexpr int kVlcRecentLimit = 8;
inline constexpr int kDesktopRecentLimit = 9;

// ~/.config/vlc/vlc-qt-interface.conf (under XDG_CONFIG_HOME when set).
QString VlcRecentMediaFile();
// ~/.local/share/recently-used.xbel (under XDG_DATA_HOME when set).
QString DesktopRecentFilesFile();

int ClearVlcRecentMedia(const QString& configFile, int limit = kVlcRecentLimit);
int ClearDesktopRecentFiles(const QString& xbelFile, int limit = kDesktopRecentLimit);

// True when a process of this name (its command name, as in /proc/<pid>/comm) is running.
bool IsProcessRunning(const QString& name);
