/*
 * Makes a plain-text label act as a link, with underlined blue text, a pointing cursor and tab
 * focus. A left-button release inside it, or Return, Enter or Space while it has focus, passes its
 * stored address to the desktop's URL opener.
 */
#include "ui/LinkLabel.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QUrl>

TLinkLabel::TLinkLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, QColor(0, 0, 255));
    setPalette(p);
}

void TLinkLabel::SetUrl(const QString& url) {
    Url_ = url;
    setToolTip(url);
}

// Opens only when the release lands inside the label, so a press dragged off it opens nothing.
void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Open();
    QLabel::mouseReleaseEvent(event);
}

void TLinkLabel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
        Open();
        return;
    }
    QLabel::keyPressEvent(event);
}

// An empty address opens nothing.
void TLinkLabel::Open() const {
    if (!Url_.isEmpty())
        QDesktopServices::openUrl(QUrl(Url_));
}
