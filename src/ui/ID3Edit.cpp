#include "ui/ID3Edit.h"

#include "core/Global.h"
#include "core/Helpers.h"
#include "core/Messages.h"
#include "core/Prompts.h"
#include "core/TextCodec.h"
#include "tags/id3.h"
#include "ui/TranslateForm.h"
#include "ui_ID3Edit.h"

#include <QAction>
#include <QFileInfo>
#include <QValidator>

#include <algorithm>

namespace {

constexpr int kTextBytes = 30;
constexpr int kYearBytes = 4;
constexpr int kTrackDigits = 2;
constexpr int kTagSize = 128;

// "Index files (*.mp3)" is what the user reads; the last parentheses are the pattern.
const QString kMp3Filter = QStringLiteral("Index files (*.mp3) (*.mp3)");

// Cuts what does not fit from the end of the text before the cursor, which is what was just
// typed or pasted, as a length limit does; a loaded text is cut at its end.
void FitAroundCursor(QString& left, QString& right, qsizetype limit) {
    const qsizetype excess = left.size() + right.size() - limit;
    if (excess <= 0)
        return;
    left.chop(std::min(excess, left.size()));
    if (right.size() > limit - left.size())
        right.truncate(limit - left.size());
}

// A tag text field: shows every character as the tag will store it (one Windows-1252 byte
// each, "?" for a character the code page lacks) and counts its limit in those bytes.
class TCodePageValidator final : public QValidator {
public:
    TCodePageValidator(int maxBytes, QObject* parent) : QValidator(parent), MaxBytes_(maxBytes) {}

    State validate(QString& input, int& pos) const override {
        pos = std::clamp(pos, 0, int(input.size()));
        QString left = AsWritten(QStringView(input).left(pos));
        QString right = AsWritten(QStringView(input).mid(pos));
        FitAroundCursor(left, right, MaxBytes_);
        pos = int(left.size());
        input = left + right;
        return Acceptable;
    }

private:
    static QString AsWritten(QStringView text) {
        return DecodeWindows1252(EncodeWindows1252(text));
    }

    int MaxBytes_;
};

} // namespace

// The track field: decimal digits only, typed or pasted, at most two. A loaded track of three
// digits (100-255) is shown whole so that saving keeps it; the field allows three digits, up
// to 255, until it holds two or fewer again.
class TTrackValidator final : public QValidator {
public:
    explicit TTrackValidator(QObject* parent) : QValidator(parent) {}

    void AllowDigits(int count) { MaxDigits_ = std::max(kTrackDigits, count); }

    State validate(QString& input, int& pos) const override {
        pos = std::clamp(pos, 0, int(input.size()));
        QString left;
        QString right;
        for (qsizetype i = 0; i < input.size(); ++i) {
            const QChar c = input[i];
            if (c >= u'0' && c <= u'9')
                (i < pos ? left : right).append(c);
        }
        FitAroundCursor(left, right, MaxDigits_);
        const QString digits = left + right;
        if (digits.size() > kTrackDigits && digits.toInt() > 255)
            return Invalid;
        if (digits.size() <= kTrackDigits)
            MaxDigits_ = kTrackDigits;
        pos = int(left.size());
        input = digits;
        return Acceptable;
    }

private:
    mutable int MaxDigits_ = kTrackDigits;
};

