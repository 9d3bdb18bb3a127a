#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>

#include <cstdint>
#include <memory>

class QTimer;
class TVorbisIn;
class TSoundIndicator;
class TStereoBalance;
class TAudioOut;

namespace Ui {
class frmOggPlayer;
}

// The OGG player: one Ogg Vorbis file at a time through the fixed chain VorbisIn1 ->
// SoundIndicator1 -> StereoBalance1 -> AudioOut1, with pause, stop, seeking, balance, an
// elapsed/total display and a 32-bar level display. Constructing it raises the Vorbis
// libraries' "could not be loaded" message when one is missing.
class TfrmOggPlayer : public QDialog {
    Q_OBJECT
public:
    explicit TfrmOggPlayer(QWidget* parent = nullptr);
    ~TfrmOggPlayer() override;

    TVorbisIn* VorbisIn() const { return VorbisIn1.get(); }
    TStereoBalance* StereoBalance() const { return StereoBalance1.get(); }
    TAudioOut* AudioOut() const { return AudioOut1.get(); }
    QTimer* LevelTimer() const { return Timer1; }
    QTimer* TimeTimer() const { return Timer2; }
    int32_t ElapsedMilliseconds() const { return ElapsedMs; }
    const QPixmap& LevelBitmap() const { return Bitmap_; }

public slots:
    void BitBtn1Click();
    void BitBtn2Click();
    void bStopClick();
    void bCloseClick();
    void TrackBar1Change(int position);
    void ScrollBar1Scroll(int position);
    void Timer1Timer();
    void Timer2Timer();
    // Every way of closing (the Close button, the title bar, Escape) stops playback first.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    // Run on the output's worker: they only post to the interface thread, never wait (the
    // interface thread may be inside Pause).
    void AudioOut1Progress();
    void AudioOut1Done();
    void AudioOut1Error(const QString& message);
    void PlaybackEnded();
    void StopTimers();
    void StartTimers();
    // Stops the output and waits on this thread until it is idle.
    void StopAndWait();

    std::unique_ptr<Ui::frmOggPlayer> Ui_;
    std::unique_ptr<TVorbisIn> VorbisIn1;
    std::unique_ptr<TSoundIndicator> SoundIndicator1;
    std::unique_ptr<TStereoBalance> StereoBalance1;
    std::unique_ptr<TAudioOut> AudioOut1;
    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;
    QPixmap Bitmap_;
    int32_t ElapsedMs = 0;
    // The playing file's length in whole seconds, read once when it starts.
    int TotalTime_ = 0;
    bool Closing = false;
};
