// SPDX-License-Identifier: MIT
#include "console/frm_main.h"

#include "about/about_info.h"
#include "about/frm_about.h"
#include "bridge/com_lists.h"
#include "bridge/framing/log_lines.h"
#include "bridge/serial/qt_serial_port.h"
#include "codecs/notations.h"
#include "console/device_list.h"
#include "console/frm_traffic.h"
#include "console/log_view.h"
#include "console/main_controls.h"
#include "console/packet_sender.h"
#include "console/pictures.h"
#include "console/rtf.h"
#include "settings/frm_options.h"
#include "tools/checksum/frm_checksum.h"
#include "tools/net/frm_host_name.h"
#include "tools/net/frm_ping.h"
#include "ui/accessible_names.h"
#include "ui/app_icon.h"
#include "ui/control_names.h"
#include "ui/input_filters.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindowStateChangeEvent>
#include <algorithm>
#include <fstream>
#include <iterator>

// With QtWarningMsg as the default, this category prints warnings and above unless logging rules
// say otherwise.
Q_LOGGING_CATEGORY(lcConsole, "velmaro.console", QtWarningMsg)

namespace velmaro {

using namespace main_controls;

// One status bar panel: an optional picture and a text.
class StatusPanel : public QWidget
{
public:
    // The object name joins the status bar's name and the key with "_", and a panel made with a
    // picture starts showing the closed picture.
    StatusPanel(const QString &key, const QString &text, const QString &tip, bool withPicture,
        QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QString(kStatusBar) + "_" + key);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(4, 0, 4, 0);
        layout->setSpacing(4);
        if (withPicture) {
            picture_ = new QLabel(this);
            layout->addWidget(picture_);
            setPicture(StatusPicture::Closed);
        }
        text_ = new QLabel(text, this);
        layout->addWidget(text_);
        setToolTip(tip);
    }
    void setText(const QString &text) { text_->setText(text); }
    QString text() const { return text_->text(); }
    void setPicture(StatusPicture p)
    {
        // The kind is kept even for a panel without a picture label, so picture() reports the last
        // value set either way.
        picture_kind_ = p;
        if (picture_)
            picture_->setPixmap(StatusBall(p));
    }
    StatusPicture picture() const { return picture_kind_; }

private:
    QLabel *picture_ = nullptr;
    QLabel *text_ = nullptr;
    StatusPicture picture_kind_ = StatusPicture::Closed;
};

namespace {

// The layout is given in twips (1/1440 inch), 15 to a pixel at 96 dpi.
constexpr int tw(int twips)
{
    // Integer division truncates: the designed width 14475 gives 965 pixels and 7335 gives 489.
    return twips / 15;
}

void place(QWidget *w, int left, int top, int width, int height)
{
    w->setGeometry(tw(left), tw(top), tw(width), tw(height));
}

// In the order of comLists_, so caption i labels list i and names its typed text.
const char *const kComCaptions[]
    = {"COM Port", "Baud Rate", "Parity", "Data Bit", "Stop Bit", "Flow Control"};
const char *const kLedCaptions[] = {"RX", "TX", "DSR", "CTS", "DCD", "RI", "DTR", "RTS"};
// Indexed by the socket state number in ShowSocketState, which checks the range 0..9 first.
const char *const kSocketStateTexts[] = {"Closed", "Open", "Listening", "Pending", "Resolving",
    "Resolved", "Connecting", "Ready", "Closing", "Error"};

constexpr int kLogLeft = 4680;
constexpr int kLogTop = 960;

constexpr const char *kHintList
    = "Add a space or ',' after each byte of the command codes (e.g. 65,66,)";
constexpr const char *kHintAscii
    = "Input ASCII (e.g. AT1) and/or control codes in Hex format (e.g. D,A,)";

std::string toBytes(const QString &text)
{
    // Each character becomes one byte, the form the codecs and the bridge take a byte string in.
    return text.toLatin1().toStdString();
}
QString fromBytes(std::string_view bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace

frmMain::frmMain(Settings &settings, std::filesystem::path settingsPath, MessageService &messages,
    std::unique_ptr<SerialPort> serial, CandidateLister candidates, QWidget *parent)
    : QMainWindow(parent)
    , settings_(settings)
    , settingsPath_(std::move(settingsPath))
    , messages_(messages)
    , candidates_(std::move(candidates))
{
    setObjectName("frmMain");
    MakeAccessibleTogglesClick();
    setWindowTitle(kProgramTitle);
    // The program ends by Exit or by this window's close box, never because the last visible
    // window closed: with this one hidden in the tray, that would be a tool window.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    setWindowIcon(AppIcon());
    // The bridge is made before the controls are built; the watch timer is created here but
    // started only in Startup, once the bridge's state is known.
    bridge_ = std::make_unique<Bridge>(settings_, *this, std::move(serial), this);
    bridge_->setView(this);
    deviceWatch_ = new QTimer(this);
    deviceWatch_->setInterval(kDeviceWatchMs);

    buildControls();
    buildMenus();
    buildStatusBar();

    tray_ = new QSystemTrayIcon(AppIcon(), this);
    tray_->setToolTip(kProgramTitle);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        // Every kind of click on the tray icon, the context click included, brings the window
        // back.
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick
            || r == QSystemTrayIcon::Context)
            restoreFromTray();
    });

    // The designed client area, 14475 x 7335 twips, plus menu and status bar; wider when this
    // desktop's font needs it for the status bar.
    // Panels measured with the longest texts they usually show.
    const QString sample[] = {"COM Port (ttyUSB0) Status:", "Receiving...",
        "COM Port Settings: 115200,N,8,1 Handshaking: Xon/Xoff", "TCP/IP Status:", "Connecting",
        "TCP/IP (Local):", "192.168.100.200:50010 [10]"};
    // Starts at 60 and adds each sample's width plus 40 for the two picture panels (indexes 1 and
    // 4) and 16 for the others; the seven samples stand for the seven panels buildStatusBar makes.
    int panelsWidth = 60;
    for (int i = 0; i < 7; ++i)
        panelsWidth += fontMetrics().horizontalAdvance(sample[i]) + (i == 1 || i == 4 ? 40 : 16);
    resize(std::max(tw(14475), panelsWidth), tw(7335) + menuBar()->sizeHint().height());
    // Smaller, controls would be cut or laid over each other: the settings column, the mode frame
    // beside the logo, the sender's row and the lamps all need the designed client area.
    setMinimumSize(
        tw(14475), tw(7335) + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
}

frmMain::~frmMain()
{
    delete tools_[4]; // the traffic monitor reads the bridge, which goes with this window
}

