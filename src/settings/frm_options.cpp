// SPDX-License-Identifier: MIT
#include "settings/frm_options.h"

#include "settings/setting_keys.h"
#include "settings/settings_file.h"
#include "ui/accessible_names.h"
#include "ui/input_filters.h"
#include "ui/message_service.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace velmaro {

namespace {

template<class W> W *named(W *w, const QString &name)
{
    w->setObjectName(name);
    return w;
}

// The number a box's text starts with; an empty box counts as 0.
qint64 leadingNumber(const QString &text)
{
    qint64 v = 0;
    for (QChar c : text) {
        if (!c.isDigit())
            break;
        v = std::min<qint64>(v * 10 + c.digitValue(), 1'000'000'000);
    }
    return v;
}

// A box taken over as a whole number between low and high; throws the classic errors.
int takeNumber(const QLineEdit *box, int low, int high)
{
    const QString t = box->text().trimmed();
    if (t.isEmpty())
        throw CodecError(CodecErrorCode::TypeMismatch);
    bool ok = false;
    const qlonglong v = t.toLongLong(&ok);
    if (!ok)
        throw CodecError(CodecErrorCode::TypeMismatch);
    if (v < low || v > high)
        throw CodecError(CodecErrorCode::Overflow);
    return static_cast<int>(v);
}

int ticked(const QCheckBox *box)
{
    return box->isChecked() ? 1 : 0;
}

} // namespace

frmOptions::frmOptions(Settings &settings, std::filesystem::path settingsPath,
    MessageService &messages, QWidget *parent)
    : QDialog(parent)
    , settings_(settings)
    , settingsPath_(std::move(settingsPath))
    , messages_(messages)
{
    setObjectName("frmOptions");
    setWindowTitle("Options");
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);

    SSTab1 = named(new QTabWidget(this), "SSTab1");

    // General
    auto *general = new QWidget;
    auto *generalLayout = new QVBoxLayout(general);
    auto *view = new QGroupBox("View");
    Check1 = named(new QCheckBox("Clear Log Window when COM port/TCP-IP opened"), "Check1");
    (new QVBoxLayout(view))->addWidget(Check1);
    // Beyond the legacy file: reopen= (the window's default is off).
    auto *comPort = new QGroupBox("COM port");
    chkReopen = named(new QCheckBox("Reopen the COM port when it returns"), "chkReopen");
    chkReopen->setToolTip(
        "When the serial device vanishes (a USB adapter pulled), keep the network "
        "side and its clients, and open the device again when it is back");
    (new QVBoxLayout(comPort))->addWidget(chkReopen);
    auto *modbus = new QGroupBox("Modbus");
    auto *modbusLayout = new QGridLayout(modbus);
    Check8 = named(
        new QCheckBox("Act as a Modbus RTU / ASCII <-> Modbus TCP Protocol Converter"), "Check8");
    Option2[0] = named(new QRadioButton("Modbus RTU"), "Option2_0");
    Option2[1] = named(new QRadioButton("Modbus ASCII"), "Option2_1");
    Text4 = named(new QLineEdit, "Text4");
    Text5 = named(new QLineEdit, "Text5");
    modbusLayout->addWidget(Check8, 0, 0, 1, 3);
    modbusLayout->addWidget(Option2[0], 1, 0);
    modbusLayout->addWidget(Option2[1], 1, 1);
    auto *slaveLabel = new QLabel("RTU Slave ID (1-247)");
    LabelFor(slaveLabel, Text4, "RTU Slave ID (1-247, 0: bypass)");
    modbusLayout->addWidget(slaveLabel, 2, 0);
    modbusLayout->addWidget(Text4, 2, 1);
    modbusLayout->addWidget(new QLabel("(0: Bypass)"), 2, 2);
    auto *unitLabel = new QLabel("TCP Unit ID (1-247)");
    LabelFor(unitLabel, Text5, "TCP Unit ID (1-247, 0: same as RTU)");
    modbusLayout->addWidget(unitLabel, 3, 0);
    modbusLayout->addWidget(Text5, 3, 1);
    modbusLayout->addWidget(new QLabel("(0: Same as RTU)"), 3, 2);
    // Beyond the legacy file: the gateway's time-outs, kept as keys.
    txtResponseTimeout = named(new QLineEdit, "txtResponseTimeout");
    txtTurnaround = named(new QLineEdit, "txtTurnaround");
    const std::pair<QLineEdit *, const char *> timeBoxes[] = {
        {txtResponseTimeout, "Response time-out (ms)"}, {txtTurnaround, "Turnaround delay (ms)"}};
    int row = 4;
    for (const auto &[box, caption] : timeBoxes) {
        auto *label = new QLabel(caption);
        LabelFor(label, box, caption);
        modbusLayout->addWidget(label, row, 0);
        modbusLayout->addWidget(box, row++, 1);
    }
    auto *comms = new QGroupBox("Communications");
    auto *commsLayout = new QVBoxLayout(comms);
    const char *const directions[]
        = {"2-way communications", "Disable output to TCP/IP port", "Disable output to COM port"};
    for (int i = 0; i < 3; ++i) {
        Option1[i] = named(new QRadioButton(directions[i]), QString("Option1_%1").arg(i));
        commsLayout->addWidget(Option1[i]);
        connect(Option1[i], &QRadioButton::clicked, this, [this, i] { pendingDirection_ = i; });
    }
    generalLayout->addWidget(view);
    generalLayout->addWidget(comPort);
    generalLayout->addWidget(modbus);
    generalLayout->addWidget(comms);
    SSTab1->addTab(general, "General");

