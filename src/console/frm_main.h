// SPDX-License-Identifier: MIT
#pragma once

// The operator console: settings on the left, the traffic log and session controls on the
// right, the status bar at the bottom. It shows what the bridge engine reports and hands the
// operator's clicks to it.

#include "bridge/bridge.h"
#include "bridge/console.h"
#include "bridge/serial/port_probe.h"
#include "settings/settings_file.h"
#include "ui/desktop_service.h"
#include "ui/message_service.h"

#include <QMainWindow>
#include <QPointer>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSystemTrayIcon;
class QTimer;

namespace velmaro {

class LogView;
class StatusPanel;

class frmMain : public QMainWindow, public Console, public SessionView
{
    Q_OBJECT
public:
    using CandidateLister = std::function<std::vector<SerialDeviceInfo>()>;
    // How often the COM list looks for devices plugged in or pulled while the bridge is idle.
    static constexpr int kDeviceWatchMs = 1000;

    frmMain(Settings &settings, std::filesystem::path settingsPath, MessageService &messages,
        std::unique_ptr<SerialPort> serial, CandidateLister candidates, QWidget *parent = nullptr);
    ~frmMain() override;

    // A serial device to select at start-up instead of the settings' list position; added to
    // the list when the probe did not find it.
    void setComDevice(const std::string &device) { comDevice_ = device; }
    void setDeviceWatchInterval(int ms);
    // The folder Save Log and Open Log start in until the operator picks another.
    void setLogDirectory(const std::string &folder) { logDirectory_ = folder; }

    // The window's load sequence: settings, COM ports, controls, optional automatic start.
    void Startup();

    Bridge &bridge() { return *bridge_; }

    // The log as shown, after any appends still waiting for the next event-loop turn.
    QString logText();

    // Status bar panel n (1..7): its text and, for panels 2 and 5, its picture.
    QString panelText(int n) const;
    StatusPicture panelPicture(int n) const;
    bool ledOn(int index) const { return leds_.at(static_cast<std::size_t>(index)); }
    QSystemTrayIcon *trayIcon() const { return tray_; }
    QWidget *optionsDialog() const { return options_; }
    QWidget *toolWindow(const char *objectName) const;
    // Opening links and starting programs; the desktop's own unless a test sets another.
    void setDesktopService(DesktopService *desktop) { desktop_ = desktop; }

    // Console
    void AppendLog(std::string_view text) override;
    void ClearLog() override;
    void ShowSessionActive(bool active) override;
    void ShowTraffic(Traffic traffic) override;
    void EnableSettingsControls(bool enable);
    void ApplyOperatingMode(bool isBridging) override;
    void ShowComPortState(bool open) override;
    void ShowSocketState(bool open, int state) override;
    void RefreshLineLeds(const LineLevels &levels) override;
    void SetLed(int index, bool on);
    void SetComPanel(StatusPicture picture, std::string_view text);
    void SetNetPanel(StatusPicture picture, std::string_view text);
    void SetLocalPanel(std::string_view text) override;
    void ShowLineSettings(std::string_view lineSettings, std::string_view flow) override;
    void SetSessionCaption(bool active);
    void ShowMessage(const Notice &notice) override;
    void FocusAddressBox() override;
    // What the settings controls hold.
    ComSelections comSelections() const;
    std::string addressText() const;
    std::string portText() const;
    // The session the controls describe; the Activate button starts it or ends the one running.
    SessionRequest sessionRequest() const;
    void ActivateOrDeactivate();

    // The main window's part of the settings file: list positions and buttons.
    WindowSelections selections() const;

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void buildMenus();
    void buildStatusBar();
    void relayout();
    void layoutInputRow();

    void roleClicked(int index);
    void modeClicked();
    void udpClicked();
    void dataFormatClicked(DataNotation format);
    void sendTargetClicked(SendTarget target);
    void comListClicked();
    // In the server roles the address box names where the listen address is set.
    void showListenAddress();
    // The rate's position in the baud list, where it joins the list in ascending order if new.
    int insertBaud(const QString &rate);
    void refreshComList();
    void saveSettingsCommand();
    void sendCommand();
    void saveLogCommand();
    void openLogCommand();
    void recordCommand();
    void optionsCommand();
    template<class Make> void openTool(std::size_t slot, Make make);
    FileDialogRequest logDialogRequest(const char *title);
    std::optional<FileChoice> chooseFileToWrite(const FileDialogRequest &request);
    void exitCommand();
    void leaveProgram();
    void restoreFromTray();
    void flushLog();

    Settings &settings_;
    std::filesystem::path settingsPath_;
    MessageService &messages_;
    CandidateLister candidates_;
    std::vector<SerialDeviceInfo> devices_; // the devices the COM list was last filled from
    QTimer *deviceWatch_ = nullptr;
    std::unique_ptr<Bridge> bridge_;

    // Controls; their object names are in main_controls.h.
    std::array<QComboBox *, 6> comLists_ {};
    std::array<QLabel *, 6> comLabels_ {};
    std::array<QRadioButton *, 2> roleButtons_ {};
    std::array<QLineEdit *, 2> addressBoxes_ {};
    std::array<QLabel *, 2> addressCaptions_ {};
    QLabel *roleLabel_ = nullptr;
    QCheckBox *udpCheck_ = nullptr;
    QPushButton *activateButton_ = nullptr;
    std::array<QRadioButton *, 2> modeButtons_ {};
    QPushButton *clearLogButton_ = nullptr;
    QLabel *logo_ = nullptr;
    QLabel *slogan_ = nullptr;
    LogView *logView_ = nullptr;
    std::array<QRadioButton *, 2> sendTargetButtons_ {};
    QLabel *sendHint_ = nullptr;
    std::array<QLineEdit *, 2> sendBoxes_ {};
    QPushButton *sendButton_ = nullptr;
    std::array<QRadioButton *, 5> formatButtons_ {};
    std::array<QLabel *, kLedCount> ledPictures_ {};
    std::array<QLabel *, kLedCount> ledLabels_ {};
    QGroupBox *settingsFrame_ = nullptr;
    QGroupBox *comPortFrame_ = nullptr;
    QGroupBox *tcpIpFrame_ = nullptr;
    QGroupBox *modeFrame_ = nullptr;
    QGroupBox *packetSenderFrame_ = nullptr;
    QGroupBox *dataFormatFrame_ = nullptr;
    QGroupBox *comStatesFrame_ = nullptr;
    std::array<StatusPanel *, 7> panels_ {};
    QAction *saveLogItem_ = nullptr;
    QAction *openLogItem_ = nullptr;
    QAction *recordItem_ = nullptr;
    QAction *saveSettingsItem_ = nullptr;
    QAction *optionsItem_ = nullptr;
    QAction *exitItem_ = nullptr;
    QSystemTrayIcon *tray_ = nullptr;

    std::array<bool, kLedCount> leds_ {};
    bool leaving_ = false;
    std::string comDevice_;
    int baudIndexInFile_ = 0; // the baud list position the file holds beside a baud= rate
    // The file dialog keeps its folder and file name from one use to the next.
    std::string logDirectory_;
    std::string logFileName_;
    QPointer<QWidget> options_;
    std::array<QPointer<QWidget>, 5> tools_; // checksum, ping, host name, about, traffic
    SystemDesktopService systemDesktop_;
    DesktopService *desktop_ = &systemDesktop_;
};

} // namespace velmaro
