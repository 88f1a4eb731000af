// SPDX-License-Identifier: MIT
#pragma once

// Everything that needs a person goes through here: message boxes, the yes/no/cancel question
// and the file dialogs. The window uses real dialogs; tests script the answers instead.

#include "codecs/codec_error.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

class QMessageBox;
class QWidget;

namespace velmaro {

inline constexpr const char *kProgramTitle = "Velmaro";

enum class Answer { Yes, No, Cancel };

struct FileDialogRequest
{
    std::string title; // empty: the standard title
    std::vector<std::string> filters; // "Text Files (*.txt)", ...
    int filterIndex = 1; // 1-based: the filter chosen at first
    std::string directory;
    std::string fileName;
};

struct FileChoice
{
    std::string path;
    int filterIndex = 1; // 1-based: the filter chosen when the dialog closed
};

class MessageService
{
public:
    virtual ~MessageService() = default;
    // A message box with one OK button; it does not hold up the caller. An empty title shows
    // the program's title.
    virtual void show(const Notice &notice) = 0;
    // A question with Yes, No and Cancel.
    virtual Answer ask(const Notice &question) = 0;
    // Empty when cancelled.
    virtual std::optional<FileChoice> saveFile(const FileDialogRequest &request) = 0;
    virtual std::optional<FileChoice> openFile(const FileDialogRequest &request) = 0;
};

// Dialogs on screen. A message box never blocks the windows behind it, so the operator can always
// reach De-activate; the same message shown again while its box is still open is not stacked:
// the open box counts the repeats.
class DialogMessageService : public MessageService
{
public:
    explicit DialogMessageService(QWidget *parent = nullptr)
        : parent_(parent)
    { }
    void setParent(QWidget *parent) { parent_ = parent; }
    void show(const Notice &notice) override;
    // The text an open box shows after `count` showings of the same notice.
    static std::string RepeatedText(const std::string &text, int count);
    Answer ask(const Notice &question) override;
    std::optional<FileChoice> saveFile(const FileDialogRequest &request) override;
    std::optional<FileChoice> openFile(const FileDialogRequest &request) override;

private:
    std::optional<FileChoice> fileDialog(const FileDialogRequest &request, bool save);
    QWidget *parent_;
    struct OpenBox
    {
        QPointer<QMessageBox> box;
        Notice notice;
        int count = 1;
    };
    std::vector<OpenBox> open_;
};

// Records what would be shown and answers from a script, for tests.
class RecordingMessageService : public MessageService
{
public:
    void show(const Notice &notice) override { shown.push_back(notice); }
    Answer ask(const Notice &question) override
    {
        asked.push_back(question);
        if (answers.empty())
            return Answer::Cancel;
        Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    std::optional<FileChoice> saveFile(const FileDialogRequest &request) override
    {
        return next(request);
    }
    std::optional<FileChoice> openFile(const FileDialogRequest &request) override
    {
        return next(request);
    }

    std::vector<Notice> shown;
    std::vector<Notice> asked;
    std::deque<Answer> answers;
    std::deque<std::optional<FileChoice>> files; // an empty entry cancels
    std::vector<FileDialogRequest> requests;

private:
    std::optional<FileChoice> next(const FileDialogRequest &request)
    {
        requests.push_back(request);
        if (files.empty())
            return std::nullopt;
        auto f = files.front();
        files.pop_front();
        return f;
    }
};

} // namespace velmaro