    // Serial
    auto *serial = new QWidget;
    auto *lines = new QGroupBox("COM port options");
    auto *linesLayout = new QVBoxLayout(lines);
    const char *const detects[] = {"Detect CTS", "Detect DSR", "Detect DCD", "Detect RI"};
    for (int i = 0; i < 4; ++i) {
        Check2[i] = named(new QCheckBox(detects[i]), QString("Check2_%1").arg(i));
        linesLayout->addWidget(Check2[i]);
    }
    auto *serialLayout = new QVBoxLayout(serial);
    serialLayout->addWidget(lines);
    serialLayout->addStretch();
    SSTab1->addTab(serial, "Serial");

    // TCP/IP
    auto *tcp = new QWidget;
    auto *reconnect = new QGroupBox("Client side options (1): Auto-Reconnect");
    auto *reconnectLayout = new QGridLayout(reconnect);
    Check7 = named(new QCheckBox("Auto-Reconnect (TCP)"), "Check7");
    Text3 = named(new QLineEdit, "Text3");
    reconnectLayout->addWidget(Check7, 0, 0);
    reconnectLayout->addWidget(Text3, 0, 1);
    Text3->setAccessibleName("Reconnect interval (1-65535 seconds)");
    reconnectLayout->addWidget(new QLabel("(1-65535) Seconds"), 0, 2);
    auto *keepalive = new QGroupBox("Client side options (2): TCP Keepalive");
    auto *keepaliveLayout = new QGridLayout(keepalive);
    Check6 = named(new QCheckBox("Enable Keepalive"), "Check6");
    Text1 = named(new QLineEdit, "Text1");
    Text2 = named(new QLineEdit, "Text2");
    Check4 = named(new QCheckBox("Send once when connected"), "Check4");
    keepaliveLayout->addWidget(Check6, 0, 0, 1, 3);
    auto *packetLabel = new QLabel("Packet (Hex)");
    LabelFor(packetLabel, Text1, "Keepalive packet (hex)");
    keepaliveLayout->addWidget(packetLabel, 1, 0);
    keepaliveLayout->addWidget(Text1, 1, 1, 1, 2);
    auto *intervalLabel = new QLabel("Interval");
    LabelFor(intervalLabel, Text2, "Keepalive interval (1-65535 seconds)");
    keepaliveLayout->addWidget(intervalLabel, 2, 0);
    keepaliveLayout->addWidget(Text2, 2, 1);
    keepaliveLayout->addWidget(new QLabel("(1-65535) Seconds"), 2, 2);
    keepaliveLayout->addWidget(Check4, 3, 0, 1, 3);
    auto *tcpLayout = new QVBoxLayout(tcp);
    tcpLayout->addWidget(reconnect);
    tcpLayout->addWidget(keepalive);
    tcpLayout->addStretch();
    SSTab1->addTab(tcp, "TCP/IP");

