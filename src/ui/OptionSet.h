#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <memory>

class QComboBox;
class QWidget;
class TMainForm;

namespace Ui {
class OptionSetForm;
}

// The Options dialog: edits the settings and the disc's tag texts, and picks the CD drive.
// It copies the settings into its controls when shown and back when OK is pressed; choosing
// another drive makes the main window open it and reload its track list.
class TOptionSetForm : public QDialog {
    Q_OBJECT
public:
    explicit TOptionSetForm(TMainForm* mainForm);
    ~TOptionSetForm() override;

    // The WMA list, one text per encoder profile.
    static const QStringList& WmaProfileTexts();

public slots:
    void FormShow();
    void TabSheet3Show();
    void btOkClick();
    void btCancelClick();
    void btBrowserClick();
    void bDefaultClick();
    void bWMADefaultClick();
    void ckNormalizeClick();
    void ckbSelectVBRClick();
    void cbRipTimeClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void LoadControls();
    // The page's field gets the focus only while its page is showing.
    void FocusOnPage(QWidget* field, QWidget* page);
    // Opens the chosen drive in the main window when it differs from the one shown at start.
    void HandOverDrive();

    std::unique_ptr<Ui::OptionSetForm> Ui_;
    TMainForm* MainForm_;
    int CDIndex_ = 0;   // the drive index at show, to see a change on OK
    bool CDDb_ = false; // the CD-DB flag at show
};
