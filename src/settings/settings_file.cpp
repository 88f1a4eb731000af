// SPDX-License-Identifier: MIT
#include "settings/settings_file.h"

#include "codecs/notations.h"
#include "settings/setting_keys.h"

#include <algorithm>
#include <charconv>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace velmaro {

namespace fs = std::filesystem;

namespace {

// A line's opening character is looked up here, and its position is that coded line's index (0 for
// '[', 10 for '!'). values, seen, lineOf, kLineNames and kLineKeys all use that index; kClosers
// holds each line's closing character at the same position, for messages that rebuild a line.
constexpr std::string_view kDelimiters = "[{(@#$%&/*!";
constexpr std::string_view kClosers = "]})@#$%&/*!";

// The file failures in the classic run-time numbering.
enum class FileErrorCode : int {
    // Only these numbers reach the caller, as FileError's code; the words travel in its
    // description.
    DiskFull = 61,
    InvalidValue = 380,
    PermissionDenied = 70,
    PathFileAccess = 75,
    PathNotFound = 76,
};

// Maps an errno value to one of four codes and a message naming the path. For example, ENOSPC on
// /etc/v.ini gives DiskFull and "Disk full (/etc/v.ini: " followed by the system's text. Any errno
// not listed falls back to PathFileAccess. With 0, no system text is appended.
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

const char *kindOf(const fs::file_status &st)
{
    // ReadSmallFile builds a block device's status as unknown, so it reaches the last branch
    // rather than "a device".
    return fs::is_directory(st)                              ? "a folder"
        : fs::is_fifo(st)                                    ? "a named pipe"
        : fs::is_character_file(st) || fs::is_block_file(st) ? "a device"
        : fs::is_socket(st)                                  ? "a socket"
                                                             : "not a regular file";
}

// A settings path names a regular file, or nothing yet. A folder, a named pipe, a device or a
// link to one of them is neither read as settings nor replaced by a new file.
std::optional<FileError> notASettingsFile(const fs::path &path)
{
    // The error_code form of status is used so that a missing path can be told apart from other
    // failures instead of throwing.
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec); // follows links
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory)
            return std::nullopt; // missing: it may be created
        return errorFromErrno(ec.value(), path);
    }
    if (fs::is_regular_file(st))
        return std::nullopt;
    // For example: "Path/File access error (/etc/v.ini is a folder, not a settings file)".
    return FileError {static_cast<int>(FileErrorCode::PathFileAccess),
        "Path/File access error (" + path.string() + " is " + kindOf(st)
            + ", not a settings file)"};
}

// Where a write to the path lands: the file its links lead to, so that a link stays a link.
fs::path linkTarget(const fs::path &path)
{
    fs::path target = path;
    std::error_code ec;
    // Follows at most 40 links. A loop or a longer chain stops there, and the path reached so far
    // is used. A link that cannot be read ends the walk at that link.
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(target, ec)); ++hops) {
        const fs::path next = fs::read_symlink(target, ec);
        if (ec)
            break;
        // A relative link target counts from the folder holding the link, not from the working
        // directory.
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target;
}

// The character at 1-based position pos of a group, or 0 when the group is shorter.
char at(std::string_view group, std::size_t pos)
{
    // Expects pos of at least 1. For example, at("0604", 4) gives '4' and at("0604", 6) gives
    // '\0'.
    return pos <= group.size() ? group[pos - 1] : '\0';
}

int hexDigit(char c)
{
    const int v = HexDigitValue(c);
    // A character that is not a hex digit, or a missing one, reads as 0, the first entry of its
    // list.
    return v < 0 ? 0 : v;
}

int decDigit(char c)
{
    return (c >= '0' && c <= '9') ? c - '0' : 0;
}
bool flag(char c)
{
    // Anything but '1', including a missing position ('\0'), reads as false.
    return c == '1';
}

char digitChar(int value, int base)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Values outside the base are written as '0': 11 in base 16 gives 'B', but 11 in base 10 gives
    // '0'.
    return (value >= 0 && value < base) ? kDigits[value] : '0';
}

