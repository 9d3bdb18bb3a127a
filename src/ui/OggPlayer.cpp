/*
 * Plays one Ogg Vorbis file at a time through a chain built once in the constructor. The reader
 * feeds the level indicator, which feeds the balance stage, which feeds the sound output. The
 * output's worker reports progress, end and errors through callbacks that only queue calls onto
 * the interface thread; PlaybackEnded there puts the buttons back. Two timers run only while a
 * pass plays: a 50 ms one redraws the level bars, and a 500 ms one advances an elapsed-time count
 * kept here rather than read from the output. Closing always stops the output and waits for it to
 * go idle before the dialog goes.
 */
#include "ui/OggPlayer.h"

#include "audio/ACS_Audio.h"
#include "audio/ACS_Converters.h"
#include "audio/ACS_Indicator.h"
#include "audio/ACS_Vorbis.h"
#include "core/Global.h"
#include "core/Helpers.h"
#include "core/IniFile.h"
#include "core/Paths.h"
#include "core/Prompts.h"
#include "ui/TranslateForm.h"
#include "ui_OggPlayer.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPainter>
#include <QStyle>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

// Minutes are not wrapped into hours: 3725000 ms gives 62 minutes and 5 seconds.
QString MinutesAndSeconds(int64_t ms) {
    return QStringLiteral("%1:%2").arg(ms / 60000).arg(TwoDigits((ms / 1000) % 60));
}

// The hints are this window's own: name_Hint in its section.
void TranslateHints(QWidget* window, const QString& language) {
    // Only widgets that already have a tooltip are looked up, and a missing key keeps the current
    // tooltip as its default.
    const TIniFile ini(LanguageFilePath(language));
    for (QWidget* w : window->findChildren<QWidget*>())
        if (!w->toolTip().isEmpty())
            w->setToolTip(ini.ReadString(window->objectName(),
                                         w->objectName() + QStringLiteral("_Hint"), w->toolTip()));
}

} // namespace

TfrmOggPlayer::TfrmOggPlayer(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      Ui_(std::make_unique<Ui::frmOggPlayer>()), VorbisIn1(std::make_unique<TVorbisIn>()),
      SoundIndicator1(std::make_unique<TSoundIndicator>()),
      StereoBalance1(std::make_unique<TStereoBalance>()), AudioOut1(std::make_unique<TAudioOut>()) {
    Ui_->setupUi(this);
    Ui_->BitBtn1->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    Ui_->BitBtn2->setIcon(style()->standardIcon(QStyle::SP_MediaPause));
    Ui_->bStop->setIcon(style()->standardIcon(QStyle::SP_MediaStop));

    VorbisIn1->SetStartSample(0);
    VorbisIn1->SetEndSample(-1);
    VorbisIn1->SetLoop(false);
    // Each stage takes the one before it as its input, so the output pulls samples through the
    // balance and the indicator from the reader.
    SoundIndicator1->SetInput(VorbisIn1.get());
    StereoBalance1->SetBalance(0.5f);
    StereoBalance1->SetInput(SoundIndicator1.get());
    AudioOut1->SetSuspendWhenIdle(true);
    AudioOut1->SetBaseChannel(0);
    AudioOut1->SetVolume(255);
    AudioOut1->SetInput(StereoBalance1.get());
    // These lambdas capture this. The destructor stops the output and frees it before the stages
    // it reads, so no callback outlives the window.
    AudioOut1->OnProgress = [this](TComponent*) { AudioOut1Progress(); };
    AudioOut1->OnDone = [this](TComponent*) { AudioOut1Done(); };
    AudioOut1->OnThreadException = [this](TComponent*, const std::exception& e) {
        AudioOut1Error(QString::fromStdString(e.what()));
    };

    // Both timers are owned by the dialog and run only between StartTimers and StopTimers.
    Timer1 = new QTimer(this);
    Timer1->setInterval(50);
    Timer2 = new QTimer(this);
    Timer2->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, &TfrmOggPlayer::Timer1Timer);
    connect(Timer2, &QTimer::timeout, this, &TfrmOggPlayer::Timer2Timer);

    connect(Ui_->BitBtn1, &QPushButton::clicked, this, &TfrmOggPlayer::BitBtn1Click);
    connect(Ui_->BitBtn2, &QPushButton::clicked, this, &TfrmOggPlayer::BitBtn2Click);
    connect(Ui_->bStop, &QPushButton::clicked, this, &TfrmOggPlayer::bStopClick);
    connect(Ui_->bClose, &QPushButton::clicked, this, &TfrmOggPlayer::bCloseClick);
    connect(Ui_->TrackBar1, &QSlider::valueChanged, this, &TfrmOggPlayer::TrackBar1Change);
    // Only the user's own moves seek; the progress updates set the value without an action.
    connect(Ui_->ScrollBar1, &QAbstractSlider::actionTriggered, this,
            [this] { ScrollBar1Scroll(Ui_->ScrollBar1->sliderPosition()); });
    FormCreate();
}