void frmMain::buildControls()
{
    auto *central = new QWidget(this);
    central->setObjectName(kClientArea);
    setCentralWidget(central);
    // The filter sees the central widget's resizes and answers each with relayout.
    central->installEventFilter(this);

    // Left column: settings.
    settingsFrame_ = new QGroupBox("Settings", central);
    settingsFrame_->setObjectName(kSettingsFrame);
    place(settingsFrame_, 240, 120, 4095, 6460);

    comPortFrame_ = new QGroupBox("COM Port Settings", settingsFrame_);
    comPortFrame_->setObjectName(kComPortFrame);
    place(comPortFrame_, 120, 300, 3855, 2640);
    // The device and baud lists start empty here: the first is filled by SetDeviceEntries, the
    // second by insertBaud just below.
    const std::vector<std::vector<const char *>> lists
        = {{}, {}, {kParities.begin(), kParities.end()}, {kDataBits.begin(), kDataBits.end()},
            {kStopBits.begin(), kStopBits.end()}, {kFlowControls.begin(), kFlowControls.end()}};
    for (int i = 0; i < 6; ++i) {
        comLabels_[i] = new QLabel(kComCaptions[i], comPortFrame_);
        // Rows are 380 twips apart, the caption level with its list.
        place(comLabels_[i], 150, 330 + i * 380, 1300, 300);
        comLists_[i] = new QComboBox(comPortFrame_);
        comLists_[i]->setObjectName(IndexedName(kComLists, i));
        place(comLists_[i], 1500, 300 + i * 380, 2200, 330);
        LabelFor(comLabels_[i], comLists_[i], kComCaptions[i]);
        for (const char *item : lists[i])
            comLists_[i]->addItem(item);
    }
    // A device path that the probe did not find (a pseudo-terminal, a symlink) can be typed.
    comLists_[0]->setEditable(true);
    comLists_[0]->setInsertPolicy(QComboBox::NoInsert);
    PrepareDeviceList(comLists_[0]);
    // Typing a device path updates the status bar caption as picking an entry does.
    connect(comLists_[0], &QComboBox::editTextChanged, this, [this] { comListClicked(); });
    // Beyond the classic list, the common fast rates, all in ascending order; any other rate the
    // driver takes can be typed. Both are kept as baud= (the classic position stays in the file
    // for old readers). A typed number is taken as typed: no completion to a longer rate, and
    // no digit cut off; a number no rate can be is refused when the port is opened.
    for (const char *rate : kBaudRates)
        insertBaud(rate);
    for (const char *rate : {"230400", "460800", "921600"})
        insertBaud(rate);
    comLists_[1]->setEditable(true);
    comLists_[1]->setInsertPolicy(QComboBox::NoInsert);
    comLists_[1]->setCompleter(nullptr);
    // Digits only; an empty text is allowed and reads as 0 in selections().
    comLists_[1]->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[0-9]*"), comLists_[1]));
    // The typed text of the two editable lists is named by the list's caption.
    for (int i : {0, 1})
        comLists_[i]->lineEdit()->setAccessibleName(kComCaptions[i]);
    comLists_[1]->setToolTip("The baud rate: pick one, or type any rate the serial driver accepts");
    for (QComboBox *list : comLists_)
        connect(list, &QComboBox::currentIndexChanged, this, [this] { comListClicked(); });

    tcpIpFrame_ = new QGroupBox("TCP/IP Settings", settingsFrame_);
    tcpIpFrame_->setObjectName(kTcpIpFrame);
    place(tcpIpFrame_, 120, 3060, 3855, 2340);
    roleLabel_ = new QLabel("This PC will act as", tcpIpFrame_);
    place(roleLabel_, 150, 300, 3600, 280);
    roleButtons_[0] = new QRadioButton("TCP Server", tcpIpFrame_);
    roleButtons_[1] = new QRadioButton("TCP Client", tcpIpFrame_);
    for (int i = 0; i < 2; ++i) {
        roleButtons_[i]->setObjectName(IndexedName(kRoleButtons, i));
        place(roleButtons_[i], 150 + i * 1800, 580, 1700, 300);
        // i is 0 for server and 1 for client, which roleClicked turns into captions and box
        // contents.
        connect(roleButtons_[i], &QRadioButton::clicked, this, [this, i] { roleClicked(i); });
    }
    const char *const boxCaptions[] = {"Local IP Address", "Local TCP Port"};
    for (int i = 0; i < 2; ++i) {
        addressCaptions_[i] = new QLabel(boxCaptions[i], tcpIpFrame_);
        addressCaptions_[i]->setObjectName(IndexedName(kAddressCaptions, i));
        place(addressCaptions_[i], 150, 920 + i * 580, 3600, 260);
        addressBoxes_[i] = new QLineEdit(tcpIpFrame_);
        addressBoxes_[i]->setObjectName(IndexedName(kAddressBoxes, i));
        place(addressBoxes_[i], 150, 1180 + i * 580, 3550, 320);
        LabelFor(addressCaptions_[i], addressBoxes_[i]); // named by the caption as the role sets it
        connect(
            addressBoxes_[i], &QLineEdit::returnPressed, this, [this] { ActivateOrDeactivate(); });
    }
    // A default port until Startup fills the boxes from the settings.
    addressBoxes_[1]->setText("5001");

    udpCheck_ = new QCheckBox("Use UDP instead of TCP", settingsFrame_);
    udpCheck_->setObjectName(kUdpCheck);
    place(udpCheck_, 240, 5480, 3600, 300);
    connect(udpCheck_, &QCheckBox::clicked, this, [this] { udpClicked(); });
    activateButton_ = new QPushButton("Activate", settingsFrame_);
    activateButton_->setObjectName(kActivateButton);
    place(activateButton_, 240, 5840, 3600, 480);
    connect(activateButton_, &QPushButton::clicked, this, [this] { ActivateOrDeactivate(); });

    // Right column, top: operating mode, Clear Log, logo.
    modeFrame_ = new QGroupBox("Operating Mode", central);
    modeFrame_->setObjectName(kModeFrame);
    place(modeFrame_, kLogLeft, 60, 3000, 800);
    modeButtons_[0] = new QRadioButton("Bridging", modeFrame_);
    modeButtons_[1] = new QRadioButton("Debugging", modeFrame_);
    for (int i = 0; i < 2; ++i) {
        modeButtons_[i]->setObjectName(IndexedName(kModeButtons, i));
        place(modeButtons_[i], 150 + i * 1400, 330, 1350, 300);
        connect(modeButtons_[i], &QRadioButton::clicked, this, [this] { modeClicked(); });
    }
    clearLogButton_ = new QPushButton("Clear Log", central);
    clearLogButton_->setObjectName(kClearLogButton);
    place(clearLogButton_, 7900, 300, 1300, 450);
    connect(clearLogButton_, &QPushButton::clicked, this, [this] { ClearLog(); });
    logo_ = new QLabel(central);
    logo_->setObjectName(kLogo);
    logo_->setPixmap(LogoPicture());
    place(logo_, 11595, 60, 2520, 570);
    slogan_ = new QLabel("Serial to network, byte for byte", central);
    slogan_->setObjectName(kSlogan);
    place(slogan_, 11495, 630, 2900, 260);

    // The log.
    logView_ = new LogView(central);
    place(logView_, kLogLeft, kLogTop, 9495, 4095);
    connect(logView_, &LogView::recordingFailed, this,
        [this](const QString &path, const QString &error) {
            // The menu item is unticked before the message, so the item no longer shows recording
            // while the message is up.
            recordItem_->setChecked(false);
            ShowMessage(Notice {Notice::Icon::Exclamation, {},
                "Recording to " + path.toStdString() + " stopped: " + error.toStdString()});
        });

    // Packet sender.
    packetSenderFrame_ = new QGroupBox("Packet Sender", central);
    packetSenderFrame_->setObjectName(kPacketSenderFrame);
    place(packetSenderFrame_, kLogLeft, 5095, 9495, 1000);
    const char *const targets[] = {"TCP/IP", "COM"};
    for (int i = 0; i < 2; ++i) {
        sendTargetButtons_[i] = new QRadioButton(targets[i], packetSenderFrame_);
        sendTargetButtons_[i]->setObjectName(IndexedName(kSendTargetButtons, i));
        place(sendTargetButtons_[i], 150 + i * 1100, 270, 1050, 300);
        // Button i maps to SendTarget i, in the order of targets: TCP/IP then COM.
        connect(sendTargetButtons_[i], &QRadioButton::clicked, this,
            [this, i] { sendTargetClicked(static_cast<SendTarget>(i)); });
    }
    sendHint_ = new QLabel(kHintList, packetSenderFrame_);
    sendHint_->setObjectName(kSendHint);
    sendHint_->setStyleSheet("color: rgb(192, 64, 0);");
    place(sendHint_, 2400, 290, 7000, 280);
    for (int i = 0; i < 2; ++i) {
        sendBoxes_[i] = new QLineEdit(packetSenderFrame_);
        sendBoxes_[i]->setObjectName(IndexedName(kSendBoxes, i));
    }
    // A starting place only; layoutInputRow sizes box 0 and moves box 1 and the Send button after
    // it.
    place(sendBoxes_[0], 150, 600, 6195, 320);
    // The hint above says how to type; the boxes are named by what they hold.
    LabelFor(sendHint_, sendBoxes_[0], "Data to send");
    sendBoxes_[1]->setAccessibleName("Control codes to send (hex)");
    place(sendBoxes_[1], 6445, 600, 1500, 320);
    sendButton_ = new QPushButton("Send", packetSenderFrame_);
    sendButton_->setObjectName(kSendButton);
    place(sendButton_, 8045, 590, 1000, 340);
    connect(sendButton_, &QPushButton::clicked, this, [this] { sendCommand(); });
    for (QLineEdit *box : sendBoxes_)
        connect(box, &QLineEdit::returnPressed, this, [this] { sendCommand(); });
    new InputBoxFilter(addressBoxes_[0], [] { return KeySet::IpAddress; });
    new InputBoxFilter(addressBoxes_[1], [] { return KeySet::Digits; });
    // The key set is asked for each time, so this box follows the data format chosen at the moment
    // of typing.
    new InputBoxFilter(sendBoxes_[0], [this] {
        switch (settings_.DataFormat) {
        case Hex:
            return KeySet::HexList;
        case Decimal:
            return KeySet::DecimalList;
        case Octal:
            return KeySet::OctalList;
        case Binary:
            return KeySet::BinaryList;
        default:
            return KeySet::Any;
        }
    });
    new InputBoxFilter(sendBoxes_[1], [] { return KeySet::HexList; });

    // Data format and lamps.
    dataFormatFrame_ = new QGroupBox("Data Format", central);
    dataFormatFrame_->setObjectName(kDataFormatFrame);
    place(dataFormatFrame_, kLogLeft, 6095, 4500, 780);
    const char *const formats[] = {"Hex", "Dec", "Oct", "Bin", "ASCII"};
    for (int i = 0; i < 5; ++i) {
        formatButtons_[i] = new QRadioButton(formats[i], dataFormatFrame_);
        formatButtons_[i]->setObjectName(IndexedName(kFormatButtons, i));
        place(formatButtons_[i], 150 + i * 860, 330, 850, 300);
        // Button i stands for DataNotation i, in the order of formats.
        connect(formatButtons_[i], &QRadioButton::clicked, this,
            [this, i] { dataFormatClicked(static_cast<DataNotation>(i)); });
    }
    comStatesFrame_ = new QGroupBox("COM Port States", central);
    comStatesFrame_->setObjectName(kComStatesFrame);
    place(comStatesFrame_, 9300, 6095, 4875, 780);
    for (int i = 0; i < kLedCount; ++i) {
        ledPictures_[i] = new QLabel(comStatesFrame_);
        ledPictures_[i]->setObjectName(IndexedName(kLedPictures, i));
        ledPictures_[i]->setPixmap(LampPicture(false));
        MakeLamp(ledPictures_[i], kLedCaptions[i]);
        // The lamps sit 570 twips apart, each caption below its lamp.
        place(ledPictures_[i], 270 + i * 570, 250, 240, 240);
        ledLabels_[i] = new QLabel(kLedCaptions[i], comStatesFrame_);
        ledLabels_[i]->setObjectName(IndexedName(kLedLabels, i));
        ledLabels_[i]->setAlignment(Qt::AlignHCenter);
        place(ledLabels_[i], 150 + i * 570, 500, 480, 250);
    }
    NameFrames(this);
    TabToSelectedRadioButtons(this);
}

