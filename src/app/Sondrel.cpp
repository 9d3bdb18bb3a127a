// The program entry: the application titled "Trackmere", its main window and the message loop.

#include "core/Global.h"
#include "core/Prompts.h"
#include "ui/QtPrompts.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kProductName));
    QApplication::setApplicationVersion(QString::fromLatin1(kProductVersion));

    TQtPrompts prompts;
    SetPrompts(&prompts);

    LoadOptions();
    QMainWindow window;
    window.setObjectName(QStringLiteral("MainForm"));
    window.setWindowTitle(QString::fromLatin1(kProductName) + u' ' +
                          QString::fromLatin1(kProductVersion));
    window.resize(551, 501);
    window.show();
    const int result = app.exec();
    SaveOptions();
    SetPrompts(nullptr);
    return result;
}
