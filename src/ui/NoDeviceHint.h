#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class frmNoDeviceHint;
}

// Shown when no CD drive could be opened: the likely causes on Linux, with two web links.
class TfrmNoDeviceHint : public QDialog {
    Q_OBJECT
public:
    explicit TfrmNoDeviceHint(QWidget* parent = nullptr);
    ~TfrmNoDeviceHint() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::frmNoDeviceHint> Ui_;
};
