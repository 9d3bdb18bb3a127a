/*
 * Declares the Qt implementation of the prompt interface, a class without state whose four
 * overrides each open a modal dialog and return the user's choice.
 */
#pragma once

#include "core/Prompts.h"

// The prompts as Qt dialogs, owned by the active window.
class TQtPrompts final : public IPrompts {
public:
    TMsgResult MessageBox(const QString& text, TMsgIcon icon, TMsgButtons buttons) override;
    QStringList OpenFiles(const QString& title, const QString& filter, const QString& folder,
                          bool multiple) override;
    QString SaveFile(const QString& title, const QString& filter, const QString& folder,
                     const QString& fileName) override;
    QString PickFolder(const QString& title, const QString& startFolder) override;
};
