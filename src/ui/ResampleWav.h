#pragma once

#include <QDateTime>
#include <QDialog>
#include <QString>

#include <atomic>
#include <memory>

class TWaveIn;
class TWaveOut;
class TSampleConverter;
class TMSConverter;
class TRateConverter;
class TACSInput;

namespace Ui {
class frmResample;
}

// The WAV to WAV tool: one WAV file into another with a chosen channel count, sample rate,
// sample size and encoding, through a reader, up to four converters and a writer that the
// dialog owns and reuses for every conversion.
class TfrmResample : public QDialog {
    Q_OBJECT
public:
    explicit TfrmResample(QWidget* parent = nullptr);
    ~TfrmResample() override;

    // The chain's parts, for tests that look at what a conversion linked.
    TWaveIn* WaveIn() const { return WaveIn1.get(); }
    TWaveOut* WaveOut() const { return WaveOut1.get(); }
    TSampleConverter* SampleConverterIn() const { return SampleConverter1.get(); }
    TMSConverter* ChannelConverter() const { return MSConverter1.get(); }
    TRateConverter* RateConverter() const { return RateConverter1.get(); }
    TSampleConverter* SampleConverterOut() const { return SampleConverter2.get(); }
    bool Converting() const { return Converting_; }

public slots:
    void bInputFileClick();
    void bOutputFileClick();
    void bConvertClick();
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    // Both run on the writer's worker: they only hand the work to the interface thread.
    void WaveOut1Progress();
    void WaveOut1Done();
    void WaveOut1Error(const QString& message);
    // On the interface thread.
    void ConversionEnded(bool failed, const QString& message);
    // Stops a conversion under way, waits for the writer to be idle and removes its target.
    void AbandonConversion();
    void RemoveUnfinishedTarget();

    std::unique_ptr<Ui::frmResample> Ui_;
    std::unique_ptr<TWaveIn> WaveIn1;
    std::unique_ptr<TSampleConverter> SampleConverter1;
    std::unique_ptr<TMSConverter> MSConverter1;
    std::unique_ptr<TRateConverter> RateConverter1;
    std::unique_ptr<TSampleConverter> SampleConverter2;
    std::unique_ptr<TWaveOut> WaveOut1;

    bool Converting_ = false;
    // What the target was before this conversion, so a failed one removes only what it wrote.
    bool TargetExisted_ = false;
    qint64 TargetSize_ = 0;
    QDateTime TargetModified_;
    std::atomic<bool> Failed_{false};
};
