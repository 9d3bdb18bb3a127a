#pragma once

#include "cd/MediaWatcher.h"
#include "cd/akrip32.h"
#include "jobs/Mp3EncodeThread.h"
#include "jobs/WMAEncodeThread.h"

#include <QMainWindow>
#include <QString>

#include <cstdint>
#include <memory>

class QAction;
class TAudioOut;
class TCDAudioIn;
class QLabel;
class QMenu;
class QTreeWidgetItem;
class TRipForm;

namespace Ui {
class MainForm;
}

// The main window: the drive, the disc's track list, the menus and toolbar. It loads the
// settings when created and writes them back when closed, and it lives for the whole run.
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // The open drive (0 = none). Setting it also moves the disc watch to that drive; the old
    // handle is not closed (the options dialog opens another drive beside it).
    HCDROM CDHandle() const { return CDHandle_; }
    void SetCDHandle(HCDROM handle);
    // Vendor and product of the open drive, shown in the status bar when a disc was read.
    const QString& DriveCaption() const { return DriveCaption_; }
    bool NoAudioCD() const { return NoAudioCD_; }
    bool IsPlaying() const { return IsPlaying_; }
    bool IsPaused() const { return IsPaused_; }
    // The status text at the end of start-up; shown again when playback stops.
    const QString& IdleStatusText() const { return IdleStatusText_; }
    void SetIdleStatusText(const QString& text) { IdleStatusText_ = text; }

    // The two encoder wrappers, created with the window and freed with it.
    TMp3EncodeProcess& Mp3Encoder() { return *Mp3Encoder_; }
    TWMAEncodeProcess& WmaEncoder() { return *WmaEncoder_; }

    QString StatusText() const;
    void SetStatusText(const QString& text);

    // The track list: one row per track, its title in the second column.
    int TrackCount() const;
    QString TrackTitle(int row) const;
    void SetTrackTitle(int row, const QString& title);
    bool IsTrackChecked(int row) const;
    void SetTrackChecked(int row, bool checked);
    bool HasCheckedTrack() const;
    // The selected row, -1 when none is.
    int SelectedRow() const;
    // Empties the list; the names it shows are stored under their disc first.
    void ClearTrackList();

    // Enumerates the drives and opens the one at index; 0 (with a status text) when it cannot.
    HCDROM OpenDrive(int index);
    // The open drive holds a disc with at least one audio track.
    bool HasAudioCD() const;
    // The identity of the disc in the open drive; empty when there is none.
    QString GetDiscId() const;
    // Loads the disc's names, reads its table of contents and fills the list.
    void LoadTrackList();

    // True when the output folder exists; otherwise says so.
    bool CheckOutputFolder();
    // Runs a conversion job in its modal window until it has ended; the status bar then says
    // what it did.
    void RunJob(ConversionKind kind, HCDROM cdHandle, const QStringList& items);
    // Disc changes are held while a job runs or a command's question is open.
    bool HoldsDiscChanges() const { return Holding_ > 0; }

public slots:
    void FormShow();
    void FormActivate();
    void bRefreshClick();
    void miEnglishClick(QAction* item);

    void ActionExtractExecute();
    void ActionWavToMp3Execute();
    void mnuMp3ToWavClick();
    void miWAVtoOGGClick();
    void miWAVtoWMAClick();
    void miWAVtoWAVClick();
    void Openoutputdirectory1Click();
    void EjectMenuClick();
    void CloseCdRomMenuClick();
    void ActionExitExecute();
    void ActionRecordExecute();
    void miOGGPlayerClick();
    void aPlayExecute();
    void aPauseExecute();
    void aStopExecute();
    void VolumeControlMenuClick();
    void miRealOnePlayerClick();
    void miWindowsMediaPlayerClick();
    void ActionSelectAllExecute();
    void ActionNoSelectExecute();
    void aQueryCDDBExecute();
    void aEditTrackNameExecute();
    void aID3EditExecute();
    void ActionOptionSetExecute();
    void mnuHelpClick();
    void miHomePageClick();
    void mnuAboutClick();

    // Enables the commands by the state of the list and of playback.
    void UpdateActions();
    // The player's end-of-pass notice: a pass that played to its end runs Stop; one that
    // failed runs Stop and says why in the status bar. Notices of an earlier pass are dropped.
    void MediaPlayer1Notify(uint64_t pass, bool success, const QString& error);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildToolBar();
    void ConnectCommands();
    void ApplyColours();
    void SetLanguageTicks();
    // Translates the window; the caption (product and version) stays as it is.
    void TranslateMainForm(const QString& language);
    QList<QAction*> LanguageItems() const;
    void ListClicked(QTreeWidgetItem* item);
    // Space ticks or unticks the selected rows; Ctrl+click ticks or unticks one row.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Opens the player on the track at this list position (from 1) and starts it.
    void OpenPlayer(int position);
    // Stops the player at once and lets it go.
    void ClosePlayer();
    // The file-open dialog for the kind's sources, then the job.
    void ConvertFiles(ConversionKind kind);
    // The media watcher's reports, acted on at once or held until the job or question ends.
    void DiscArrivedReport();
    void DiscRemovedReport();
    void ReleaseDiscChanges();
    class THoldDiscChanges;
    void FormCloseQuery();
    void FormClose();
    // Stores the list's titles and DiscInfo under the disc the list was filled for; nothing
    // when the list is empty. Says so when cdinfo.dat could not be written.
    void StoreDiscNames();
    void ReportSaveFailure(const QString& path);

    std::unique_ptr<TMp3EncodeProcess> Mp3Encoder_;
    std::unique_ptr<TWMAEncodeProcess> WmaEncoder_;
    std::unique_ptr<Ui::MainForm> Ui_;
    QMenu* PopupMenu1 = nullptr;
    QLabel* StatusPanel_ = nullptr; // the status bar's one panel
    TMediaWatcher Watcher_;

    HCDROM CDHandle_ = 0;
    QString DriveCaption_;
    bool NoAudioCD_ = false;
    QString NoAudioCDReason_; // why the drive holds no readable audio CD, when it says
    bool IsPlaying_ = false;
    bool IsPaused_ = false;
    QString IdleStatusText_;
    QString ListDiscId_; // the disc the list was filled for; empty while the list is

    // CD playback: the track's sectors into the sound output, made for each Play.
    std::unique_ptr<TCDAudioIn> PlayerInput_;
    std::unique_ptr<TAudioOut> MediaPlayer1;
    uint64_t PlayerPass_ = 0;
    int PlayingRow_ = -1;

    bool Shown_ = false;
    bool Activated_ = false;
    bool Closed_ = false;
    int Holding_ = 0;
    bool DiscChangePending_ = false;
    bool DiscPresentPending_ = false;
    TRipForm* RunningJob_ = nullptr;
};
