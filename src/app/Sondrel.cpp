// The program entry: the application titled "Trackmere", its main window and the message loop.

#include "core/Paths.h"
#include "core/Prompts.h"
#include "ui/DesktopOpener.h"
#include "ui/MainForm.h"
#include "ui/QtPrompts.h"

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>

#include <csignal>

namespace {

// With no CD drive and no images named, the demo disc made by the build (or installed with
// the program) is offered as a drive, so a first start shows what the program does.
void OfferDemoDisc() {
    if (!qEnvironmentVariableIsEmpty("TRACKMERE_CD_IMAGES"))
        return;
    if (!QDir(QStringLiteral("/dev")).entryList({QStringLiteral("sr*")}, QDir::System).isEmpty() ||
        QFileInfo::exists(QStringLiteral("/dev/cdrom")))
        return;
    QDir prefix(ExecutableFolder());
    prefix.cdUp();
    for (const QString& path :
         {prefix.filePath(QStringLiteral("share/demo/DemoDisc.cue")),
          prefix.filePath(QStringLiteral("share/trackmere/demo/DemoDisc.cue"))})
        if (QFileInfo(path).isFile()) {
            qputenv("TRACKMERE_CD_IMAGES", QFile::encodeName(path));
            return;
        }
}

} // namespace

int main(int argc, char* argv[]) {
    // Past a file-size limit a write then fails with EFBIG and the job says so; the signal's
    // default action would end the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kProductName));
    QApplication::setApplicationVersion(QString::fromLatin1(kProductVersion));
    QApplication::setDesktopFileName(QStringLiteral("org.trackmere.Trackmere"));
    // The installed theme icon when there is one, else the copy built into the program.
    QIcon builtIn;
    for (int size : {16, 32, 48, 64, 128, 256})
        builtIn.addFile(QStringLiteral(":/icons/trackmere-%1.png").arg(size));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("trackmere"), builtIn));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Audio CD ripper and audio file converter."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption extract(QStringLiteral("extract"),
                                     QStringLiteral("Extract the ticked tracks of the disc."));
    const QCommandLineOption convert(QStringLiteral("convert"),
                                     QStringLiteral("Choose WAV files to convert to MP3."));
    parser.addOption(extract);
    parser.addOption(convert);
    // The desktop passes the disc it offers the program for (a cdda:// address); the drive
    // is found as at every start, so the address itself is not needed.
    parser.addPositionalArgument(QStringLiteral("disc"), QStringLiteral("Ignored."),
                                 QStringLiteral("[disc]"));
    parser.process(app);

    OfferDemoDisc();

    TQtPrompts prompts;
    SetPrompts(&prompts);
    // Help, the output folder and the web pages open through the desktop; when it has no
    // program for them, the user is told.
    TDesktopOpener opener;
    opener.Install();
    int result = 0;
    {
        // The window loads the settings when created and stores them when it closes.
        TMainForm window;
        window.show();
        const char* command = parser.isSet(extract)   ? "ActionExtract"
                              : parser.isSet(convert) ? "ActionWavToMp3"
                                                      : nullptr;
        if (command)
            // After the start-up steps that run once the window is active.
            QTimer::singleShot(0, &window, [&window, command] {
                if (auto* action = window.findChild<QAction*>(QString::fromLatin1(command));
                    action && action->isEnabled())
                    action->trigger();
            });
        result = app.exec();
    }
    SetPrompts(nullptr);
    return result;
}
