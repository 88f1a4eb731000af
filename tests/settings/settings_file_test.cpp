// SPDX-License-Identifier: MIT
#include "settings/settings_file.h"

#include "settings/setting_keys.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmaro;
namespace fs = std::filesystem;

namespace {

// Each test gets a folder of its own with the settings file name in it; write and read move raw
// bytes, so line endings and delimiters are checked exactly.
class SettingsFileTest : public testing::Test
{
protected:
    void write(const std::string &bytes)
    {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    std::string read() const
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Fails the test if loading reports any error, so a case using load also asserts that its
    // input loads without one.
    Settings load(const std::string &bytes)
    {
        write(bytes);
        Settings s;
        EXPECT_TRUE(LoadSettings(path, s).empty());
        return s;
    }

    const TempDir temp {"settings"};
    const fs::path dir = temp.path();
    const fs::path path = dir / kSettingsFileName;
};

// The values of the default file that MissingOrEmptyFileGivesTheDefaultFile writes out byte for
// byte.
void expectDefaults(const Settings &s)
{
    EXPECT_EQ(s.ComPortIndex, 0);
    EXPECT_EQ(s.BaudRateIndex, 6);
    EXPECT_EQ(s.ParityIndex, 0);
    EXPECT_EQ(s.DataBitsIndex, 4);
    EXPECT_EQ(s.StopBitsIndex, 0);
    EXPECT_EQ(s.FlowControlIndex, 0);
    EXPECT_TRUE(s.IsServer);
    EXPECT_FALSE(s.IsBridging);
    EXPECT_FALSE(s.UseUdp);
    EXPECT_TRUE(s.AutoReconnect);
    EXPECT_TRUE(s.ModbusRtu);
    EXPECT_TRUE(s.DetectCts);
    EXPECT_TRUE(s.DetectDsr);
    EXPECT_TRUE(s.SaveOnExit);
    EXPECT_FALSE(s.AutoStart);
    EXPECT_EQ(s.LocalPort, "5001");
    EXPECT_EQ(s.RemoteAddress, "192.168.1.111");
    EXPECT_EQ(s.RemotePort, "5001");
    // The keepalive packet is kept as hex text: sixteen two-digit values joined by single spaces
    // make 16 * 3 - 1 = 47 characters.
    EXPECT_EQ(s.KeepalivePacket.size(), 47u);
    EXPECT_EQ(s.KeepaliveInterval, "600");
    EXPECT_EQ(s.ReconnectInterval, "30");
    EXPECT_EQ(s.ModbusSlaveId, "0");
    EXPECT_EQ(s.ModbusUnitId, 0);
}

} // namespace

// Both a missing file and a 0-byte one make LoadSettings write the default file at the path and
// load from it, without reporting an error.
TEST_F(SettingsFileTest, MissingOrEmptyFileGivesTheDefaultFile)
{
    // Eleven CRLF-ended lines, each framed by its own delimiter pair: [ ] COM group, { } main
    // group, @ local port, # remote address, $ remote port, % keepalive packet, & keepalive
    // interval, / reconnect interval, * Modbus slave id, ! Modbus unit id.
    const std::string expected = "[060400]\r\n{010000101}\r\n(011000100)\r\n@5001@\r\n"
                                 "#192.168.1.111#\r\n$5001$\r\n"
                                 "%4B 45 45 50 41 4C 49 56 45 20 50 41 43 4B 45 54%\r\n"
                                 "&600&\r\n/30/\r\n*0*\r\n!0!\r\n";
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "0-byte file" : "no file");
        fs::remove(path);
        if (empty)
            write("");
        EXPECT_EQ(FileExists(path), empty);
        Settings s;
        EXPECT_TRUE(LoadSettings(path, s).empty());
        expectDefaults(s);
        EXPECT_EQ(read(), expected);
        // The record keeps the COM group's raw text as read, without its brackets.
        EXPECT_EQ(s.ComGroupText, "060400");
    }
}

// Lines are recognised by their delimiters, not their position; comments, stranger lines and blank
// lines are passed over, and a lone LF or lone CR also ends a line. Of the two COM lines the later
// one, [0D1300], wins: position 1 gives port 0, hex digit D gives baud index 13, then parity 1 and
// data bits 3.
TEST_F(SettingsFileTest, LinesInAnyOrderWithStrangersAndDuplicates)
{
    Settings s
        = load("; a comment\r\n!7!\n@1234@\r\nx\r\n\r\n[160400]\r(011000100)\r\n"
               "{110000101}\r\n[0D1300]\r\n#10.0.0.1#\r\n$502$\r\n%41%\r\n&5&\r\n/3/\r\n*9*\r\n");
    EXPECT_EQ(s.ModbusUnitId, 7);
    EXPECT_EQ(s.LocalPort, "1234");
    EXPECT_EQ(s.ComPortIndex, 0); // the later COM line wins
    EXPECT_EQ(s.BaudRateIndex, 13); // hex digit D
    EXPECT_EQ(s.ParityIndex, 1);
    EXPECT_EQ(s.DataBitsIndex, 3);
    EXPECT_FALSE(s.IsServer);
    EXPECT_FALSE(s.IsBridging);
    EXPECT_EQ(s.RemoteAddress, "10.0.0.1");
    EXPECT_EQ(s.RemotePort, "502");
    EXPECT_EQ(s.KeepalivePacket, "41");
    EXPECT_EQ(s.KeepaliveInterval, "5");
    EXPECT_EQ(s.ReconnectInterval, "3");
    EXPECT_EQ(s.ModbusSlaveId, "9");
}