// An integer as the unit id line holds it: the whole text must be a number, else 0.
int readInteger(std::string_view text)
{
    // Surrounding spaces are dropped, then one leading sign is allowed. " -12 " gives -12, while
    // "12a", "-" and all-space text give 0.
    auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return 0;
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    bool negative = text.front() == '-';
    if (text.front() == '-' || text.front() == '+')
        text.remove_prefix(1);
    // Nine digits at most, so value * 10 stays below INT_MAX; a longer number reads as 0 rather
    // than overflowing.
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
    // Every character that applyGroups reads as meant; anything else falls back to 0 or false
    // there.
    std::string_view valid;
};
// The first two COM positions are hex digits, so those lists reach sixteen entries; the other
// positions are decimal and shorter.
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

// Reads the fields from the three group texts, which must be assigned first; ParseSettingsText
// does so just before calling this. Unreadable or missing characters give 0 or false, except in
// the two inverted positions below.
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
    // Inverted: '1' means client and Debugging. Any other character, or none, gives server and
    // Bridging. MainGroupOf writes the same inverted digits back.
    s.IsServer = at(main, 1) != '1';
    s.IsBridging = at(main, 2) != '1';
    s.UseUdp = flag(at(main, 3));
    const int format = decDigit(at(main, 4));
    // A notation digit above Ascii falls back to Hex rather than casting to an enum value outside
    // the list.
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
    // Direction digits 3 to 9 fall back to TwoWay.
    s.Direction = direction <= 2 ? static_cast<Direction>(direction) : Direction::TwoWay;
    s.SaveOnExit = flag(at(opt, 7));
    s.AutoStart = flag(at(opt, 8));
    s.KeepaliveOnConnect = flag(at(opt, 9));
}

std::optional<std::string> readWholeFile(const fs::path &path, FileError &error)
{
    std::string bytes;
    // error is set only when nullopt is returned; on success it is left as it was.
    if (auto e = ReadSmallFile(path, kMaxSettingsFileBytes, bytes)) {
        error = *e;
        return std::nullopt;
    }
    return bytes;
}

} // namespace

std::optional<FileError> ReadSmallFile(
    const fs::path &path, std::size_t maxBytes, std::string &bytes)
{
    // Opened without blocking and looked at before a byte is read: a named pipe would wait for a
    // writer, and a device (/dev/zero) never ends.
    // (A device is not even opened: opening a serial line raises its DTR.)
    struct stat st = {};
    // The descriptor stays -1 for anything that is not a regular file. Such a path is never
    // opened, and its stat result alone drives the error branch below.
    int fd = -1;
    if (::stat(path.c_str(), &st) != 0)
        return errorFromErrno(errno, path);
    if (S_ISREG(st.st_mode)) {
        // O_NOCTTY keeps the file from becoming the process's controlling terminal, and O_CLOEXEC
        // keeps the descriptor out of child programs.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            return errorFromErrno(errno, path);
    }
    std::optional<FileError> error;
    // The opened file is examined again through its descriptor. The path could have been replaced
    // between stat and open, and this size is the one the read uses.
    if (fd >= 0 && ::fstat(fd, &st) != 0) {
        error = errorFromErrno(errno, path);
    } else if (!S_ISREG(st.st_mode)) {
        const fs::file_type type = S_ISDIR(st.st_mode) ? fs::file_type::directory
            : S_ISFIFO(st.st_mode)                     ? fs::file_type::fifo
            : S_ISCHR(st.st_mode)                      ? fs::file_type::character
            : S_ISSOCK(st.st_mode)                     ? fs::file_type::socket
                                                       : fs::file_type::unknown;
        error = FileError {static_cast<int>(FileErrorCode::PathFileAccess),
            "Path/File access error (" + path.string() + " is " + kindOf(fs::file_status(type))
                + ", not a regular file)"};
    } else if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        // Refused before any buffer is allocated. For example, with maxBytes at 65536 the message
        // says "larger than 64 KiB".
        error = FileError {static_cast<int>(FileErrorCode::PathFileAccess),
            "Path/File access error (" + path.string() + " is larger than "
                + std::to_string(maxBytes / 1024) + " KiB)"};
    } else {
        // The buffer is sized from fstat. If the file shrinks meanwhile, read returns 0 early and
        // the resize below drops the unfilled tail; bytes added after fstat are not read.
        bytes.assign(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            // A read interrupted by a signal is retried, not treated as a failure.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error = errorFromErrno(errno, path);
                break;
            }
            if (n == 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
    }
    // Closed on every path that opened it, errors included.
    if (fd >= 0)
        ::close(fd);
    return error;
}

