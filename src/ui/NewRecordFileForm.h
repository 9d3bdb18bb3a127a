#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class frmNewRecordFile;
}

// Asks for the format of a new recording: sample rate, 8 or 16 bits, mono or stereo.
class TfrmNewRecordFile : public QDialog {
    Q_OBJECT
public:
    explicit TfrmNewRecordFile(QWidget* parent = nullptr);
    ~TfrmNewRecordFile() override;

    int SampleRate() const;
    int BitsPerSample() const;
    int Channels() const;
    // For callers that answer the dialog themselves (the recorder's tests).
    void Choose(int sampleRate, int bitsPerSample, int channels);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();

    std::unique_ptr<Ui::frmNewRecordFile> Ui_;
};