// A group shorter than its fields does not fail the load: "[06]" keeps COM 0 and baud 6 and leaves
// data bits at 0, not at the default 4, and the main group "{1}" fills its missing positions
// likewise. A line absent from the file leaves its text empty.
TEST_F(SettingsFileTest, ShortGroupsAndBadDelimiters)
{
    Settings s = load("[06]\r\n{1}\r\n");
    EXPECT_EQ(s.ComPortIndex, 0);
    EXPECT_EQ(s.BaudRateIndex, 6);
    EXPECT_EQ(s.ParityIndex, 0);
    EXPECT_EQ(s.DataBitsIndex, 0);
    EXPECT_FALSE(s.IsServer);
    EXPECT_TRUE(s.IsBridging);
    EXPECT_FALSE(s.UseUdp);
    EXPECT_EQ(s.DataFormat, 0);
    EXPECT_EQ(s.SendTarget, SendTarget::Network);
    EXPECT_FALSE(s.ModbusRtu);
    EXPECT_EQ(s.LocalPort, ""); // missing line: empty text
    EXPECT_EQ(s.ModbusUnitId, 0);

    // Without a closing bracket the loader still keeps digits: "[060400x" gives "060400", while
    // "[06040" gives "0604", whose fourth digit still sets data bits to 4 and leaves stop bits and
    // flow control at 0.
    s = load("[060400x\r\n");
    EXPECT_EQ(s.ComGroupText, "060400");
    s = load("[06040\r\n");
    EXPECT_EQ(s.ComGroupText, "0604");
    EXPECT_EQ(s.DataBitsIndex, 4);
    EXPECT_EQ(s.StopBitsIndex, 0);
    EXPECT_EQ(s.FlowControlIndex, 0);
}

// A non-digit such as 'z' or 'x' gives index 0. A digit is taken as it stands even where the
// control has no such entry (parity 9), but a digit naming no notation, target or direction falls
// back to the first one; "!abc!" leaves the unit id at 0.
TEST_F(SettingsFileTest, OutOfRangeAndNonDigitCharactersFallBack)
{
    Settings s = load("[zz9x00]\r\n{x17900001}\r\n(111117111)\r\n!abc!\r\n");
    EXPECT_EQ(s.ComPortIndex, 0);
    EXPECT_EQ(s.BaudRateIndex, 0);
    EXPECT_EQ(s.ParityIndex, 9); // not range-tested here: the list simply has no such entry
    EXPECT_EQ(s.DataBitsIndex, 0);
    EXPECT_TRUE(s.IsServer);
    EXPECT_FALSE(s.IsBridging);
    EXPECT_EQ(s.DataFormat, 0); // 7 is no notation
    EXPECT_EQ(s.SendTarget, SendTarget::Network); // 9 is no target
    EXPECT_EQ(s.Direction, Direction::TwoWay); // 7 is no direction
    EXPECT_EQ(s.ModbusUnitId, 0);
}

// The writer reproduces the text exactly, keeping leading zeros ("$0502$", "/007/"), a negative
// unit id and an empty local port.
TEST_F(SettingsFileTest, LoadSaveRoundTripIsByteForByte)
{
    const std::string file = "[3D1421]\r\n{101410111}\r\n(101012011)\r\n@@\r\n#1.2.3.4#\r\n"
                             "$0502$\r\n%0D 0A%\r\n&65535&\r\n/007/\r\n*247*\r\n!-3!\r\n";
    Settings s = load(file);
    EXPECT_EQ(s.LocalPort, "");
    EXPECT_EQ(s.Direction, Direction::NoOutputToCom);
    ASSERT_FALSE(WriteSettingsFile(path, s).has_value());
    EXPECT_EQ(read(), file);

    // Selections that match the file, so SaveSettings must write it unchanged: the lists 3, 13, 1,
    // 4, 2, 1 spell "3D1421" in hex digits.
    WindowSelections w;
    w.comLists = {3, 13, 1, 4, 2, 1};
    w.serverSelected = false;
    w.bridgingSelected = true;
    w.udpChecked = true;
    w.sendTargetTcp = false;
    ASSERT_FALSE(SaveSettings(path, s, w).has_value());
    EXPECT_EQ(read(), file);
}

