/*
 * Converts one WAV file into another with the channel count, sample rate, sample size and encoding
 * chosen on the dialog. The two file buttons set the reader's and writer's file names. The convert
 * button checks the inputs, links the reader and whichever converters are needed into a chain
 * ending at the writer, notes what the target was, and starts the writer. The writer's progress,
 * done and error handlers only post work to the interface thread, where ConversionEnded gives the
 * buttons back and, on failure, removes an unfinished target. Closing or destroying the dialog
 * during a conversion stops the writer, waits for it to go idle and removes the target.
 */
#include "ui/ResampleWav.h"

#include "audio/ACS_Converters.h"
#include "audio/ACS_Wave.h"
#include "core/Global.h"
#include "core/Messages.h"
#include "core/Prompts.h"
#include "jobs/JobMessages.h"
#include "ui/TranslateForm.h"
#include "ui_ResampleWav.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace {

// The accepted output sample rates in hertz, checked in bConvertClick: 44100 passes, while 500 or
// 200000 are refused with the rate message.
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 192000;

const QString kWaveFilter = QStringLiteral("Wave Files (*.wav)");

// The label text for the input's encoding; any other type leaves the label empty.
QString EncodingName(TWavType type) {
    switch (type) {
    case wtPCM:
        return QStringLiteral("Raw PCM");
    case wtDVIADPCM:
        return QStringLiteral("DVI IMA ADPCM");
    case wtMSADPCM:
        return QStringLiteral("Microsoft ADPCM");
    case wtACM:
        return QStringLiteral("ACM");
    default:
        return {};
    }
}

// Two names of one file (hard links and symbolic links included).
bool SameFile(const QString& a, const QString& b) {
    // Compares device and inode numbers, and stat follows symbolic links. If either name cannot be
    // stat'ed, as when the target does not exist yet, the two count as different files.
    struct stat sa {};
    struct stat sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 ||
        ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Shows only the last part of the path, with the full path in the tooltip.
void ShowFileName(QLabel* label, const QString& path) {
    label->setText(QFileInfo(path).fileName());
    label->setToolTip(path);
}

} // namespace

