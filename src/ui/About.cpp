#include "ui/About.h"

#include "core/Global.h"
#include "ui/TranslateForm.h"
#include "ui_About.h"

#include <QApplication>
#include <QIcon>

TfrmAbout::TfrmAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      Ui_(std::make_unique<Ui::frmAbout>()) {
    Ui_->setupUi(this);
    // The program's own icon, as the application set it; a disc where it set none.
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = QIcon::fromTheme(QStringLiteral("media-optical"));
    Ui_->ProgramIcon->setPixmap(icon.pixmap(64));
    QFont big = Ui_->ProductName->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    Ui_->ProductName->setFont(big);
    connect(Ui_->btOK, &QPushButton::clicked, this, &QDialog::accept);
}

TfrmAbout::~TfrmAbout() = default;

void TfrmAbout::showEvent(QShowEvent* event) {
    if (NeedsTranslation())
        TranslateForm(this, AppOptions.Options.Lan);
    QDialog::showEvent(event);
    // Enter closes the box rather than opening a link.
    Ui_->btOK->setFocus();
}