// SaveSettings builds the COM and main groups from the window, not from the record's old group
// text, and stores them back into the record.
TEST_F(SettingsFileTest, SaveFromWindowUsesListsAndButtons)
{
    Settings s = load("");
    s.RemoteAddress = "192.168.1.111"; // typed text in the window is not the record
    WindowSelections w;
    // 15 is written as hex digit F and the unselected -1 as 0, which gives "2F0403".
    w.comLists = {2, 15, -1, 4, 0, 3};
    w.serverSelected = false;
    w.bridgingSelected = true;
    w.udpChecked = true;
    w.sendTargetTcp = false;
    ASSERT_FALSE(SaveSettings(path, s, w).has_value());
    const std::string text = read();
    EXPECT_EQ(text.substr(0, text.find("@")), "[2F0403]\r\n{101010101}\r\n(011000100)\r\n");
    EXPECT_EQ(s.ComGroupText, "2F0403");
    EXPECT_EQ(s.MainGroupText, "101010101");

    // The options writer keeps the COM group as last saved.
    s.Direction = Direction::NoOutputToNetwork;
    // WriteSettingsFile writes the COM group from the record's ComGroupText, so after SaveSettings
    // it keeps "2F0403" while the option lines change.
    s.KeepaliveInterval = "60";
    ASSERT_FALSE(WriteSettingsFile(path, s).has_value());
    Settings back;
    ASSERT_TRUE(LoadSettings(path, back).empty());
    EXPECT_EQ(back.ComGroupText, "2F0403");
    EXPECT_EQ(back.Direction, Direction::NoOutputToNetwork);
    EXPECT_EQ(back.KeepaliveInterval, "60");
}

// The new text goes first to the path plus ".new"; a folder of that name makes that step fail, so
// the old file is never touched.
TEST_F(SettingsFileTest, FailedWriteReportsAndLeavesOldFile)
{
    const std::string old = DefaultSettingsText();
    write(old);
    // Something in the way of the temporary file: the write fails before the old file is touched
    // (a read-only folder does the same, but not for root, who runs CI).
    fs::create_directory(fs::path(path) += ".new");
    Settings s;
    s.LocalPort = "9999";
    auto error = WriteSettingsFile(path, s);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->number, 0);
    EXPECT_NE(error->description.find(path.string()), std::string::npos);
    EXPECT_EQ(read(), old);
}

// A path in a folder that does not exist gives error number 76 from both loading and writing;
// loading still returns, leaving the record's texts empty.
TEST_F(SettingsFileTest, FailedWriteIntoMissingFolderReportsAndLoadGoesOn)
{
    const fs::path nowhere = dir / "missing" / kSettingsFileName;
    Settings s;
    auto errors = LoadSettings(nowhere, s);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front().number, 76);
    // Start-up goes on with what it has: the zeroed record.
    EXPECT_EQ(s.LocalPort, "");

    auto error = WriteSettingsFile(nowhere, s);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->number, 76);
}

// The write has to fail without disturbing the directory's content and without leaving a ".new"
// file beside it.
TEST_F(SettingsFileTest, RenameFailureLeavesOldFileIntact)
{
    // A directory in the way of the rename: the temporary file is written, the rename fails.
    fs::create_directory(path);
    fs::create_directory(path / "keep");
    Settings s;
    auto error = WriteSettingsFile(path, s);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(fs::is_directory(path / "keep"));
    EXPECT_FALSE(fs::exists(fs::path(path) += ".new"));
}

// Links are followed for the type check, so a link to a device or a folder is reported as that
// kind. Each case must give exactly one error numbered 75 naming path and kind, and the write must
// also be refused and leave everything as it was.
TEST_F(SettingsFileTest, APathThatIsNotARegularFileIsAnErrorAndStaysAsItIs)
{
    const fs::path folder = dir / "folder";
    fs::create_directory(folder);
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path toZero = dir / "zero";
    fs::create_symlink("/dev/zero", toZero);
    const fs::path toFolder = dir / "to-folder";
    fs::create_symlink(folder, toFolder);

    const struct
    {
        fs::path path;
        const char *kind;
        fs::file_type type;
        bool link;
    } cases[] = {
        {folder, "a folder", fs::file_type::directory, false},
        {fifo, "a named pipe", fs::file_type::fifo, false},
        {toZero, "a device", fs::file_type::character, true},
        {toFolder, "a folder", fs::file_type::directory, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.string());
        Settings s;
        // A named pipe would block an open, and a device such as /dev/zero would never end a read,
        // so LoadSettings must decide from the file type without reading.
        const auto errors = LoadSettings(c.path, s); // neither hangs on the pipe nor reads forever
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].number, 75);
        EXPECT_NE(errors[0].description.find(c.path.string() + " is " + c.kind), std::string::npos)
            << errors[0].description;
        const auto saved = WriteSettingsFile(c.path, s);
        ASSERT_TRUE(saved.has_value());
        EXPECT_NE(saved->description.find(c.kind), std::string::npos) << saved->description;
        // Nothing was written over it or left beside it.
        EXPECT_EQ(fs::symlink_status(c.path).type(), c.link ? fs::file_type::symlink : c.type);
        EXPECT_EQ(fs::status(c.path).type(), c.type);
        EXPECT_FALSE(fs::exists(fs::path(c.path) += ".new"));
    }
    EXPECT_TRUE(fs::is_empty(folder));
}

