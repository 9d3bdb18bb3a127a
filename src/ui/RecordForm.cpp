/*
 * Implements the recorder window: a wave device that plays and records, a slider and labels that
 * follow its position, and a start menu of document actions. An opened file is copied to the work
 * file, all playing and recording work on that copy, and saving copies it back; a new recording is
 * instead the file MyNoName.wav in the program folder, moved to its chosen name on the first save.
 * Modified_ and CurrentFile_ drive the save question that guards New, Open and closing. Each save
 * can hand the saved WAV to the MP3 job given to the constructor.
 */
#include "ui/RecordForm.h"

#include "audio/WavHeader.h"
#include "core/Global.h"
#include "core/Helpers.h"
#include "core/Messages.h"
#include "core/Paths.h"
#include "core/Prompts.h"
#include "ui/NewRecordFileForm.h"
#include "ui/TranslateForm.h"
#include "ui_RecordForm.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>

namespace {

// The slider's full scale: a position is length * value / kBarMax, e.g. 60000 ms at value 100 is
// 15000 ms.
constexpr int kBarMax = 400;
// Shown in the state label while nothing plays or records.
const QString kIdle = QStringLiteral("-----------");
const QString kNoTime = QStringLiteral("00:00:00.0");
const QString kSoundFilter = QStringLiteral("Sound file(*.wav) (*.wav);;All files(*.*) (*)");

QString Text(const TMessageText& message) {
    return GetMessageText(message);
}

QString NoLength() {
    return QStringLiteral("0.00") + Text(RES_Unit_Sec);
}

// Replaces target with a copy of source through a temporary beside it, so a failed copy leaves
// the target as it was.
bool CopyReplacing(const QString& source, const QString& target) {
    // The temporary is the target name plus .saving; a leftover one is removed first because
    // QFile::copy does not overwrite.
    const QString temp = target + QStringLiteral(".saving");
    QFile::remove(temp);
    if (!QFile::copy(source, temp))
        return false;
    // std::rename replaces an existing target in one step, unlike QFile::rename, which fails on
    // it.
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) !=
        0) {
        QFile::remove(temp);
        return false;
    }
    return true;
}

// Moves source to target, replacing it; across file systems by a copy.
bool MoveReplacing(const QString& source, const QString& target) {
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) ==
        0)
        return true;
    // EXDEV means the two paths are on different file systems; only then is a copy tried, and the
    // source is removed only after the copy succeeded.
    if (errno != EXDEV || !CopyReplacing(source, target))
        return false;
    QFile::remove(source);
    return true;
}

bool IsWavName(const QString& path) {
    // Compared in lower case, so FILE.WAV counts as well.
    return path.toLower().endsWith(QStringLiteral(".wav"));
}

} // namespace

// Under a minute, seconds to three significant digits, e.g. 1234 ms gives 1.23 and the seconds
// unit; from a minute on, whole hours, minutes and seconds with zero parts left out, e.g. 3605000
// ms gives 1 hour and 5 seconds, the milliseconds dropped.
QString FormatDuration(int64_t ms) {
    if (ms < 60000)
        return QString::number(double(ms) / 1000.0, 'g', 3) + Text(RES_Unit_Sec);
    const int64_t seconds = ms / 1000;
    QString text;
    if (seconds / 3600)
        text += QString::number(seconds / 3600) + Text(RES_Unit_Hour);
    if (seconds / 60 % 60)
        text += QString::number(seconds / 60 % 60) + Text(RES_Unit_Min);
    if (seconds % 60)
        text += QString::number(seconds % 60) + Text(RES_Unit_Sec);
    return text;
}