void frmMain::buildMenus()
{
    QMenu *file = menuBar()->addMenu("&File");
    file->setObjectName(kFileMenu);
    saveLogItem_ = file->addAction("&Save Log...");
    saveLogItem_->setObjectName(kSaveLogItem);
    saveLogItem_->setShortcut(Qt::Key_F2);
    openLogItem_ = file->addAction("&Open Log...");
    openLogItem_->setObjectName(kOpenLogItem);
    openLogItem_->setShortcut(Qt::Key_F3);
    connect(saveLogItem_, &QAction::triggered, this, [this] { saveLogCommand(); });
    connect(openLogItem_, &QAction::triggered, this, [this] { openLogCommand(); });
    recordItem_ = file->addAction("&Record to file...");
    recordItem_->setObjectName(kRecordItem);
    recordItem_->setCheckable(true);
    recordItem_->setToolTip("Writes every log line to a file as it comes; again to stop");
    connect(recordItem_, &QAction::triggered, this, [this] { recordCommand(); });
    auto *find = file->addAction("&Find in Log...");
    find->setObjectName(kFindItem);
    find->setShortcut(QKeySequence::Find);
    connect(find, &QAction::triggered, logView_, &LogView::showFindBar);
    file->addSeparator();
    saveSettingsItem_ = file->addAction("Save Se&ttings");
    saveSettingsItem_->setObjectName(kSaveSettingsItem);
    saveSettingsItem_->setShortcut(Qt::Key_F4);
    connect(saveSettingsItem_, &QAction::triggered, this, [this] { saveSettingsCommand(); });
    file->addSeparator();
    optionsItem_ = file->addAction("O&ptions...");
    optionsItem_->setObjectName(kOptionsItem);
    optionsItem_->setShortcut(Qt::SHIFT | Qt::Key_F1);
    connect(optionsItem_, &QAction::triggered, this, [this] { optionsCommand(); });
    file->addSeparator();
    exitItem_ = file->addAction("E&xit");
    exitItem_->setObjectName(kExitItem);
    exitItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(exitItem_, &QAction::triggered, this, [this] { exitCommand(); });

    QMenu *tools = menuBar()->addMenu("&Tools");
    tools->setObjectName(kToolsMenu);
    auto *checksum = tools->addAction("&Checksum Calculator / Notation Converter...");
    checksum->setObjectName(kChecksumItem);
    checksum->setShortcut(Qt::CTRL | Qt::Key_N);
    connect(checksum, &QAction::triggered, this,
        [this] { openTool(0, [this] { return new frmChecksum(messages_); }); });
    auto *ping = tools->addAction("&Ping IP Address...");
    ping->setObjectName(kPingItem);
    ping->setShortcut(Qt::CTRL | Qt::Key_P);
    connect(ping, &QAction::triggered, this,
        [this] { openTool(1, [this] { return new frmPing(messages_); }); });
    auto *resolve = tools->addAction("&Reslove IP Address /  Host Name...");
    resolve->setObjectName(kResolveItem);
    resolve->setShortcut(Qt::CTRL | Qt::Key_R);
    connect(resolve, &QAction::triggered, this,
        [this] { openTool(2, [this] { return new frmHostName(messages_); }); });
    tools->addSeparator();
    auto *traffic = tools->addAction("Traffic &Monitor...");
    traffic->setObjectName(kTrafficItem);
    connect(traffic, &QAction::triggered, this,
        [this] { openTool(4, [this] { return new frmTraffic(*bridge_); }); });

    QMenu *help = menuBar()->addMenu("&Help");
    help->setObjectName(kHelpMenu);
    auto *aboutEntry = help->addAction("&About...");
    aboutEntry->setObjectName(kAboutItem);
    connect(aboutEntry, &QAction::triggered, this,
        [this] { openTool(3, [this] { return new frmAbout(*desktop_, messages_); }); });
    auto *web = help->addAction(QString(about::kMakerName) + " on the &Web...");
    web->setObjectName(kContentsItem);
    connect(web, &QAction::triggered, this, [this] { desktop_->openUrl(about::kMakerUrl); });
}