TfrmID3Edit::TfrmID3Edit(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      Ui_(std::make_unique<Ui::frmID3Edit>()), Tag_(std::make_unique<Tid3tag>()),
      CaptionText_(GetMessageText(RES_ID3Edit_Caption)) {
    Ui_->setupUi(this);
    Ui::frmID3Edit& u = *Ui_;

    // The validators are the limits: a widget length limit would count UTF-16 units.
    u.ID3title->setValidator(new TCodePageValidator(kTextBytes, this));
    u.ID3artist->setValidator(new TCodePageValidator(kTextBytes, this));
    u.ID3album->setValidator(new TCodePageValidator(kTextBytes, this));
    u.ID3year->setValidator(new TCodePageValidator(kYearBytes, this));
    u.ID3comment->setValidator(new TCodePageValidator(kTextBytes, this));
    TrackValidator_ = new TTrackValidator(this);
    u.ID3track->setValidator(TrackValidator_);

    u.ID3genre->addItems(GenreList());
    u.ID3genre->setCurrentIndex(-1);

    connect(u.bLoadTag, &QPushButton::clicked, this, &TfrmID3Edit::bLoadTagClick);
    connect(u.bSaveTag, &QPushButton::clicked, u.aSaveTag, &QAction::trigger);
    connect(u.bRemoveTag, &QPushButton::clicked, u.aRemoveTag, &QAction::trigger);
    connect(u.aSaveTag, &QAction::triggered, this, &TfrmID3Edit::aSaveTagExecute);
    connect(u.aRemoveTag, &QAction::triggered, this, &TfrmID3Edit::aRemoveTagExecute);
    connect(u.bSaveAS, &QPushButton::clicked, this, &TfrmID3Edit::bSaveASClick);
    connect(u.bClose, &QPushButton::clicked, this, &QDialog::reject);

    setWindowTitle(CaptionText_);
    aSaveTagUpdate();
}

TfrmID3Edit::~TfrmID3Edit() = default;

void TfrmID3Edit::showEvent(QShowEvent* event) {
    if (NeedsTranslation()) {
        const QString caption = windowTitle();
        TranslateForm(this, AppOptions.Options.Lan);
        // The caption carries the state; the language file does not change it.
        setWindowTitle(caption);
    }
    aSaveTagUpdate();
    QDialog::showEvent(event);
}

void TfrmID3Edit::aSaveTagUpdate() {
    const bool enabled = windowTitle() != CaptionText_;
    Ui_->aSaveTag->setEnabled(enabled);
    Ui_->aRemoveTag->setEnabled(enabled);
    Ui_->bSaveTag->setEnabled(enabled);
    Ui_->bRemoveTag->setEnabled(enabled);
}

void TfrmID3Edit::SetCaptionFile(const QString& path) {
    CaptionFile_ = path;
    setWindowTitle(path + QStringLiteral(": ") + CaptionText_);
    aSaveTagUpdate();
}

void TfrmID3Edit::FillControls() {
    Ui::frmID3Edit& u = *Ui_;
    u.ID3title->setText(Tag_->Title);
    u.ID3artist->setText(Tag_->Artist);
    u.ID3album->setText(Tag_->Album);
    u.ID3year->setText(Tag_->Year);
    u.ID3comment->setText(Tag_->Comment);
    u.ID3genre->setCurrentIndex(GenreToListIndex(Tag_->Genre));
    const QString track = QString::number(Tag_->Track);
    TrackValidator_->AllowDigits(int(track.size()));
    u.ID3track->setText(track);
}

void TfrmID3Edit::ClearControls() {
    Ui::frmID3Edit& u = *Ui_;
    u.ID3title->clear();
    u.ID3artist->clear();
    u.ID3album->clear();
    u.ID3year->clear();
    u.ID3comment->clear();
    u.ID3genre->setCurrentIndex(-1);
    u.ID3track->setText(QStringLiteral("0"));
}

void TfrmID3Edit::FillTag() {
    const Ui::frmID3Edit& u = *Ui_;
    Tag_->SetTitle(u.ID3title->text());
    Tag_->SetArtist(u.ID3artist->text());
    Tag_->SetAlbum(u.ID3album->text());
    Tag_->SetYear(u.ID3year->text());
    Tag_->Genre = uint8_t(ListIndexToGenre(u.ID3genre->currentIndex()));
    Tag_->SetComment(u.ID3comment->text());
    // Empty keeps the tag's track; the field holds at most 255.
    if (!u.ID3track->text().isEmpty())
        Tag_->SetTrack(uint8_t(u.ID3track->text().toInt()));
}

QString TfrmID3Edit::PickFile(const QString& buttonText) const {
    QString title = buttonText;
    title.remove(u'&');
    if (title.endsWith(QStringLiteral("...")))
        title.chop(3);
    const QString folder = CaptionFile_.isEmpty() ? AppOptions.CommonOptions.OutputFolder
                                                  : QFileInfo(CaptionFile_).absolutePath();
    return Prompts().OpenFiles(title, kMp3Filter, folder, false).value(0);
}

void TfrmID3Edit::bLoadTagClick() {
    const QString path = PickFile(Ui_->bLoadTag->text());
    if (path.isEmpty())
        return;
    const TId3Result result = Tag_->ReadTag(path);
    // Save writes to "=", which must be the file the caption names even when it could not be
    // opened; otherwise it would still be the file loaded before.
    Tag_->FileName = path;
    if (result < 256)
        FillControls();
    else
        ClearControls();
    SetCaptionFile(path);
}

void TfrmID3Edit::aSaveTagExecute() {
    FillTag();
    if (Tag_->WriteTag(QStringLiteral("=")) >= 256)
        ShowInformation(GetMessageText(RES_SaveTag_Error));
}

void TfrmID3Edit::bSaveASClick() {
    const QString path = PickFile(Ui_->bSaveAS->text());
    if (path.isEmpty())
        return;
    FillTag();
    if (Tag_->WriteTag(path) >= 256) {
        ShowInformation(GetMessageText(RES_SaveTag_Error));
        return;
    }
    SetCaptionFile(path);
}

bool TfrmID3Edit::RemoveTagFromFile() {
    const QString file = Tag_->FileName;
    Tid3tag probe;
    const TId3Result before = probe.ReadTag(file);
    if (before == ID3_NoTag)
        return true; // nothing to cut off
    if (before >= 256)
        return false;
    const int64_t size = GetFileSizeOf(file);
    Tag_->RemoveTag();
    return GetFileSizeOf(file) == size - kTagSize;
}

void TfrmID3Edit::aRemoveTagExecute() {
    if (!AskYesNo(GetMessageText(RES_Ask_RemoveTag), TMsgIcon::Information, true))
        return;
    if (!RemoveTagFromFile()) {
        ShowInformation(GetMessageText(RES_RemoveTag_Error));
        return;
    }
    ClearControls();
}