    // Network: who may reach the server roles, how many, and TLS. Each box is a settings key.
    struct KeyBox
    {
        const char *objectName, *key, *caption, *hint;
    };
    // A group of labelled key boxes; returns the next free row of its grid.
    auto addKeyBoxes = [this](QGridLayout *grid, std::initializer_list<KeyBox> boxes) {
        int row = 0;
        for (const KeyBox &box : boxes) {
            auto *edit = named(new QLineEdit, box.objectName);
            auto *label = new QLabel(box.caption);
            LabelFor(label, edit, box.caption);
            edit->setPlaceholderText(box.hint);
            edit->setToolTip(FindSettingKey(box.key)->meaning);
            grid->addWidget(label, row, 0);
            grid->addWidget(edit, row++, 1);
            keyBoxes_.push_back({edit, FindSettingKey(box.key)});
        }
        return row;
    };
    auto *network = new QWidget;
    auto *exposure = new QGroupBox("Server side: who may connect");
    addKeyBoxes(new QGridLayout(exposure),
        {{"txtListen", "listen", "Listen address", "empty: every IPv4 address; :: every address"},
            {"txtAllow", "allow", "Allowed peers",
                "e.g. 192.168.1.0/24, 10.0.0.5; empty: every peer"},
            {"txtMaxClients", "max_clients", "Clients at most", "1-100000"},
            {"txtIdleTimeout", "idle_timeout_s", "Idle time-out (s)", "0: never"}});
    auto *tls = new QGroupBox("TLS (off while no certificate is set)");
    auto *tlsLayout = new QGridLayout(tls);
    const int tlsRow = addKeyBoxes(tlsLayout,
        {{"txtTlsCert", "tls_cert", "Certificate (PEM)", "the TCP server speaks TLS when set"},
            {"txtTlsKey", "tls_key", "Private key (PEM)", ""},
            {"txtTlsCa", "tls_ca", "CA certificates (PEM)",
                "clients must show a certificate these signed"}});
    chkTls = named(
        new QCheckBox("TCP client role: connect with TLS, checking the server's certificate"),
        "chkTls");
    tlsLayout->addWidget(chkTls, tlsRow, 0, 1, 2);
    auto *control = new QGroupBox("Server side: serial line control");
    chkRfc2217 = named(new QCheckBox("RFC 2217 (Telnet Com Port Control)"), "chkRfc2217");
    chkRfc2217->setToolTip(QString::fromStdString(FindSettingKey("rfc2217")->meaning));
    (new QVBoxLayout(control))->addWidget(chkRfc2217);
    auto *networkLayout = new QVBoxLayout(network);
    networkLayout->addWidget(exposure);
    networkLayout->addWidget(control);
    networkLayout->addWidget(tls);
    networkLayout->addStretch();
    SSTab1->addTab(network, "Network");

    // Start and Exit Actions
    auto *actions = new QWidget;
    auto *onStart = new QGroupBox("Automatic actions on start ");
    Check5 = named(
        new QCheckBox(
            "Activate TCP/IP and COM automatically and minimize the program to system tray"),
        "Check5");
    (new QVBoxLayout(onStart))->addWidget(Check5);
    auto *onExit = new QGroupBox("Automatic actions on exit");
    Check3 = named(new QCheckBox("Save COM port, TCP/IP and other settings"), "Check3");
    (new QVBoxLayout(onExit))->addWidget(Check3);
    auto *actionsLayout = new QVBoxLayout(actions);
    actionsLayout->addWidget(onStart);
    actionsLayout->addWidget(onExit);
    actionsLayout->addStretch();
    SSTab1->addTab(actions, "Start and Exit Actions");

