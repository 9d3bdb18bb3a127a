/*
 * Shows a conversion job's progress and lets the user stop it. The constructor builds the window,
 * creates the job with this window as its view and starts it. The job then drives the labels and
 * gauge through the IRipView setters and calls CloseView when it has ended. The caption and group
 * texts the job sets are remembered so that translation on showing does not overwrite them, and
 * every close passes through done, which tells the job the form is closing.
 */
#include "ui/RipForm.h"

#include "core/Global.h"
#include "core/Messages.h"
#include "ui/IconTheme.h"
#include "ui/TranslateForm.h"
#include "ui_RipForm.h"

#include <QIcon>
#include <QMetaObject>

TRipForm::TRipForm(QWidget* owner, ConversionKind kind, HCDROM cdHandle, const QStringList& items,
                   TMp3EncodeProcess& mp3, TWMAEncodeProcess& wma)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint),
      Ui_(std::make_unique<Ui::RipForm>()) {
    UseIconTheme();
    Ui_->setupUi(this);
    Ui_->Image1->setPixmap(QIcon::fromTheme(QStringLiteral("media-optical")).pixmap(48, 48));
    Ui_->Label3->setText(GetMessageText(RES_Initing));
    // Hidden, it keeps its room, so the gauge does not jump.
    QSizePolicy policy = Ui_->Label3->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    Ui_->Label3->setSizePolicy(policy);
    // Both start as the design texts, so a job that sets neither keeps them through translation.
    Caption_ = windowTitle();
    Group_ = Ui_->GroupBox1->title();
    connect(Ui_->btStop, &QPushButton::clicked, this, &TRipForm::btStopClick);

    // The job starts before the window is shown, so it may call CloseView early; JobEnded_ then
    // lets showEvent close the window.
    Job_ = std::make_unique<TRipJob>(*this, kind, cdHandle, items, mp3, wma);
    Job_->Start();
    CentreOn(owner);
}

TRipForm::~TRipForm() {
    Job_.reset(); // it may still call the view while it ends
}

void TRipForm::CentreOn(const QWidget* owner) {
    // The size is settled first so that width() and height() are final before centring.
    adjustSize();
    if (!owner)
        return;
    const QRect main = owner->frameGeometry();
    // Centres on the owner's frame: an 800x600 owner at 100,100 and a 400x200 window give
    // 100+(800-400)/2 = 300 and 100+(600-200)/2 = 300.
    move(main.left() + (main.width() - width()) / 2, main.top() + (main.height() - height()) / 2);
}

void TRipForm::showEvent(QShowEvent* event) {
    if (NeedsTranslation()) {
        TranslateForm(this, AppOptions.Options.Lan);
        // The language file holds the window's design texts; the job's own stay.
        setWindowTitle(Caption_);
        Ui_->GroupBox1->setTitle(Group_);
        Ui_->Label3->setText(GetMessageText(RES_Initing));
    }
    QDialog::showEvent(event);
    // The close is posted so that it runs once the dialog's event loop is going, rather than
    // inside the show.
    if (JobEnded_)
        QMetaObject::invokeMethod(
            this, [this] { done(Accepted); }, Qt::QueuedConnection);
}

void TRipForm::btStopClick() {
    Job_->btStopClick();
}

void TRipForm::done(int result) {
    // Every way of closing passes here: the job's end, Stop, the close button, Escape.
    Job_->FormClose();
    QDialog::done(result);
}

void TRipForm::SetCaption(const QString& text) {
    Caption_ = text;
    setWindowTitle(text);
}

void TRipForm::SetGroupText(const QString& text) {
    Group_ = text;
    Ui_->GroupBox1->setTitle(text);
}

void TRipForm::SetElapsed(const QString& text) {
    Ui_->Label1->setText(text);
}

void TRipForm::SetEstimated(const QString& text) {
    Ui_->Label2->setText(text);
}

void TRipForm::SetInitializingVisible(bool visible) {
    Ui_->Label3->setVisible(visible);
}

void TRipForm::SetGaugeTextVisible(bool visible) {
    Ui_->FlatGauge1->setTextVisible(visible);
}

int TRipForm::GaugeProgress() const {
    return Ui_->FlatGauge1->value();
}

void TRipForm::SetGaugeProgress(int percent) {
    Ui_->FlatGauge1->setValue(percent);
}

void TRipForm::CloseView() {
    JobEnded_ = true;
    // While the window is hidden, done is not called here; showEvent closes it once it appears.
    if (isVisible())
        done(Accepted);
}

void TRipForm::SetStepsText(const QString& text) {
    Ui_->lbSteps->setText(text);
    // An empty text hides the steps label.
    Ui_->lbSteps->setVisible(!text.isEmpty());
}
