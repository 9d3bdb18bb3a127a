/*
 * Reads the recording format off the dialog's controls and sets them again through Choose: the
 * sample rate comes from the combo box's text, and the bit depth and channel count come from radio
 * buttons. The dialog translates itself on each show when NeedsTranslation asks for it.
 */
#include "ui/NewRecordFileForm.h"

#include "core/Global.h"
#include "ui/TranslateForm.h"
#include "ui_NewRecordFileForm.h"

TfrmNewRecordFile::TfrmNewRecordFile(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      Ui_(std::make_unique<Ui::frmNewRecordFile>()) {
    Ui_->setupUi(this);
    connect(Ui_->btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(Ui_->btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmNewRecordFile::~TfrmNewRecordFile() = default;

int TfrmNewRecordFile::SampleRate() const {
    // Trimmed item text such as " 44100 " gives 44100; text that is not a number gives 0.
    return Ui_->cbBitSamples->currentText().trimmed().toInt();
}

int TfrmNewRecordFile::BitsPerSample() const {
    return Ui_->rbBitNumber->isChecked() ? 8 : 16;
}

int TfrmNewRecordFile::Channels() const {
    return Ui_->rbChannelNumber->isChecked() ? 1 : 2;
}

void TfrmNewRecordFile::Choose(int sampleRate, int bitsPerSample, int channels) {
    // The loop does not stop at a match, so the last matching item wins. With no match the current
    // item stays. Any bit depth other than 8 picks 16, and any channel count other than 1 picks
    // stereo.
    for (int i = 0; i < Ui_->cbBitSamples->count(); ++i)
        if (Ui_->cbBitSamples->itemText(i).trimmed().toInt() == sampleRate)
            Ui_->cbBitSamples->setCurrentIndex(i);
    (bitsPerSample == 8 ? Ui_->rbBitNumber : Ui_->rbBitNumber16)->setChecked(true);
    (channels == 1 ? Ui_->rbChannelNumber : Ui_->rbChannelStereo)->setChecked(true);
}

void TfrmNewRecordFile::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TfrmNewRecordFile::FormShow() {
    if (NeedsTranslation())
        TranslateForm(this, AppOptions.Options.Lan);
}