// The link is relative and dangling: loading creates the default file through it at its target,
// and the write goes through it as well, so the link is never replaced by a regular file.
TEST_F(SettingsFileTest, ALinkToASettingsFileStaysALink)
{
    const fs::path real = dir / "real.ini";
    const fs::path link = dir / "link.ini";
    fs::create_symlink("real.ini", link); // relative, and nothing there yet
    Settings s;
    EXPECT_TRUE(LoadSettings(link, s).empty());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::file_size(real), DefaultSettingsText().size());
    s.LocalPort = "6001";
    EXPECT_FALSE(WriteSettingsFile(link, s).has_value());
    EXPECT_TRUE(fs::is_symlink(link));
    Settings back;
    EXPECT_TRUE(LoadSettings(real, back).empty());
    EXPECT_EQ(back.LocalPort, "6001");
}

// Key=value lines after the eleven coded lines are numbered from 12. An unknown key is one error
// but its line is kept, and SettingsFileText gives back the text as read. A changed key is
// rewritten in place, a key absent from the file is appended after the others, and a file holding
// no key lines gets none added.
TEST_F(SettingsFileTest, KeyLinesAfterTheLegacyLinesRoundTripUnknownKeysKept)
{
    const std::string legacy = DefaultSettingsText();
    const std::string text = legacy + "future_key=whatever it means\r\nmodbus_timeout_ms=250\r\n";
    write(text);
    Settings s;
    // A key this program does not know is an error naming its line, and its line is kept.
    const auto errors = LoadSettings(path, s);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].description.find("line 12: future_key=whatever it means: unknown key "
                                         "'future_key'"),
        std::string::npos)
        << errors[0].description;
    EXPECT_EQ(s.ModbusTimeoutMs, 250);
    EXPECT_EQ(s.ModbusTurnaroundMs, 100); // not in the file: its default
    EXPECT_EQ(SettingsFileText(s), text); // as read, in order

    s.ModbusTimeoutMs = 2000;
    s.ModbusTurnaroundMs = 50; // not in the file yet: added after the others
    EXPECT_EQ(SettingsFileText(s),
        legacy
            + "future_key=whatever it means\r\nmodbus_timeout_ms=2000\r\n"
              "modbus_turnaround_ms=50\r\n");
    // A default file stays exactly the eleven lines.
    Settings d;
    ParseSettingsText(legacy, d);
    EXPECT_EQ(SettingsFileText(d), legacy);
}

TEST_F(SettingsFileTest, AKeyValueThatDoesNotParseIsAnErrorNamingKeyAndLine)
{
    for (const char *bad : {"modbus_timeout_ms=abc", "modbus_timeout_ms=", "modbus_timeout_ms=5",
             "modbus_timeout_ms=1000ms", "modbus_turnaround_ms=-1"}) {
        SCOPED_TRACE(bad);
        write(DefaultSettingsText() + bad + "\r\n");
        Settings s;
        const auto errors = LoadSettings(path, s);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].description.find(std::string("line 12: ") + bad), std::string::npos)
            << errors[0].description;
        EXPECT_EQ(s.ModbusTimeoutMs, 1000); // the default, never a silent zero
        EXPECT_EQ(s.ModbusTurnaroundMs, 100);
    }
}

