#pragma once

#include "cd/akrip32.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>

class TQueryCDDBThread;
class TCddbNoticeEvent;

namespace Ui {
class frmStopQuery;
}

// Sets the title of a track-list row.
using TTrackTitleSetter = std::function<void(int row, const QString& title)>;

// The progress dialog of the online lookup: shown modally while the lookup runs, with Stop. It
// applies what the lookup found to DiscInfo and the track list and ends with Accepted; when
// nothing was found it shows the no-match panel and waits for Close (Rejected). Stop abandons
// the lookup at once: nothing is applied afterwards. Names that arrive after the disc left the
// drive are not applied either.
class TfrmStopQuery : public QDialog {
    Q_OBJECT
public:
    TfrmStopQuery(QWidget* owner, uint8_t firstTrack, uint8_t lastTrack, HCDROM handle,
                  TTrackTitleSetter setTitle);
    ~TfrmStopQuery() override;

    // The library's error code that came with the no-match notice.
    int32_t NoMatchError() const { return NoMatchError_; }

public slots:
    void FormShow();
    void bStopClick();
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void Notice(TCddbNoticeEvent& notice);

    std::unique_ptr<Ui::frmStopQuery> Ui_;
    const uint8_t FirstTrack_;
    const uint8_t LastTrack_;
    const HCDROM Handle_;
    TTrackTitleSetter SetTitle_;
    std::shared_ptr<TQueryCDDBThread> Lookup_;
    QString DiscId_; // the disc the lookup is for
    bool Shown_ = false;
    int32_t NoMatchError_ = 0;
};
