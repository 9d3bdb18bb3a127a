#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

// Stands in for the desktop while it lives: notes every address that the program asks the
// desktop to open with these schemes.
class TDesktopUrls : public QObject {
    Q_OBJECT
public:
    explicit TDesktopUrls(QStringList schemes = {QStringLiteral("https"), QStringLiteral("file")});
    ~TDesktopUrls() override;

    QStringList Opened;

public slots:
    void Open(const QUrl& url);

private:
    QStringList Schemes_;
};