std::string DefaultSettingsText()
{
    // Eleven coded lines, each ended by CR LF. defaultCodedValues relies on every line here
    // starting with a kDelimiters character and ending with its closer.
    return std::string("[060400]\r\n{010000101}\r\n(011000100)\r\n@5001@\r\n#192.168.1.111#\r\n"
                       "$5001$\r\n%")
        + kDefaultKeepalivePacket + "%\r\n&600&\r\n/30/\r\n*0*\r\n!0!\r\n";
}

bool FileExists(const fs::path &path)
{
    // file_size fails for a missing path and for a folder, so both count as absent.
    std::error_code ec;
    (void)fs::file_size(path, ec);
    return !ec;
}

std::optional<FileError> Create_File(const fs::path &path)
{
    // The default text goes through the same temp-and-rename write as any save, so an existing
    // regular file at the path is replaced whole.
    return WriteFileAtomically(path, DefaultSettingsText());
}

namespace {

// What a line of the file is. Key lines start with a letter and hold '=' (spaces around the key
// and the value do not count); comment lines start with ';', or with '#' and a space (a '#'
// followed by anything else is the coded remote-address line).
enum class LineKind { Blank, Comment, Key, Coded, Stranger };

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

LineKind classify(std::string_view line, std::string_view &key, std::string_view &value)
{
    // Classification looks at the trimmed line, but the '#' and coded tests below also consult the
    // raw line, so indentation matters for them.
    const std::string_view t = trimmed(line);
    if (t.empty())
        return LineKind::Blank;
    // A '#' counts as a comment when it stands alone, is followed by a blank, or is indented.
    // "#host#" at the start of a line is therefore the coded remote-address line, while "  #host#"
    // is a comment.
    if (t.front() == ';'
        || (t.front() == '#' && (t.size() == 1 || isBlank(t[1]) || line.front() != '#')))
        return LineKind::Comment;
    const bool letter
        = (t.front() >= 'a' && t.front() <= 'z') || (t.front() >= 'A' && t.front() <= 'Z');
    // Indented keys count, because the letter test runs on the trimmed text. Only the first '='
    // splits, so a value may hold more '='. For example, " Port = 5001 " gives key "Port" and
    // value "5001".
    if (letter && t.find('=') != std::string_view::npos) {
        const std::size_t eq = t.find('=');
        key = trimmed(t.substr(0, eq));
        value = trimmed(t.substr(eq + 1));
        return LineKind::Key;
    }
    // Tested on the untrimmed line: its first character must be a delimiter, and two characters at
    // least leave room for the closer. An indented coded line (other than '#') becomes Stranger.
    if (line.size() >= 2 && kDelimiters.find(line.front()) != std::string_view::npos)
        return LineKind::Coded;
    return LineKind::Stranger;
}

// A line as a message quotes it: at most 60 characters, control characters as '?'.
std::string quoted(std::string_view line)
{
    std::string q;
    for (const char c : line.substr(0, 60))
        q += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return q + (line.size() > 60 ? "..." : "");
}

// The values of the default file's coded lines, for a file that has none of them.
void defaultCodedValues(std::string (&values)[11])
{
    // Splits the default text at CR LF. Each line lands at its first character's position in
    // kDelimiters, the same mapping the parser uses, with the first and last characters stripped.
    const std::string text = DefaultSettingsText();
    std::size_t pos = 0;
    for (std::size_t end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
        const std::string_view line = std::string_view(text).substr(pos, end - pos);
        values[kDelimiters.find(line.front())] = std::string(line.substr(1, line.size() - 2));
    }
}

// Indexed like kDelimiters; used only to name lines in messages.
constexpr const char *kLineNames[11] = {"COM settings", "main settings", "options", "local port",
    "remote address", "remote port", "keepalive packet", "keepalive interval", "reconnect interval",
    "Modbus slave id", "Modbus unit id"};

// The key that says the same as each single-value coded line (lines 4 to 11).
constexpr const char *kLineKeys[11]
    = {nullptr, nullptr, nullptr, "port", nullptr, nullptr, "keepalive_packet",
        "keepalive_interval", "reconnect_interval", "modbus_slave_id", "modbus_unit_id"};

FileError invalidValue(std::string description)
{
    // Every key-line error shares the InvalidValue code; only the description differs.
    return FileError {static_cast<int>(FileErrorCode::InvalidValue),
        "Invalid property value (" + std::move(description) + ")"};
}

} // namespace

