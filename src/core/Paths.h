#pragma once

#include <QString>
#include <QStringList>

// Folder of the running executable (no trailing "/").
QString ExecutableFolder();

// The file beside the executable that makes a portable install (the build tree has one).
inline constexpr const char* kPortableMarker = "trackmere.portable";

// The program folder holds options.ini, cdinfo.dat and the recorder's scratch files:
// $TRACKMERE_HOME when set; else the executable's folder when the portable marker lies
// beside it; else $XDG_DATA_HOME/trackmere. Created on first use.
QString ProgramFolder();
// The same for an executable in executableFolder.
QString ProgramFolderFor(const QString& executableFolder);

// True when settings live beside the program (portable install, build tree or TRACKMERE_HOME).
bool IsPortableInstall();

// Program folder + "/Output" when portable, the user's music folder + "/Trackmere" otherwise.
QString DefaultOutputFolder();

// Where language files are looked for, in order: the program folder, then the installed
// share/trackmere/lang.
QStringList LanguageFolders();
// "CLan_" + language + ".ini"
QString LanguageFileName(const QString& language);
// The first existing language file (its name matched ignoring case), or the program-folder
// path when there is none.
QString LanguageFilePath(const QString& language);

// Folders searched for helper programs we ship (trackmere-wmaenc): beside the executable,
// then the installed libexec/trackmere.
QStringList HelperProgramFolders();

// The manual's page in the language (German, else English): help/<code>/index.html in the
// program folder first, then in the installed share/trackmere/help. Empty when neither exists.
QString HelpFilePath(const QString& language);
