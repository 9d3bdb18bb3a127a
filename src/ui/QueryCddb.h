#pragma once

#include "cd/akrip32.h"
#include "ui/StopQuery.h"

#include <QDialog>

#include <memory>

namespace Ui {
class frmQueryCDDB;
}

// The CDDB hosts offered in the server list; the first is the settings' default.
const QStringList& CddbServerHosts();

// The settings dialog of the online lookup: server, script, the user's e-mail address and the
// proxy. Query stores them and runs the lookup in its progress dialog; when that applied names,
// this dialog closes too, otherwise it stays for another try.
class TfrmQueryCDDB : public QDialog {
    Q_OBJECT
public:
    TfrmQueryCDDB(QWidget* owner, uint8_t firstTrack, uint8_t lastTrack, HCDROM handle,
                  TTrackTitleSetter setTitle);
    ~TfrmQueryCDDB() override;

    // Creates, shows and frees the progress dialog; tests replace it to drive that dialog.
    std::function<int(TfrmStopQuery&)> RunStopQuery;

public slots:
    void FormShow();
    void cbProxyClick();
    void bDefaultClick();
    void bQueryClick();
    void bCloseClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::frmQueryCDDB> Ui_;
    const uint8_t FirstTrack_;
    const uint8_t LastTrack_;
    const HCDROM Handle_;
    TTrackTitleSetter SetTitle_;
    bool Shown_ = false;
};