std::vector<FileError> ParseSettingsText(std::string_view text, Settings &s,
    std::vector<std::string> *fallbacks, std::vector<std::string> *problems)
{
    std::vector<FileError> errors;
    // values holds the text inside each coded line's delimiters. seen and lineOf record whether
    // and where each line was read. A coded line given twice keeps the later one.
    std::string values[11];
    bool seen[11] = {};
    int lineOf[11] = {};
    bool anyCoded = false;
    struct KeyLine
    {
        std::string_view line, key, value;
        int number;
    };
    // Key lines are only collected here and applied after the coded lines and the defaults, so a
    // key wins wherever it stands in the file.
    std::vector<KeyLine> keyLines;
    std::size_t pos = 0;
    int lineNumber = 0;
    while (pos < text.size()) {
        // A line ends at CR LF, LF or a lone CR.
        std::size_t end = text.find_first_of("\r\n", pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
        if (end == std::string_view::npos)
            pos = text.size();
        else
            pos = end
                + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
        // Blank and comment lines are counted too, so the numbers in messages match the file's own
        // line numbers.
        ++lineNumber;

        std::string_view key, value;
        switch (classify(line, key, value)) {
        case LineKind::Blank:
        case LineKind::Comment:
            break;
        case LineKind::Key:
            keyLines.push_back({line, key, value, lineNumber});
            break;
        case LineKind::Coded: {
            const auto index = kDelimiters.find(line.front());
            // The first and last characters are dropped, and the rest is the value: "@5001@" gives
            // "5001".
            values[index] = std::string(line.substr(1, line.size() - 2));
            seen[index] = true;
            lineOf[index] = lineNumber;
            anyCoded = true;
            break;
        }
        case LineKind::Stranger:
            // Skipped, as the coded lines' loader always did.
            if (problems)
                problems->push_back("line " + std::to_string(lineNumber) + ": '" + quoted(line)
                    + "' is neither a key=value line, a comment (# or ;) nor one of the eleven "
                      "coded lines");
            break;
        }
    }
    // A file of key lines alone starts from the default file.
    if (!anyCoded)
        defaultCodedValues(values);

    // Only files with coded lines get fallback reports. A file of key lines alone takes the
    // default file's values silently.
    if (fallbacks && anyCoded) {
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
        // Reported only when the text holds something besides spaces, signs and zeros. "!0!" and
        // "! -0 !" stay silent, while "!x1!" and a ten-digit number, both read as 0, are reported.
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
    // A file with coded lines but no '!' line gets 0. A key-only file reads the unit id from the
    // default text.
    s.ModbusUnitId = !anyCoded || seen[10] ? readInteger(values[10]) : 0;
    // Must follow the three group-text assignments above, which it reads.
    applyGroups(s);

    // What the coded lines give where a key does not speak; then the keys, in order.
    s.KeyLines.clear();
    // Coded keys keep what the coded lines just gave. Every other key returns to its default, so
    // nothing from an earlier load of the same record survives.
    for (const SettingKey &key : SettingKeys()) {
        if (!key.coded)
            ResetKey(key, s);
    }
    if (problems) {
        // A single-value line the run could not take as it stands. (Empty is how the window
        // writes a value it does not have; it counts only where the role uses it.)
        const bool client = !s.IsServer;
        // Whether the role reads each single-value line: the local port for a server, address and
        // port for a client, the keepalive interval only with keepalive on, and the reconnect
        // interval only for a TCP client with auto-reconnect.
        const bool used[11] = {false, false, false, s.IsServer, client, client, false,
            client && s.KeepaliveEnabled, client && !s.UseUdp && s.AutoReconnect, false, false};
        for (std::size_t i = 3; i < 11; ++i) {
            if (!seen[i])
                continue;
            const std::string where = "line " + std::to_string(lineOf[i]) + " " + kDelimiters[i]
                + values[i] + kClosers[i] + " (" + kLineNames[i] + ")";
            if (values[i].empty()) {
                if (used[i])
                    problems->push_back(where + ": empty, and the role uses it");
                continue;
            }
            // Lines with no key of their own here (remote address and port) are checked only for
            // emptiness.
            if (!kLineKeys[i])
                continue;
            const SettingKey *key = FindSettingKey(kLineKeys[i]);
            // The value is tried on a throwaway record, so this check never changes s; the key
            // lines below are what set s.
            Settings scratch;
            // SetKeyValue returns a rule only when the value does not parse, so any result here is
            // a problem.
            if (SetKeyValue(*key, values[i], scratch))
                problems->push_back(where + ": takes " + KeyValueRule(*key));
        }
    }
    // Each known key paired with the line number that first gave it, to name that line when the
    // key repeats.
    std::vector<std::pair<const SettingKey *, int>> given;
    for (const KeyLine &k : keyLines) {
        // Every key line is kept, known or not, valid or not, so SettingsFileText can write it
        // back.
        s.KeyLines.emplace_back(k.line);
        const std::string where = "line " + std::to_string(k.number) + ": " + quoted(k.line);
        const SettingKey *key = FindSettingKey(k.key);
        if (!key) {
            const SettingKey *nearest = NearestSettingKey(k.key);
            errors.push_back(invalidValue(where + ": unknown key '" + quoted(k.key) + "'"
                + (nearest ? std::string("; did you mean ") + nearest->name + "=?" : "")));
            continue;
        }
        const auto earlier = std::find_if(
            given.begin(), given.end(), [key](const auto &g) { return g.first == key; });
        if (earlier != given.end()) {
            errors.push_back(invalidValue(where + ": " + key->name + "= again (first on line "
                + std::to_string(earlier->second) + "); a key is given once"));
            continue; // the first one holds
        }
        given.emplace_back(key, k.number);
        // On failure the field keeps what the coded lines or the default gave it, and the message
        // names that value as the one used.
        if (const auto rule = SetKeyValue(*key, k.value, s)) {
            const std::string fallback = KeyValueText(*key, s);
            errors.push_back(invalidValue(where + ": " + key->name + " takes " + *rule + "; "
                + (fallback.empty() ? std::string("none") : fallback) + " is used"));
        }
    }
    // Checked after the key lines so that a line= key can already have replaced the data-bits
    // position. Position 0 of that list is what the message calls 4 data bits.
    if (problems && s.DataBitsIndex == 0)
        problems->push_back(
            std::string(
                seen[0] ? "line " + std::to_string(lineOf[0]) + " [" + values[0] + "]: " : "")
            + "4 data bits, which no serial port takes (line=8N1 gives 8)");
    return errors;
}

// Unlike ReadSettings, this creates the default file when the path is missing or empty, then
// parses without fallback or problem reports. A failed create is recorded and the read is still
// tried, adding its own error.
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
        // An empty file is replaced with the default text and read again, so the parse sees that
        // text rather than nothing.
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

// Reads an existing file only: a missing path comes back as a read error, and nothing is created.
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

// Rejects the text as a whole before parsing it: empty or whitespace only, a leading UTF-8 byte
// order mark, or a control character other than tab, CR and LF. In each case settings is reset to
// defaults and that single error is returned.
SettingsVerdict CheckSettingsText(
    std::string_view text, Settings &settings, const std::string &fileName)
{
    SettingsVerdict v;
    // The file as a whole first: a file that is not one says so, not some value made of it.
    auto whole = [&](const std::string &why) {
        // Parsing empty text resets the record: with no coded lines it takes the default file's
        // values, and every other key goes back to its default.
        ParseSettingsText({}, settings); // the defaults, not half a file
        v.errors.push_back(fileName + " " + why);
        return v;
    };
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return whole("is empty: it holds no settings (velmarod --write-default-settings FILE "
                     "writes a file with every key)");
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        return whole("starts with a UTF-8 byte order mark (EF BB BF): save it as plain text "
                     "without one");
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) {
            const auto line
                = 1 + std::count(text.begin(), text.begin() + static_cast<long>(i), '\n');
            return whole("is not a settings file: line " + std::to_string(line)
                + " holds a control character (0x" + "0123456789ABCDEF"[c >> 4]
                + "0123456789ABCDEF"[c & 15] + ")");
        }
    }
    std::vector<std::string> problems;
    const auto keyErrors = ParseSettingsText(text, settings, &v.fallbacks, &problems);
    // Any key line, known or not, is enough. Otherwise the loop looks for at least one coded line.
    bool anySetting = !settings.KeyLines.empty();
    for (std::size_t pos = 0; !anySetting && pos < text.size();) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view key, value;
        anySetting = classify(text.substr(pos, end - pos), key, value) == LineKind::Coded;
        // After a CR LF, the next slice is the empty text between the two characters, which
        // classifies as Blank.
        pos = end + 1;
    }
    if (!anySetting) {
        // The single whole-file error then stands alone in the verdict.
        v.fallbacks.clear();
        return whole("holds no settings: neither key=value lines nor the eleven coded lines");
    }
    // Key-line errors come first, then the problems, each group in file order.
    for (const FileError &e : keyErrors)
        v.errors.push_back(e.description);
    for (std::string &p : problems)
        v.errors.push_back(std::move(p));
    return v;
}

