// SPDX-License-Identifier: MIT
#pragma once

// The options dialog: log, line-state, direction, keepalive, reconnect, Modbus, start and exit
// choices. Modeless; filled from the settings record on every opening; "Save" takes the values
// over and writes the settings file, "Cancel" and the close box discard the edits.

#include "settings/settings.h"

#include <QDialog>

#include <filesystem>

class QLineEdit;
class QTabWidget;

namespace velmaro {

class MessageService;

class frmOptions : public QDialog
{
    Q_OBJECT
public:
    frmOptions(Settings &settings, std::filesystem::path settingsPath, MessageService &messages,
        QWidget *parent = nullptr);

    // Whether "Save" went through (the dialog then closes).
    bool Save();

signals:
    void saved();

private:
    void fill();
    void checkRange(QLineEdit *box, int low, int high);
    QLineEdit *box(const char *name) const;

    Settings &settings_;
    std::filesystem::path settingsPath_;
    MessageService &messages_;
    QTabWidget *tabs_ = nullptr;
};

} // namespace velmaro
