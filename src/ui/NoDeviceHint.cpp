/*
 * Shows the no-drive hint dialog, closed by its one button, translated on each show when
 * NeedsTranslation asks for it.
 */
#include "ui/NoDeviceHint.h"

#include "core/Global.h"
#include "ui/TranslateForm.h"
#include "ui_NoDeviceHint.h"

TfrmNoDeviceHint::TfrmNoDeviceHint(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      Ui_(std::make_unique<Ui::frmNoDeviceHint>()) {
    Ui_->setupUi(this);
    connect(Ui_->btClose, &QPushButton::clicked, this, &QDialog::accept);
}

TfrmNoDeviceHint::~TfrmNoDeviceHint() = default;

void TfrmNoDeviceHint::showEvent(QShowEvent* event) {
    // The texts are translated before the base show handler runs.
    if (NeedsTranslation())
        TranslateForm(this, AppOptions.Options.Lan);
    QDialog::showEvent(event);
}