TfrmOggPlayer::~TfrmOggPlayer() {
    StopAndWait();
    // The output goes first: its worker is joined before anything it reads from is freed.
    AudioOut1.reset();
}

void TfrmOggPlayer::FormCreate() {
    // The level image takes Image1's minimum size and the window colour, so it is blank until the
    // first level tick paints it black.
    Bitmap_ = QPixmap(Ui_->Image1->minimumSize());
    Bitmap_.fill(palette().color(QPalette::Window));
    Ui_->Image1->setPixmap(Bitmap_);
    Closing = false;
}

void TfrmOggPlayer::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TfrmOggPlayer::FormShow() {
    if (NeedsTranslation()) {
        TranslateForm(this, AppOptions.Options.Lan);
        TranslateHints(this, AppOptions.Options.Lan);
    }
}

void TfrmOggPlayer::BitBtn1Click() {
    // One file at a time: the reader is not touched while a pass uses it.
    if (AudioOut1->Status() != osIdle)
        return;
    // Only the first chosen file is used.
    const QStringList files = Prompts().OpenFiles(
        QString(), QStringLiteral("Sound file(*.ogg) (*.ogg);; Any file(*.*) (*)"), QString(),
        false);
    if (files.isEmpty())
        return;
    const QString path = files.first();
    // The name is given to the reader before the check, so IsValid tests this file. A wrong
    // extension and a file the reader rejects both get the same message.
    VorbisIn1->SetFileName(QFile::encodeName(path).toStdString());
    if (path.right(4).compare(QStringLiteral(".OGG"), Qt::CaseInsensitive) != 0 ||
        !VorbisIn1->IsValid()) {
        Prompts().MessageBox(QStringLiteral("Ogg file is not valid."), TMsgIcon::None,
                             TMsgButtons::Ok);
        return;
    }
    try {
        const QString name = QFileInfo(path).fileName();
        const int sampleRate = VorbisIn1->SampleRate();
        // Kept in TotalTime_ for the elapsed-time limit in Timer2Timer and for the seek arithmetic
        // in ScrollBar1Scroll.
        const int totalTime = VorbisIn1->TotalTime();
        TotalTime_ = totalTime;
        Ui_->BitBtn1->setEnabled(false);
        // The last four characters, the ".ogg" checked above, are dropped from the shown name.
        Ui_->lFileName->setText(name.left(name.size() - 4));
        // If Run throws, the rest is skipped and Play stays disabled until the error event's
        // PlaybackEnded enables it again.
        AudioOut1->Run();
        StartTimers();
        // The count is reset after the timers start; both run on this thread, so no tick can come
        // in between.
        ElapsedMs = 0;
        Ui_->lCurrentTime->setText(MinutesAndSeconds(0));
        Ui_->lSampleRate->setText(QString::number(sampleRate) + QStringLiteral(" bps"));
        Ui_->lTotalTime->setText(MinutesAndSeconds(int64_t(totalTime) * 1000));
        Ui_->ScrollBar1->setEnabled(true);
    } catch (const std::exception&) {
        // An output that cannot start reports through its error event, which sets the
        // window back; nothing else is left to do here.
    }
}

void TfrmOggPlayer::BitBtn2Click() {
    // The one button toggles between pause and resume; with nothing playing it does nothing.
    switch (AudioOut1->Status()) {
    case osPaused:
        AudioOut1->Resume();
        StartTimers();
        break;
    case osRunning:
        AudioOut1->Pause();
        StopTimers();
        break;
    case osIdle:
        break;
    }
}

void TfrmOggPlayer::bStopClick() {
    // A paused output is resumed before Stop is called, and StopAndWait does the same.
    if (AudioOut1->Status() == osPaused)
        AudioOut1->Resume();
    AudioOut1->Stop();
    StopTimers();
}

