// SPDX-License-Identifier: MIT
#include "settings/settings_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmaro;
namespace fs = std::filesystem;

namespace {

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
    EXPECT_EQ(s.KeepalivePacket.size(), 47u);
    EXPECT_EQ(s.KeepaliveInterval, "600");
    EXPECT_EQ(s.ReconnectInterval, "30");
    EXPECT_EQ(s.ModbusSlaveId, "0");
    EXPECT_EQ(s.ModbusUnitId, 0);
}

} // namespace

TEST_F(SettingsFileTest, MissingOrEmptyFileGivesTheDefaultFile)
{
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
        EXPECT_EQ(s.ComGroupText, "060400");
    }
}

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

    s = load("[060400x\r\n");
    EXPECT_EQ(s.ComGroupText, "060400");
    s = load("[06040\r\n");
    EXPECT_EQ(s.ComGroupText, "0604");
    EXPECT_EQ(s.DataBitsIndex, 4);
    EXPECT_EQ(s.StopBitsIndex, 0);
    EXPECT_EQ(s.FlowControlIndex, 0);
}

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

TEST_F(SettingsFileTest, LoadSaveRoundTripIsByteForByte)
{
    const std::string file = "[3D1421]\r\n{101410111}\r\n(101012011)\r\n@@\r\n#1.2.3.4#\r\n"
                             "$0502$\r\n%0D 0A%\r\n&65535&\r\n/007/\r\n*247*\r\n!-3!\r\n";
    Settings s = load(file);
    EXPECT_EQ(s.LocalPort, "");
    EXPECT_EQ(s.Direction, Direction::NoOutputToCom);
    ASSERT_FALSE(WriteSettingsFile(path, s).has_value());
    EXPECT_EQ(read(), file);

    WindowSelections w;
    w.comLists = {3, 13, 1, 4, 2, 1};
    w.serverSelected = false;
    w.bridgingSelected = true;
    w.udpChecked = true;
    w.sendTargetTcp = false;
    ASSERT_FALSE(SaveSettings(path, s, w).has_value());
    EXPECT_EQ(read(), file);
}

TEST_F(SettingsFileTest, SaveFromWindowUsesListsAndButtons)
{
    Settings s = load("");
    s.RemoteAddress = "192.168.1.111"; // typed text in the window is not the record
    WindowSelections w;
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
    s.KeepaliveInterval = "60";
    ASSERT_FALSE(WriteSettingsFile(path, s).has_value());
    Settings back;
    ASSERT_TRUE(LoadSettings(path, back).empty());
    EXPECT_EQ(back.ComGroupText, "2F0403");
    EXPECT_EQ(back.Direction, Direction::NoOutputToNetwork);
    EXPECT_EQ(back.KeepaliveInterval, "60");
}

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

TEST_F(SettingsFileTest, KeyLinesAfterTheLegacyLinesRoundTripUnknownKeysKept)
{
    const std::string legacy = DefaultSettingsText();
    const std::string text = legacy + "future_key=whatever it means\r\nmodbus_timeout_ms=250\r\n";
    Settings s = load(text);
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

TEST_F(SettingsFileTest, LegacyValuesTheLoaderCannotTakeAreToldWithTheirLine)
{
    std::vector<std::string> fallbacks;
    Settings s;
    ParseSettingsText(DefaultSettingsText(), s, &fallbacks);
    EXPECT_TRUE(fallbacks.empty()) << fallbacks.front();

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
    ParseSettingsText("[060400]\r\n", s, &fallbacks);
    EXPECT_EQ(fallbacks.size(), 10u);
    EXPECT_EQ(fallbacks[0], "no line {...} (main settings): empty, or the default");
}