// Builds the start menu in code and routes the seven bar buttons through one click handler that
// takes the button type.
TfrmRecord::TfrmRecord(QWidget* parent, TMp3JobRunner runMp3Job)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      Ui_(std::make_unique<Ui::frmRecord>()), RunMp3Job_(std::move(runMp3Job)) {
    Ui_->setupUi(this);
    // The unit follows the language from the start.
    Ui_->lbLength->setText(NoLength());
    Ui_->lbPosition->setText(NoLength());
    // Each action is parented to the dialog, so it is freed with it, and gets an object name.
    const auto makeAction = [this](const char* name, const QString& text) {
        auto* action = new QAction(text, this);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    pmStart = new QMenu(this);
    pmStart->setObjectName(QStringLiteral("pmStart"));
    miNew = makeAction("miNew", QStringLiteral("&New..."));
    miOpen = makeAction("miOpen", QStringLiteral("&Open..."));
    actSave = makeAction("actSave", QStringLiteral("&Save"));
    actSaveAs = makeAction("actSaveAs", QStringLiteral("Save &As..."));
    actUndo = makeAction("actUndo", QStringLiteral("&Undo"));
    miRecordOptionSet = makeAction("miRecordOptionSet", QStringLiteral("&Recording Control..."));
    miMp3Format = makeAction("miMp3Format", QStringLiteral("&MP3 format"));
    miMp3Format->setCheckable(true);
    pmExit = makeAction("pmExit", QStringLiteral("&Exit"));
    miNew->setIcon(QIcon::fromTheme(QStringLiteral("document-new")));
    miOpen->setIcon(QIcon::fromTheme(QStringLiteral("document-open")));
    actSave->setIcon(QIcon::fromTheme(QStringLiteral("document-save")));
    actSaveAs->setIcon(QIcon::fromTheme(QStringLiteral("document-save-as")));
    actUndo->setIcon(QIcon::fromTheme(QStringLiteral("edit-undo")));
    pmExit->setIcon(QIcon::fromTheme(QStringLiteral("application-exit")));
    pmStart->addActions({miNew, miOpen, actSave, actSaveAs, actUndo});
    pmStart->addSeparator();
    pmStart->addActions({miRecordOptionSet, miMp3Format});
    pmStart->addSeparator();
    pmStart->addAction(pmExit);
    Ui_->btStart->setMenu(pmStart);
    // Save and Undo are refreshed each time the menu opens, since their state depends on the bar
    // buttons and labels.
    connect(pmStart, &QMenu::aboutToShow, this, &TfrmRecord::UpdateActions);
    connect(miNew, &QAction::triggered, this, &TfrmRecord::miNewClick);
    connect(miOpen, &QAction::triggered, this, &TfrmRecord::miOpenClick);
    connect(actSave, &QAction::triggered, this, &TfrmRecord::actSaveExecute);
    connect(actSaveAs, &QAction::triggered, this, &TfrmRecord::actSaveAsExecute);
    connect(actUndo, &QAction::triggered, this, &TfrmRecord::actUndoExecute);
    connect(miRecordOptionSet, &QAction::triggered, this, &TfrmRecord::miRecordOptionSetClick);
    connect(pmExit, &QAction::triggered, this, &TfrmRecord::pmExitClick);

    const std::pair<QToolButton*, TMPBtnType> buttons[] = {
        {Ui_->btPlay, btPlay},    {Ui_->btStop, btStop}, {Ui_->btNext, btNext},
        {Ui_->btPrev, btPrev},    {Ui_->btStep, btStep}, {Ui_->btBack, btBack},
        {Ui_->btRecord, btRecord}};
    for (const auto& [widget, type] : buttons) {
        // Copied because a structured binding cannot be captured by a lambda before C++20.
        const TMPBtnType button = type;
        connect(widget, &QToolButton::clicked, this, [this, button] { MediaPlayer1Click(button); });
    }
    connect(Ui_->TrackBar1, &QSlider::valueChanged, this, &TfrmRecord::TrackBar1Change);
    // Timer1 advances the play position by 500 ms per tick; TimerRecord refreshes the elapsed-time
    // panel ten times a second.
    Timer1.setInterval(500);
    connect(&Timer1, &QTimer::timeout, this, &TfrmRecord::Timer1Timer);
    TimerRecord.setInterval(100);
    connect(&TimerRecord, &QTimer::timeout, this, &TfrmRecord::TimerRecordTimer);
    FormCreate();
}

TfrmRecord::~TfrmRecord() {
    // A window destroyed without closing (its owner went) still ends the device's work.
    Timer1.stop();
    TimerRecord.stop();
    Device_.Close();
}

void TfrmRecord::FormCreate() {
    miMp3Format->setChecked(AppOptions.RecordOptions.SaveMp3);
    CurrentFile_.clear();
    // The work file lives in the program folder; every opened document is played and recorded
    // through this copy.
    WorkFile_ = AddTrailingBackslash(ProgramFolder()) + QStringLiteral("MyTemp.wav");
    // Every bar button starts disabled until a document is created or opened.
    EnableButtons({});
}

void TfrmRecord::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // FormShow runs on every show, so the translation, the tips and the caption are applied each
    // time.
    FormShow();
}