void frmMain::buildStatusBar()
{
    QStatusBar *bar = statusBar();
    bar->setObjectName(kStatusBar);
    bar->setSizeGripEnabled(true);
    struct Def
    {
        const char *key, *text, *tip;
        bool picture;
        int stretch;
    };
    // The panels end up in panels_ in this order: 0 COM caption, 1 COM picture and state, 2 line
    // settings, 3 TCP/IP caption, 4 TCP/IP picture and state, 5 local caption, 6 local address.
    // Only the settings and the local address take spare width, at 2 to 1.
    const Def defs[] = {{"Status", "COM Port Status:", "COM Port Status", false, 0},
        {"Ball", "", "", true, 0}, {"Setting", "COM Port Settings:", "COM Port Setting", false, 2},
        {"TCP", "TCP/IP Status:", "TCP/IP Status", false, 0}, {"Ball2", "", "", true, 0},
        {"TCPremote", "TCP/IP (Local):", "TCP/IP Local", false, 0},
        {"LocalIP", "", "Local IP Address", false, 1}};
    for (int i = 0; i < 7; ++i) {
        panels_[i] = new StatusPanel(defs[i].key, defs[i].text, defs[i].tip, defs[i].picture, bar);
        bar->addPermanentWidget(panels_[i], defs[i].stretch);
    }
}

// ---- start-up -------------------------------------------------------------------------------

void frmMain::Startup()
{
    // Each step runs even when an earlier one failed.
    const bool firstRun = !FileExists(settingsPath_);
    // Everything the file gets wrong in one message; its lines stay as they are (a save keeps
    // them).
    const std::vector<FileError> errors = LoadSettings(settingsPath_, settings_);
    // One message for all: the first error's number, with every description on its own line.
    if (!errors.empty()) {
        std::string descriptions;
        for (const FileError &e : errors)
            descriptions += (descriptions.empty() ? "" : "\r\n") + e.description;
        ShowMessage(
            Notice {Notice::Icon::Exclamation, {}, ErrorText(errors.front().number, descriptions)});
    }
    logView_->setMaxLines(settings_.LogMaxLines);

    // A failed probe is only logged, and the list keeps the entries it had.
    try {
        devices_ = candidates_();
        SetDeviceEntries(
            comLists_[0], bridge_->ProbeComPorts(DeviceNames(devices_), firstRun), devices_);
    } catch (const std::exception &e) {
        qCWarning(lcConsole) << "COM port probe:" << e.what();
    }

    // The device asked for on the command line, else the one the settings remember by path,
    // matched by its system path: the list's order may have changed since.
    const std::string device = !comDevice_.empty() ? comDevice_ : settings_.Device;
    if (!device.empty())
        settings_.ComPortIndex = SelectDevice(comLists_[0], device);
    // The rate is found in the list by its value (the list is in ascending order, the file
    // keeps the classic position); a rate the list does not offer joins it for this run.
    baudIndexInFile_ = settings_.BaudRateIndex;
    if (settings_.Baud > 0)
        settings_.BaudRateIndex = insertBaud(QString::number(settings_.Baud));
    else if (settings_.BaudRateIndex >= 0
        && settings_.BaudRateIndex < static_cast<int>(kBaudRates.size()))
        settings_.BaudRateIndex = comLists_[1]->findText(kBaudRates[settings_.BaudRateIndex]);
    else
        settings_.BaudRateIndex = -1;

    // A position outside a list leaves that list with no selection, and an empty text for the
    // device list; each step refreshes the COM caption.
    const int positions[] = {settings_.ComPortIndex, settings_.BaudRateIndex, settings_.ParityIndex,
        settings_.DataBitsIndex, settings_.StopBitsIndex, settings_.FlowControlIndex};
    for (int i = 0; i < 6; ++i) {
        const bool inRange = positions[i] >= 0 && positions[i] < comLists_[i]->count();
        comLists_[i]->setCurrentIndex(inRange ? positions[i] : -1);
        if (!inRange && i == 0)
            comLists_[0]->setEditText({});
        comListClicked();
    }

    const int role = settings_.IsServer ? 0 : 1;
    roleButtons_[role]->setChecked(true);
    roleClicked(role);
    // The settings are read back from the buttons, so they hold exactly what the window shows.
    settings_.IsServer = roleButtons_[0]->isChecked();

    modeButtons_[settings_.IsBridging ? 0 : 1]->setChecked(true);
    settings_.IsBridging = modeButtons_[0]->isChecked();

    udpCheck_->setChecked(settings_.UseUdp);
    settings_.UseUdp = udpCheck_->isChecked();

    // DataFormat indexes the buttons in DataNotation order.
    formatButtons_[settings_.DataFormat]->setChecked(true);
    dataFormatClicked(settings_.DataFormat);
    sendTargetButtons_[static_cast<int>(settings_.SendTarget)]->setChecked(true);
    sendTargetClicked(settings_.SendTarget);

    // Clears the marker lines that dataFormatClicked and sendTargetClicked have just logged, so
    // the log starts empty.
    ClearLog();
    layoutInputRow();

    bridge_->Initialise();
    // Filled again after Initialise: a server shows the bridge's local address, a client the
    // remote address and port from the settings.
    if (settings_.IsServer) {
        addressBoxes_[0]->setText(QString::fromStdString(bridge_->LocalAddress()));
        addressBoxes_[1]->setText(QString::fromStdString(settings_.LocalPort));
    } else {
        addressBoxes_[0]->setText(QString::fromStdString(settings_.RemoteAddress));
        addressBoxes_[1]->setText(QString::fromStdString(settings_.RemotePort));
    }
    showListenAddress();

    for (int i = 0; i < kLedCount; ++i)
        SetLed(i, false);
    ApplyOperatingMode(settings_.IsBridging);
    ShowComPortState(false);
    ShowSocketState(false, Socket::Closed);
    EnableSettingsControls(true);
    SetLocalPanel(bridge_->LocalAddress() + ":" + portText());

    // Adapters plugged in or pulled show up while the bridge is idle.
    connect(deviceWatch_, &QTimer::timeout, this, [this] { refreshComList(); });
    connect(bridge_.get(), &Bridge::stateChanged, this, [this](SessionState state) {
        // The address and port a session became active with go back into the settings, so a later
        // save keeps them.
        if (state == SessionState::Active) {
            // The addresses a session stood up with are the ones the settings keep.
            const SessionRequest &request = bridge_->Request();
            if (request.isServer()) {
                settings_.LocalPort = request.port;
            } else {
                settings_.RemoteAddress = request.address;
                settings_.RemotePort = request.port;
            }
        }
        // Devices are watched only while idle; every other state stops the timer.
        if (state == SessionState::Idle)
            deviceWatch_->start();
        else
            deviceWatch_->stop();
    });
    // Started here as well because stateChanged reports only later changes.
    if (bridge_->State() == SessionState::Idle)
        deviceWatch_->start();

    if (settings_.AutoStart) {
        ActivateOrDeactivate();
        // Minimising after activation hands the window to changeEvent, which hides it to the tray
        // when the desktop has one.
        showMinimized();
    }
}