// Device paths, numbers, words and "auto" all come back unchanged. After a bad value the record
// has no device, baud 0 and reopen left at auto, where ReopenComPort simply returns its second
// argument (true gives true, false gives false).
TEST_F(SettingsFileTest, EveryKindOfKeyRoundTripsAndABadValueIsNamed)
{
    const std::string legacy = DefaultSettingsText();
    const std::string text = legacy
        + "device=/dev/serial/by-id/"
          "usb-FTDI_FT232R_A1-if00-port0\r\nbaud=921600\r\nlog_format=wallclock\r\n"
          "reopen=0\r\npacket_gap_ms=auto\r\n";
    Settings s = load(text);
    EXPECT_EQ(s.Device, "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0");
    EXPECT_EQ(s.Baud, 921600);
    EXPECT_EQ(s.LogFormat, LogTimeWallclock);
    EXPECT_FALSE(ReopenComPort(s, true));
    EXPECT_EQ(SettingsFileText(s), text);

    struct Bad
    {
        const char *line, *says;
    };
    for (const Bad b :
        {Bad {"baud=fast", "baud takes a whole number from 0 to 12000000; 0 is used"},
            Bad {"log_format=local", "log_format takes elapsed or wallclock; elapsed is used"},
            Bad {"reopen=yes", "reopen takes 0, 1 or auto; auto is used"},
            Bad {"device=/dev/tty\x1b[2J", "device takes one line of text; none is used"}}) {
        SCOPED_TRACE(b.line);
        write(legacy + b.line + "\r\n");
        Settings bad;
        const auto errors = LoadSettings(path, bad);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].description.find("line 12: "), std::string::npos)
            << errors[0].description;
        EXPECT_NE(errors[0].description.find(b.says), std::string::npos) << errors[0].description;
        EXPECT_TRUE(bad.Device.empty());
        EXPECT_EQ(bad.Baud, 0);
        EXPECT_TRUE(ReopenComPort(bad, true));
        EXPECT_FALSE(ReopenComPort(bad, false));
    }
}

// The optional vector collects each value the loader had to replace, tagged with its line and
// position; the default text gives none.
TEST_F(SettingsFileTest, LegacyValuesTheLoaderCannotTakeAreToldWithTheirLine)
{
    std::vector<std::string> fallbacks;
    Settings s;
    ParseSettingsText(DefaultSettingsText(), s, &fallbacks);
    EXPECT_TRUE(fallbacks.empty()) << fallbacks.front();

    // Traced: position 3 'X' is no parity digit, positions 5 and 6 are missing from "[06X4]", '7'
    // is no log notation, and "!one!" is no number. The odd values in the other lines ("#h#",
    // "%%", "$1$") give no fallback.
    ParseSettingsText("[06X4]\r\n{010700101}\r\n(011000100)\r\n@5001@\r\n#h#\r\n$1$\r\n%%\r\n&1&"
                      "\r\n/1/\r\n*1*\r\n!one!\r\n",
        s, &fallbacks);
    EXPECT_EQ(fallbacks,
        (std::vector<std::string> {"line 1 [06X4]: position 3 (parity) is 'X', the default is used",
            "line 1 [06X4]: position 5 (stop bits) is missing, the default is used",
            "line 1 [06X4]: position 6 (flow control) is missing, the default is used",
            "line 2 {010700101}: position 4 (log notation) is '7', the default is used",
            "line 11 !one! (Modbus unit id): not a whole number, 0 is used"}));
    EXPECT_EQ(s.ParityIndex, 0);
    EXPECT_EQ(s.DataFormat, 0);

    fallbacks.clear();
    // With only the COM line present, each of the other ten lines is reported missing once.
    ParseSettingsText("[060400]\r\n", s, &fallbacks);
    EXPECT_EQ(fallbacks.size(), 10u);
    EXPECT_EQ(fallbacks[0], "no line {...} (main settings): empty, or the default");
}

// ---- every setting a key --------------------------------------------------------------------

namespace {

// One key line and a predicate that checks what it set in the record.
struct KeyCase
{
    const char *line;
    std::function<bool(const Settings &)> holds;
};

// Lets gtest show the key line for a failing parameter instead of the struct's bytes.
void PrintTo(const KeyCase &c, std::ostream *os)
{
    *os << c.line;
}

class KeyLineTest : public testing::TestWithParam<KeyCase>
{
};

} // namespace

// A key line alone is a whole file (the rest from the default file); after the coded lines the
// key wins over them.
TEST_P(KeyLineTest, AloneAndOverTheCodedLines)
{
    const KeyCase &c = GetParam();
    // Each key runs twice: as a file of its own, and after the default coded lines, where it
    // overrides them.
    for (const std::string &before : {std::string(), DefaultSettingsText()}) {
        SCOPED_TRACE(before.empty() ? "key alone" : "after the coded lines");
        Settings s;
        // The file name is used only in messages; good() holds here only when the verdict has
        // neither errors nor fallbacks, and on failure the message shows the first error, or the
        // first fallback when there is no error.
        const SettingsVerdict v = CheckSettingsText(before + c.line + "\r\n", s, "f.ini");
        EXPECT_TRUE(v.good()) << (v.errors.empty() ? v.fallbacks.front() : v.errors.front());
        EXPECT_TRUE(c.holds(s)) << c.line;
        // What the key does not say is the default file's.
        EXPECT_EQ(s.ComPortIndex, 0);
        EXPECT_EQ(s.BaudRateIndex, 6);
        EXPECT_EQ(s.KeepaliveInterval, "600");
        // The window writes the coded lines from the record and keeps the key line: both say
        // the same when read again.
        Settings back;
        // The written text must parse without error and give the same key values as the first
        // read.
        EXPECT_TRUE(ParseSettingsText(SettingsFileText(s), back).empty());
        EXPECT_TRUE(SameKeyValues(s, back)) << SettingsFileText(s);
    }
}