SettingsVerdict ReadSettingsStrictly(const fs::path &path, Settings &settings)
{
    SettingsVerdict v;
    if (auto e = notASettingsFile(path)) {
        v.errors.push_back(e->description);
        return v;
    }
    std::error_code ec;
    // notASettingsFile lets a missing path pass, so absence is caught here and flagged in
    // v.missing for the caller.
    if (!fs::exists(path, ec)) {
        v.missing = true;
        v.errors.push_back(path.string() + " not found");
        return v;
    }
    FileError readError;
    const auto text = readWholeFile(path, readError);
    if (!text) {
        v.errors.push_back(readError.description);
        return v;
    }
    return CheckSettingsText(*text, settings, path.string());
}

std::string MainGroupOf(const Settings &s)
{
    std::string g;
    // The digit order must match kMainPositions and applyGroups: role and mode inverted, then
    // seven values as decimal digits. A value of 10 or more would be written as '0'.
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
    // Same order as kOptionPositions and applyGroups; Direction becomes its digit 0 to 2.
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
    // The COM group is written from its stored text, not from the index fields. The main and
    // options groups are rebuilt from the fields.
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
    // The unit id is written as a number, so a line read as "!abc!" is written back as "!0!".
    line('!', std::to_string(s.ModbusUnitId), '!');

    // The key lines as read: a line whose value still holds stays as it was typed, a known key
    // that changed gets its present value. A line that did not parse stays too, while nothing
    // since changed what it speaks of (a coded key's value is in the coded lines in any case).
    // Then the keys beyond the coded lines that the file did not have, where they differ from
    // their defaults.
    std::vector<const SettingKey *> written;
    for (const std::string &keyLine : s.KeyLines) {
        std::string_view name, value;
        classify(keyLine, name, value);
        const SettingKey *key = FindSettingKey(name);
        // A key the file repeats: the first line decides its value, and each later copy is written
        // unchanged, as the parser also lets the first one hold.
        if (!key || std::find(written.begin(), written.end(), key) != written.end()) {
            out += keyLine + "\r\n"; // unknown, or given again: kept as it is
            continue;
        }
        written.push_back(key);
        // The line's own value is applied to a copy of the current record. If the copy equals the
        // record, the line still states the current value and keeps its spacing and spelling.
        Settings asRead = s;
        const bool parses = !SetKeyValue(*key, value, asRead);
        if (parses ? SameKeyValues(asRead, s) : key->coded || KeyIsDefault(*key, s))
            out += keyLine + "\r\n";
        else
            out += std::string(key->name) + "=" + KeyValueText(*key, s) + "\r\n";
    }
    // Non-coded keys missing from the file are appended only when they differ from their defaults.
    // Coded keys never are, since their values are in the coded lines.
    for (const SettingKey &key : SettingKeys()) {
        if (!key.coded && !KeyIsDefault(key, s)
            && std::find(written.begin(), written.end(), &key) == written.end())
            out += std::string(key.name) + "=" + KeyValueText(key, s) + "\r\n";
    }
    return out;
}

