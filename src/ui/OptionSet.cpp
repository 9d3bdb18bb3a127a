/*
 * Edits the program's settings held in AppOptions. Each show started by the program copies
 * AppOptions into the controls. OK checks the output folder, the rip time and both MP3 bit-rate
 * boxes before it writes any setting back, so a failed check leaves AppOptions untouched. Most
 * combo boxes are stored as item indexes; the MP3 bit rates are stored as numbers read from their
 * text. The drive list is filled only when the CD-ROM page is shown, and only then can OK open a
 * different drive in the main window.
 */
#include "ui/OptionSet.h"

#include "cd/akrip32.h"
#include "core/Global.h"
#include "core/Messages.h"
#include "core/Paths.h"
#include "core/Prompts.h"
#include "jobs/WMAEncodeThread.h"
#include "tags/id3.h"
#include "ui/MainForm.h"
#include "ui/TranslateForm.h"
#include "ui_OptionSet.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QShowEvent>

#include <cstring>
#include <optional>

namespace {

// These are item indexes that bDefaultClick selects in the matching combo boxes.
constexpr int kLameDefaultBitRate = 8;     // "128 kbit/s"
constexpr int kLameDefaultMaxBitRate = 13; // "320 kbit/s"
constexpr int kLameDefaultVBRQuality = 4;
constexpr int kLameDefaultMpegQuality = 0; // "Default"
constexpr int kLameDefaultStereoMode = 1;  // "Joint Stereo"

QString FieldText(const char* field, size_t size) {
    // strnlen stops at the first NUL or at the field's size, whichever comes first, so a field
    // filled to its end without a terminator is read no further than its size.
    return QString::fromUtf8(field, qsizetype(strnlen(field, size)));
}

// The item index of a combo box; in an editable one the typed text picks the item it matches
// exactly, and text that matches none gives -1.
int ItemIndex(const QComboBox* combo) {
    if (!combo->isEditable())
        return combo->currentIndex();
    const QString text = combo->currentText();
    // When the text is the current item's own text, that index is kept, even if the same text
    // appears elsewhere in the list.
    if (combo->currentIndex() >= 0 && combo->itemText(combo->currentIndex()) == text)
        return combo->currentIndex();
    return combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

void SelectItem(QComboBox* combo, int index) {
    // An index outside the list clears the selection instead of picking some other item.
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

// A bit rate as its box shows it: the number in three places, a space and "kbit/s", like the
// list's items, so OK reads back what was shown even for a number below 100.
void ShowBitRate(QComboBox* combo, int32_t kbps) {
    // For example, 64 becomes " 64 kbit/s" and selects item 4. A rate not in the list gets index
    // -1, and setEditText still shows its text in an editable box.
    const QString text = QString::number(kbps).rightJustified(3) + QStringLiteral(" kbit/s");
    combo->setCurrentIndex(combo->findText(text, Qt::MatchExactly));
    combo->setEditText(text);
}

// The first three characters of a bit-rate box, trimmed, as a number.
std::optional<int32_t> BitRateValue(const QComboBox* combo, QString* bad) {
    // " 96 kbit/s" reads as 96. Text such as "12x" leaves "12x" in bad and gives no value.
    const QString head = combo->currentText().left(3).trimmed();
    bool ok = false;
    const int32_t value = head.toInt(&ok, 10);
    if (!ok) {
        *bad = head;
        return std::nullopt;
    }
    return value;
}

// The order is fixed: the kLame indexes and the stored MP3 settings refer to these positions.
const QStringList& Mp3BitRateTexts() {
    static const QStringList texts = {
        QStringLiteral(" 32 kbit/s"), QStringLiteral(" 40 kbit/s"), QStringLiteral(" 48 kbit/s"),
        QStringLiteral(" 56 kbit/s"), QStringLiteral(" 64 kbit/s"), QStringLiteral(" 80 kbit/s"),
        QStringLiteral(" 96 kbit/s"), QStringLiteral("112 kbit/s"), QStringLiteral("128 kbit/s"),
        QStringLiteral("160 kbit/s"), QStringLiteral("192 kbit/s"), QStringLiteral("224 kbit/s"),
        QStringLiteral("256 kbit/s"), QStringLiteral("320 kbit/s")};
    return texts;
}

const QStringList& VorbisBitRateTexts() {
    // Item 0 is the Default entry, so a stored Ogg index of 0 selects it.
    static const QStringList texts = {
        QStringLiteral(" Default"),   QStringLiteral(" 45 kbit/s"), QStringLiteral(" 48 kbit/s"),
        QStringLiteral(" 56 kbit/s"), QStringLiteral(" 64 kbit/s"), QStringLiteral(" 80 kbit/s"),
        QStringLiteral(" 96 kbit/s"), QStringLiteral("112 kbit/s"), QStringLiteral("128 kbit/s"),
        QStringLiteral("144 kbit/s"), QStringLiteral("160 kbit/s"), QStringLiteral("192 kbit/s"),
        QStringLiteral("224 kbit/s"), QStringLiteral("256 kbit/s"), QStringLiteral("320 kbit/s")};
    return texts;
}

} // namespace

// WMAOptions.BitRate stores a position in this list, and bWMADefaultClick selects
// kDefaultWmaProfile in it.
const QStringList& TOptionSetForm::WmaProfileTexts() {
    static const QStringList texts = {QStringLiteral("48.000 kHz, 192 kbit/s, Stereo"),
                                      QStringLiteral("48.000 kHz, 160 kbit/s, Stereo"),
                                      QStringLiteral("48.000 kHz, 128 kbit/s, Stereo"),
                                      QStringLiteral("44.100 kHz, 192 kbit/s, Stereo"),
                                      QStringLiteral("44.100 kHz, 160 kbit/s, Stereo"),
                                      QStringLiteral("44.100 kHz, 128 kbit/s, Stereo"),
                                      QStringLiteral("44.100 kHz,  96 kbit/s, Stereo"),
                                      QStringLiteral("44.100 kHz,  80 kbit/s, Stereo"),
                                      QStringLiteral("44.100 kHz,  64 kbit/s, Stereo"),
                                      QStringLiteral("44.100 kHz,  48 kbit/s, Stereo"),
                                      QStringLiteral("44.100 kHz,  32 kbit/s, Stereo"),
                                      QStringLiteral("44.100 kHz,  48 kbit/s, Mono"),
                                      QStringLiteral("44.100 kHz,  32 kbit/s, Mono"),
                                      QStringLiteral("32.000 kHz,  48 kbit/s, Stereo"),
                                      QStringLiteral("32.000 kHz,  40 kbit/s, Stereo"),
                                      QStringLiteral("32.000 kHz,  32 kbit/s, Stereo"),
                                      QStringLiteral("32.000 kHz,  20 kbit/s, Mono"),
                                      QStringLiteral("22.050 kHz,  32 kbit/s, Stereo"),
                                      QStringLiteral("22.050 kHz,  22 kbit/s, Stereo"),
                                      QStringLiteral("22.050 kHz,  20 kbit/s, Stereo"),
                                      QStringLiteral("22.050 kHz,  20 kbit/s, Mono"),
                                      QStringLiteral("22.050 kHz,  16 kbit/s, Mono"),
                                      QStringLiteral("16.000 kHz,  20 kbit/s, Stereo"),
                                      QStringLiteral("16.000 kHz,  16 kbit/s, Stereo"),
                                      QStringLiteral("16.000 kHz,  16 kbit/s, Mono"),
                                      QStringLiteral("16.000 kHz,  12 kbit/s, Mono"),
                                      QStringLiteral("16.000 kHz,  10 kbit/s, Mono"),
                                      QStringLiteral("11.025 kHz,  10 kbit/s, Mono"),
                                      QStringLiteral("11.025 kHz,   8 kbit/s, Mono"),
                                      QStringLiteral(" 8.000 kHz,  12 kbit/s, Stereo"),
                                      QStringLiteral(" 8.000 kHz,   8 kbit/s, Mono"),
                                      QStringLiteral(" 8.000 kHz,   6 kbit/s, Mono"),
                                      QStringLiteral(" 8.000 kHz,   5 kbit/s, Mono")};
    return texts;
}

TOptionSetForm::TOptionSetForm(TMainForm* mainForm)
    : QDialog(mainForm, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                            Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      Ui_(std::make_unique<Ui::OptionSetForm>()), MainForm_(mainForm) {
    Ui_->setupUi(this);
    // u is a const reference, but the widgets it points to can still be changed through it.
    const Ui::OptionSetForm& u = *Ui_;

    u.cbBitRate->addItems(Mp3BitRateTexts());
    u.cbMaxBitRate->addItems(Mp3BitRateTexts());
    for (QComboBox* combo : {u.cbOggNomBit, u.cbOggMaxBit, u.cbOggMinBit})
        combo->addItems(VorbisBitRateTexts());
    u.cbWMABitrate->addItems(WmaProfileTexts());
    u.ID3genre->addItems(GenreList());
    // The percentage is chosen with the arrows only.
    if (auto* edit = u.SpinEdit1->findChild<QLineEdit*>())
        edit->setReadOnly(true);

    connect(u.btOk, &QPushButton::clicked, this, &TOptionSetForm::btOkClick);
    connect(u.btCancel, &QPushButton::clicked, this, &TOptionSetForm::btCancelClick);
    connect(u.btBrowser, &QPushButton::clicked, this, &TOptionSetForm::btBrowserClick);
    connect(u.bDefault, &QPushButton::clicked, this, &TOptionSetForm::bDefaultClick);
    connect(u.bWMADefault, &QPushButton::clicked, this, &TOptionSetForm::bWMADefaultClick);
    connect(u.ckNormalize, &QCheckBox::toggled, this, &TOptionSetForm::ckNormalizeClick);
    connect(u.ckbSelectVBR, &QCheckBox::toggled, this, &TOptionSetForm::ckbSelectVBRClick);
    connect(u.cbRipTime, &QCheckBox::toggled, this, &TOptionSetForm::cbRipTimeClick);
    // The drive list is built again each time the CD-ROM page becomes the current one.
    connect(u.PageControl1, &QTabWidget::currentChanged, this, [this](int index) {
        if (Ui_->PageControl1->widget(index) == Ui_->TabSheet3)
            TabSheet3Show();
    });
    FormCreate();
}

TOptionSetForm::~TOptionSetForm() = default;

void TOptionSetForm::FormCreate() {
    // The dialog opens on the first page.
    Ui_->PageControl1->setCurrentIndex(0);
}

void TOptionSetForm::showEvent(QShowEvent* event) {
    // Only shows started by the program reload the controls. A show from the window system, such
    // as a restore, would otherwise wipe edits that have not been saved.
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

void TOptionSetForm::FormShow() {
    if (NeedsTranslation())
        TranslateForm(this, AppOptions.Options.Lan);
    LoadControls();
    // The translated texts of the hidden pages do not reach the dialog's layout by themselves:
    // without this it would grow when such a page is first shown.
    for (QLayout* l : findChildren<QLayout*>())
        l->invalidate();
    Ui_->PageControl1->updateGeometry();
    layout()->activate();
}

void TOptionSetForm::LoadControls() {
    const Ui::OptionSetForm& u = *Ui_;
    const TCommonOptions& common = AppOptions.CommonOptions;
    u.editOutputDir->setText(common.OutputFolder);
    // The box is the inverse of IsKeepWav: checked means the WAV files are not kept. btOkClick
    // inverts it back.
    u.ckbKeepWav->setChecked(!common.IsKeepWav);
    SelectItem(u.cbOutputFormat, common.OutputFormat);
    u.ckNormalize->setChecked(common.IsNormalize);
    u.SpinEdit1->setValue(common.NormalizePercent);
    u.cbRipTime->setChecked(common.EnableRipTime);
    u.eRipTime->setText(QString::number(common.RipTime));
    u.seEncoders->setValue(common.Encoders);

    const TMp3Options& mp3 = AppOptions.Mp3Options;
    u.ckbSelectVBR->setChecked(mp3.IsSelectVBR);
    u.ckbVBRHead->setChecked(mp3.IsVBRHead);
    ShowBitRate(u.cbBitRate, mp3.BitRate);
    ShowBitRate(u.cbMaxBitRate, mp3.MaxBitRate);
    SelectItem(u.cbVBRQuality, mp3.VBRQuality);
    SelectItem(u.cbMpegQuality, mp3.MpegQuality);
    SelectItem(u.cbStereoMode, mp3.StereoMode);

    const TOggOptions& ogg = AppOptions.OggOptions;
    u.cbUseCompress->setChecked(ogg.IsUseCompress);
    u.tbCompression->setValue(ogg.CompressPosition);
    SelectItem(u.cbOggNomBit, ogg.NomalBitRate);
    SelectItem(u.cbOggMaxBit, ogg.MaxBitRate);
    SelectItem(u.cbOggMinBit, ogg.MinBitRate);

    SelectItem(u.cbWMABitrate, AppOptions.WMAOptions.BitRate);

    const TCDInfo& disc = AppOptions.DiscInfo;
    u.cbUseID3->setChecked(AppOptions.ID3.Use);
    u.ID3artist->setText(disc.Artist);
    u.ID3album->setText(disc.Album);
    u.ID3year->setText(disc.Year);
    SelectItem(u.ID3genre, disc.Genre);
    u.ID3comment->setText(disc.Comment);

    // A stored -1 is treated as drive 0, both for selecting it in the list and for the change
    // check in HandOverDrive.
    CDIndex_ = AppOptions.CDOptions.Index == -1 ? 0 : AppOptions.CDOptions.Index;
    // Remembered so that HandOverDrive can tell whether the CDDB box changed.
    CDDb_ = AppOptions.CDOptions.CDDb;
    u.ckbCDDb->setChecked(CDDb_);

    // The boxes' states may not have changed, so their rules are applied here as well.
    ckNormalizeClick();
    cbRipTimeClick();
    ckbSelectVBRClick();
}

// ---- enabling rules ----

void TOptionSetForm::ckNormalizeClick() {
    Ui_->SpinEdit1->setEnabled(Ui_->ckNormalize->isChecked());
}

void TOptionSetForm::cbRipTimeClick() {
    Ui_->eRipTime->setEnabled(Ui_->cbRipTime->isChecked());
}

void TOptionSetForm::ckbSelectVBRClick() {
    // Turning VBR off disables the VBR header box, the maximum bit rate and the VBR quality.
    const bool vbr = Ui_->ckbSelectVBR->isChecked();
    for (QWidget* w :
         {static_cast<QWidget*>(Ui_->ckbVBRHead), static_cast<QWidget*>(Ui_->cbMaxBitRate),
          static_cast<QWidget*>(Ui_->cbVBRQuality)})
        w->setEnabled(vbr);
}

// ---- buttons ----

void TOptionSetForm::FocusOnPage(QWidget* field, QWidget* page) {
    // The field gets focus only when its page is the one shown; otherwise only the error appears.
    if (Ui_->PageControl1->currentWidget() == page)
        field->setFocus();
}

void TOptionSetForm::btOkClick() {
    const Ui::OptionSetForm& u = *Ui_;

    // Every field is checked before any is stored, so OK stores everything or nothing.
    const QString folder = u.editOutputDir->text();
    // The folder the program proposes itself (~/Music/Trackmere) is made when it is taken, as
    // an installer would have made it; a fresh user is not told that it is missing.
    if (!QFileInfo(folder).isDir() && !folder.isEmpty() &&
        QDir::cleanPath(folder) == QDir::cleanPath(DefaultOutputFolder()))
        QDir().mkpath(folder);
    if (!QFileInfo(folder).isDir()) {
        ShowError(folder + u',' + GetMessageText(RES_Directory_Not_Exist));
        FocusOnPage(u.editOutputDir, u.TabSheet1);
        return;
    }
    bool ok = false;
    const int32_t ripTime = u.eRipTime->text().toInt(&ok, 10);
    // Text that is not a whole number is rejected, and so is exactly -100.
    if (!ok || ripTime == -100) {
        ShowError(GetMessageText(RES_Rip_Time_Error));
        FocusOnPage(u.eRipTime, u.TabSheet1);
        return;
    }
    // The first bad box is reported: "12x kbit/s" reads as "12x", and the message quotes '12x'.
    for (QComboBox* combo : {u.cbBitRate, u.cbMaxBitRate}) {
        QString bad;
        if (!BitRateValue(combo, &bad)) {
            ShowError(u'\'' + bad + u'\'' + GetMessageText(RES_Invalid_Integer));
            FocusOnPage(combo, u.TabSheet2);
            return;
        }
    }

    TCommonOptions& common = AppOptions.CommonOptions;
    common.OutputFolder = folder;
    // The inverse of the box, as in LoadControls.
    common.IsKeepWav = !u.ckbKeepWav->isChecked();
    common.OutputFormat = ItemIndex(u.cbOutputFormat);
    common.IsNormalize = u.ckNormalize->isChecked();
    common.NormalizePercent = u.SpinEdit1->value();
    common.EnableRipTime = u.cbRipTime->isChecked();
    common.RipTime = ripTime;
    common.Encoders = u.seEncoders->value();

    QString unused;
    TMp3Options& mp3 = AppOptions.Mp3Options;
    mp3.IsSelectVBR = u.ckbSelectVBR->isChecked();
    mp3.IsVBRHead = u.ckbVBRHead->isChecked();
    // BitRateValue cannot come back empty here, because both boxes passed the same check above and
    // nothing has changed them since.
    mp3.BitRate = *BitRateValue(u.cbBitRate, &unused);
    mp3.MaxBitRate = *BitRateValue(u.cbMaxBitRate, &unused);
    mp3.VBRQuality = ItemIndex(u.cbVBRQuality);
    mp3.MpegQuality = ItemIndex(u.cbMpegQuality);
    mp3.StereoMode = ItemIndex(u.cbStereoMode);

    TOggOptions& ogg = AppOptions.OggOptions;
    ogg.IsUseCompress = u.cbUseCompress->isChecked();
    ogg.CompressPosition = u.tbCompression->value();
    ogg.NomalBitRate = ItemIndex(u.cbOggNomBit);
    ogg.MaxBitRate = ItemIndex(u.cbOggMaxBit);
    ogg.MinBitRate = ItemIndex(u.cbOggMinBit);

    AppOptions.WMAOptions.BitRate = ItemIndex(u.cbWMABitrate);

    TCDInfo& disc = AppOptions.DiscInfo;
    AppOptions.ID3.Use = u.cbUseID3->isChecked();
    disc.Artist = u.ID3artist->text();
    disc.Album = u.ID3album->text();
    disc.Year = u.ID3year->text();
    disc.Genre = ItemIndex(u.ID3genre);
    disc.Comment = u.ID3comment->text();

    // The drive list is empty unless the CD-ROM page was shown: then -1 and the drive stays.
    AppOptions.CDOptions.Index = ItemIndex(u.cbCDList);
    AppOptions.CDOptions.CDDb = u.ckbCDDb->isChecked();

    // An empty drive list means the CD-ROM page was never shown, so the drive is left as it is.
    if (u.cbCDList->count() > 0)
        HandOverDrive();
    accept();
}

void TOptionSetForm::HandOverDrive() {
    const Ui::OptionSetForm& u = *Ui_;
    // Changing only the CDDB box also reopens the drive and reloads the list.
    if (u.cbCDList->currentIndex() == CDIndex_ && u.ckbCDDb->isChecked() == CDDb_)
        return;
    TMainForm& main = *MainForm_;
    // A track of the old disc stops before its drive is given back.
    if (main.IsPlaying())
        main.aStopExecute();
    const HCDROM previous = main.CDHandle();
    // The window keeps its handle until the new one is open (OpenDrive's retry spares it);
    // then it is given back, or it would keep the old drive from ejecting.
    main.SetCDHandle(main.OpenDrive(u.cbCDList->currentIndex()));
    // The old handle is closed when OpenDrive gave a different one, including 0. In that case the
    // window is left with no drive.
    if (previous != 0 && previous != main.CDHandle())
        CloseCDHandle(previous);
    main.LoadTrackList();
    // The status text after loading becomes the idle text that is shown again when playback stops.
    main.SetIdleStatusText(main.StatusText());
}

void TOptionSetForm::btCancelClick() {
    reject();
}

void TOptionSetForm::btBrowserClick() {
    const QString typed = Ui_->editOutputDir->text();
    // Browsing starts in the typed folder when it exists, otherwise in the program folder.
    const QString start = !typed.isEmpty() && QFileInfo(typed).isDir() ? typed : ProgramFolder();
    const QString picked = Prompts().PickFolder(GetMessageText(RES_Select_Directory), start);
    // An empty result means the picker was cancelled, and the typed text stays.
    if (!picked.isEmpty())
        Ui_->editOutputDir->setText(picked);
}

void TOptionSetForm::bDefaultClick() {
    const Ui::OptionSetForm& u = *Ui_;
    u.ckbSelectVBR->setChecked(false);
    u.ckbVBRHead->setChecked(false);
    // Called directly because setChecked gives no toggle when the box was already clear.
    ckbSelectVBRClick();
    u.cbBitRate->setCurrentIndex(kLameDefaultBitRate);
    u.cbMaxBitRate->setCurrentIndex(kLameDefaultMaxBitRate);
    u.cbVBRQuality->setCurrentIndex(kLameDefaultVBRQuality);
    u.cbMpegQuality->setCurrentIndex(kLameDefaultMpegQuality);
    u.cbStereoMode->setCurrentIndex(kLameDefaultStereoMode);
}

void TOptionSetForm::bWMADefaultClick() {
    Ui_->cbWMABitrate->setCurrentIndex(kDefaultWmaProfile);
}

// ---- drives ----

void TOptionSetForm::TabSheet3Show() {
    TCDList list;
    // Max limits how many drives the list call fills, and the loop also stops at 8 whatever Num
    // says.
    std::memset(&list, 0, sizeof list);
    list.Max = 8;
    GetCDList(&list);
    QComboBox* combo = Ui_->cbCDList;
    combo->clear();
    for (int i = 0; i < list.Num && i < 8; ++i) {
        const TDriveInfo& info = list.Cd[i].Info;
        // Vendor and product are joined with no separator, cut to 26 characters and trimmed.
        combo->addItem((FieldText(info.Vendor, sizeof info.Vendor) +
                        FieldText(info.ProdId, sizeof info.ProdId))
                           .left(26)
                           .trimmed());
    }
    // A remembered index past the end leaves the first drive selected, which the combo box picks
    // when items are added. HandOverDrive then sees a change.
    if (CDIndex_ < combo->count())
        combo->setCurrentIndex(CDIndex_);
}
