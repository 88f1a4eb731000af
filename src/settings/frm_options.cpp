// SPDX-License-Identifier: MIT
#include "settings/frm_options.h"

#include "settings/options_controls.h"
#include "settings/setting_keys.h"
#include "settings/settings_file.h"
#include "ui/accessible_names.h"
#include "ui/control_names.h"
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

using namespace options_controls;

namespace {

// Which setting each control shows. Filling the dialog, the checks while typing and Save all walk
// this one table; Save takes the rows in its order, so the first box it refuses is the first row.
struct Binding
{
    // The kind decides how fill reads a control from the record and how Save writes it back.
    enum class Kind {
        Key, // a box holding a settings key as the file writes it
        Number, // a box holding a whole number: the field, or the text of one
        Hex, // a box of hex pairs (text)
        Check, // a check box
        Choice, // radio buttons "<control>_0", "_1", ... in the order of the field's values
    };
    Kind kind;
    const char *control;
    // Number (int field), Check and Choice: the field as a whole number.
    int (*get)(const Settings &) = nullptr;
    void (*set)(Settings &, int) = nullptr;
    // Number kept as text, and Hex.
    std::string Settings::*text = nullptr;
    // Key; and Number, whose range Save takes is then the key's.
    const char *key = nullptr;
    // Number: the range Save takes, and the range a message asks for while typing (none when
    // both are 0).
    int low = 0, high = 0;
    // The typed range is used only by checkRange as the user types. Save uses low and high, or the
    // key's range when a key is set.
    int typedLow = 0, typedHigh = 0;
    // Number kept as text: shown when the record holds no number in the typed range.
    const char *shownWhenOutOfRange = nullptr;
};
using Kind = Binding::Kind;

// A check box bound to one settings field through FieldValue and SetFieldValue of that field.
template<auto Field> constexpr Binding check(const char *control)
{
    return {Kind::Check, control, FieldValue<Field>, SetFieldValue<Field>};
}

// The key name is looked up with FindSettingKey each time the dialog fills or saves. It must name
// a known key.
constexpr Binding key(const char *control, const char *name)
{
    Binding b {Kind::Key, control};
    b.key = name;
    return b;
}

// The reopen box shows what the window does; Save leaves reopen= as it is (even "auto") while
// it already means what the box shows.
int reopenShown(const Settings &s)
{
    return ReopenComPort(s, false) ? 1 : 0;
}
void reopenTaken(Settings &s, int ticked)
{
    // A change is written only when the tick disagrees with what the record already means. The
    // written rule is then Always or Never.
    if ((ticked != 0) != ReopenComPort(s, false))
        s.Reopen = ticked ? ReopenRule::Always : ReopenRule::Never;
}

// The framing buttons: RTU first.
int framingShown(const Settings &s)
{
    // Must agree with the button order built in the constructor: index 0 is "Modbus RTU", index 1
    // is "Modbus ASCII".
    return s.ModbusRtu ? 0 : 1;
}
void framingTaken(Settings &s, int button)
{
    s.ModbusRtu = button == 0;
}

// The two Modbus time-out rows carry a key, so Save checks them against that key's minimum and
// maximum. The keepalive and reconnect intervals are kept as text. Save takes 0 to 65535 for them,
// but typing warns outside 1 to 65535, and a stored value outside 1 to 65535 shows as "600". The
// slave and unit ID rows save anything from -32768 to 32767 but warn outside 0 to 247 as they are
// typed.
const Binding kBindings[] = {
    key(kListenBox, "listen"),
    key(kAllowBox, "allow"),
    key(kMaxClientsBox, "max_clients"),
    key(kIdleTimeoutBox, "idle_timeout_s"),
    key(kClientMemoryBox, "client_memory_mib"),
    key(kSlowClientWaitBox, "slow_client_wait_s"),
    key(kTlsHandshakeTimeoutBox, "tls_handshake_timeout_ms"),
    key(kTlsCertBox, "tls_cert"),
    key(kTlsKeyBox, "tls_key"),
    key(kTlsCaBox, "tls_ca"),
    {Kind::Number, kResponseTimeoutBox, FieldValue<&Settings::ModbusTimeoutMs>,
        SetFieldValue<&Settings::ModbusTimeoutMs>, nullptr, "modbus_timeout_ms"},
    {Kind::Number, kTurnaroundBox, FieldValue<&Settings::ModbusTurnaroundMs>,
        SetFieldValue<&Settings::ModbusTurnaroundMs>, nullptr, "modbus_turnaround_ms"},
    {Kind::Number, kKeepaliveIntervalBox, nullptr, nullptr, &Settings::KeepaliveInterval, nullptr,
        0, 65535, 1, 65535, "600"},
    {Kind::Number, kReconnectIntervalBox, nullptr, nullptr, &Settings::ReconnectInterval, nullptr,
        0, 65535, 1, 65535, "600"},
    {Kind::Number, kSlaveIdBox, nullptr, nullptr, &Settings::ModbusSlaveId, nullptr, -32768, 32767,
        0, 247},
    {Kind::Number, kUnitIdBox, FieldValue<&Settings::ModbusUnitId>,
        SetFieldValue<&Settings::ModbusUnitId>, nullptr, nullptr, -32768, 32767, 0, 247},
    {Kind::Hex, kKeepalivePacketBox, nullptr, nullptr, &Settings::KeepalivePacket},
    check<&Settings::ClearLogOnOpen>(kClearLogOnOpenCheck),
    {Kind::Check, kReopenCheck, reopenShown, reopenTaken},
    check<&Settings::ModbusGateway>(kModbusGatewayCheck),
    {Kind::Choice, kModbusFramingButtons, framingShown, framingTaken},
    {Kind::Choice, kDirectionButtons, FieldValue<&Settings::Direction>,
        SetFieldValue<&Settings::Direction>},
    check<&Settings::DetectCts>(kDetectCtsCheck),
    check<&Settings::DetectDsr>(kDetectDsrCheck),
    check<&Settings::DetectDcd>(kDetectDcdCheck),
    check<&Settings::DetectRi>(kDetectRiCheck),
    check<&Settings::AutoReconnect>(kAutoReconnectCheck),
    check<&Settings::KeepaliveEnabled>(kKeepaliveCheck),
    check<&Settings::KeepaliveOnConnect>(kKeepaliveOnConnectCheck),
    check<&Settings::Tls>(kTlsCheck),
    check<&Settings::Rfc2217>(kRfc2217Check),
    check<&Settings::AutoStart>(kAutoStartCheck),
    check<&Settings::SaveOnExit>(kSaveOnExitCheck),
};

// Every control gets an object name, because box(), findChild and the bindings find widgets only
// by that name.
template<class W> W *named(W *w, const QString &name)
{
    w->setObjectName(name);
    return w;
}

// The number a box's text starts with; an empty box counts as 0.
qint64 leadingNumber(const QString &text)
{
    // Reading stops at the first non-digit, and the running value is capped at 10^9 so long input
    // cannot overflow. Examples: "12a" gives 12, and "" gives 0.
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
    // Surrounding spaces are ignored. Empty or non-integer text throws TypeMismatch, and a value
    // outside low..high throws Overflow. Example: "70000" against -32768..32767 throws Overflow,
    // while "-5" is accepted.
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

// What a number box kept as text shows for the record's text.
QString numberShown(const Binding &b, const std::string &text)
{
    // Without a fallback the stored text is shown as it is. Otherwise it is shown only when it
    // parses as an int inside the typed range. Example: a stored keepalive interval of "0" shows
    // as "600".
    if (!b.shownWhenOutOfRange)
        return QString::fromLatin1(text.c_str());
    bool ok = false;
    const int v = QString::fromStdString(text).trimmed().toInt(&ok);
    return ok && v >= b.typedLow && v <= b.typedHigh ? QString::fromStdString(text)
                                                     : QString(b.shownWhenOutOfRange);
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
    // With this flag, closing by Cancel or after a successful Save also deletes the dialog. Its
    // pointer must not be used after close.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);

    // The tab widget is kept because Save switches to the page of a key box it refuses.
    tabs_ = named(new QTabWidget(this), kTabs);

    // General
    auto *general = new QWidget;
    auto *generalLayout = new QVBoxLayout(general);
    auto *view = new QGroupBox("View");
    (new QVBoxLayout(view))
        ->addWidget(named(
            new QCheckBox("Clear Log Window when COM port/TCP-IP opened"), kClearLogOnOpenCheck));
    // Beyond the legacy file: reopen= (the window's default is off).
    auto *comPort = new QGroupBox("COM port");
    auto *reopen = named(new QCheckBox("Reopen the COM port when it returns"), kReopenCheck);
    reopen->setToolTip("When the serial device vanishes (a USB adapter pulled), keep the network "
                       "side and its clients, and open the device again when it is back");
    (new QVBoxLayout(comPort))->addWidget(reopen);
    auto *modbus = new QGroupBox("Modbus");
    auto *modbusLayout = new QGridLayout(modbus);
    auto *slaveId = named(new QLineEdit, kSlaveIdBox);
    auto *unitId = named(new QLineEdit, kUnitIdBox);
    modbusLayout->addWidget(
        named(new QCheckBox("Act as a Modbus RTU / ASCII <-> Modbus TCP Protocol Converter"),
            kModbusGatewayCheck),
        0, 0, 1, 3);
    // The framing buttons get indexed names so the Choice binding finds them by index. Index 0
    // must stay RTU to match framingShown and framingTaken.
    modbusLayout->addWidget(
        named(new QRadioButton("Modbus RTU"), IndexedName(kModbusFramingButtons, 0)), 1, 0);
    modbusLayout->addWidget(
        named(new QRadioButton("Modbus ASCII"), IndexedName(kModbusFramingButtons, 1)), 1, 1);
    auto *slaveLabel = new QLabel("RTU Slave ID (1-247)");
    LabelFor(slaveLabel, slaveId, "RTU Slave ID (1-247), 0: bypass");
    modbusLayout->addWidget(slaveLabel, 2, 0);
    modbusLayout->addWidget(slaveId, 2, 1);
    modbusLayout->addWidget(new QLabel("(0: Bypass)"), 2, 2);
    auto *unitLabel = new QLabel("TCP Unit ID (1-247)");
    LabelFor(unitLabel, unitId, "TCP Unit ID (1-247), 0: same as RTU");
    modbusLayout->addWidget(unitLabel, 3, 0);
    modbusLayout->addWidget(unitId, 3, 1);
    modbusLayout->addWidget(new QLabel("(0: Same as RTU)"), 3, 2);
    // Beyond the legacy file: the gateway's time-outs, kept as keys.
    const std::pair<const char *, const char *> timeBoxes[] = {
        {kResponseTimeoutBox, "Response time-out (ms)"}, {kTurnaroundBox, "Turnaround delay (ms)"}};
    // Row 4 is the first row free below the unit ID box.
    int row = 4;
    for (const auto &[name, caption] : timeBoxes) {
        auto *box = named(new QLineEdit, name);
        auto *label = new QLabel(caption);
        LabelFor(label, box, caption);
        modbusLayout->addWidget(label, row, 0);
        modbusLayout->addWidget(box, row++, 1);
    }
    auto *comms = new QGroupBox("Communications");
    auto *commsLayout = new QVBoxLayout(comms);
    const char *const directions[]
        = {"2-way communications", "Disable output to TCP/IP port", "Disable output to COM port"};
    // Each button's index i is the value written to Direction, so the captions must follow the
    // order of that field's values.
    for (int i = 0; i < 3; ++i)
        commsLayout->addWidget(
            named(new QRadioButton(directions[i]), IndexedName(kDirectionButtons, i)));
    generalLayout->addWidget(view);
    generalLayout->addWidget(comPort);
    generalLayout->addWidget(modbus);
    generalLayout->addWidget(comms);
    tabs_->addTab(general, "General");

    // Serial
    auto *serial = new QWidget;
    auto *lines = new QGroupBox("COM port options");
    auto *linesLayout = new QVBoxLayout(lines);
    const std::pair<const char *, const char *> detects[]
        = {{kDetectCtsCheck, "Detect CTS"}, {kDetectDsrCheck, "Detect DSR"},
            {kDetectDcdCheck, "Detect DCD"}, {kDetectRiCheck, "Detect RI"}};
    for (const auto &[name, caption] : detects)
        linesLayout->addWidget(named(new QCheckBox(caption), name));
    auto *serialLayout = new QVBoxLayout(serial);
    serialLayout->addWidget(lines);
    serialLayout->addStretch();
    tabs_->addTab(serial, "Serial");

    // TCP/IP
    auto *tcp = new QWidget;
    auto *reconnect = new QGroupBox("Client side options (1): Auto-Reconnect");
    auto *reconnectLayout = new QGridLayout(reconnect);
    auto *reconnectInterval = named(new QLineEdit, kReconnectIntervalBox);
    reconnectLayout->addWidget(
        named(new QCheckBox("Auto-Reconnect (TCP)"), kAutoReconnectCheck), 0, 0);
    reconnectLayout->addWidget(reconnectInterval, 0, 1);
    reconnectInterval->setAccessibleName("Reconnect interval (1-65535 seconds)");
    reconnectLayout->addWidget(new QLabel("(1-65535) Seconds"), 0, 2);
    auto *keepalive = new QGroupBox("Client side options (2): TCP Keepalive");
    auto *keepaliveLayout = new QGridLayout(keepalive);
    auto *packet = named(new QLineEdit, kKeepalivePacketBox);
    auto *interval = named(new QLineEdit, kKeepaliveIntervalBox);
    keepaliveLayout->addWidget(
        named(new QCheckBox("Enable Keepalive"), kKeepaliveCheck), 0, 0, 1, 3);
    auto *packetLabel = new QLabel("Packet (Hex)");
    LabelFor(packetLabel, packet, "Keepalive packet (hex)");
    keepaliveLayout->addWidget(packetLabel, 1, 0);
    keepaliveLayout->addWidget(packet, 1, 1, 1, 2);
    auto *intervalLabel = new QLabel("Interval");
    LabelFor(intervalLabel, interval, "Keepalive interval (1-65535 seconds)");
    keepaliveLayout->addWidget(intervalLabel, 2, 0);
    keepaliveLayout->addWidget(interval, 2, 1);
    keepaliveLayout->addWidget(new QLabel("(1-65535) Seconds"), 2, 2);
    keepaliveLayout->addWidget(
        named(new QCheckBox("Send once when connected"), kKeepaliveOnConnectCheck), 3, 0, 1, 3);
    auto *tcpLayout = new QVBoxLayout(tcp);
    tcpLayout->addWidget(reconnect);
    tcpLayout->addWidget(keepalive);
    tcpLayout->addStretch();
    tabs_->addTab(tcp, "TCP/IP");

    // Network: who may reach the server roles, how many, and TLS. Each box is a settings key.
    struct KeyBox
    {
        const char *objectName, *key, *caption, *hint;
    };
    // A group of labelled key boxes; returns the next free row of its grid.
    auto addKeyBoxes = [](QGridLayout *grid, std::initializer_list<KeyBox> boxes) {
        int row = 0;
        for (const KeyBox &box : boxes) {
            auto *edit = named(new QLineEdit, box.objectName);
            auto *label = new QLabel(box.caption);
            LabelFor(label, edit, box.caption);
            edit->setPlaceholderText(box.hint);
            edit->setToolTip(FindSettingKey(box.key)->meaning);
            grid->addWidget(label, row, 0);
            grid->addWidget(edit, row++, 1);
        }
        return row;
    };
    auto *network = new QWidget;
    auto *exposure = new QGroupBox("Server side: who may connect");
    addKeyBoxes(new QGridLayout(exposure),
        {{kListenBox, "listen", "Listen address", "empty: every IPv4 address; :: every address"},
            {kAllowBox, "allow", "Allowed peers",
                "e.g. 192.168.1.0/24, 10.0.0.5; empty: every peer"},
            {kMaxClientsBox, "max_clients", "Clients at most", "0: no limit"},
            {kIdleTimeoutBox, "idle_timeout_s", "Idle time-out (s)", "0: never"},
            {kClientMemoryBox, "client_memory_mib", "Client queues together (MiB)",
                "past it the longest queue is dropped"},
            {kSlowClientWaitBox, "slow_client_wait_s", "Slow client wait (s)",
                "0: drop at once; else the serial input waits"}});
    auto *tls = new QGroupBox("TLS (off while no certificate is set)");
    auto *tlsLayout = new QGridLayout(tls);
    // The returned row puts the TLS client check box directly under the last box, spanning both
    // columns.
    const int tlsRow = addKeyBoxes(tlsLayout,
        {{kTlsCertBox, "tls_cert", "Certificate (PEM)", "the TCP server speaks TLS when set"},
            {kTlsKeyBox, "tls_key", "Private key (PEM)", ""},
            {kTlsHandshakeTimeoutBox, "tls_handshake_timeout_ms", "Handshake time-out (ms)", ""},
            {kTlsCaBox, "tls_ca", "CA certificates (PEM)",
                "clients must show a certificate these signed"}});
    tlsLayout->addWidget(
        named(new QCheckBox("TCP client role: connect with TLS, checking the server's certificate"),
            kTlsCheck),
        tlsRow, 0, 1, 2);
    auto *control = new QGroupBox("Server side: serial line control");
    auto *rfc2217 = named(new QCheckBox("RFC 2217 (Telnet Com Port Control)"), kRfc2217Check);
    rfc2217->setToolTip(QString::fromStdString(FindSettingKey("rfc2217")->meaning));
    (new QVBoxLayout(control))->addWidget(rfc2217);
    auto *networkLayout = new QVBoxLayout(network);
    networkLayout->addWidget(exposure);
    networkLayout->addWidget(control);
    networkLayout->addWidget(tls);
    networkLayout->addStretch();
    tabs_->addTab(network, "Network");

    // Start and Exit Actions
    auto *actions = new QWidget;
    auto *onStart = new QGroupBox("Automatic actions on start ");
    (new QVBoxLayout(onStart))
        ->addWidget(named(new QCheckBox("Activate TCP/IP and COM automatically and minimize the "
                                        "program to system tray"),
            kAutoStartCheck));
    auto *onExit = new QGroupBox("Automatic actions on exit");
    (new QVBoxLayout(onExit))
        ->addWidget(
            named(new QCheckBox("Save COM port, TCP/IP and other settings"), kSaveOnExitCheck));
    auto *actionsLayout = new QVBoxLayout(actions);
    actionsLayout->addWidget(onStart);
    actionsLayout->addWidget(onExit);
    actionsLayout->addStretch();
    tabs_->addTab(actions, "Start and Exit Actions");

    auto *save = named(new QPushButton("Save"), kSaveButton);
    auto *cancel = named(new QPushButton("Cancel"), kCancelButton);
    connect(save, &QPushButton::clicked, this, [this] { Save(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addLayout(buttons);
    NameFrames(this);
    TabToSelectedRadioButtons(this);

    // Input rules: hex pairs in the packet box, digits in the number boxes, yellow while focused;
    // a number out of its range is pointed out as it is typed.
    for (const Binding &b : kBindings) {
        if (b.kind == Kind::Hex)
            new InputBoxFilter(box(b.control), [] { return KeySet::HexList; });
        if (b.kind != Kind::Number)
            continue;
        QLineEdit *number = box(b.control);
        new InputBoxFilter(number, [] { return KeySet::Digits; });
        // Only the rows with a typed range are checked as the user types: the two intervals and
        // the two IDs. The time-out rows are not checked. textEdited fires only on user edits, so
        // fill's setText never triggers the message.
        if (b.typedLow != 0 || b.typedHigh != 0)
            connect(number, &QLineEdit::textEdited, this,
                [this, number, &b] { checkRange(number, b.typedLow, b.typedHigh); });
    }
    // Must run after every control exists, because fill finds each one by name.
    fill();
}

QLineEdit *frmOptions::box(const char *name) const
{
    // Returns null when no line edit has that name. Every Key, Number and Hex binding must name a
    // box built in the constructor.
    return findChild<QLineEdit *>(name);
}

void frmOptions::fill()
{
    const Settings &s = settings_;
    for (const Binding &b : kBindings) {
        switch (b.kind) {
        case Kind::Key:
            // The box shows the value the same way the settings file writes it.
            box(b.control)->setText(
                QString::fromStdString(KeyValueText(*FindSettingKey(b.key), s)));
            break;
        case Kind::Number:
            box(b.control)->setText(b.text ? numberShown(b, s.*b.text) : QString::number(b.get(s)));
            break;
        case Kind::Hex:
            box(b.control)->setText(QString::fromLatin1((s.*b.text).c_str()));
            break;
        case Kind::Check:
            findChild<QCheckBox *>(b.control)->setChecked(b.get(s) != 0);
            break;
        case Kind::Choice:
            // A field value with no matching button leaves every button in the group unchecked.
            if (auto *button = findChild<QRadioButton *>(IndexedName(b.control, b.get(s))))
                button->setChecked(true);
            break;
        }
    }
}

void frmOptions::checkRange(QLineEdit *box, int low, int high)
{
    // The check uses the leading digits, so a keystroke that already leaves the value out of range
    // is reported at once. Example: typing "70000" into an interval box reads 70000 > 65535, so
    // the message appears and the text is selected, letting the next key replace it.
    const qint64 v = leadingNumber(box->text());
    if (v >= low && v <= high)
        return;
    messages_.show(Notice {Notice::Icon::Exclamation, {},
        "Please enter a number between " + std::to_string(low) + " and " + std::to_string(high)});
    box->selectAll();
}

bool frmOptions::Save()
{
    // Every control is taken into a copy; the program's record changes only when all were good
    // and the file is written.
    Settings s = settings_;
    try {
        for (const Binding &b : kBindings) {
            switch (b.kind) {
            case Kind::Key: {
                QLineEdit *edit = box(b.control);
                const SettingKey &key = *FindSettingKey(b.key);
                // When the key refuses the text, SetKeyValue returns a description of what it
                // takes. That description is shown after the box's accessible name.
                if (const auto rule = SetKeyValue(key, edit->text().trimmed().toStdString(), s)) {
                    messages_.show(Notice {Notice::Icon::Exclamation, "Error",
                        edit->accessibleName().toStdString() + " takes " + *rule + "."});
                    // The edit's parent is its group box, and the group box's parent is the tab
                    // page. This shows the Network page holding the refused box.
                    tabs_->setCurrentWidget(edit->parentWidget()->parentWidget());
                    edit->setFocus();
                    edit->selectAll();
                    return false;
                }
                break;
            }
            case Kind::Number: {
                const SettingKey *key = b.key ? FindSettingKey(b.key) : nullptr;
                // The range comes from the key when there is one, otherwise from the binding.
                // Example: the keepalive interval saves 0 to 65535 even though typing warns below
                // 1.
                const int n = takeNumber(
                    box(b.control), key ? key->minimum : b.low, key ? key->maximum : b.high);
                // Text fields store the number as it was parsed. Example: " 0600 " is stored as
                // "600".
                if (b.text)
                    s.*b.text = std::to_string(n);
                else
                    b.set(s, n);
                break;
            }
            case Kind::Hex:
                // The hex box's text is stored as typed, converted to Latin-1.
                s.*b.text = box(b.control)->text().toLatin1().toStdString();
                break;
            case Kind::Check:
                b.set(s, findChild<QCheckBox *>(b.control)->isChecked() ? 1 : 0);
                break;
            case Kind::Choice:
                // Walks "_0", "_1", ... until a name is missing and stores the index of the
                // checked button. If none is checked, the field keeps the copied value.
                for (int i = 0; auto *button = findChild<QRadioButton *>(IndexedName(b.control, i));
                     ++i) {
                    if (button->isChecked())
                        b.set(s, i);
                }
                break;
            }
        }
    } catch (const CodecError &e) {
        // The file keeps what it had; the dialog stays open.
        messages_.show(
            Notice {Notice::Icon::Exclamation, "Error", ErrorText(e.number(), e.description())});
        // Unlike a refused key box, a number error does not switch tabs or move the focus.
        return false;
    }
    // The file is written before the record changes. A write failure leaves settings_ as it was
    // and the dialog open.
    if (auto error = WriteSettingsFile(settingsPath_, s)) {
        messages_.show(Notice {
            Notice::Icon::Exclamation, "Error", ErrorText(error->number, error->description)});
        return false;
    }
    settings_ = s;
    messages_.show(Notice {Notice::Icon::Information, {}, "Options saved successfully!"});
    // saved is emitted while the dialog still exists. The close that follows also deletes it
    // because of WA_DeleteOnClose.
    emit saved();
    close();
    return true;
}

} // namespace velmaro
