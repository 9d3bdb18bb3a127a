#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class Tid3tag;
class TTrackValidator;

namespace Ui {
class frmID3Edit;
}

// The ID3v1 tag editor: loads the tag of an MP3 file, saves it back or into another existing
// file, or removes it. The caption is the state: the plain caption until a file has been
// loaded or saved as, then that file's path, ": " and the caption.
class TfrmID3Edit : public QDialog {
    Q_OBJECT
public:
    explicit TfrmID3Edit(QWidget* parent = nullptr);
    ~TfrmID3Edit() override;

    // The caption before any file: the tag editor's name in the current language.
    const QString& CaptionText() const { return CaptionText_; }

public slots:
    void bLoadTagClick();
    void aSaveTagUpdate();
    void aSaveTagExecute();
    void bSaveASClick();
    void aRemoveTagExecute();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SetCaptionFile(const QString& path);
    void FillControls();
    void ClearControls();
    void FillTag();
    // Cuts the tag off the current file; false when the file still carries it.
    bool RemoveTagFromFile();
    QString PickFile(const QString& buttonText) const;

    std::unique_ptr<Ui::frmID3Edit> Ui_;
    std::unique_ptr<Tid3tag> Tag_;
    TTrackValidator* TrackValidator_ = nullptr;
    QString CaptionText_;
    QString CaptionFile_;
};
