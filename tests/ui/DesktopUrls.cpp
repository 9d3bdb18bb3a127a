/*
 * Registers itself as Qt's handler for each given scheme while it lives, and removes those
 * handlers when destroyed. Each address handed to Open is noted as a string in Opened.
 */
#include "DesktopUrls.h"

#include <QDesktopServices>

TDesktopUrls::TDesktopUrls(QStringList schemes) : Schemes_(std::move(schemes)) {
    for (const QString& scheme : Schemes_)
        QDesktopServices::setUrlHandler(scheme, this, "Open");
}

TDesktopUrls::~TDesktopUrls() {
    for (const QString& scheme : Schemes_)
        QDesktopServices::unsetUrlHandler(scheme);
}

void TDesktopUrls::Open(const QUrl& url) {
    Opened << url.toString();
}
