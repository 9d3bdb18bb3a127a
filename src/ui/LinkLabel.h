#pragma once

#include <QLabel>
#include <QString>

// A label drawn as a web link that opens its page with the desktop when clicked. Its text is
// plain (so a language file can replace it); the address is a property of its own.
class TLinkLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString url READ Url WRITE SetUrl)
public:
    explicit TLinkLabel(QWidget* parent = nullptr);

    const QString& Url() const { return Url_; }
    void SetUrl(const QString& url);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Open() const;

    QString Url_;
};
