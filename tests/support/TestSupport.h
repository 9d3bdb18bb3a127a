#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <ostream>

// Creates this test process's own root folder with home/, output/ and program/ and points
// HOME, XDG_*, TRACKMERE_HOME and SDL's disk-audio files into it; removes it at exit.
class TTestProcessFolders {
public:
    TTestProcessFolders();
    ~TTestProcessFolders();
    TTestProcessFolders(const TTestProcessFolders&) = delete;
    TTestProcessFolders& operator=(const TTestProcessFolders&) = delete;
};

// The root folder of this test process (created by the test main).
QString TestRoot();

// A fresh folder under the test root, removed when the object goes.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const QString& Path() const { return Path_; }
    QString File(const QString& name) const { return Path_ + u'/' + name; }

private:
    QString Path_;
};

// Gives the test its own program folder (TRACKMERE_HOME) and fresh AppOptions; restores both.
class TScopedProgramFolder {
public:
    TScopedProgramFolder();
    ~TScopedProgramFolder();
    const QString& Path() const { return Dir_.Path(); }
    QString File(const QString& name) const { return Dir_.File(name); }

private:
    TTempDir Dir_;
    QByteArray OldHome_;
};

// Points SDL's disk driver at file, paced in real time or not; restores both.
class TScopedDiskAudio {
public:
    TScopedDiskAudio(const QString& file, bool paced);
    ~TScopedDiskAudio();
    TScopedDiskAudio(const TScopedDiskAudio&) = delete;
    TScopedDiskAudio& operator=(const TScopedDiskAudio&) = delete;

private:
    QByteArray OldFile_, OldDelay_;
};

QByteArray ReadFileBytes(const QString& path);
void WriteFileBytes(const QString& path, const QByteArray& bytes);

// The source and build trees, from the test environment.
QString SourceDir();
QString BinaryDir();
// The folder of the built programs (trackmere, trackmere-wmaenc, the tests).
QString BinDir();

// Copies the shipped language file CLan_<language>.ini into folder.
void CopyLanguageFile(const QString& language, const QString& folder);

// Processes events until pred holds or the timeout passes; returns pred().
bool WaitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

// GoogleTest prints QStrings as text.
void PrintTo(const QString& text, std::ostream* os);
