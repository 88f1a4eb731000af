#pragma once

// Everything that blocks on a person goes through here: message boxes now, file dialogs and
// questions as the console grows. The window uses real dialogs; tests record instead.

#include "codecs/codec_error.h"

#include <vector>

class QWidget;

namespace velmaro {

class MessageService
{
public:
    virtual ~MessageService() = default;
    // A message box with one OK button. An empty title shows the program's title.
    virtual void show(const Notice &notice) = 0;
};

// QMessageBox on screen.
class DialogMessageService : public MessageService
{
public:
    explicit DialogMessageService(QWidget *parent = nullptr) : parent_(parent) { }
    void setParent(QWidget *parent) { parent_ = parent; }
    void show(const Notice &notice) override;

private:
    QWidget *parent_;
};

// Records instead of showing, for tests.
class RecordingMessageService : public MessageService
{
public:
    void show(const Notice &notice) override { shown.push_back(notice); }
    std::vector<Notice> shown;
};

inline constexpr const char *kProgramTitle = "Velmaro";

} // namespace velmaro