std::string KeyFileText(const Settings &s)
{
    // Unlike SettingsFileText, no coded lines are written, and each key follows in table order
    // after a comment giving its meaning and default, whether or not it differs from that default.
    std::string out = "# Velmaro settings: one key=value per line; a line starting with # or ; is "
                      "a comment.\r\n"
                      "# Check the file with: velmarod --check-settings FILE (man 8 velmarod "
                      "tells every key).\r\n";
    for (const SettingKey &key : SettingKeys()) {
        const std::string fallback = KeyDefaultText(key);
        out += "\r\n# " + std::string(key.meaning)
            + ". Default: " + (fallback.empty() ? std::string("empty") : fallback) + ".\r\n";
        out += std::string(key.name) + "=" + KeyValueText(key, s) + "\r\n";
    }
    return out;
}

std::optional<FileError> WriteSettingsFile(const fs::path &path, Settings &settings)
{
    // The record's group texts are brought in line with its fields, so after the write they hold
    // what the file now says.
    settings.MainGroupText = MainGroupOf(settings);
    settings.OptionsGroupText = OptionsGroupOf(settings);
    return WriteFileAtomically(path, SettingsFileText(settings));
}

std::optional<FileError> SaveSettings(
    const fs::path &path, Settings &settings, const WindowSelections &window)
{
    // Built from the window's list positions: the first two in hex, the rest in decimal, and a
    // negative position (nothing selected) as 0.
    std::string com;
    for (std::size_t i = 0; i < window.comLists.size(); ++i)
        com += digitChar(window.comLists[i] < 0 ? 0 : window.comLists[i], i < 2 ? 16 : 10);
    settings.ComGroupText = com;
    // What the lists show is what line= and flow= say from now on.
    for (auto [list, field] :
        {std::pair {2, &Settings::ParityIndex}, std::pair {3, &Settings::DataBitsIndex},
            std::pair {4, &Settings::StopBitsIndex}, std::pair {5, &Settings::FlowControlIndex}}) {
        // Only a real selection overwrites the field; -1 leaves what line= and flow= had set.
        if (window.comLists[static_cast<std::size_t>(list)] >= 0)
            settings.*field = window.comLists[static_cast<std::size_t>(list)];
    }
    settings.Device = window.device;
    settings.Baud = window.baud;

    // The main group follows the window's buttons; the rest of it comes from the record.
    Settings fromWindow = settings;
    // Only the written file and the main group text follow the window here. The record's own
    // IsServer, IsBridging, UseUdp and SendTarget keep their values.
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
    // The text form wraps the chunk form with a filler that hands over the whole text in one
    // piece.
    return WriteFileAtomically(
        linkedPath, [bytes](const FileChunkWriter &write) { return write(bytes); });
}

