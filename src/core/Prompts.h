#pragma once

#include <QString>
#include <QStringList>

// Every message box, file picker and folder picker goes through here, so that tests can
// answer them from a script. Message boxes are always captioned "Trackmere".
enum class TMsgIcon { None, Information, Warning, Error };
enum class TMsgButtons { Ok, YesNo, YesNoDefaultNo, YesNoCancel };
enum class TMsgResult { Ok, Yes, No, Cancel };

// The answer of a box closed without a choice: Ok, Cancel where offered, else No.
TMsgResult DismissedAnswer(TMsgButtons buttons);

class IPrompts {
public:
    virtual ~IPrompts() = default;
    virtual TMsgResult MessageBox(const QString& text, TMsgIcon icon, TMsgButtons buttons) = 0;
    // Filters in Qt's form: a caption, then the patterns in the last parentheses, which the
    // dialog does not show ("Sound file(*.wav) (*.wav);;Any file(*.*) (*)"). An empty list or
    // text means the user cancelled.
    virtual QStringList OpenFiles(const QString& title, const QString& filter,
                                  const QString& folder, bool multiple) = 0;
    virtual QString SaveFile(const QString& title, const QString& filter, const QString& folder,
                             const QString& fileName) = 0;
    virtual QString PickFolder(const QString& title, const QString& startFolder) = 0;
};

inline constexpr const char* kProductName = "Trackmere";
inline constexpr const char* kProductVersion = "3.0";

// The installed prompts; not owned. Until one is installed every prompt answers as if the
// user cancelled (No / empty), so nothing waits for a person.
IPrompts& Prompts();
void SetPrompts(IPrompts* prompts);

// Shorthands for the common boxes.
void ShowInformation(const QString& text);
void ShowError(const QString& text);
bool AskYesNo(const QString& text, TMsgIcon icon = TMsgIcon::Information, bool defaultNo = false);