void frmMain::setDeviceWatchInterval(int ms)
{
    deviceWatch_->setInterval(ms);
}

void frmMain::refreshComList()
{
    // Not while the operator has the drop-down open: the entries would move under the mouse.
    if (comLists_[0]->view()->isVisible() || bridge_->State() != SessionState::Idle)
        return;
    std::vector<SerialDeviceInfo> devices;
    try {
        devices = candidates_();
    } catch (const std::exception &e) {
        qCWarning(lcConsole) << "COM port probe:" << e.what();
        return;
    }
    // An unchanged device list leaves the entries alone, so a typed path or the selection is not
    // disturbed every tick.
    if (devices == devices_)
        return;
    devices_ = std::move(devices);
    SetDeviceEntries(comLists_[0], bridge_->PresentComPorts(DeviceNames(devices_)), devices_);
    // SetDeviceEntries blocks the list's signals, so the caption is brought up to date here.
    comListClicked();
}

// ---- click handlers -------------------------------------------------------------------------

void frmMain::roleClicked(int index)
{
    const bool server = index == 0;
    addressCaptions_[0]->setText(server ? "Local IP Address" : "Remote IP Address");
    addressCaptions_[1]->setText(server ? "Local Port" : "Remote Port");
    // A server shows the bridge's local address, a client the remembered remote address; the port
    // box follows the same choice.
    addressBoxes_[0]->setText(
        QString::fromStdString(server ? bridge_->LocalAddress() : settings_.RemoteAddress));
    addressBoxes_[1]->setText(
        QString::fromStdString(server ? settings_.LocalPort : settings_.RemotePort));
    settings_.IsServer = server;
    showListenAddress();
}

void frmMain::showListenAddress()
{
    // The servers listen where listen= says (every IPv4 address unless set), whatever the
    // address box holds (this PC's address): the box says so and where that is set.
    QLineEdit *box = addressBoxes_[0];
    // With the client role the box carries no tool tip or description.
    if (!roleButtons_[0]->isChecked()) {
        box->setToolTip({});
        box->setAccessibleDescription({});
        return;
    }
    const QString where = "File > Options..., tab Network, \"Listen address\" (listen=)";
    const QString listen = QString::fromStdString(settings_.Listen);
    const QString tip = listen.isEmpty()
        ? "This PC's address. The server listens on every IPv4 address; to listen on one address, "
          "set it in "
            + where
        : "The server listens on " + listen + " only, as set in " + where;
    box->setToolTip(tip);
    box->setAccessibleDescription(tip);
}

void frmMain::modeClicked()
{
    settings_.IsBridging = modeButtons_[0]->isChecked();
    // The setting is stored before the bridge is told, so both hold the same mode.
    bridge_->SetOperatingMode(settings_.IsBridging);
}

void frmMain::udpClicked()
{
    settings_.UseUdp = udpCheck_->isChecked();
}

void frmMain::dataFormatClicked(DataNotation format)
{
    settings_.DataFormat = format;
    layoutInputRow();
    const bool ascii = format == Ascii;
    // The control-codes box is shown only for ASCII, where data is typed as text and control codes
    // as hex.
    sendBoxes_[1]->setVisible(ascii);
    sendHint_->setText(ascii ? kHintAscii : kHintList);
    AppendLog(MarkerLine("# # # Data format changed to: ", DataFormatCaption(format)));
}

void frmMain::sendTargetClicked(SendTarget target)
{
    settings_.SendTarget = target;
    AppendLog(MarkerLine(
        "# # # Ready to send commands to: ", target == SendTarget::Network ? "TCP/IP" : "COM"));
}

void frmMain::comListClicked()
{
    panels_[0]->setText("COM Port (" + comLists_[0]->currentText() + ") Status:");
}

void frmMain::saveSettingsCommand()
{
    // SaveSettings returns an error only on failure; an empty result means the file was written.
    if (auto error = SaveSettings(settingsPath_, settings_, selections())) {
        ShowMessage(Notice {
            Notice::Icon::Exclamation, "Error", ErrorText(error->number, error->description)});
        return;
    }
    ShowMessage(Notice {Notice::Icon::Information, {}, "Settings saved successfully!"});
}

void frmMain::sendCommand()
{
    // Nothing is sent unless the serial port is open, whichever target is chosen.
    if (!bridge_->serialPort().portOpen())
        return;
    // The control codes box counts only in ASCII; in the other formats an empty string goes in its
    // place.
    const ParsedCommand parsed = ParseCommand(toBytes(sendBoxes_[0]->text()),
        settings_.DataFormat == Ascii ? toBytes(sendBoxes_[1]->text()) : std::string(),
        settings_.DataFormat);
    // A refusal is shown and nothing is sent; with neither a refusal nor a command nothing
    // happens.
    if (parsed.refusal)
        ShowMessage(*parsed.refusal);
    else if (parsed.command)
        bridge_->SendCommand(parsed.command->data, parsed.command->body);
}

