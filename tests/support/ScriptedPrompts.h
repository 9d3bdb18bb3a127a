#pragma once

#include "core/Prompts.h"

#include <deque>
#include <functional>
#include <vector>

// Notes every prompt and answers from a script. Installed while it lives. Unscripted message
// boxes answer as if dismissed (Ok, Cancel where offered, else No); unscripted pickers answer
// "cancelled".
class TScriptedPrompts final : public IPrompts {
public:
    enum class TKind { Message, OpenFiles, SaveFile, PickFolder };
    struct TRecord {
        TKind Kind;
        QString Text; // message text, or the picker's title
        TMsgIcon Icon = TMsgIcon::None;
        TMsgButtons Buttons = TMsgButtons::Ok;
        QString Filter;
        QString Folder;
    };

    TScriptedPrompts();
    ~TScriptedPrompts() override;

    void AnswerMessage(TMsgResult answer) { MessageAnswers_.push_back(answer); }
    void AnswerFiles(QStringList files) { FileAnswers_.push_back(std::move(files)); }
    void AnswerSaveFile(QString file) { SaveAnswers_.push_back(std::move(file)); }
    void AnswerFolder(QString folder) { FolderAnswers_.push_back(std::move(folder)); }

    // Called with each prompt as it is shown, for tests that look at the state at that moment.
    std::function<void(const TRecord&)> OnPrompt;

    const std::vector<TRecord>& Records() const { return Records_; }
    // The texts of the message boxes shown so far.
    QStringList Messages() const;
    void Clear() { Records_.clear(); }

    TMsgResult MessageBox(const QString& text, TMsgIcon icon, TMsgButtons buttons) override;
    QStringList OpenFiles(const QString& title, const QString& filter, const QString& folder,
                          bool multiple) override;
    QString SaveFile(const QString& title, const QString& filter, const QString& folder,
                     const QString& fileName) override;
    QString PickFolder(const QString& title, const QString& startFolder) override;

private:
    void Note(TRecord record);

    std::vector<TRecord> Records_;
    std::deque<TMsgResult> MessageAnswers_;
    std::deque<QStringList> FileAnswers_;
    std::deque<QString> SaveAnswers_;
    std::deque<QString> FolderAnswers_;
};
