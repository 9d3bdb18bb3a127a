#include "support/ScriptedPrompts.h"

namespace {
template <typename T> T Take(std::deque<T>& queue, T fallback) {
    if (queue.empty())
        return fallback;
    T value = std::move(queue.front());
    queue.pop_front();
    return value;
}
} // namespace

TScriptedPrompts::TScriptedPrompts() {
    SetPrompts(this);
}

TScriptedPrompts::~TScriptedPrompts() {
    SetPrompts(nullptr);
}

void TScriptedPrompts::Note(TRecord record) {
    Records_.push_back(std::move(record));
    if (OnPrompt)
        OnPrompt(Records_.back());
}

QStringList TScriptedPrompts::Messages() const {
    QStringList texts;
    for (const TRecord& r : Records_)
        if (r.Kind == TKind::Message)
            texts << r.Text;
    return texts;
}

TMsgResult TScriptedPrompts::MessageBox(const QString& text, TMsgIcon icon, TMsgButtons buttons) {
    Note({TKind::Message, text, icon, buttons, {}, {}});
    return Take(MessageAnswers_, DismissedAnswer(buttons));
}

QStringList TScriptedPrompts::OpenFiles(const QString& title, const QString& filter,
                                        const QString& folder, bool) {
    Note({TKind::OpenFiles, title, TMsgIcon::None, TMsgButtons::Ok, filter, folder});
    return Take(FileAnswers_, QStringList());
}

QString TScriptedPrompts::SaveFile(const QString& title, const QString& filter,
                                   const QString& folder, const QString&) {
    Note({TKind::SaveFile, title, TMsgIcon::None, TMsgButtons::Ok, filter, folder});
    return Take(SaveAnswers_, QString());
}

QString TScriptedPrompts::PickFolder(const QString& title, const QString& startFolder) {
    Note({TKind::PickFolder, title, TMsgIcon::None, TMsgButtons::Ok, {}, startFolder});
    return Take(FolderAnswers_, QString());
}