void TfrmRecord::FormShow() {
    if (NeedsTranslation())
        TranslateForm(this, AppOptions.Options.Lan);
    // The bar shows icons; their names go to the tips, in the window's language.
    for (TMPBtnType b : {btPlay, btStop, btNext, btPrev, btStep, btBack, btRecord})
        Button(b)->setToolTip(Button(b)->text().remove(u'&'));
    // The caption carries the document's name, which no language file knows.
    if (CurrentFile_.isEmpty())
        setWindowTitle(Text(RES_TitleStr));
    else
        SetCaption(IsNewRecording() ? Text(RES_NoNameStr) : CurrentFile_);
}

// Every accept, reject and close ends here; FormClose may veto it, and Closed_ keeps the save
// question from being asked twice.
void TfrmRecord::done(int result) {
    if (!Closed_ && !FormClose())
        return;
    QDialog::done(result);
}

bool TfrmRecord::FormClose() {
    // The MP3 choice is stored even when the close is then refused.
    AppOptions.RecordOptions.SaveMp3 = miMp3Format->isChecked();
    Timer1.stop();
    // Cancel on the save question keeps working: closing now would throw the recording away.
    if (!SaveIfNeeded(true))
        return false;
    Closed_ = true;
    // The device is closed before the work file it holds is removed.
    CloseDevice();
    if (QFile::exists(WorkFile_))
        QFile::remove(WorkFile_);
    return true;
}

// ---- the button bar ----

QToolButton* TfrmRecord::Button(TMPBtnType button) const {
    switch (button) {
    case btPlay:
        return Ui_->btPlay;
    case btStop:
        return Ui_->btStop;
    case btNext:
        return Ui_->btNext;
    case btPrev:
        return Ui_->btPrev;
    case btStep:
        return Ui_->btStep;
    case btBack:
        return Ui_->btBack;
    case btRecord:
        return Ui_->btRecord;
    case btPause:
        break;
    }
    return nullptr; // the bar shows no Pause button
}

bool TfrmRecord::IsButtonEnabled(TMPBtnType button) const {
    const QToolButton* widget = Button(button);
    return widget && widget->isEnabled();
}

void TfrmRecord::EnableButtons(std::initializer_list<TMPBtnType> buttons) {
    // Each button not listed is disabled, so every call names the whole usable set; e.g. {btStop}
    // while recording leaves only Stop.
    for (TMPBtnType b : {btPlay, btStop, btNext, btPrev, btStep, btBack, btRecord}) {
        const bool on = std::find(buttons.begin(), buttons.end(), b) != buttons.end();
        // Step and Back are never offered.
        Button(b)->setEnabled(on && b != btStep && b != btBack);
    }
    // Save and Undo follow, because they read the Record button and Modified_.
    UpdateActions();
}

void TfrmRecord::UpdateActions() {
    actSaveUpdate();
    actUndoUpdate();
}