// ---- log files ------------------------------------------------------------------------------

FileDialogRequest frmMain::logDialogRequest(const char *title)
{
    FileDialogRequest r;
    r.title = title;
    r.filters
        = {"All Files (*)", "Text Files (*.txt)", "Doc Files (*.doc)", "Rich Text Files (*.rtf)"};
    // The filter index counts from 1, so 2 is "Text Files (*.txt)", the filter saveLogCommand
    // treats as plain text.
    r.filterIndex = 2;
    r.directory = logDirectory_.empty() ? QCoreApplication::applicationDirPath().toStdString()
                                        : logDirectory_;
    r.fileName = logFileName_;
    return r;
}

std::optional<FileChoice> frmMain::chooseFileToWrite(const FileDialogRequest &request)
{
    // An existing file is overwritten only when the operator says so; No asks again.
    while (true) {
        std::optional<FileChoice> choice = messages_.saveFile(request);
        if (!choice || !FileExists(choice->path))
            return choice;
        // Yes returns the file and No gives up; any other answer shows the save dialog again.
        const Answer a = messages_.ask(Notice {
            Notice::Icon::Exclamation, {}, "File already exist, do you want to overwrite it?"});
        if (a == Answer::Yes)
            return choice;
        if (a == Answer::No)
            return std::nullopt;
    }
}

void frmMain::saveLogCommand()
{
    const std::optional<FileChoice> choice = chooseFileToWrite(logDialogRequest(""));
    if (!choice)
        return;
    const std::filesystem::path path(choice->path);
    // The folder and name are kept for the next dialog's request.
    logDirectory_ = path.parent_path().string();
    logFileName_ = path.filename().string();

    // The whole session as 8-bit text with CR LF line ends: plain for the text filter and .txt
    // files, RTF otherwise; written piece by piece, so a long session is not held twice. A
    // failure ends the command without a word.
    const bool plain = choice->filterIndex == 2 || path.extension() == ".txt";
    WriteFileAtomically(path, [&](const FileChunkWriter &write) {
        // Each piece goes through write in turn; a false result stops the writing and the session
        // is not written in full.
        if (!plain && !write(RtfOpening()))
            return false;
        std::string piece;
        // piece is cleared and reused for each batch of lines, so one buffer serves the whole
        // session.
        const bool written = logView_->writeSession([&](std::string_view lines) {
            piece.clear();
            if (plain)
                piece = WithCrLf(lines);
            else
                AppendRtfText(piece, lines);
            return write(piece);
        });
        return written && (plain || write(RtfClosing()));
    });
}

void frmMain::recordCommand()
{
    if (logView_->recording()) {
        logView_->stopRecording();
        recordItem_->setChecked(false);
        return;
    }
    // The checkable item has already ticked itself on the click, so it is unticked until recording
    // has really started.
    recordItem_->setChecked(false);
    FileDialogRequest request = logDialogRequest("Record Log to File...");
    request.filters = {"Text Files (*.txt)", "All Files (*)"};
    request.filterIndex = 1;
    const std::optional<FileChoice> choice = chooseFileToWrite(request);
    if (!choice)
        return;
    const std::filesystem::path path(choice->path);
    logDirectory_ = path.parent_path().string();
    // An empty error text means recording has started.
    const QString error = logView_->startRecording(QString::fromStdString(choice->path));
    if (!error.isEmpty()) {
        ShowMessage(Notice {Notice::Icon::Exclamation, {},
            "Cannot record to " + choice->path + ": " + error.toStdString()});
        return;
    }
    recordItem_->setChecked(true);
}

void frmMain::openLogCommand()
{
    const auto choice = messages_.openFile(logDialogRequest("Load Text File..."));
    if (!choice)
        return;
    const std::filesystem::path path(choice->path);
    logDirectory_ = path.parent_path().string();
    logFileName_ = path.filename().string();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A path that holds ".txt" after its first character, even in the middle, loads as plain text;
    // any other is read as RTF, and a file that does not read as RTF leaves the log unchanged.
    const auto dot = choice->path.rfind(".txt");
    if (dot != std::string::npos && dot >= 1) {
        logView_->load(bytes);
        AppendLog("Above history log loaded on "
            + QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss").toStdString());
        // Flushed so that the line about the load shows at once.
        flushLog();
        return;
    }
    if (const auto text = ReadRtf(bytes))
        logView_->load(*text);
}

template<class Make> void frmMain::openTool(std::size_t slot, Make make)
{
    // One instance each, not modal, without an owner; a closed one starts afresh.
    if (!tools_[slot])
        tools_[slot] = make();
    tools_[slot]->show();
    tools_[slot]->raise();
    tools_[slot]->activateWindow();
}

QWidget *frmMain::toolWindow(const char *objectName) const
{
    // Finds an open tool by its object name, or null when none has it.
    for (const auto &tool : tools_) {
        if (tool && tool->objectName() == objectName)
            return tool;
    }
    return nullptr;
}

void frmMain::optionsCommand()
{
    if (options_) {
        options_->raise();
        options_->activateWindow();
        return;
    }
    auto *dialog = new frmOptions(settings_, settingsPath_, messages_);
    options_ = dialog;
    // Both ending the dialog and its destruction refresh the address box's tool tip, since the
    // listen address may have changed in it.
    connect(dialog, &QDialog::finished, this, [this] { showListenAddress(); });
    connect(dialog, &QObject::destroyed, this, [this] { showListenAddress(); });
    dialog->show();
}

WindowSelections frmMain::selections() const
{
    WindowSelections w;
    for (int i = 0; i < 6; ++i)
        w.comLists[i] = comLists_[i]->currentIndex();
    // A typed device path is no position in the list: the list's own entry is kept when the text
    // names one of them.
    w.comLists[0] = comLists_[0]->findText(comLists_[0]->currentText());
    // A rate beyond the fixed list is kept by baud=; the list position stays what it was, for
    // programs that read only that.
    const QString rate = comLists_[1]->currentText();
    const int classic = static_cast<int>(
        std::find_if(kBaudRates.begin(), kBaudRates.end(), [&](const char *r) { return rate == r; })
        - kBaudRates.begin());
    // A rate not in kBaudRates keeps the file's classic position and is saved as a number; an
    // empty text gives 0.
    if (classic >= static_cast<int>(kBaudRates.size())) {
        w.comLists[1] = baudIndexInFile_;
        w.baud = comLists_[1]->currentText().toInt();
    } else {
        w.comLists[1] = classic;
    }
    const QString device = comLists_[0]->currentText().trimmed();
    if (!device.isEmpty())
        w.device = QtSerialPort::systemPath(toBytes(device)).toStdString();
    w.serverSelected = roleButtons_[0]->isChecked();
    w.bridgingSelected = modeButtons_[0]->isChecked();
    w.udpChecked = udpCheck_->isChecked();
    w.sendTargetTcp = sendTargetButtons_[0]->isChecked();
    return w;
}

// ---- leaving --------------------------------------------------------------------------------

void frmMain::leaveProgram()
{
    if (leaving_)
        return;
    // exitCommand reaches closeEvent through close(), so the flag makes the save, the shutdown and
    // the closing of other windows happen only once.
    leaving_ = true;
    if (settings_.SaveOnExit)
        SaveSettings(settingsPath_, settings_, selections()); // errors on exit are not reported
    bridge_->Shutdown();
    tray_->hide();
    if (options_)
        options_->close();
    for (auto &tool : tools_) {
        if (tool)
            tool->close();
    }
}

void frmMain::exitCommand()
{
    leaveProgram();
    close();
    // Needed because quitting on the last window's close is off.
    QCoreApplication::quit();
}

void frmMain::closeEvent(QCloseEvent *event)
{
    leaveProgram();
    event->accept();
    QCoreApplication::quit();
}

// ---- tray -----------------------------------------------------------------------------------

void frmMain::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    if (windowState() & Qt::WindowMinimized) {
        // Without a notification area the window stays in the task bar, so it can come back.
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            tray_->show();
            // The hide waits for the state change to finish, and is skipped if the window has been
            // restored in the meantime.
            QTimer::singleShot(0, this, [this] {
                if (isMinimized())
                    hide();
            });
        }
    } else if (!(windowState() & Qt::WindowMaximized)) {
        tray_->hide(); // back to normal; a change to maximised leaves the tray alone
    }
}

