/*
 * Sets up a private test environment for one process and offers small file and environment helpers
 * to the tests. The TTestProcessFolders constructor makes a root folder under TMPDIR with fixed
 * subfolders, points HOME, the XDG folders, TRACKMERE_HOME and the SDL disk-audio files into it,
 * and forces the SDL disk driver. TTempDir and TScopedProgramFolder create their folders under
 * that root, so a TTestProcessFolders object must already exist. The scoped classes save
 * environment values on construction and put them back in their destructors.
 */
#include "support/TestSupport.h"

#include "core/Global.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cstdlib>
#include <stdexcept>

#include <sys/stat.h>

namespace {

// Set once by the TTestProcessFolders constructor and read by TestRoot and TTempDir. Until then it
// is empty, and a TTempDir would then build its name from an empty parent.
QString RootFolder;

// mkdtemp fills in the six trailing X characters in place and creates the folder. The filled-in
// name is what gets returned. For example, parent "/tmp" with prefix "t-" yields "/tmp/t-"
// followed by six random characters. It throws on failure, so no test runs without its folder.
QString MakeTempFolder(const QString& parent, const char* prefix) {
    QByteArray templ = QFile::encodeName(parent) + '/' + prefix + "XXXXXX";
    if (!::mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    return QFile::decodeName(templ);
}

// Values are stored in the local 8-bit file-name encoding, the same one the file APIs use for
// these paths.
void SetEnv(const char* name, const QString& value) {
    qputenv(name, QFile::encodeName(value));
}

} // namespace

TTestProcessFolders::TTestProcessFolders() {
    QString tmp = qEnvironmentVariable("TMPDIR");
    if (tmp.isEmpty())
        tmp = QStringLiteral("/tmp");
    // Each test process gets its own uniquely named root, so test executables running in parallel
    // do not share files.
    RootFolder = MakeTempFolder(tmp, "trackmere-test-");
    for (const char* sub : {"home", "program", "output", "xdg-data", "xdg-config", "runtime"})
        QDir(RootFolder).mkpath(QString::fromLatin1(sub));
    ::chmod(QFile::encodeName(RootFolder + QStringLiteral("/runtime")).constData(), 0700);
    // Home, config, data and runtime lookups by the code under test all resolve inside the private
    // root and never into the real user's files.
    SetEnv("HOME", RootFolder + QStringLiteral("/home"));
    SetEnv("XDG_DATA_HOME", RootFolder + QStringLiteral("/xdg-data"));
    SetEnv("XDG_CONFIG_HOME", RootFolder + QStringLiteral("/xdg-config"));
    SetEnv("XDG_RUNTIME_DIR", RootFolder + QStringLiteral("/runtime"));
    SetEnv("TRACKMERE_HOME", RootFolder + QStringLiteral("/program"));
    SetEnv("SDL_DISKAUDIOFILE", RootFolder + QStringLiteral("/sdl-out.raw"));
    SetEnv("SDL_DISKAUDIOFILEIN", RootFolder + QStringLiteral("/sdl-in.raw"));
    // The disk driver writes to and reads from the two files set just above, so audio tests need
    // no sound hardware.
    qputenv("SDL_AUDIODRIVER", "disk");
    // Cleared so that CD image drives exist only when a test sets them itself.
    qunsetenv("TRACKMERE_CD_IMAGES");
}

TTestProcessFolders::~TTestProcessFolders() {
    // Setting TRACKMERE_KEEP_TEST_FILES to any non-empty value keeps the whole tree for inspection
    // after the run.
    if (qEnvironmentVariableIsEmpty("TRACKMERE_KEEP_TEST_FILES"))
        QDir(RootFolder).removeRecursively();
}

QString TestRoot() {
    return RootFolder;
}

TTempDir::TTempDir() : Path_(MakeTempFolder(RootFolder, "t-")) {}

TTempDir::~TTempDir() {
    QDir(Path_).removeRecursively();
}

// Dir_ is declared before OldHome_, so the new folder exists before the old value is saved.
// AppOptions is reset so that no settings loaded by an earlier test carry over.
TScopedProgramFolder::TScopedProgramFolder() : OldHome_(qgetenv("TRACKMERE_HOME")) {
    SetEnv("TRACKMERE_HOME", Dir_.Path());
    AppOptions = TOptionsSetting{};
}

// The environment is restored in the body. Dir_, destroyed after the body, then removes the
// folder. AppOptions is reset again so this test's settings do not leak into the next one.
TScopedProgramFolder::~TScopedProgramFolder() {
    qputenv("TRACKMERE_HOME", OldHome_);
    AppOptions = TOptionsSetting{};
}

// A file that cannot be opened yields an empty array, the same result as an empty file.
QByteArray ReadFileBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The file is truncated first; a failed open or a short write throws rather than leaving a partial
// file unnoticed.
void WriteFileBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QString SourceDir() {
    return qEnvironmentVariable("TRACKMERE_SOURCE_DIR");
}

QString BinaryDir() {
    return qEnvironmentVariable("TRACKMERE_BINARY_DIR");
}

QString BinDir() {
    return QCoreApplication::applicationDirPath();
}

// For example, language "de" copies lang/CLan_de.ini from the source tree. If the source file is
// missing, an empty file is written.
void CopyLanguageFile(const QString& language, const QString& folder) {
    const QString name = QStringLiteral("CLan_") + language + QStringLiteral(".ini");
    WriteFileBytes(folder + u'/' + name,
                   ReadFileBytes(SourceDir() + QStringLiteral("/lang/") + name));
}

// qWaitFor keeps processing events while it polls pred, so queued signals and posted events are
// delivered during the wait.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    return QTest::qWaitFor(pred, int(timeout.count()));
}

void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

TScopedDiskAudio::TScopedDiskAudio(const QString& file, bool paced)
    : OldFile_(qgetenv("SDL_DISKAUDIOFILE")), OldDelay_(qgetenv("SDL_DISKAUDIODELAY")) {
    // paced=false sets the delay to "0", so the disk driver does not wait between buffers and
    // tests run as fast as they can write. paced=true removes the variable, leaving SDL's own
    // default.
    qputenv("SDL_DISKAUDIOFILE", file.toUtf8());
    if (paced)
        qunsetenv("SDL_DISKAUDIODELAY");
    else
        qputenv("SDL_DISKAUDIODELAY", "0");
}

TScopedDiskAudio::~TScopedDiskAudio() {
    qputenv("SDL_DISKAUDIOFILE", OldFile_);
    // qgetenv gives a null array for an unset variable, so a null saved value unsets it again
    // instead of setting it to an empty string.
    if (OldDelay_.isNull())
        qunsetenv("SDL_DISKAUDIODELAY");
    else
        qputenv("SDL_DISKAUDIODELAY", OldDelay_);
}
