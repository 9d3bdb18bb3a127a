// The program entry: the application titled "Trackmere", its main window and the message loop.

#include "core/Prompts.h"
#include "ui/MainForm.h"
#include "ui/QtPrompts.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kProductName));
    QApplication::setApplicationVersion(QString::fromLatin1(kProductVersion));
    QApplication::setDesktopFileName(QStringLiteral("trackmere"));

    TQtPrompts prompts;
    SetPrompts(&prompts);
    int result = 0;
    {
        // The window loads the settings when created and stores them when it closes.
        TMainForm window;
        window.show();
        result = app.exec();
    }
    SetPrompts(nullptr);
    return result;
}
