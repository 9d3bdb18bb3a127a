#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

// Opens files, folders and pages with the desktop's opener (xdg-open) on behalf of
// QDesktopServices::openUrl, and tells the user when nothing could open them: Qt's own launch
// counts as success once xdg-open has started, even when it then finds no program.
class TDesktopOpener : public QObject {
    Q_OBJECT
public:
    explicit TDesktopOpener(QString program = QStringLiteral("xdg-open"));
    // Stops serving the schemes it took.
    ~TDesktopOpener() override;

    // Serves openUrl for file, http and https addresses from now on.
    void Install();

public slots:
    void Open(const QUrl& url);

private:
    QString Program_;
    bool Installed_ = false;
};
