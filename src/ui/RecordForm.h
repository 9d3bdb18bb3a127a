#pragma once

#include "tools/WaveDevice.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QToolButton;

namespace Ui {
class frmRecord;
}

// Durations on the position and length labels: "5.25 Sec" below a minute, else "1Hour2 Min5 Sec"
// with only the parts that are not zero.
QString FormatDuration(int64_t ms);

// The sound recorder: records into a WAV file through the wave device, plays it back and saves
// it, with an MP3 copy beside it when "MP3 format" is ticked. A new recording lives in
// "MyNoName.wav" until it is saved; a named document is edited in the working copy "MyTemp.wav"
// (both in the program folder) and copied back by Save.
class TfrmRecord : public QDialog {
    Q_OBJECT
public:
    // The buttons of the media bar.
    enum TMPBtnType { btPlay, btPause, btStop, btNext, btPrev, btStep, btBack, btRecord };
    // Runs the job runner's one-file WAV to MP3 job on the file, modally.
    using TMp3JobRunner = std::function<void(const QString& wavFile)>;

    explicit TfrmRecord(QWidget* parent, TMp3JobRunner runMp3Job);
    ~TfrmRecord() override;

    // The button bar: the button's handler, then the device command the button stands for.
    void MediaPlayer1Click(TMPBtnType button);
    bool IsButtonEnabled(TMPBtnType button) const;

    void Timer1Timer();
    void TimerRecordTimer();
    void TrackBar1Change();
    void miNewClick();
    void miOpenClick();
    void actSaveExecute();
    void actSaveAsExecute();
    void actUndoExecute();
    void actSaveUpdate();
    void actUndoUpdate();
    void miRecordOptionSetClick();
    void pmExitClick();

    // Says whether the user may go on (before New, Open and closing with ask; Save without).
    bool SaveIfNeeded(bool ask);

    const QString& CurrentFile() const { return CurrentFile_; }
    const QString& WorkFile() const { return WorkFile_; }
    bool Modified() const { return Modified_; }
    bool Mp3Done() const { return Mp3Done_; }
    TWaveDevice& Device() { return Device_; }
    QAction* SaveAction() const { return actSave; }
    QAction* SaveAsAction() const { return actSaveAs; }
    QAction* UndoAction() const { return actUndo; }
    QAction* Mp3FormatOption() const { return miMp3Format; }
    QMenu* StartMenu() const { return pmStart; }
    bool PlayClockRunning() const { return Timer1.isActive(); }
    bool RecordClockRunning() const { return TimerRecord.isActive(); }

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    // The close: false keeps the window open (Cancel on the save question).
    bool FormClose();

    void HandleStop();
    void EnableButtons(std::initializer_list<TMPBtnType> buttons);
    void UpdateActions();
    QToolButton* Button(TMPBtnType button) const;
    void SetCaption(const QString& name);
    bool OpenDevice(const QString& file);
    void CloseDevice();
    bool LoadForEditing(const QString& path);
    void MakeMp3Copy();
    bool IsNewRecording() const;
    QString AskSaveName();

    std::unique_ptr<Ui::frmRecord> Ui_;
    TMp3JobRunner RunMp3Job_;
    TWaveDevice Device_;
    QMenu* pmStart = nullptr;
    QAction* miNew = nullptr;
    QAction* miOpen = nullptr;
    QAction* actSave = nullptr;
    QAction* actSaveAs = nullptr;
    QAction* actUndo = nullptr;
    QAction* miRecordOptionSet = nullptr;
    QAction* miMp3Format = nullptr;
    QAction* pmExit = nullptr;
    QTimer Timer1;
    QTimer TimerRecord;

    QString CurrentFile_;
    QString WorkFile_;
    bool Modified_ = false;
    bool Mp3Done_ = false;
    int32_t PlayPosMs_ = 0;
    QElapsedTimer RecordStart_;
    uint16_t RecordMsPart_ = 0;
    bool Closed_ = false;
};