TfrmResample::TfrmResample(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      Ui_(std::make_unique<Ui::frmResample>()), WaveIn1(std::make_unique<TWaveIn>()),
      SampleConverter1(std::make_unique<TSampleConverter>()),
      MSConverter1(std::make_unique<TMSConverter>()),
      RateConverter1(std::make_unique<TRateConverter>()),
      SampleConverter2(std::make_unique<TSampleConverter>()),
      WaveOut1(std::make_unique<TWaveOut>()) {
    // The parts are set up once here and reused for every conversion; later only the links, the
    // output rate, the wave type and the file names change.
    Ui_->setupUi(this);
    WaveIn1->SetStartSample(0);
    WaveIn1->SetEndSample(-1);
    WaveIn1->SetLoop(false);
    MSConverter1->SetMode(msmMonoToBoth);
    RateConverter1->SetFilterWindow(fwBlackman);
    RateConverter1->SetKernelWidth(30);
    WaveOut1->SetSuspendWhenIdle(true);
    WaveOut1->SetFileMode(foRewrite);
    WaveOut1->SetBlockSize(512);
    // The writer calls these from its worker; each one forwards to a member that posts the real
    // work to the interface thread.
    WaveOut1->OnProgress = [this](TComponent*) { WaveOut1Progress(); };
    WaveOut1->OnDone = [this](TComponent*) { WaveOut1Done(); };
    WaveOut1->OnThreadException = [this](TComponent*, const std::exception& e) {
        WaveOut1Error(QString::fromStdString(e.what()));
    };

    connect(Ui_->bInputFile, &QPushButton::clicked, this, &TfrmResample::bInputFileClick);
    connect(Ui_->bOutputFile, &QPushButton::clicked, this, &TfrmResample::bOutputFileClick);
    connect(Ui_->bConvert, &QPushButton::clicked, this, &TfrmResample::bConvertClick);
    // Close goes through reject, so a running conversion is abandoned the same way as with Escape
    // or the title bar's close button.
    connect(Ui_->bClose, &QPushButton::clicked, this, &TfrmResample::reject);
}

TfrmResample::~TfrmResample() {
    AbandonConversion();
    // The writer goes first: its worker is joined before anything it reads from is freed.
    WaveOut1.reset();
}

void TfrmResample::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TfrmResample::FormShow() {
    if (NeedsTranslation())
        TranslateForm(this, AppOptions.Options.Lan);
}

// A pick is ignored while a conversion runs, so the reader's file cannot change under the worker.
// Only the first chosen file is used, and the labels change only when the reader takes the file as
// valid.
void TfrmResample::bInputFileClick() {
    const QStringList files = Prompts().OpenFiles(QStringLiteral("Open"), kWaveFilter, {}, false);
    if (files.isEmpty() || Converting_)
        return;
    const QString path = files.first();
    WaveIn1->SetFileName(QFile::encodeName(path).toStdString());
    if (!WaveIn1->IsValid())
        return;
    ShowFileName(Ui_->lInputFileName, path);
    Ui_->Label6->setText(QString::number(WaveIn1->ChannelCount()));
    Ui_->Label7->setText(QString::number(WaveIn1->SampleRate()));
    Ui_->Label8->setText(QString::number(WaveIn1->BitsPerSample()));
    Ui_->Label15->setText(EncodingName(WaveIn1->WavType()));
}

void TfrmResample::bOutputFileClick() {
    QString path = Prompts().SaveFile(QStringLiteral("Save As"), kWaveFilter, {}, {});
    if (path.isEmpty() || Converting_)
        return;
    // A name without a suffix gets one: "out" becomes "out.wav", while "out.mp3" stays as typed.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".wav");
    WaveOut1->SetFileName(QFile::encodeName(path).toStdString());
    ShowFileName(Ui_->lOutputFileName, path);
}

void TfrmResample::bConvertClick() {
    if (Converting_)
        return;
    const int channels = Ui_->SpinEdit1->value();
    const QString rateText = Ui_->cbBitSamples->currentText();
    const int bits = Ui_->SpinEdit3->value();
    const bool adpcm = Ui_->ComboBox1->currentIndex() == 1;

    bool isNumber = false;
    // The rate box holds free text: " 22050 " passes after trimming, while "22k" is refused with
    // the integer message.
    const int rate = rateText.trimmed().toInt(&isNumber);
    if (!isNumber) {
        ShowError(QStringLiteral("'%1' is not a valid integer value").arg(rateText));
        return;
    }
    // With no valid input or no chosen output, nothing happens and no message is shown.
    if (!WaveIn1->IsValid() || WaveOut1->FileName().empty())
        return;
    const QString target = QFile::decodeName(WaveOut1->FileName().c_str());
    if (rate < kMinRate || rate > kMaxRate) {
        ShowError(GetMessageText(RES_Resample_Rate));
        return;
    }
    // ADPCM output (ComboBox1 at index 1) is refused unless 16 bits are chosen.
    if (adpcm && bits != 16) {
        ShowError(GetMessageText(RES_Resample_Adpcm));
        return;
    }
    // Comparing file identity catches a link to the input, or another spelling of its path, which
    // the writer would otherwise rewrite while it is being read.
    if (SameFile(QFile::decodeName(WaveIn1->FileName().c_str()), target)) {
        ShowError(target + GetMessageText(RES_Same_File));
        return;
    }

    // Every step after the widening works on 16-bit data.
    TACSInput* current = WaveIn1.get();
    // Each stage is linked only when it is needed. For example, 8-bit 44100 Hz stereo to 16-bit
    // 22050 Hz mono links reader, SampleConverter1, MSConverter1, RateConverter1 and then the
    // writer. Matching settings link the reader straight to the writer.
    if (WaveIn1->BitsPerSample() == 8) {
        SampleConverter1->SetInput(current);
        current = SampleConverter1.get();
    }
    if (channels != WaveIn1->ChannelCount()) {
        MSConverter1->SetInput(current);
        current = MSConverter1.get();
    }
    if (rate != WaveIn1->SampleRate()) {
        RateConverter1->SetInput(current);
        RateConverter1->SetOutSampleRate(rate);
        current = RateConverter1.get();
    }
    if (bits == 8) {
        SampleConverter2->SetInput(current);
        current = SampleConverter2.get();
    }
    WaveOut1->SetInput(current);
    WaveOut1->SetWavType(adpcm ? wtDVIADPCM : wtPCM);

    // This snapshot lets RemoveUnfinishedTarget tell an existing file that was left untouched from
    // one that this pass wrote.
    const QFileInfo before(target);
    TargetExisted_ = before.exists();
    TargetSize_ = before.size();
    TargetModified_ = before.lastModified();
    Failed_ = false;
    Converting_ = true;
    // The file and convert buttons stay disabled until ConversionEnded turns them back on.
    Ui_->bConvert->setEnabled(false);
    Ui_->bInputFile->setEnabled(false);
    Ui_->bOutputFile->setEnabled(false);
    // If Run throws on this thread, the conversion ends at once as a failure, and so its target
    // may be removed.
    try {
        WaveOut1->Run();
    } catch (const std::exception& e) {
        ConversionEnded(true, QString::fromStdString(e.what()));
    }
}

void TfrmResample::WaveOut1Progress() {
    // The value is read on the worker and copied into the lambda; the bar itself is set only on
    // the interface thread.
    const int progress = WaveOut1->Progress();
    QMetaObject::invokeMethod(
        this, [this, progress] { Ui_->ProgressBar1->setValue(progress); }, Qt::QueuedConnection);
}

void TfrmResample::WaveOut1Done() {
    QMetaObject::invokeMethod(
        this, [this] { ConversionEnded(false, {}); }, Qt::QueuedConnection);
}

void TfrmResample::WaveOut1Error(const QString& message) {
    Failed_ = true;
    // The message is captured by value because the posted call runs after the worker's exception
    // is gone.
    QMetaObject::invokeMethod(
        this, [this, message] { ConversionEnded(true, message); }, Qt::QueuedConnection);
}

void TfrmResample::ConversionEnded(bool failed, const QString& message) {
    // Ends each conversion at most once. A second ending is dropped, such as an error after done,
    // or a call posted after AbandonConversion already cleared the flag.
    if (!Converting_)
        return;
    Converting_ = false;
    Ui_->ProgressBar1->setValue(0);
    Ui_->bConvert->setEnabled(true);
    Ui_->bInputFile->setEnabled(true);
    Ui_->bOutputFile->setEnabled(true);
    if (failed) {
        RemoveUnfinishedTarget();
        ShowError(message);
    }
}

void TfrmResample::AbandonConversion() {
    if (!Converting_)
        return;
    // Clearing the flag first means that calls the worker posts while stopping find nothing to
    // end, so they show no error.
    Converting_ = false;
    WaveOut1->Stop();
    // The worker's handlers only post, so waiting here cannot hold it up.
    while (WaveOut1->Status() != osIdle)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    RemoveUnfinishedTarget();
}

void TfrmResample::RemoveUnfinishedTarget() {
    // A missing path or one that is not a regular file is left alone. A file that existed before
    // with the same size and modification time is kept. Anything else is deleted, such as a newly
    // created file, or an old 1 MB file that is now 40 KB.
    const QString target = QFile::decodeName(WaveOut1->FileName().c_str());
    const QFileInfo now(target);
    if (!now.exists() || !now.isFile())
        return;
    if (TargetExisted_ && now.size() == TargetSize_ && now.lastModified() == TargetModified_)
        return; // the pass never wrote to it
    QFile::remove(target);
}

void TfrmResample::reject() {
    // Abandoning first means the dialog never closes with the writer still running.
    AbandonConversion();
    QDialog::reject();
}