void TfrmRecord::MediaPlayer1Click(TMPBtnType button) {
    // A disabled button ignores the click, also when this is called directly.
    if (!IsButtonEnabled(button))
        return;
    switch (button) {
    case btPlay:
        // Play at the end of the file starts again from the beginning.
        if (Ui_->TrackBar1->value() == kBarMax)
            Ui_->TrackBar1->setValue(0);
        if (!Timer1.isActive()) {
            // The start follows the slider, e.g. a 90000 ms file at value 200 starts at 45000 ms.
            PlayPosMs_ = int32_t(Device_.LengthMs() * Ui_->TrackBar1->value() / kBarMax);
            if (!Device_.Play(PlayPosMs_)) {
                ShowError(Text(RES_MCI_Init_Fail));
                return;
            }
        }
        Ui_->lbState->setText(Text(RES_Record_Playing));
        // btPause has no widget, so this leaves Stop, Next and Prev enabled.
        EnableButtons({btPause, btStop, btNext, btPrev});
        Timer1.start();
        return;
    case btStop:
        // HandleStop reads the device's mode and saves a recording before Stop is called.
        HandleStop();
        Device_.Stop();
        return;
    case btNext:
        Ui_->TrackBar1->setValue(kBarMax);
        EnableButtons({btPlay, btPrev, btRecord});
        Timer1.stop();
        Device_.SeekToEnd();
        return;
    case btPrev:
        Ui_->TrackBar1->setValue(0);
        EnableButtons({btPlay, btNext, btRecord});
        Timer1.stop();
        Device_.SeekToStart();
        return;
    case btRecord: {
        std::optional<int64_t> from;
        // Recording into an existing work file starts at the slider position, e.g. value 400 means
        // at its end; without one, from stays empty.
        if (QFile::exists(WorkFile_))
            from = Device_.LengthMs() * Ui_->TrackBar1->value() / kBarMax;
        // The clock starts before the device so the elapsed time covers its start-up.
        RecordStart_.start();
        if (!Device_.Record(from)) {
            ShowError(Text(RES_MCI_Init_Fail));
            return;
        }
        RecordMsPart_ = 0;
        TimerRecord.start();
        EnableButtons({btStop});
        Ui_->lbState->setText(Text(RES_RecordingStr));
        // Modified_ is set as soon as recording starts, so even an instant stop counts as a
        // change.
        Modified_ = true;
        UpdateActions();
        return;
    }
    case btPause:
    case btStep:
    case btBack:
        return;
    }
}

void TfrmRecord::HandleStop() {
    Ui_->TrackBar1->setValue(0);
    Timer1.stop();
    if (TimerRecord.isActive()) {
        // The recording goes on meanwhile, so it ends near a whole second.
        if (RecordMsPart_ > 100)
            WaitMilliseconds(1000 - RecordMsPart_);
        // A last tick shows the final time before the timer stops; e.g. 300 ms into a second waits
        // 700 ms, while 100 ms or less is left as it is.
        TimerRecordTimer();
        TimerRecord.stop();
    }
    EnableButtons({btPlay, btNext, btPrev, btRecord});
    Ui_->lbState->setText(kIdle);
    if (Device_.Mode() == TWaveMode::Recording) {
        // Save runs only when the device was still recording, once per recording.
        const bool saved = Device_.Save();
        Ui_->TrackBar1->setValue(kBarMax);
        Ui_->lbLength->setText(FormatDuration(Device_.LengthMs()));
        Ui_->lbState->setText(Text(RES_Record_Over));
        if (!saved)
            ShowError(Text(RES_Save_Error));
    }
}

void TfrmRecord::Timer1Timer() {
    // The position is kept by counting 500 ms per tick rather than by asking the device.
    PlayPosMs_ += 500;
    const int64_t length = Device_.LengthMs();
    if (PlayPosMs_ < length) {
        // length is positive here because PlayPosMs_ is at least 500; e.g. 30000 ms into a 120000
        // ms file gives value 100.
        Ui_->TrackBar1->setValue(int(int64_t(PlayPosMs_) * kBarMax / length));
        return;
    }
    Ui_->TrackBar1->setValue(kBarMax);
    Timer1.stop();
    EnableButtons({btPlay, btPrev, btRecord});
    Ui_->lbState->setText(kIdle);
}

