// SPDX-License-Identifier: MIT
#include "settings/settings_file.h"

#include "codecs/notations.h"
#include "settings/setting_keys.h"

#include <algorithm>
#include <charconv>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace velmaro {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDelimiters = "[{(@#$%&/*!";
constexpr std::string_view kClosers = "]})@#$%&/*!";

// The file failures in the classic run-time numbering.
enum class FileErrorCode : int {
    DiskFull = 61,
    InvalidValue = 380,
    PermissionDenied = 70,
    PathFileAccess = 75,
    PathNotFound = 76,
};

FileError errorFromErrno(int err, const fs::path &path)
{
    FileErrorCode code = FileErrorCode::PathFileAccess;
    const char *text = "Path/File access error";
    switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
        code = FileErrorCode::PermissionDenied;
        text = "Permission denied";
        break;
    case ENOENT:
    case ENOTDIR:
        code = FileErrorCode::PathNotFound;
        text = "Path not found";
        break;
    case ENOSPC:
    case EDQUOT:
        code = FileErrorCode::DiskFull;
        text = "Disk full";
        break;
    default:
        break;
    }
    std::string description = text;
    description += " (" + path.string();
    if (err != 0)
        description += std::string(": ") + std::strerror(err);
    description += ")";
    return FileError {static_cast<int>(code), description};
}

// A settings path names a regular file, or nothing yet. A folder, a named pipe, a device or a
// link to one of them is neither read as settings nor replaced by a new file.
std::optional<FileError> notASettingsFile(const fs::path &path)
{
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec); // follows links
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory)
            return std::nullopt; // missing: it may be created
        return errorFromErrno(ec.value(), path);
    }
    if (fs::is_regular_file(st))
        return std::nullopt;
    const char *kind = fs::is_directory(st)                  ? "a folder"
        : fs::is_fifo(st)                                    ? "a named pipe"
        : fs::is_character_file(st) || fs::is_block_file(st) ? "a device"
        : fs::is_socket(st)                                  ? "a socket"
                                                             : "not a regular file";
    return FileError {static_cast<int>(FileErrorCode::PathFileAccess),
        "Path/File access error (" + path.string() + " is " + kind + ", not a settings file)"};
}

// Where a write to the path lands: the file its links lead to, so that a link stays a link.
fs::path linkTarget(const fs::path &path)
{
    fs::path target = path;
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(target, ec)); ++hops) {
        const fs::path next = fs::read_symlink(target, ec);
        if (ec)
            break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target;
}

// The character at 1-based position pos of a group, or 0 when the group is shorter.
char at(std::string_view group, std::size_t pos)
{
    return pos <= group.size() ? group[pos - 1] : '\0';
}

int hexDigit(char c)
{
    const int v = HexDigitValue(c);
    return v < 0 ? 0 : v;
}

int decDigit(char c)
{
    return (c >= '0' && c <= '9') ? c - '0' : 0;
}
bool flag(char c)
{
    return c == '1';
}

char digitChar(int value, int base)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return (value >= 0 && value < base) ? kDigits[value] : '0';
}

