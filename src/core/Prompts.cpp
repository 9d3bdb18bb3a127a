/*
 * Keeps one installed IPrompts behind a pointer that starts at, and falls back to, a built-in
 * object answering every prompt as dismissed; the shorthand functions all route through Prompts().
 */
#include "core/Prompts.h"

namespace {

class TNoPrompts final : public IPrompts {
public:
    TMsgResult MessageBox(const QString&, TMsgIcon, TMsgButtons buttons) override {
        return DismissedAnswer(buttons);
    }
    QStringList OpenFiles(const QString&, const QString&, const QString&, bool) override {
        return {};
    }
    QString SaveFile(const QString&, const QString&, const QString&, const QString&) override {
        return {};
    }
    QString PickFolder(const QString&, const QString&) override { return {}; }
};

TNoPrompts NoPrompts;
IPrompts* Current = &NoPrompts;

} // namespace

IPrompts& Prompts() {
    return *Current;
}

void SetPrompts(IPrompts* prompts) {
    // Passing null restores the built-in answers, so Current is never null and Prompts() can
    // dereference it unchecked.
    Current = prompts ? prompts : &NoPrompts;
}

void ShowInformation(const QString& text) {
    Prompts().MessageBox(text, TMsgIcon::Information, TMsgButtons::Ok);
}

void ShowError(const QString& text) {
    Prompts().MessageBox(text, TMsgIcon::Error, TMsgButtons::Ok);
}

bool AskYesNo(const QString& text, TMsgIcon icon, bool defaultNo) {
    return Prompts().MessageBox(text, icon,
                                defaultNo ? TMsgButtons::YesNoDefaultNo : TMsgButtons::YesNo) ==
           TMsgResult::Yes;
}

// Ok gives Ok and YesNoCancel gives Cancel; both yes/no kinds fall through to No, so AskYesNo is
// false when a box is dismissed.
TMsgResult DismissedAnswer(TMsgButtons buttons) {
    switch (buttons) {
    case TMsgButtons::Ok:
        return TMsgResult::Ok;
    case TMsgButtons::YesNoCancel:
        return TMsgResult::Cancel;
    case TMsgButtons::YesNo:
    case TMsgButtons::YesNoDefaultNo:
        break;
    }
    return TMsgResult::No;
}