// "listen" without a port keeps the default file's 5001. Data bits map to index bits - 4 (7 gives
// 3, 5 gives 1); parity letters are case-insensitive (E gives 1, o gives 2), and stop bits 1.5 and
// 2 give indexes 1 and 2. "direction=to-network" means no output to the COM port, and spaces
// around the key and the "=" are allowed.
INSTANTIATE_TEST_SUITE_P(EveryField, KeyLineTest,
    testing::Values(
        KeyCase {"role=tcp-client", [](const Settings &s) { return !s.IsServer && !s.UseUdp; }},
        KeyCase {"role=udp-server", [](const Settings &s) { return s.IsServer && s.UseUdp; }},
        KeyCase {"port=7000", [](const Settings &s) { return s.LocalPort == "7000"; }},
        KeyCase {"listen=127.0.0.2",
            [](const Settings &s) { return s.Listen == "127.0.0.2" && s.LocalPort == "5001"; }},
        KeyCase {"listen=127.0.0.2:7001",
            [](const Settings &s) { return s.Listen == "127.0.0.2" && s.LocalPort == "7001"; }},
        KeyCase {"listen=[::1]:7002",
            [](const Settings &s) { return s.Listen == "::1" && s.LocalPort == "7002"; }},
        KeyCase {"remote=10.0.0.5:502",
            [](const Settings &s) {
                return s.RemoteAddress == "10.0.0.5" && s.RemotePort == "502";
            }},
        KeyCase {"remote=[fd00::5]:4001",
            [](const Settings &s) {
                return s.RemoteAddress == "fd00::5" && s.RemotePort == "4001";
            }},
        KeyCase {"mode=bridging", [](const Settings &s) { return s.IsBridging; }},
        KeyCase {"format=ascii", [](const Settings &s) { return s.DataFormat == Ascii; }},
        KeyCase {
            "gateway=ascii", [](const Settings &s) { return s.ModbusGateway && !s.ModbusRtu; }},
        KeyCase {"line=7E2",
            [](const Settings &s) {
                return s.DataBitsIndex == 3 && s.ParityIndex == 1 && s.StopBitsIndex == 2;
            }},
        KeyCase {"line=5o1.5",
            [](const Settings &s) {
                return s.DataBitsIndex == 1 && s.ParityIndex == 2 && s.StopBitsIndex == 1;
            }},
        KeyCase {"flow=rtscts", [](const Settings &s) { return s.FlowControlIndex == 2; }},
        KeyCase {"reconnect=0", [](const Settings &s) { return !s.AutoReconnect; }},
        KeyCase {
            "reconnect_interval=5", [](const Settings &s) { return s.ReconnectInterval == "5"; }},
        KeyCase {"keepalive=1", [](const Settings &s) { return s.KeepaliveEnabled; }},
        KeyCase {"keepalive_packet=41 42 0d",
            [](const Settings &s) { return s.KeepalivePacket == "41 42 0d"; }},
        KeyCase {"direction=to-network",
            [](const Settings &s) { return s.Direction == Direction::NoOutputToCom; }},
        KeyCase {"detect_cts=0", [](const Settings &s) { return !s.DetectCts; }},
        KeyCase {"modbus_slave_id=17", [](const Settings &s) { return s.ModbusSlaveId == "17"; }},
        KeyCase {"modbus_unit_id=247", [](const Settings &s) { return s.ModbusUnitId == 247; }},
        KeyCase {"send_target=com",
            [](const Settings &s) { return s.SendTarget == SendTarget::ComPort; }},
        KeyCase {"save_on_exit=0", [](const Settings &s) { return !s.SaveOnExit; }},
        KeyCase {"allow = 10.0.0.0/8", [](const Settings &s) { return s.Allow == "10.0.0.0/8"; }},
        KeyCase {"  max_clients=3  ", [](const Settings &s) { return s.MaxClients == 3; }}));

namespace {

// name becomes the test name's suffix through the lambda at the end of the instantiation; says is
// a phrase the combined messages must hold.
struct CheckCase
{
    const char *name;
    std::string text;
    const char *says; // nullptr: the file is good
};

void PrintTo(const CheckCase &c, std::ostream *os)
{
    *os << c.name;
}

class CheckSettingsTest : public testing::TestWithParam<CheckCase>
{
};

std::string withDefaults(const std::string &lines)
{
    return DefaultSettingsText() + lines;
}

} // namespace

