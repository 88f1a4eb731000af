// SPDX-License-Identifier: MIT
#include "ui/message_service.h"

#include <QFileDialog>
#include <QMessageBox>

namespace velmaro {

namespace {

// Exclamation, and any value not listed, maps to the warning icon.
QMessageBox::Icon iconOf(Notice::Icon icon)
{
    switch (icon) {
    case Notice::Icon::Critical:
        return QMessageBox::Critical;
    case Notice::Icon::Information:
        return QMessageBox::Information;
    case Notice::Icon::None:
        return QMessageBox::NoIcon;
    case Notice::Icon::Exclamation:
        break;
    }
    return QMessageBox::Warning;
}

QString titleOf(const Notice &n)
{
    // An empty title falls back to the program's name; the title's bytes are read as Latin-1.
    return n.title.empty() ? QString(kProgramTitle) : QString::fromLatin1(n.title.c_str());
}

} // namespace

// Worked example: ("Port busy", 3) gives "Port busy", a blank line, then "(3 times)".
std::string DialogMessageService::RepeatedText(const std::string &text, int count)
{
    return text + "\r\n\r\n(" + std::to_string(count) + " times)";
}

void DialogMessageService::show(const Notice &notice)
{
    // A closed box deletes itself, which nulls its QPointer; dropping those entries first means a
    // notice whose box was closed opens a fresh one.
    std::erase_if(open_, [](const OpenBox &b) { return b.box.isNull(); });
    for (OpenBox &b : open_) {
        // A repeat must match icon, title and text alike.
        if (b.notice.icon == notice.icon && b.notice.title == notice.title
            && b.notice.text == notice.text) {
            // The count rises before the text is built, so the second showing reads "(2 times)";
            // the text is rebuilt from the first notice, so the suffixes never pile up.
            b.box->setText(QString::fromLatin1(RepeatedText(notice.text, ++b.count).c_str()));
            return;
        }
    }
    // The caller goes on, and so does the event loop: serial and network events keep being
    // handled while the box is open.
    auto *box = new QMessageBox(iconOf(notice.icon), titleOf(notice),
        QString::fromLatin1(notice.text.c_str()), QMessageBox::Ok, parent_);
    // With delete-on-close and no modality, the box frees itself when dismissed and leaves the
    // other windows usable.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
    open_.push_back(OpenBox {box, notice});
}

Answer DialogMessageService::ask(const Notice &question)
{
    // Unlike show, this blocks until answered. Yes is the default button, and any result other
    // than Yes or No becomes Cancel.
    const auto button = QMessageBox::question(parent_, titleOf(question),
        QString::fromLatin1(question.text.c_str()),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    return button == QMessageBox::Yes ? Answer::Yes
        : button == QMessageBox::No   ? Answer::No
                                      : Answer::Cancel;
}

std::optional<FileChoice> DialogMessageService::fileDialog(const FileDialogRequest &r, bool save)
{
    QStringList filters;
    for (const std::string &f : r.filters)
        filters << QString::fromStdString(f);
    QFileDialog dialog(
        parent_, QString::fromStdString(r.title), QString::fromStdString(r.directory));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite); // the caller asks its own question
    dialog.setNameFilters(filters);
    // filterIndex is 1-based; 0 or a value past the end of the list leaves the dialog's own first
    // choice.
    if (r.filterIndex >= 1 && r.filterIndex <= filters.size())
        dialog.selectNameFilter(filters[r.filterIndex - 1]);
    if (!r.fileName.empty())
        dialog.selectFile(QString::fromStdString(r.fileName));
    // A cancelled dialog, or one that returns no file, yields no choice.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    // indexOf gives -1 for a filter not in the list, which becomes 0; the second filter in the
    // list gives 2.
    return FileChoice {dialog.selectedFiles().first().toStdString(),
        static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1};
}

std::optional<FileChoice> DialogMessageService::saveFile(const FileDialogRequest &request)
{
    return fileDialog(request, true);
}

std::optional<FileChoice> DialogMessageService::openFile(const FileDialogRequest &request)
{
    return fileDialog(request, false);
}

} // namespace velmaro