    auto *save = named(new QPushButton("Save"), "Command1");
    auto *cancel = named(new QPushButton("Cancel"), "Command2");
    connect(save, &QPushButton::clicked, this, [this] { Save(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(SSTab1);
    layout->addLayout(buttons);
    NameFrames(this);

    // Input rules: hex pairs in the packet box, digits in the number boxes, yellow while focused.
    new InputBoxFilter(Text1, [] { return KeySet::HexList; });
    for (QLineEdit *box : {Text2, Text3, Text4, Text5, txtResponseTimeout, txtTurnaround})
        new InputBoxFilter(box, [] { return KeySet::Digits; });

    // The form's own defaults, then the record.
    Option1[0]->setChecked(true);
    Option2[0]->setChecked(true);
    Text2->setText("600");
    Text3->setText("600");
    Text4->setText("0");
    Text5->setText("0");
    fill();

    connect(Text2, &QLineEdit::textEdited, this, [this] { checkRange(Text2, 1, 65535); });
    connect(Text3, &QLineEdit::textEdited, this, [this] { checkRange(Text3, 1, 65535); });
    connect(Text4, &QLineEdit::textEdited, this, [this] { checkRange(Text4, 0, 247); });
    connect(Text5, &QLineEdit::textEdited, this, [this] { checkRange(Text5, 0, 247); });
}

void frmOptions::fill()
{
    const Settings &s = settings_;
    Check1->setChecked(s.ClearLogOnOpen == 1);
    chkReopen->setChecked(ReopenComPort(s, false));
    Check8->setChecked(s.ModbusGateway == 1);
    Check2[0]->setChecked(s.DetectCts == 1);
    Check2[1]->setChecked(s.DetectDsr == 1);
    Check2[2]->setChecked(s.DetectDcd == 1);
    Check2[3]->setChecked(s.DetectRi == 1);
    Check7->setChecked(s.AutoReconnect == 1);
    Check6->setChecked(s.KeepaliveEnabled == 1);
    Check4->setChecked(s.KeepaliveOnConnect == 1);
    Check5->setChecked(s.AutoStart == 1);
    Check3->setChecked(s.SaveOnExit == 1);
    if (s.ModbusRtu == 0)
        Option2[1]->setChecked(true);
    Text1->setText(QString::fromLatin1(s.KeepalivePacket.c_str()));
    const auto interval = [](const std::string &text) {
        bool ok = false;
        const int v = QString::fromStdString(text).trimmed().toInt(&ok);
        return ok && v >= 1 && v <= 65535 ? QString::fromStdString(text) : QString("600");
    };
    Text2->setText(interval(s.KeepaliveInterval));
    Text3->setText(interval(s.ReconnectInterval));
    Text4->setText(QString::fromLatin1(s.ModbusSlaveId.c_str()));
    Text5->setText(QString::number(s.ModbusUnitId));
    txtResponseTimeout->setText(QString::number(s.ModbusTimeoutMs));
    txtTurnaround->setText(QString::number(s.ModbusTurnaroundMs));
    for (const auto &[box, key] : keyBoxes_)
        box->setText(QString::fromStdString(KeyValueText(*key, s)));
    chkTls->setChecked(s.Tls == 1);
    chkRfc2217->setChecked(s.Rfc2217 == 1);
    if (s.Direction >= 0 && s.Direction <= 2) {
        Option1[s.Direction]->setChecked(true);
        pendingDirection_ = s.Direction;
    }
}

void frmOptions::checkRange(QLineEdit *box, int low, int high)
{
    const qint64 v = leadingNumber(box->text());
    if (v >= low && v <= high)
        return;
    messages_.show(Notice {Notice::Icon::Exclamation, {},
        "Please enter a number between " + std::to_string(low) + " and " + std::to_string(high)});
    box->selectAll();
}

bool frmOptions::Save()
{
    // Every box is checked and taken into a copy; the program's record changes only when all
    // were good and the file is written.
    Settings s = settings_;
    for (const auto &[box, key] : keyBoxes_) {
        if (const auto rule = SetKeyValue(*key, box->text().trimmed().toStdString(), s)) {
            messages_.show(Notice {Notice::Icon::Exclamation, "Error",
                box->accessibleName().toStdString() + " takes " + *rule + "."});
            SSTab1->setCurrentWidget(box->parentWidget()->parentWidget());
            box->setFocus();
            box->selectAll();
            return false;
        }
    }
    const auto keyRange = [](const char *name) { return *FindSettingKey(name); };
    try {
        // The key boxes first: a value out of range changes nothing.
        const SettingKey timeout = keyRange("modbus_timeout_ms");
        const SettingKey turnaround = keyRange("modbus_turnaround_ms");
        const int timeoutMs = takeNumber(txtResponseTimeout, timeout.minimum, timeout.maximum);
        const int turnaroundMs = takeNumber(txtTurnaround, turnaround.minimum, turnaround.maximum);
        s.ModbusTimeoutMs = timeoutMs;
        s.ModbusTurnaroundMs = turnaroundMs;
        s.ClearLogOnOpen = ticked(Check1);
        // Left as it is when it already means what the box shows (auto is off in the window).
        if (chkReopen->isChecked() != ReopenComPort(s, false))
            s.Reopen = chkReopen->isChecked() ? 1 : 0;
        s.DetectCts = ticked(Check2[0]);
        s.DetectDsr = ticked(Check2[1]);
        s.DetectDcd = ticked(Check2[2]);
        s.DetectRi = ticked(Check2[3]);
        s.SaveOnExit = ticked(Check3);
        s.Direction = pendingDirection_;
        s.KeepalivePacket = Text1->text().toLatin1().toStdString();
        s.KeepaliveInterval = std::to_string(takeNumber(Text2, 0, 65535));
        s.ReconnectInterval = std::to_string(takeNumber(Text3, 0, 65535));
        s.AutoStart = ticked(Check5);
        s.KeepaliveOnConnect = ticked(Check4);
        s.KeepaliveEnabled = ticked(Check6);
        s.AutoReconnect = ticked(Check7);
        s.ModbusGateway = ticked(Check8);
        s.ModbusRtu = Option2[0]->isChecked() ? 1 : 0;
        s.ModbusSlaveId = std::to_string(takeNumber(Text4, -32768, 32767));
        s.ModbusUnitId = takeNumber(Text5, -32768, 32767);
        s.Tls = ticked(chkTls);
        s.Rfc2217 = ticked(chkRfc2217);
    } catch (const CodecError &e) {
        // The file keeps what it had; the dialog stays open.
        messages_.show(
            Notice {Notice::Icon::Exclamation, "Error", ErrorText(e.number(), e.description())});
        return false;
    }
    if (auto error = WriteSettingsFile(settingsPath_, s)) {
        messages_.show(Notice {
            Notice::Icon::Exclamation, "Error", ErrorText(error->number, error->description)});
        return false;
    }
    settings_ = s;
    messages_.show(Notice {Notice::Icon::Information, {}, "Options saved successfully!"});
    emit saved();
    close();
    return true;
}

} // namespace velmaro