// Good exactly when the run takes every value as it stands; else each error names the file or
// the line.
TEST_P(CheckSettingsTest, SaysGoodExactlyWhenEveryValueIsTaken)
{
    const CheckCase &c = GetParam();
    Settings s;
    const SettingsVerdict v = CheckSettingsText(c.text, s, "/etc/velmaro/x.ini");
    // Fallbacks and errors go into one text, so the expected phrase may come from either list.
    std::string all;
    for (const std::string &e : v.fallbacks)
        all += "fell back: " + e + "\n";
    for (const std::string &e : v.errors)
        all += "error: " + e + "\n";
    if (!c.says) {
        EXPECT_TRUE(v.good()) << all;
        return;
    }
    EXPECT_FALSE(v.good());
    EXPECT_NE(all.find(c.says), std::string::npos) << all;
}

// A misspelt or upper-case key is unknown and gets the nearest known key as a hint; a repeated key
// names the line it first appeared on. Coded-line values are checked as strictly as keys: a port
// of 70000, a 'Z' digit, or a data-bits digit of 0 (4 bits) makes the verdict bad. "remote="
// follows the host-name rules. Empty files, blank-only files, a UTF-8 byte order mark, a control
// character or text without settings are told against the file name.
INSTANTIATE_TEST_SUITE_P(Cases, CheckSettingsTest,
    testing::Values(CheckCase {"TheDefaultFile", DefaultSettingsText(), nullptr},
        CheckCase {"KeysWithSpacesAndComments",
            "# a comment\r\n; another\r\n\r\nrole = tcp-client\r\nallow = 10.0.0.0/8\r\n", nullptr},
        CheckCase {"MisspeltKey", withDefaults("max_client=10\r\n"),
            "line 12: max_client=10: unknown key 'max_client'; did you mean max_clients=?"},
        CheckCase {"UpperCaseKey", withDefaults("Allow=10.0.0.0/8\r\n"),
            "unknown key 'Allow'; did you mean allow=?"},
        CheckCase {"MisspeltAllow", "alow=10.0.0.0/8\r\n", "line 1: alow=10.0.0.0/8: unknown key"},
        CheckCase {"RepeatedKey", "allow=10.0.0.0/8\r\nrole=tcp-server\r\nallow=0.0.0.0/0\r\n",
            "line 3: allow=0.0.0.0/0: allow= again (first on line 1)"},
        CheckCase {"PortOutOfRangeInTheCodedLine",
            "[060400]\r\n{010000101}\r\n(011000100)\r\n@70000@\r\n#192.168.1.111#\r\n"
            "$5001$\r\n%41%\r\n&600&\r\n/30/\r\n*0*\r\n!0!\r\n",
            "line 4 @70000@ (local port): takes a port number from 0 to 65535"},
        CheckCase {"PortOutOfRangeInAKey", "port=70000\r\n",
            "line 1: port=70000: port takes a port number from 0 to 65535"},
        CheckCase {"BadDigit",
            "[0Z0400]\r\n{010000101}\r\n(011000100)\r\n@5001@\r\n#192.168.1.111#\r\n"
            "$5001$\r\n%41%\r\n&600&\r\n/30/\r\n*0*\r\n!0!\r\n",
            "line 1 [0Z0400]: position 2 (baud rate) is 'Z'"},
        CheckCase {"FourDataBits",
            "[060000]\r\n{010000101}\r\n(011000100)\r\n@5001@\r\n#192.168.1.111#\r\n"
            "$5001$\r\n%41%\r\n&600&\r\n/30/\r\n*0*\r\n!0!\r\n",
            "4 data bits, which no serial port takes"},
        CheckCase {"IntervalOutOfRange", withDefaults("keepalive_interval=0\r\n"),
            "keepalive_interval takes a whole number from 1 to 65535"},
        CheckCase {"StrangerLine", withDefaults("x\r\n"), "line 12: 'x' is neither"},
        // The server of the client roles follows the rule of --connect.
        CheckCase {"RemoteHostName", withDefaults("remote=plc-7.example:502\r\n"), nullptr},
        CheckCase {"RemoteNotAHostName", withDefaults("remote=plc_7:502\r\n"),
            "line 12: remote=plc_7:502"},
        CheckCase {"RemoteIpv6WithoutBrackets", withDefaults("remote=::1:7999\r\n"),
            "line 12: remote=::1:7999"},
        CheckCase {"Empty", "", "/etc/velmaro/x.ini is empty"},
        CheckCase {"OnlyBlankLines", "\r\n  \r\n", "/etc/velmaro/x.ini is empty"},
        CheckCase {"ByteOrderMark", "\xEF\xBB\xBF" + DefaultSettingsText(),
            "/etc/velmaro/x.ini starts with a UTF-8 byte order mark"},
        CheckCase {"Binary",
            std::string("\x7F"
                        "ELF\x02\x01\x01\0\0",
                9),
            "/etc/velmaro/x.ini is not a settings file: line 1 holds a control character"},
        CheckCase {"Text", "Hello, world.\nThis is not a settings file.\n",
            "/etc/velmaro/x.ini holds no settings"}),
    [](const testing::TestParamInfo<CheckCase> &info) { return std::string(info.param.name); });

