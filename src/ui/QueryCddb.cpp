/*
 * Implements the lookup settings dialog. The constructor fills the server list and wires the
 * buttons, the first show copies the saved lookup settings into the controls, and Query writes
 * them back into AppOptions before running the progress dialog through RunStopQuery. The progress
 * dialog exists only inside Query, and an Accepted result from it accepts this dialog too.
 */
#include "ui/QueryCddb.h"

#include "core/Global.h"
#include "ui/TranslateForm.h"
#include "ui_QueryCddb.h"

#include <QCheckBox>

const QStringList& CddbServerHosts() {
    // The public CDDB servers still answering; freedb.org itself closed in 2020.
    static const QStringList hosts = {QString::fromLatin1(kDefaultCddbServer),
                                      QStringLiteral("freedb.dbpoweramp.com")};
    return hosts;
}

TfrmQueryCDDB::TfrmQueryCDDB(QWidget* owner, uint8_t firstTrack, uint8_t lastTrack, HCDROM handle,
                             TTrackTitleSetter setTitle)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint),
      Ui_(std::make_unique<Ui::frmQueryCDDB>()), FirstTrack_(firstTrack), LastTrack_(lastTrack),
      Handle_(handle), SetTitle_(std::move(setTitle)) {
    Ui_->setupUi(this);
    // The list is filled here, before FormShow, so findText can match the saved server against
    // these entries.
    Ui_->cbServer->addItems(CddbServerHosts());
    connect(Ui_->cbProxy, &QCheckBox::clicked, this, &TfrmQueryCDDB::cbProxyClick);
    connect(Ui_->bDefault, &QPushButton::clicked, this, &TfrmQueryCDDB::bDefaultClick);
    connect(Ui_->bQuery, &QPushButton::clicked, this, &TfrmQueryCDDB::bQueryClick);
    connect(Ui_->bClose, &QPushButton::clicked, this, &TfrmQueryCDDB::bCloseClick);
    // The default runner just runs the progress dialog modally and hands back its result code.
    RunStopQuery = [](TfrmStopQuery& form) { return form.exec(); };
}

TfrmQueryCDDB::~TfrmQueryCDDB() = default;

void TfrmQueryCDDB::showEvent(QShowEvent* event) {
    // Only the first show loads the settings and translates the form; later shows keep whatever
    // the controls hold.
    if (!Shown_) {
        Shown_ = true;
        FormShow();
    }
    QDialog::showEvent(event);
}

void TfrmQueryCDDB::FormShow() {
    const TQueryCDDB& q = AppOptions.QueryCDDB;
    const int index = Ui_->cbServer->findText(q.Server, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // A saved server that is not in the list, or an empty one, selects the first entry, the
    // default host.
    Ui_->cbServer->setCurrentIndex(index < 0 ? 0 : index);
    Ui_->eScript->setText(q.Script);
    Ui_->eEmail->setText(q.Email);
    Ui_->cbProxy->setChecked(q.UseProxy);
    // Called by hand because setChecked does not emit clicked, so without it the proxy fields
    // would keep their designer state.
    cbProxyClick();
    Ui_->eAddress->setText(q.ProxyAddress);
    Ui_->ePort->setText(q.Port);
    if (NeedsTranslation())
        TranslateForm(this, AppOptions.Options.Lan);
}

void TfrmQueryCDDB::cbProxyClick() {
    const bool on = Ui_->cbProxy->isChecked();
    Ui_->eAddress->setEnabled(on);
    Ui_->ePort->setEnabled(on);
}

// Resets only server, script and the proxy switch; the e-mail, proxy address and port keep what
// was typed.
void TfrmQueryCDDB::bDefaultClick() {
    Ui_->cbServer->setCurrentIndex(0);
    Ui_->eScript->setText(QString::fromLatin1(kDefaultCddbScript));
    Ui_->cbProxy->setChecked(false);
    cbProxyClick();
}

void TfrmQueryCDDB::bQueryClick() {
    TQueryCDDB& q = AppOptions.QueryCDDB;
    // Trimmed so that spaces around a host typed into the combo box are not stored with it.
    q.Server = Ui_->cbServer->currentText().trimmed();
    q.Script = Ui_->eScript->text();
    q.Email = Ui_->eEmail->text();
    q.UseProxy = Ui_->cbProxy->isChecked();
    q.ProxyAddress = Ui_->eAddress->text();
    q.Port = Ui_->ePort->text();
    int result = Rejected;
    {
        // The progress dialog is scoped to this block, so it is destroyed before this dialog may
        // accept, while its result code is already kept.
        TfrmStopQuery form(this, FirstTrack_, LastTrack_, Handle_, SetTitle_);
        result = RunStopQuery(form);
    }
    if (result == Accepted)
        accept();
}

void TfrmQueryCDDB::bCloseClick() {
    reject();
}