void frmMain::restoreFromTray()
{
    // Clearing only the minimised bit keeps a maximised state the window had.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    showNormal();
    activateWindow();
    tray_->hide();
}

// ---- layout ---------------------------------------------------------------------------------

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == centralWidget() && event->type() == QEvent::Resize)
        relayout();
    return QMainWindow::eventFilter(watched, event);
}

void frmMain::relayout()
{
    // Each step on its own; one whose size would be negative is skipped.
    const int scaleWidth = centralWidget()->width() * 15;
    const int scaleHeight = centralWidget()->height() * 15;
    const int logHeight = scaleHeight - kLogTop - 2000;
    const int logWidth = scaleWidth - kLogLeft - 300;
    if (logHeight >= 0)
        logView_->resize(logView_->width(), tw(logHeight));
    if (logWidth >= 0)
        logView_->resize(tw(logWidth), logView_->height());
    if (logHeight + 1000 >= 0)
        packetSenderFrame_->move(packetSenderFrame_->x(), tw(logHeight + 1000));
    if (logWidth >= 0)
        packetSenderFrame_->resize(tw(logWidth), packetSenderFrame_->height());
    if (logHeight + 2000 >= 0) {
        dataFormatFrame_->move(dataFormatFrame_->x(), tw(logHeight + 2000));
        comStatesFrame_->move(comStatesFrame_->x(), tw(logHeight + 2000));
    }
    if (scaleWidth - kLogLeft + 1800 >= 0)
        logo_->move(tw(scaleWidth - kLogLeft + 1800), logo_->y());
    if (scaleWidth - kLogLeft + 1700 >= 0)
        slogan_->move(tw(scaleWidth - kLogLeft + 1700), slogan_->y());
    layoutInputRow();
}

void frmMain::layoutInputRow()
{
    // At the designed width this is 14475 - 4680 - 3300 = 6495 twips (433 px). Box 1 and the
    // button then follow 100 twips apart; the button keeps room for box 1 even while box 1 is
    // hidden.
    const int width = centralWidget()->width() * 15 - kLogLeft - 3300;
    if (width < 0)
        return;
    sendBoxes_[0]->resize(tw(width), sendBoxes_[0]->height());
    sendBoxes_[1]->move(sendBoxes_[0]->x() + sendBoxes_[0]->width() + tw(100), sendBoxes_[1]->y());
    sendButton_->move(sendBoxes_[1]->x() + sendBoxes_[1]->width() + tw(100), sendButton_->y());
}

// ---- console --------------------------------------------------------------------------------

void frmMain::AppendLog(std::string_view text)
{
    logView_->append(text);
}

void frmMain::flushLog()
{
    logView_->flush();
}

QString frmMain::logText()
{
    return logView_->text();
}

void frmMain::ClearLog()
{
    logView_->clear();
}

void frmMain::EnableSettingsControls(bool enable)
{
    for (int i = 0; i < 6; ++i) {
        comLabels_[i]->setEnabled(enable);
        comLists_[i]->setEnabled(enable);
    }
    for (int i = 0; i < 2; ++i) {
        roleButtons_[i]->setEnabled(enable);
        addressBoxes_[i]->setEnabled(enable);
        addressCaptions_[i]->setEnabled(enable);
    }
    // The sender's controls are enabled only during a session in debugging mode.
    const bool sender = !settings_.IsBridging && !enable;
    for (QWidget *w : {static_cast<QWidget *>(sendTargetButtons_[0]),
             static_cast<QWidget *>(sendTargetButtons_[1]), static_cast<QWidget *>(sendBoxes_[0]),
             static_cast<QWidget *>(sendBoxes_[1]), static_cast<QWidget *>(sendHint_),
             static_cast<QWidget *>(sendButton_)})
        w->setEnabled(sender);
    // In bridging mode the format buttons, lamps and frames are left as ApplyOperatingMode set
    // them.
    if (!settings_.IsBridging) {
        for (QRadioButton *o : formatButtons_)
            o->setEnabled(!enable);
        for (int i = 0; i < kLedCount; ++i) {
            if (enable)
                SetLed(i, false);
            ledPictures_[i]->setEnabled(!enable);
            ledLabels_[i]->setEnabled(!enable);
        }
        dataFormatFrame_->setEnabled(!enable);
        comStatesFrame_->setEnabled(!enable);
        packetSenderFrame_->setEnabled(!enable);
    }
    udpCheck_->setEnabled(enable);
    roleLabel_->setEnabled(enable);
    comPortFrame_->setEnabled(enable);
    tcpIpFrame_->setEnabled(enable);
    // Save Log stays at hand during a session: the log so far is written while traffic flows.
    for (QAction *a : {openLogItem_, saveSettingsItem_, optionsItem_})
        a->setEnabled(enable);
}

void frmMain::ApplyOperatingMode(bool isBridging)
{
    // Bridging turns every lamp off and disables the format buttons, the lamps and the whole
    // packet sender; debugging enables them.
    for (QRadioButton *o : formatButtons_)
        o->setEnabled(!isBridging);
    for (int i = 0; i < kLedCount; ++i) {
        if (isBridging)
            SetLed(i, false);
        ledPictures_[i]->setEnabled(!isBridging);
        ledLabels_[i]->setEnabled(!isBridging);
    }
    for (QWidget *w : {static_cast<QWidget *>(sendTargetButtons_[0]),
             static_cast<QWidget *>(sendTargetButtons_[1]), static_cast<QWidget *>(sendBoxes_[0]),
             static_cast<QWidget *>(sendBoxes_[1]), static_cast<QWidget *>(sendHint_),
             static_cast<QWidget *>(sendButton_), static_cast<QWidget *>(dataFormatFrame_),
             static_cast<QWidget *>(comStatesFrame_), static_cast<QWidget *>(packetSenderFrame_)})
        w->setEnabled(!isBridging);
}