// An integer as the unit id line holds it: the whole text must be a number, else 0.
int readInteger(std::string_view text)
{
    auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return 0;
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    bool negative = text.front() == '-';
    if (text.front() == '-' || text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.size() > 9)
        return 0;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// Each position of the three group lines: what it holds and the characters it takes.
struct GroupPosition
{
    const char *meaning;
    std::string_view valid;
};
constexpr std::array<GroupPosition, 6> kComPositions {{{"COM port", "0123456789ABCDEFabcdef"},
    {"baud rate", "0123456789ABCDEFabcdef"}, {"parity", "01234"}, {"data bits", "01234"},
    {"stop bits", "012"}, {"flow control", "0123"}}};
constexpr std::array<GroupPosition, 9> kMainPositions {
    {{"role (0 server, 1 client)", "01"}, {"mode (0 Bridging, 1 Debugging)", "01"}, {"UDP", "01"},
        {"log notation", "01234"}, {"send target", "01"}, {"keepalive", "01"},
        {"auto-reconnect", "01"}, {"Modbus gateway", "01"}, {"Modbus RTU", "01"}}};
constexpr std::array<GroupPosition, 9> kOptionPositions {
    {{"clear log on open", "01"}, {"detect CTS", "01"}, {"detect DSR", "01"}, {"detect DCD", "01"},
        {"detect RI", "01"}, {"direction", "012"}, {"save on exit", "01"}, {"auto-start", "01"},
        {"keepalive on connect", "01"}}};

// Reports each position of a group line whose character the loader cannot take as it stands.
template<std::size_t N>
void checkGroup(std::string_view group, int lineNumber, char open, char close,
    const std::array<GroupPosition, N> &positions, std::vector<std::string> &fallbacks)
{
    const std::string where
        = "line " + std::to_string(lineNumber) + " " + open + std::string(group) + close;
    for (std::size_t i = 0; i < N; ++i) {
        const char c = at(group, i + 1);
        if (c != '\0' && positions[i].valid.find(c) != std::string_view::npos)
            continue;
        fallbacks.push_back(where + ": position " + std::to_string(i + 1) + " ("
            + positions[i].meaning + ") "
            + (c == '\0' ? std::string("is missing") : std::string("is '") + c + "'")
            + ", the default is used");
    }
}

void applyGroups(Settings &s)
{
    const std::string &com = s.ComGroupText;
    s.ComPortIndex = hexDigit(at(com, 1));
    s.BaudRateIndex = hexDigit(at(com, 2));
    s.ParityIndex = decDigit(at(com, 3));
    s.DataBitsIndex = decDigit(at(com, 4));
    s.StopBitsIndex = decDigit(at(com, 5));
    s.FlowControlIndex = decDigit(at(com, 6));

    const std::string &main = s.MainGroupText;
    s.IsServer = at(main, 1) != '1';
    s.IsBridging = at(main, 2) != '1';
    s.UseUdp = flag(at(main, 3));
    const int format = decDigit(at(main, 4));
    s.DataFormat = format <= Ascii ? static_cast<DataNotation>(format) : Hex;
    s.SendTarget = at(main, 5) == '1' ? SendTarget::ComPort : SendTarget::Network;
    s.KeepaliveEnabled = flag(at(main, 6));
    s.AutoReconnect = flag(at(main, 7));
    s.ModbusGateway = flag(at(main, 8));
    s.ModbusRtu = flag(at(main, 9));

    const std::string &opt = s.OptionsGroupText;
    s.ClearLogOnOpen = flag(at(opt, 1));
    s.DetectCts = flag(at(opt, 2));
    s.DetectDsr = flag(at(opt, 3));
    s.DetectDcd = flag(at(opt, 4));
    s.DetectRi = flag(at(opt, 5));
    const int direction = decDigit(at(opt, 6));
    s.Direction = direction <= 2 ? static_cast<Direction>(direction) : Direction::TwoWay;
    s.SaveOnExit = flag(at(opt, 7));
    s.AutoStart = flag(at(opt, 8));
    s.KeepaliveOnConnect = flag(at(opt, 9));
}

std::optional<std::string> readWholeFile(const fs::path &path, FileError &error)
{
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = errorFromErrno(errno, path);
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = errorFromErrno(errno, path);
        return std::nullopt;
    }
    return bytes;
}

} // namespace

std::string DefaultSettingsText()
{
    return std::string("[060400]\r\n{010000101}\r\n(011000100)\r\n@5001@\r\n#192.168.1.111#\r\n"
                       "$5001$\r\n%")
        + kDefaultKeepalivePacket + "%\r\n&600&\r\n/30/\r\n*0*\r\n!0!\r\n";
}

bool FileExists(const fs::path &path)
{
    std::error_code ec;
    (void)fs::file_size(path, ec);
    return !ec;
}

std::optional<FileError> Create_File(const fs::path &path)
{
    return WriteFileAtomically(path, DefaultSettingsText());
}

namespace {

// A key line: a lower-case letter first, then the key up to '='.
bool isKeyLine(std::string_view line)
{
    return !line.empty() && line.front() >= 'a' && line.front() <= 'z'
        && line.find('=') != std::string_view::npos;
}

} // namespace