void TfrmOggPlayer::bCloseClick() {
    // The order matters. Closing is set after the stop so that error notices from the ending pass
    // show no message. The reject is queued so that it runs behind the calls the worker has
    // already posted, and then finds Closing true.
    bStopClick();
    Closing = true;
    StopAndWait();
    QMetaObject::invokeMethod(this, &TfrmOggPlayer::reject, Qt::QueuedConnection);
}

void TfrmOggPlayer::reject() {
    // A close from the title bar or from Escape arrives here with Closing false and goes through
    // bCloseClick, which brings it back here later with Closing true.
    if (!Closing) {
        bCloseClick();
        return;
    }
    QDialog::reject();
}

void TfrmOggPlayer::StopAndWait() {
    if (AudioOut1->Status() == osPaused)
        AudioOut1->Resume();
    AudioOut1->Stop();
    // The output reports idle before its done handler runs, and that handler only posts.
    while (AudioOut1->Status() != osIdle)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void TfrmOggPlayer::TrackBar1Change(int position) {
    // The slider position is divided by ten: position 5 gives 0.5, the balance the constructor
    // sets.
    StereoBalance1->SetBalance(float(position) / 10.0f);
}

void TfrmOggPlayer::ScrollBar1Scroll(int position) {
    // The jump is relative: with progress at 30 and the bar dragged to 50, it asks for +20. The
    // elapsed count is set to that percentage of the length, so 200 s at 50 gives 200 × 50 × 10 =
    // 100000 ms.
    VorbisIn1->SetJumpPercent(position - AudioOut1->Progress());
    ElapsedMs = int32_t(int64_t(TotalTime_) * position * 10);
}

void TfrmOggPlayer::AudioOut1Progress() {
    // The progress is read on the worker and posted. The bar is left alone while the user holds
    // it, so an update cannot pull it back from under the mouse.
    const int progress = AudioOut1->Progress();
    QMetaObject::invokeMethod(
        this,
        [this, progress] {
            if (!Ui_->ScrollBar1->isSliderDown())
                Ui_->ScrollBar1->setValue(progress);
        },
        Qt::QueuedConnection);
}

void TfrmOggPlayer::AudioOut1Done() {
    QMetaObject::invokeMethod(this, &TfrmOggPlayer::PlaybackEnded, Qt::QueuedConnection);
}

void TfrmOggPlayer::AudioOut1Error(const QString& message) {
    QMetaObject::invokeMethod(
        this,
        [this, message] {
            // An error ends the pass like a normal end. Its message is dropped while the window is
            // closing.
            PlaybackEnded();
            if (!Closing)
                ShowError(message);
        },
        Qt::QueuedConnection);
}

void TfrmOggPlayer::PlaybackEnded() {
    // Play is enabled again and seeking is disabled until the next file starts.
    Ui_->BitBtn1->setEnabled(true);
    Ui_->ScrollBar1->setEnabled(false);
    StopTimers();
}

void TfrmOggPlayer::StartTimers() {
    Timer1->start();
    Timer2->start();
}

void TfrmOggPlayer::StopTimers() {
    Timer1->stop();
    Timer2->stop();
}

void TfrmOggPlayer::Timer1Timer() {
    // Every tick clears the image and draws every bar again from the current levels.
    Bitmap_.fill(Qt::black);
    const TSoundIndicator::TLevels levels = SoundIndicator1->GetLevels();
    const int width = Bitmap_.width();
    const int height = Bitmap_.height();
    {
        QPainter painter(&Bitmap_);
        painter.setPen(QPen(QColor(0, 128, 0), 4, Qt::SolidLine, Qt::FlatCap));
        for (int i = 0; i < TSoundIndicator::kBands; ++i) {
            // Bars stand width/kBands apart, shifted 1 px right, and grow up from the bottom edge
            // by their rounded level. For example, a 128 px width with 32 bands puts them at x =
            // 1, 5, 9 and so on.
            const int x = (width / TSoundIndicator::kBands) * i + 1;
            painter.drawLine(x, height, x, height - int(std::lround(levels[size_t(i)])));
        }
    }
    Ui_->Image1->setPixmap(Bitmap_);
}

void TfrmOggPlayer::Timer2Timer() {
    // The count grows 500 ms a tick and stops once it reaches the length: with a 3 s file it stops
    // at 3000. Pausing stops the timer, so the count stops too.
    if (int64_t(ElapsedMs) < int64_t(TotalTime_) * 1000) {
        ElapsedMs += 500;
        Ui_->lCurrentTime->setText(MinutesAndSeconds(ElapsedMs));
    }
}