std::optional<FileError> WriteFileAtomically(
    const fs::path &linkedPath, const std::function<bool(const FileChunkWriter &)> &fill)
{
    // The temp file and the rename go beside the final target of any links, so the target file is
    // replaced and each link stays a link.
    const fs::path path = linkTarget(linkedPath);
    // Refuses to replace a folder, pipe or device with a regular file.
    if (auto e = notASettingsFile(path))
        return e;
    fs::path temp = path;
    // For example, /etc/v.ini is written as /etc/v.ini.new in the same folder, so the rename stays
    // on one file system and readers see either the old file or the new one.
    temp += ".new";
    {
        // errno is cleared so that a stream failure with no system error reports no stale system
        // text.
        errno = 0;
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return errorFromErrno(errno, path);
        // The filler gets a writer that appends each piece and returns whether the stream is still
        // good; a false return from the filler aborts the save.
        const bool filled = fill([&out](std::string_view piece) {
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            return static_cast<bool>(out);
        });
        out.flush();
        if (!out || !filled) {
            // A good stream means the filler itself gave up, reported as ECANCELED. Otherwise
            // errno from the failed write is reported.
            int err = out ? ECANCELED : errno;
            out.close();
            std::error_code ignored;
            // The partial temp file is removed, and the file at path is left as it was.
            fs::remove(temp, ignored);
            return errorFromErrno(err, path);
        }
    }
    std::error_code ec;
    // The rename swaps the new file in for path in one step; on failure the temp file is removed.
    fs::rename(temp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return errorFromErrno(ec.value(), path);
    }
    return std::nullopt;
}

} // namespace velmaro