std::vector<FileError> ParseSettingsText(
    std::string_view text, Settings &s, std::vector<std::string> *fallbacks)
{
    std::vector<FileError> errors;
    std::string values[11];
    bool seen[11] = {};
    int lineOf[11] = {};
    std::size_t pos = 0;
    int lineNumber = 0;
    s.KeyLines.clear();
    for (const SettingKey &key : SettingKeys())
        ResetKey(key, s);
    while (pos < text.size()) {
        // A line ends at CR LF, LF or a lone CR.
        std::size_t end = text.find_first_of("\r\n", pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
        if (end == std::string_view::npos)
            pos = text.size();
        else
            pos = end
                + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
        ++lineNumber;

        if (isKeyLine(line)) {
            s.KeyLines.emplace_back(line);
            const std::size_t eq = line.find('=');
            const SettingKey *key = FindSettingKey(line.substr(0, eq));
            if (!key)
                continue; // a key of a newer program: kept, not used
            if (const auto rule = SetKeyValue(*key, line.substr(eq + 1), s)) {
                const std::string fallback = KeyDefaultText(*key);
                errors.push_back(FileError {static_cast<int>(FileErrorCode::InvalidValue),
                    "Invalid property value (line " + std::to_string(lineNumber) + ": "
                        + std::string(line) + ": " + key->name + " takes " + *rule + "; "
                        + (fallback.empty() ? std::string("none") : fallback) + " is used)"});
            }
            continue;
        }
        if (line.size() < 2)
            continue;
        auto index = kDelimiters.find(line.front());
        if (index == std::string_view::npos)
            continue;
        values[index] = std::string(line.substr(1, line.size() - 2));
        seen[index] = true;
        lineOf[index] = lineNumber;
    }
    if (fallbacks) {
        static constexpr const char *kLineNames[11] = {"COM settings", "main settings", "options",
            "local port", "remote address", "remote port", "keepalive packet", "keepalive interval",
            "reconnect interval", "Modbus slave id", "Modbus unit id"};
        for (std::size_t i = 0; i < 11; ++i) {
            if (!seen[i])
                fallbacks->push_back(std::string("no line ") + kDelimiters[i] + "..." + kClosers[i]
                    + " (" + kLineNames[i] + "): empty, or the default");
        }
        if (seen[0])
            checkGroup(values[0], lineOf[0], '[', ']', kComPositions, *fallbacks);
        if (seen[1])
            checkGroup(values[1], lineOf[1], '{', '}', kMainPositions, *fallbacks);
        if (seen[2])
            checkGroup(values[2], lineOf[2], '(', ')', kOptionPositions, *fallbacks);
        if (seen[10] && readInteger(values[10]) == 0
            && values[10].find_first_not_of(" +-0") != std::string::npos)
            fallbacks->push_back("line " + std::to_string(lineOf[10]) + " !" + values[10]
                + "! (Modbus unit id): not a whole number, 0 is used");
    }

    s.ComGroupText = values[0];
    s.MainGroupText = values[1];
    s.OptionsGroupText = values[2];
    s.LocalPort = values[3];
    s.RemoteAddress = values[4];
    s.RemotePort = values[5];
    s.KeepalivePacket = values[6];
    s.KeepaliveInterval = values[7];
    s.ReconnectInterval = values[8];
    s.ModbusSlaveId = values[9];
    s.ModbusUnitId = seen[10] ? readInteger(values[10]) : 0;
    applyGroups(s);
    return errors;
}

std::vector<FileError> LoadSettings(const fs::path &path, Settings &settings)
{
    std::vector<FileError> errors;
    if (auto e = notASettingsFile(path)) {
        errors.push_back(*e);
        return errors;
    }
    if (!FileExists(path)) {
        if (auto e = Create_File(path))
            errors.push_back(*e);
    }
    FileError readError;
    auto text = readWholeFile(path, readError);
    if (!text) {
        errors.push_back(readError);
        return errors;
    }
    if (text->empty()) {
        if (auto e = Create_File(path)) {
            errors.push_back(*e);
            return errors;
        }
        text = readWholeFile(path, readError);
        if (!text) {
            errors.push_back(readError);
            return errors;
        }
    }
    for (FileError &e : ParseSettingsText(*text, settings))
        errors.push_back(std::move(e));
    return errors;
}

std::vector<FileError> ReadSettings(
    const fs::path &path, Settings &settings, std::vector<std::string> *fallbacks)
{
    if (auto e = notASettingsFile(path))
        return {*e};
    FileError readError;
    const auto text = readWholeFile(path, readError);
    if (!text)
        return {readError};
    return ParseSettingsText(*text, settings, fallbacks);
}

std::string MainGroupOf(const Settings &s)
{
    std::string g;
    g += s.IsServer ? '0' : '1';
    g += s.IsBridging ? '0' : '1';
    for (int v : {int(s.UseUdp), int(s.DataFormat), int(s.SendTarget), int(s.KeepaliveEnabled),
             int(s.AutoReconnect), int(s.ModbusGateway), int(s.ModbusRtu)})
        g += digitChar(v, 10);
    return g;
}

std::string OptionsGroupOf(const Settings &s)
{
    std::string g;
    for (int v : {int(s.ClearLogOnOpen), int(s.DetectCts), int(s.DetectDsr), int(s.DetectDcd),
             int(s.DetectRi), int(s.Direction), int(s.SaveOnExit), int(s.AutoStart),
             int(s.KeepaliveOnConnect)})
        g += digitChar(v, 10);
    return g;
}

std::string SettingsFileText(const Settings &s)
{
    std::string out;
    auto line = [&out](char open, std::string_view value, char close) {
        out += open;
        out += value;
        out += close;
        out += "\r\n";
    };
    line('[', s.ComGroupText, ']');
    line('{', MainGroupOf(s), '}');
    line('(', OptionsGroupOf(s), ')');
    line('@', s.LocalPort, '@');
    line('#', s.RemoteAddress, '#');
    line('$', s.RemotePort, '$');
    line('%', s.KeepalivePacket, '%');
    line('&', s.KeepaliveInterval, '&');
    line('/', s.ReconnectInterval, '/');
    line('*', s.ModbusSlaveId, '*');
    line('!', std::to_string(s.ModbusUnitId), '!');

    // The key lines as read, known keys with their present values; then the known keys the file
    // did not have, where they differ from their defaults.
    std::vector<const SettingKey *> written;
    for (const std::string &keyLine : s.KeyLines) {
        const std::size_t eq = keyLine.find('=');
        const SettingKey *key = FindSettingKey(std::string_view(keyLine).substr(0, eq));
        if (!key) {
            out += keyLine + "\r\n";
            continue;
        }
        out += std::string(key->name) + "=" + KeyValueText(*key, s) + "\r\n";
        written.push_back(key);
    }
    for (const SettingKey &key : SettingKeys()) {
        if (!KeyIsDefault(key, s)
            && std::find(written.begin(), written.end(), &key) == written.end())
            out += std::string(key.name) + "=" + KeyValueText(key, s) + "\r\n";
    }
    return out;
}

std::optional<FileError> WriteSettingsFile(const fs::path &path, Settings &settings)
{
    settings.MainGroupText = MainGroupOf(settings);
    settings.OptionsGroupText = OptionsGroupOf(settings);
    return WriteFileAtomically(path, SettingsFileText(settings));
}

std::optional<FileError> SaveSettings(
    const fs::path &path, Settings &settings, const WindowSelections &window)
{
    std::string com;
    for (std::size_t i = 0; i < window.comLists.size(); ++i)
        com += digitChar(window.comLists[i] < 0 ? 0 : window.comLists[i], i < 2 ? 16 : 10);
    settings.ComGroupText = com;
    settings.Device = window.device;
    settings.Baud = window.baud;

    // The main group follows the window's buttons; the rest of it comes from the record.
    Settings fromWindow = settings;
    fromWindow.IsServer = window.serverSelected;
    fromWindow.IsBridging = window.bridgingSelected;
    fromWindow.UseUdp = window.udpChecked;
    fromWindow.SendTarget = window.sendTargetTcp ? SendTarget::Network : SendTarget::ComPort;
    settings.MainGroupText = MainGroupOf(fromWindow);
    settings.OptionsGroupText = OptionsGroupOf(settings);
    return WriteFileAtomically(path, SettingsFileText(fromWindow));
}

std::optional<FileError> WriteFileAtomically(const fs::path &linkedPath, std::string_view bytes)
{
    return WriteFileAtomically(
        linkedPath, [bytes](const FileChunkWriter &write) { return write(bytes); });
}

std::optional<FileError> WriteFileAtomically(
    const fs::path &linkedPath, const std::function<bool(const FileChunkWriter &)> &fill)
{
    const fs::path path = linkTarget(linkedPath);
    if (auto e = notASettingsFile(path))
        return e;
    fs::path temp = path;
    temp += ".new";
    {
        errno = 0;
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return errorFromErrno(errno, path);
        const bool filled = fill([&out](std::string_view piece) {
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            return static_cast<bool>(out);
        });
        out.flush();
        if (!out || !filled) {
            int err = out ? ECANCELED : errno;
            out.close();
            std::error_code ignored;
            fs::remove(temp, ignored);
            return errorFromErrno(err, path);
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return errorFromErrno(ec.value(), path);
    }
    return std::nullopt;
}

} // namespace velmaro