void TfrmRecord::TimerRecordTimer() {
    // A clock that was never started counts as zero elapsed.
    const int64_t elapsed = RecordStart_.isValid() ? RecordStart_.elapsed() : 0;
    RecordMsPart_ = uint16_t(elapsed % 1000);
    const int64_t seconds = elapsed / 1000;
    // E.g. 3725400 ms elapsed shows 01:02:05.4.
    Ui_->panRecordTime->setText(QStringLiteral("%1:%2:%3.%4")
                                    .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                                    .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                                    .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                                    .arg(RecordMsPart_ / 100));
}

void TfrmRecord::TrackBar1Change() {
    // Slider moves before a file is open have nothing to measure.
    if (!Device_.IsOpen())
        return;
    const int64_t length = Device_.LengthMs();
    if (length > 0)
        Ui_->lbPosition->setText(FormatDuration(length * Ui_->TrackBar1->value() / kBarMax));
}

// ---- documents ----

bool TfrmRecord::IsNewRecording() const {
    // A document is new when it is MyNoName.wav in the work file's folder, the file miNewClick
    // creates.
    return QFileInfo(CurrentFile_).fileName() == QStringLiteral("MyNoName.wav") &&
           QFileInfo(CurrentFile_).absolutePath() == QFileInfo(WorkFile_).absolutePath();
}

void TfrmRecord::SetCaption(const QString& name) {
    setWindowTitle(Text(RES_TitleStr) + u'(' + name + u')');
}

bool TfrmRecord::OpenDevice(const QString& file) {
    // The name goes to the device as the local 8-bit file name in a std::string.
    return Device_.Open(QFile::encodeName(file).toStdString());
}

void TfrmRecord::CloseDevice() {
    if (Device_.IsOpen())
        Device_.Close();
}

void TfrmRecord::miNewClick() {
    // Unsaved work is offered for saving first; Cancel ends here and keeps the current document.
    if (!SaveIfNeeded(true))
        return;
    TfrmNewRecordFile dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // A new document is always the same file, so any earlier new recording must already have been
    // handled by SaveIfNeeded.
    CurrentFile_ = AddTrailingBackslash(ProgramFolder()) + QStringLiteral("MyNoName.wav");
    CloseDevice();
    bool ok = false;
    {
        const auto header =
            MakePcmWavHeader(uint16_t(dialog.Channels()), uint32_t(dialog.SampleRate()),
                             uint16_t(dialog.BitsPerSample()), 0);
        QFile file(CurrentFile_);
        ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
             file.write(reinterpret_cast<const char*>(header.data()), qint64(header.size())) ==
                 qint64(header.size());
    }
    // Without anything to record from, the recorder has nothing to offer.
    ok = ok && TWaveDevice::CaptureAvailable() && OpenDevice(CurrentFile_);
    if (ok)
        EnableButtons({btRecord});
    else {
        EnableButtons({});
        ShowError(Text(RES_MCI_Init_Fail));
    }
    // The panels and caption are reset whether the device opened or not.
    Ui_->panRecordTime->setText(kNoTime);
    Ui_->lbLength->setText(NoLength());
    Ui_->lbPosition->setText(NoLength());
    SetCaption(Text(RES_NoNameStr));
    Ui_->TrackBar1->setValue(0);
    Ui_->lbPosition->setText(NoLength());
    // Clearing Mp3Done_ makes the next MP3 copy ask again about an existing MP3.
    Mp3Done_ = false;
    Modified_ = false;
    UpdateActions();
}

void TfrmRecord::miOpenClick() {
    if (!SaveIfNeeded(true))
        return;
    // Repeats until an existing file is chosen or the picker is cancelled; choosing the open
    // document again also ends it.
    for (;;) {
        const QStringList chosen =
            Prompts().OpenFiles(QStringLiteral("Please select a sound file to open"), kSoundFilter,
                                ProgramFolder(), false);
        if (chosen.isEmpty() || chosen.first() == CurrentFile_)
            return;
        const QString path = chosen.first();
        // A name that is not a regular file shows a warning and reopens the picker.
        if (QFileInfo(path).isFile()) {
            CurrentFile_ = path;
            SetCaption(path);
            Ui_->TrackBar1->setValue(0);
            Mp3Done_ = false;
            LoadForEditing(path);
            return;
        }
        Prompts().MessageBox(path + u'\n' + QStringLiteral("Could not be found\uFF01") + u'\n' +
                                 Text(RES_Check_FileName),
                             TMsgIcon::Warning, TMsgButtons::Ok);
    }
}

