/*
 * Runs the online track-name lookup behind a modal dialog. The first show records the disc id and
 * starts the lookup thread, which reports back through a custom event that event() hands to
 * Notice. A no-match notice turns the dialog into a message with a Close button. A done notice
 * applies the result through the title setter and accepts, unless the disc in the drive has
 * changed since the start. Stop, reject and destruction abandon an unfinished lookup instead of
 * waiting for it.
 */
#include "ui/StopQuery.h"

#include "core/Global.h"
#include "core/IniFile.h"
#include "core/Paths.h"
#include "tags/QueryCDDBThread.h"
#include "ui/IconTheme.h"
#include "ui/TranslateForm.h"
#include "ui_StopQuery.h"

#include <QIcon>

TfrmStopQuery::TfrmStopQuery(QWidget* owner, uint8_t firstTrack, uint8_t lastTrack, HCDROM handle,
                             TTrackTitleSetter setTitle)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint),
      Ui_(std::make_unique<Ui::frmStopQuery>()), FirstTrack_(firstTrack), LastTrack_(lastTrack),
      Handle_(handle), SetTitle_(std::move(setTitle)) {
    UseIconTheme();
    Ui_->setupUi(this);
    Ui_->Image1->setPixmap(QIcon::fromTheme(QStringLiteral("network-workgroup")).pixmap(32, 32));
    connect(Ui_->bStop, &QPushButton::clicked, this, &TfrmStopQuery::bStopClick);
}

TfrmStopQuery::~TfrmStopQuery() {
    // Any lookup still running must not notify a dialog that is being destroyed, so it is
    // abandoned here.
    if (Lookup_)
        Lookup_->Abandon();
}

void TfrmStopQuery::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // showEvent fires again whenever the dialog is shown again; Shown_ limits the lookup to one
    // start per dialog.
    if (!Shown_) {
        Shown_ = true;
        FormShow();
    }
}

void TfrmStopQuery::FormShow() {
    // The id is read before the lookup starts, so the check on cnDone compares against the disc
    // the lookup was started for.
    DiscId_ = GetDiscId(Handle_);
    Lookup_ = TQueryCDDBThread::Start(FirstTrack_, LastTrack_, Handle_, this, AppOptions.QueryCDDB);
    if (NeedsTranslation())
        TranslateForm(this, AppOptions.Options.Lan);
}

bool TfrmStopQuery::event(QEvent* event) {
    if (event->type() == WM_CDDBNOTICE) {
        // The cast relies on every event of type WM_CDDBNOTICE being a TCddbNoticeEvent.
        Notice(static_cast<TCddbNoticeEvent&>(*event));
        return true;
    }
    return QDialog::event(event);
}

void TfrmStopQuery::Notice(TCddbNoticeEvent& notice) {
    if (notice.WParam == cnNoMatch) {
        // The code is kept for NoMatchError() after the dialog has closed.
        NoMatchError_ = notice.LParam;
        Ui_->lHint->hide();
        Ui_->pbBusy->hide();
        Ui_->Panel1->show();
        QString close = QStringLiteral("Close");
        // The caption comes from key bStopClose under the dialog's object name, falling back to
        // "Close" when the key or file is missing.
        if (NeedsTranslation())
            close = TIniFile(LanguageFilePath(AppOptions.Options.Lan))
                        .ReadString(objectName(), QStringLiteral("bStopClose"), close);
        Ui_->bStop->setText(close);
    } else if (notice.WParam == cnDone) {
        // Names found for a disc that has since left the drive belong to no row of the list.
        if (GetDiscId(Handle_) != DiscId_) {
            // The lookup has already finished, so the base reject is called directly and the
            // abandon path in bStopClick is not needed.
            QDialog::reject();
            return;
        }
        // With no result the dialog still ends Accepted, but nothing is applied.
        if (notice.Result)
            ApplyCddbResult(*notice.Result, AppOptions.DiscInfo, SetTitle_);
        done(Accepted);
    }
}

void TfrmStopQuery::bStopClick() {
    // The lookup may be inside a transfer: it is abandoned, not waited for.
    if (Lookup_ && !Lookup_->Finished())
        Lookup_->Abandon();
    QDialog::reject();
}

void TfrmStopQuery::reject() {
    // Escape and the window's close button route through this method, so they abandon the lookup
    // the same way Stop does.
    bStopClick();
}
