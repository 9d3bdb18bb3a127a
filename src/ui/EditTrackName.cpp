/*
 * Wraps OK in an action whose enabled state follows the name field. Each text change re-evaluates
 * it, the action's changed signal copies it onto the button, and the button triggers the action,
 * so OK works only while the title is not empty.
 */
#include "ui/EditTrackName.h"

#include "core/Global.h"
#include "ui/TranslateForm.h"
#include "ui_EditTrackName.h"

#include <QAction>

TfrmEditTrackName::TfrmEditTrackName(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      Ui_(std::make_unique<Ui::frmEditTrackName>()) {
    Ui_->setupUi(this);
    aOK = new QAction(this);
    aOK->setObjectName(QStringLiteral("aOK"));
    connect(aOK, &QAction::triggered, this, &TfrmEditTrackName::aOKExecute);
    connect(aOK, &QAction::changed, this, [this] { Ui_->bOK->setEnabled(aOK->isEnabled()); });
    connect(Ui_->bOK, &QPushButton::clicked, aOK, &QAction::trigger);
    connect(Ui_->bCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(Ui_->eName, &QLineEdit::textChanged, this, &TfrmEditTrackName::aOKUpdate);
    // Run once here so the button matches the field's starting contents before any edit.
    aOKUpdate();
}

TfrmEditTrackName::~TfrmEditTrackName() = default;

QString TfrmEditTrackName::TrackName() const {
    return Ui_->eName->text();
}

void TfrmEditTrackName::SetTrackName(const QString& name) {
    Ui_->eName->setText(name);
}

void TfrmEditTrackName::aOKUpdate() {
    aOK->setEnabled(!Ui_->eName->text().isEmpty());
}

// Enter reaches this slot even while the button is disabled, so the check here is what keeps an
// empty title from being accepted.
void TfrmEditTrackName::aOKExecute() {
    // Enter in the field also arrives here through the default button.
    if (aOK->isEnabled())
        accept();
}

void TfrmEditTrackName::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

// Selecting the whole title lets the first keystroke replace the name the caller put in.
void TfrmEditTrackName::FormShow() {
    Ui_->eName->selectAll();
    Ui_->eName->setFocus();
    if (NeedsTranslation())
        TranslateForm(this, AppOptions.Options.Lan);
}
