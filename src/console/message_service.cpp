/*
 * Shows a Notice as a modal QMessageBox with one OK button, turning the notice's icon into Qt's
 * and using the program title when the notice has none.
 */
#include "console/message_service.h"

#include <QMessageBox>

namespace velmaro {

void DialogMessageService::show(const Notice &notice)
{
    // Warning also stands for any icon value the switch does not list.
    QMessageBox::Icon icon = QMessageBox::Warning;
    switch (notice.icon) {
    case Notice::Icon::Critical: icon = QMessageBox::Critical; break;
    case Notice::Icon::Exclamation: icon = QMessageBox::Warning; break;
    case Notice::Icon::Information: icon = QMessageBox::Information; break;
    }
    const QString title = notice.title.empty() ? QString(kProgramTitle)
                                               : QString::fromLatin1(notice.title.c_str());
    QMessageBox box(icon, title, QString::fromLatin1(notice.text.c_str()), QMessageBox::Ok,
                    parent_);
    box.exec();
}

} // namespace velmaro
