// SPDX-License-Identifier: MIT
#pragma once

// The main window on Qt's offscreen platform, with a pseudo-terminal as its only COM port and a
// settings file in a folder of its own.

#include "bridge/serial/qt_serial_port.h"
#include "console/frm_main.h"
#include "console/main_controls.h"
#include "support/pty_pair.h"
#include "support/qt_print.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/control_names.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace velmaro {

using namespace main_controls;

class MainWindowTest : public testing::Test
{
protected:
    void TearDown() override { window.reset(); }

    void start(const std::string &settingsText = {})
    {
        if (!settingsText.empty()) {
            std::ofstream out(path, std::ios::binary);
            out << settingsText;
        }
        const std::string device = pty.device();
        window = std::make_unique<frmMain>(
            settings, path, messages, std::make_unique<QtSerialPort>(), [device] {
                return std::vector<SerialDeviceInfo> {{device, {}, {}}};
            });
        window->Startup();
        window->show();
        window->activateWindow(); // focus events need the active window
        waitUntil([&] { return window->isActiveWindow(); }, 2000);
        // Tests pick the listening port from the system.
        box(IndexedName(kAddressBoxes, 1))->setText("0");
    }

    // Controls by the names their window defines (main_controls.h); an element of a family is
    // IndexedName(family, i).
    template<class T = QWidget> T *find(const QString &name)
    {
        T *w = window->findChild<T *>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    QLineEdit *box(const QString &name) { return find<QLineEdit>(name); }
    QAction *action(const QString &name) { return window->findChild<QAction *>(name); }
    void click(const QString &name)
    {
        QTest::mouseClick(find<QAbstractButton>(name), Qt::LeftButton);
    }

    std::string fileText() const
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    const TempDir temp {"window"};
    const fs::path dir = temp.path();
    fs::path path = dir / kSettingsFileName;
    PtyPair pty;
    Settings settings;
    RecordingMessageService messages;
    std::unique_ptr<frmMain> window;
};

} // namespace velmaro
