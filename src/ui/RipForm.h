#pragma once

#include "cd/akrip32.h"
#include "core/ProcessInfo.h"
#include "jobs/rip.h"

#include <QDialog>
#include <QStringList>

#include <memory>

class TMp3EncodeProcess;
class TWMAEncodeProcess;

namespace Ui {
class RipForm;
}

// The modal window of a conversion job: the phase, the two times, the gauge and Stop. It starts
// the job when created and closes itself when the job has ended; closing it ends the job as
// Stop does.
class TRipForm : public QDialog, public IRipView {
    Q_OBJECT
public:
    TRipForm(QWidget* owner, ConversionKind kind, HCDROM cdHandle, const QStringList& items,
             TMp3EncodeProcess& mp3, TWMAEncodeProcess& wma);
    ~TRipForm() override;

    TRipJob& Job() { return *Job_; }

    void SetCaption(const QString& text) override;
    void SetGroupText(const QString& text) override;
    void SetElapsed(const QString& text) override;
    void SetEstimated(const QString& text) override;
    void SetInitializingVisible(bool visible) override;
    void SetGaugeTextVisible(bool visible) override;
    int GaugeProgress() const override;
    void SetGaugeProgress(int percent) override;
    void CloseView() override;
    void SetStepsText(const QString& text) override;

    void done(int result) override;

public slots:
    void btStopClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void CentreOn(const QWidget* owner);

    std::unique_ptr<Ui::RipForm> Ui_;
    std::unique_ptr<TRipJob> Job_;
    // The texts the job set, put back after the window has been translated.
    QString Caption_;
    QString Group_;
    bool JobEnded_ = false;
};