bool TfrmRecord::LoadForEditing(const QString& path) {
    CurrentFile_ = path;
    CloseDevice();
    // The original file is never opened; its work copy is, so changes reach the original only when
    // saved.
    if (!CopyReplacing(path, WorkFile_) || !OpenDevice(WorkFile_)) {
        EnableButtons({});
        ShowError(path + Text(RES_File_Cannot_Create));
        return false;
    }
    // Record stays enabled so more can be added to the loaded file.
    EnableButtons({btPlay, btNext, btRecord});
    Ui_->lbLength->setText(FormatDuration(Device_.LengthMs()));
    SetCaption(path);
    return true;
}

QString TfrmRecord::AskSaveName() {
    // With no title and no name the dialog starts in the program folder; a name not ending in .wav
    // gets a notice and counts as a cancel.
    const QString path = Prompts().SaveFile(QString(), kSoundFilter, ProgramFolder(), QString());
    if (path.isEmpty())
        return {};
    if (!IsWavName(path)) {
        ShowInformation(Text(RES_Wav_File));
        return {};
    }
    return path;
}

// Returns true when the caller may go on. Running play or record is stopped first. Unmodified
// returns true, except a new recording with ask false, so Save then does nothing. With ask, No
// drops the changes and Cancel returns false. An opened file is saved by copying the work file
// back; a new recording is moved to a chosen name and reopened from there.
bool TfrmRecord::SaveIfNeeded(bool ask) {
    if (CurrentFile_.isEmpty())
        return true;
    if (IsButtonEnabled(btStop))
        HandleStop();
    if (!Modified_)
        return !IsNewRecording() || ask;
    if (ask) {
        const QString name = IsNewRecording() ? Text(RES_NoNameStr) : CurrentFile_;
        const TMsgResult answer = Prompts().MessageBox(
            name + Text(RES_Have_Modify), TMsgIcon::Information, TMsgButtons::YesNoCancel);
        if (answer == TMsgResult::No) {
            Modified_ = false;
            return true;
        }
        if (answer != TMsgResult::Yes)
            return false;
    }
    if (!IsNewRecording()) {
        // The work copy replaces the original through a temporary, so a failed copy leaves the
        // original as it was.
        if (!CopyReplacing(WorkFile_, CurrentFile_)) {
            ShowError(Text(RES_Save_Fail));
            return false;
        }
        MakeMp3Copy();
        Modified_ = false;
        UpdateActions();
        return true;
    }
    const QString path = AskSaveName();
    if (path.isEmpty())
        return false;
    // The user must agree to replace an existing file, which is deleted first so the move has no
    // target in its way.
    if (QFileInfo::exists(path)) {
        if (!AskYesNo(path + Text(RES_File_Exist)))
            return false;
        if (!QFile::remove(path)) {
            ShowError(Text(RES_Delete_Fail));
            return false;
        }
    }
    // The device is closed before the files it may hold are moved or removed; the old work file
    // goes because LoadForEditing makes a fresh copy.
    CloseDevice();
    if (QFile::exists(WorkFile_))
        QFile::remove(WorkFile_);
    if (!MoveReplacing(CurrentFile_, path)) {
        // The recording stays where it was, open as before.
        OpenDevice(CurrentFile_);
        ShowError(Text(RES_Save_Fail));
        return false;
    }
    // The saved file becomes the open document, edited through a new work copy.
    if (!LoadForEditing(path))
        return false;
    MakeMp3Copy();
    Modified_ = false;
    UpdateActions();
    return true;
}

void TfrmRecord::actSaveExecute() {
    SaveIfNeeded(false);
}