void frmMain::ShowComPortState(bool open)
{
    const ComSelections com = comSelections();
    // The caption and line settings come from the lists' current texts.
    panels_[0]->setText("COM Port (" + QString::fromStdString(com.port) + ") Status:");
    panels_[1]->setPicture(open ? StatusPicture::Ready : StatusPicture::Closed);
    panels_[1]->setText(open ? "Ready" : "Closed");
    panels_[2]->setText(QString::fromStdString(
        "COM Port Settings: " + com.lineSettings() + " Handshaking: " + com.flow));
}

void frmMain::ShowLineSettings(std::string_view lineSettings, std::string_view flow)
{
    panels_[2]->setText(QString::fromStdString(
        "COM Port Settings: " + std::string(lineSettings) + " Handshaking: " + std::string(flow)));
}

void frmMain::ShowSocketState(bool open, int state)
{
    panels_[4]->setPicture(open ? StatusPicture::Ready : StatusPicture::Closed);
    // A state outside 0..9 changes only the picture and leaves the text.
    if (state >= 0 && state <= 9)
        panels_[4]->setText(kSocketStateTexts[state]);
}

void frmMain::RefreshLineLeds(const LineLevels &levels)
{
    // Only the line levels: RX and TX follow ShowTraffic, and RI is not set here.
    SetLed(LedDsr, levels.dsr);
    SetLed(LedCts, levels.cts);
    SetLed(LedDcd, levels.dcd);
    SetLed(LedDtr, levels.dtr);
    SetLed(LedRts, levels.rts);
}

void frmMain::SetLed(int index, bool on)
{
    // An unchanged lamp or an index outside 0..kLedCount-1 is left alone, so repeated calls do not
    // redraw.
    if (index < 0 || index >= kLedCount || leds_[index] == on)
        return;
    leds_[index] = on;
    ledPictures_[index]->setPixmap(LampPicture(on));
    SetLampLit(ledPictures_[index], on);
}

void frmMain::SetComPanel(StatusPicture picture, std::string_view text)
{
    panels_[1]->setPicture(picture);
    // The text is taken as one byte per character, the reverse of toBytes.
    panels_[1]->setText(fromBytes(text));
}

void frmMain::SetNetPanel(StatusPicture picture, std::string_view text)
{
    panels_[4]->setPicture(picture);
    panels_[4]->setText(fromBytes(text));
}

void frmMain::SetLocalPanel(std::string_view text)
{
    panels_[6]->setText(fromBytes(text));
}

void frmMain::ShowSessionActive(bool active)
{
    SetSessionCaption(active);
    EnableSettingsControls(!active);
}

void frmMain::ShowTraffic(Traffic traffic)
{
    switch (traffic) {
    case Traffic::FromSerial:
        SetNetPanel(StatusPicture::Busy, "Sending...");
        SetComPanel(StatusPicture::Busy, "Receiving...");
        SetLed(LedRx, true);
        return;
    case Traffic::ToSerial:
        SetLed(LedTx, true);
        SetNetPanel(StatusPicture::Busy, "Receiving...");
        SetComPanel(StatusPicture::Busy, "Sending");
        return;
    case Traffic::FromSerialDone:
    case Traffic::ToSerialDone:
        SetLed(traffic == Traffic::FromSerialDone ? LedRx : LedTx, false);
        SetComPanel(StatusPicture::Ready, "Ready");
        SetNetPanel(StatusPicture::Ready, "Ready");
        return;
    case Traffic::CommandToSerial:
        // The panel is set busy and at once ready, so it ends showing Ready.
        SetComPanel(StatusPicture::Busy, "Sending");
        SetComPanel(StatusPicture::Ready, "Ready");
        return;
    case Traffic::CommandToNetwork:
        SetNetPanel(StatusPicture::Busy, "Sending");
        SetNetPanel(StatusPicture::Ready, "Ready");
        return;
    case Traffic::DeviceAway:
        ShowComPortState(false);
        // After ShowComPortState(false) the COM panel says the device is awaited instead of
        // Closed.
        SetComPanel(StatusPicture::Closed, "Waiting for the device");
        return;
    case Traffic::DeviceBack:
        ShowComPortState(true);
        SetComPanel(StatusPicture::Ready, "Ready");
        return;
    case Traffic::AllOff:
        for (int i = 0; i < kLedCount; ++i)
            SetLed(i, false);
        return;
    }
}

void frmMain::SetSessionCaption(bool active)
{
    activateButton_->setText(active ? "De-activate" : "Activate");
}

void frmMain::ShowMessage(const Notice &notice)
{
    messages_.show(notice);
}

int frmMain::insertBaud(const QString &rate)
{
    QComboBox *list = comLists_[1];
    const int found = list->findText(rate);
    if (found >= 0)
        return found;
    int at = 0;
    // Goes past every entry whose numeric value is smaller, so the list stays in ascending order:
    // 57600 goes in before 115200. A text that is no number counts as 0.
    while (at < list->count() && list->itemText(at).toLongLong() < rate.toLongLong())
        ++at;
    list->insertItem(at, rate);
    return at;
}

void frmMain::FocusAddressBox()
{
    addressBoxes_[0]->setFocus();
}

ComSelections frmMain::comSelections() const
{
    ComSelections c;
    c.port = toBytes(comLists_[0]->currentText());
    c.baud = toBytes(comLists_[1]->currentText());
    c.parity = toBytes(comLists_[2]->currentText());
    c.dataBits = toBytes(comLists_[3]->currentText());
    c.stopBits = toBytes(comLists_[4]->currentText());
    c.flow = toBytes(comLists_[5]->currentText());
    // The flow control position travels with its text.
    c.flowIndex = comLists_[5]->currentIndex();
    return c;
}

SessionRequest frmMain::sessionRequest() const
{
    // Built from the lists, the network mode in the settings and the two address boxes as they are
    // now.
    return {comSelections(), networkMode(settings_), addressText(), portText()};
}

void frmMain::ActivateOrDeactivate()
{
    bridge_->ActivateOrDeactivate(sessionRequest());
}

std::string frmMain::addressText() const
{
    return toBytes(addressBoxes_[0]->text());
}
std::string frmMain::portText() const
{
    return toBytes(addressBoxes_[1]->text());
}

QString frmMain::panelText(int n) const
{
    // n counts from 1: panelText(1) reads panels_[0]; an n outside 1..7 makes at() throw.
    return panels_.at(static_cast<std::size_t>(n - 1))->text();
}
StatusPicture frmMain::panelPicture(int n) const
{
    return panels_.at(static_cast<std::size_t>(n - 1))->picture();
}

} // namespace velmaro
