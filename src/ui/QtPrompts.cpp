/*
 * Implements the prompt interface with Qt's modal dialogs, each parented to whichever window is
 * active at the moment of the call. MessageBox maps the icon and button enums onto a QMessageBox,
 * runs it, and turns Yes and No back into results; every other way of closing it is answered by
 * DismissedAnswer for that button set. The three file pickers share one option set that hides
 * filter patterns, and they report a cancel as an empty string or list.
 */
#include "ui/QtPrompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace {

// A filter's trailing "(patterns)" only tells the dialog what to match; the caption before it
// is what the user reads.
constexpr QFileDialog::Options kFilterOptions = QFileDialog::HideNameFilterDetails;

// Error maps to Critical, Qt's name for the error icon; None falls out of the switch and gets no
// icon.
QMessageBox::Icon ToQtIcon(TMsgIcon icon) {
    switch (icon) {
    case TMsgIcon::Information:
        return QMessageBox::Information;
    case TMsgIcon::Warning:
        return QMessageBox::Warning;
    case TMsgIcon::Error:
        return QMessageBox::Critical;
    case TMsgIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

TMsgResult TQtPrompts::MessageBox(const QString& text, TMsgIcon icon, TMsgButtons buttons) {
    // The caption is always the product name, and the box starts with no buttons so the switch
    // below alone decides which ones it shows.
    QMessageBox box(ToQtIcon(icon), QString::fromLatin1(kProductName), text, QMessageBox::NoButton,
                    QApplication::activeWindow());
    switch (buttons) {
    case TMsgButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case TMsgButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        break;
    case TMsgButtons::YesNoDefaultNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        break;
    case TMsgButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Yes);
        break;
    }
    // exec returns the value of the standard button that was pressed, so it compares directly with
    // QMessageBox::Yes and No.
    const int answer = box.exec();
    if (answer == QMessageBox::Yes)
        return TMsgResult::Yes;
    if (answer == QMessageBox::No)
        return TMsgResult::No;
    // Ok, Cancel, Escape and the close box all land here; DismissedAnswer gets the button set to
    // decide what they mean.
    return DismissedAnswer(buttons);
}

QStringList TQtPrompts::OpenFiles(const QString& title, const QString& filter,
                                  const QString& folder, bool multiple) {
    QWidget* parent = QApplication::activeWindow();
    if (multiple)
        return QFileDialog::getOpenFileNames(parent, title, folder, filter, nullptr,
                                             kFilterOptions);
    const QString file =
        QFileDialog::getOpenFileName(parent, title, folder, filter, nullptr, kFilterOptions);
    // A cancelled single-file dialog gives an empty name, which becomes an empty list, so both
    // modes report a cancel the same way.
    return file.isEmpty() ? QStringList() : QStringList{file};
}

QString TQtPrompts::SaveFile(const QString& title, const QString& filter, const QString& folder,
                             const QString& fileName) {
    // With a suggested name the dialog starts on folder/name, e.g. "/home/u" and "a.wav" give
    // "/home/u/a.wav"; without one only the folder is preset.
    const QString start = fileName.isEmpty() ? folder : folder + u'/' + fileName;
    return QFileDialog::getSaveFileName(QApplication::activeWindow(), title, start, filter, nullptr,
                                        kFilterOptions);
}

QString TQtPrompts::PickFolder(const QString& title, const QString& startFolder) {
    return QFileDialog::getExistingDirectory(QApplication::activeWindow(), title, startFolder);
}