// Parsing gives three errors: the unknown "Allow", the unparsable timeout, and the repeated role.
// The listen key sets the local port to 7001, and the coded lines are written to agree with the
// keys while every key line stays as typed.
TEST_F(SettingsFileTest, TheWriterKeepsTheLinesItReadAndChangesOnlyWhatChanged)
{
    const std::string keys = "allow = 10.0.0.0/8\r\nAllow=1.2.3.4\r\nmodbus_timeout_ms=abc\r\n"
                             "role=tcp-client\r\nlisten=127.0.0.1:7001\r\nrole=udp-client\r\n";
    Settings s;
    EXPECT_EQ(ParseSettingsText(DefaultSettingsText() + keys, s).size(), 3u);
    EXPECT_FALSE(s.IsServer);
    EXPECT_EQ(s.LocalPort, "7001");
    const std::string written = SettingsFileText(s);
    // The coded lines say what the keys said; every key line stays as it was typed.
    EXPECT_EQ(written.substr(0, written.find("(")), "[060400]\r\n{110000101}\r\n");
    EXPECT_NE(written.find("@7001@\r\n"), std::string::npos) << written;
    EXPECT_EQ(written.substr(written.find("!0!\r\n") + 5), keys);

    // What changed is written with its new value.
    s.Allow = "192.168.0.0/16";
    s.IsServer = true;
    s.ModbusTimeoutMs = 500;
    const std::string changed = SettingsFileText(s);
    EXPECT_EQ(changed.substr(changed.find("!0!\r\n") + 5),
        "allow=192.168.0.0/16\r\nAllow=1.2.3.4\r\nmodbus_timeout_ms=500\r\nrole=tcp-server\r\n"
        "listen=127.0.0.1:7001\r\nrole=udp-client\r\n");
}

// KeyFileText must hold every known key exactly once, each under a "# " comment giving its meaning
// and default, and must check good and read back the same values.
TEST_F(SettingsFileTest, TheKeyFileHasEveryKeyOnceWithItsCommentAndChecksGood)
{
    Settings d;
    ParseSettingsText({}, d);
    d.IsBridging = true;
    d.LocalPort = "7000";
    const std::string text = KeyFileText(d);
    Settings back;
    const SettingsVerdict v = CheckSettingsText(text, back, "f.ini");
    EXPECT_TRUE(v.good()) << (v.errors.empty() ? "" : v.errors.front());
    EXPECT_TRUE(SameKeyValues(d, back));
    EXPECT_TRUE(back.IsBridging);
    EXPECT_EQ(back.LocalPort, "7000");
    for (const SettingKey &key : SettingKeys()) {
        // Searching with the CRLF in front matches only a whole line that starts with the key,
        // never a longer key that ends with the same name.
        const std::string line = "\r\n" + std::string(key.name) + "=";
        const std::size_t at = text.find(line);
        ASSERT_NE(at, std::string::npos) << key.name;
        EXPECT_EQ(text.find(line, at + 1), std::string::npos) << key.name;
        // The line above is its comment: what it means and its default.
        const std::size_t commentStart = text.rfind("\r\n# ", at - 1);
        ASSERT_NE(commentStart, std::string::npos);
        const std::string comment = text.substr(commentStart + 2, at - commentStart - 2);
        EXPECT_NE(comment.find(key.meaning), std::string::npos) << comment;
        EXPECT_NE(comment.find(". Default: "), std::string::npos) << comment;
    }
}

// Files named in the settings are small regular files: a named pipe is not waited for, a device
// never read, a folder or a huge file refused; each says what it is.
TEST_F(SettingsFileTest, SmallFilesAreReadWithoutBlocking)
{
    // Each refused path must give an error saying what it is and leave the output string empty: a
    // named pipe, a device, a folder, a file one byte over kMaxSettingsFileBytes, and a missing
    // file.
    const fs::path fifo = dir / "fifo.pem";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path big = dir / "big.pem";
    std::ofstream(big) << std::string(kMaxSettingsFileBytes + 1, 'x');
    const fs::path small = dir / "small.pem";
    std::ofstream(small) << "PEM";
    const struct
    {
        fs::path path;
        const char *says;
    } cases[] = {{fifo, "is a named pipe"}, {"/dev/zero", "is a device"}, {dir, "is a folder"},
        {big, "is larger than 1024 KiB"}, {dir / "none.pem", "Path not found"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.string());
        std::string bytes;
        const auto error = ReadSmallFile(c.path, kMaxSettingsFileBytes, bytes);
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->description.find(c.says), std::string::npos) << error->description;
        EXPECT_TRUE(bytes.empty());
    }
    std::string bytes;
    // A regular file under the limit is read whole, with no error.
    EXPECT_FALSE(ReadSmallFile(small, kMaxSettingsFileBytes, bytes).has_value());
    EXPECT_EQ(bytes, "PEM");
}
