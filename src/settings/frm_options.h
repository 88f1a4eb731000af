// SPDX-License-Identifier: MIT
#pragma once

// The options dialog: log, line-state, direction, keepalive, reconnect, Modbus, start and exit
// choices. Modeless; filled from the settings record on every opening; "Save" takes the values
// over and writes the settings file, "Cancel" and the close box discard the edits.

#include "settings/setting_keys.h"
#include "settings/settings.h"

#include <QDialog>

#include <array>
#include <filesystem>
#include <utility>
#include <vector>

class QCheckBox;
class QLineEdit;
class QRadioButton;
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

    Settings &settings_;
    std::filesystem::path settingsPath_;
    MessageService &messages_;
    int pendingDirection_ = 0;

    QTabWidget *SSTab1 = nullptr;
    QCheckBox *Check1 = nullptr; // clear log on open
    QCheckBox *chkReopen = nullptr; // reopen=
    QCheckBox *chkTls = nullptr; // tls=
    QCheckBox *chkRfc2217 = nullptr; // rfc2217=
    QCheckBox *Check8 = nullptr; // Modbus gateway
    std::array<QRadioButton *, 2> Option2 {}; // RTU, ASCII
    QLineEdit *Text4 = nullptr; // slave id
    QLineEdit *Text5 = nullptr; // unit id
    QLineEdit *txtResponseTimeout = nullptr; // modbus_timeout_ms
    QLineEdit *txtTurnaround = nullptr; // modbus_turnaround_ms
    std::array<QRadioButton *, 3> Option1 {}; // direction
    std::array<QCheckBox *, 4> Check2 {}; // detect CTS, DSR, DCD, RI
    QCheckBox *Check7 = nullptr; // auto-reconnect
    QLineEdit *Text3 = nullptr; // reconnect interval
    QCheckBox *Check6 = nullptr; // keepalive
    QLineEdit *Text1 = nullptr; // keepalive packet
    QLineEdit *Text2 = nullptr; // keepalive interval
    QCheckBox *Check4 = nullptr; // keepalive once on connect
    QCheckBox *Check5 = nullptr; // automatic start
    QCheckBox *Check3 = nullptr; // save on exit
    // Boxes that each hold one settings key as the file writes it (the Network tab).
    std::vector<std::pair<QLineEdit *, const SettingKey *>> keyBoxes_;
};

} // namespace velmaro