void TfrmRecord::actSaveAsExecute() {
    if (IsButtonEnabled(btStop))
        HandleStop();
    const QString path = AskSaveName();
    if (path.isEmpty())
        return;
    if (QFileInfo::exists(path) && !AskYesNo(path + Text(RES_File_Exist)))
        return;
    CloseDevice();
    // A new recording is moved to the new name; an opened file's work copy is copied there
    // instead, leaving the original file unchanged.
    const bool saved =
        IsNewRecording() ? MoveReplacing(CurrentFile_, path) : CopyReplacing(WorkFile_, path);
    if (!saved) {
        // On failure the device reopens the file it had before.
        OpenDevice(IsNewRecording() ? CurrentFile_ : WorkFile_);
        ShowError(Text(RES_Save_Fail));
        return;
    }
    if (!LoadForEditing(path))
        return;
    Modified_ = false;
    MakeMp3Copy();
    UpdateActions();
}

void TfrmRecord::actUndoExecute() {
    if (!AskYesNo(Text(RES_Discard_Modify)))
        return;
    CloseDevice();
    // The work file is restored from the document on disk, dropping every change since the last
    // save.
    if (!CopyReplacing(CurrentFile_, WorkFile_) || !OpenDevice(WorkFile_)) {
        EnableButtons({});
        ShowError(CurrentFile_ + Text(RES_File_Cannot_Create));
        return;
    }
    EnableButtons({btPlay, btNext, btRecord});
    const QString length = FormatDuration(Device_.LengthMs());
    Ui_->lbLength->setText(length);
    Ui_->lbPosition->setText(length);
}

void TfrmRecord::actSaveUpdate() {
    // Save and Save As follow the Record button, which is off while recording and while nothing is
    // open.
    const bool on = IsButtonEnabled(btRecord);
    actSave->setEnabled(on);
    actSaveAs->setEnabled(on);
}

void TfrmRecord::actUndoUpdate() {
    // Undo needs a saved original to go back to, so it is off for new recordings and during
    // recording.
    actUndo->setEnabled(Modified_ && Ui_->lbState->text() != Text(RES_RecordingStr) &&
                        !CurrentFile_.isEmpty() && !IsNewRecording());
}

void TfrmRecord::MakeMp3Copy() {
    // No CD drive is needed: the job converts a file beside itself.
    if (!miMp3Format->isChecked() || CurrentFile_.isEmpty())
        return;
    const QFileInfo wav(CurrentFile_);
    const QString mp3 = wav.path() + u'/' + wav.completeBaseName() + QStringLiteral(".mp3");
    // The overwrite question is asked once per document; Mp3Done_ stays set until New or Open
    // clears it.
    if (!Mp3Done_ && QFileInfo::exists(mp3)) {
        if (!AskYesNo(mp3 + Text(RES_File_Exist)))
            return;
        // An MP3 reported in use gets an error, and no job runs.
        if (IsFileInUse(mp3)) {
            ShowError(mp3 + Text(RES_File_Cannot_Create));
            return;
        }
    }
    Mp3Done_ = true;
    // The one-file job encodes to MP3 whatever the user's output format is, which stays.
    if (RunMp3Job_)
        RunMp3Job_(CurrentFile_);
}

void TfrmRecord::miRecordOptionSetClick() {
    // pavucontrol is preferred and started detached; otherwise alsamixer is started in a terminal
    // on its capture view.
    if (const QString mixer = QStandardPaths::findExecutable(QStringLiteral("pavucontrol"));
        !mixer.isEmpty()) {
        QProcess::startDetached(mixer, {QStringLiteral("--tab=4")});
        return;
    }
    const QString alsamixer = QStandardPaths::findExecutable(QStringLiteral("alsamixer"));
    const QString terminal = QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator"));
    if (!alsamixer.isEmpty() && !terminal.isEmpty() &&
        QProcess::startDetached(terminal, {QStringLiteral("-e"), alsamixer, QStringLiteral("-V"),
                                           QStringLiteral("capture")}))
        return;
    // With neither mixer available, only a notice is shown.
    ShowInformation(Text(RES_No_Mixer));
}

void TfrmRecord::pmExitClick() {
    // close leads through done, so the same save question guards this exit.
    close();
}
