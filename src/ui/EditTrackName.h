#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class QAction;

namespace Ui {
class frmEditTrackName;
}

// The rename dialog: edits one track title. The caller puts the current title in with
// SetTrackName, runs the dialog and, on QDialog::Accepted, takes TrackName.
class TfrmEditTrackName : public QDialog {
    Q_OBJECT
public:
    explicit TfrmEditTrackName(QWidget* parent = nullptr);
    ~TfrmEditTrackName() override;

    QString TrackName() const;
    void SetTrackName(const QString& name);

public slots:
    // OK is offered only while the title is not empty.
    void aOKUpdate();
    void aOKExecute();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();

    std::unique_ptr<Ui::frmEditTrackName> Ui_;
    QAction* aOK = nullptr;
};
