// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include "settings/settings_file.h"

#include <gtest/gtest.h>

using namespace velmaro;

// ParseCommandLine only reads the options; an unknown, misplaced or repeated one leaves a message
// in error.
TEST(CommandLine, OptionsAndErrors)
{
    // No arguments: no error, the window program, and no settings file named.
    auto r = ParseCommandLine({});
    EXPECT_TRUE(r.error.empty());
    EXPECT_FALSE(r.options.headless);
    EXPECT_FALSE(r.options.settingsFile);

    // Both the two-word form and the --opt=value form are read.
    r = ParseCommandLine({"--headless", "--settings", "/etc/v.ini", "--com=/dev/ttyUSB0"});
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_TRUE(r.options.headless);
    EXPECT_EQ(*r.options.settingsFile, "/etc/v.ini");
    EXPECT_EQ(*r.options.device, "/dev/ttyUSB0");

    EXPECT_TRUE(ParseCommandLine({"-h"}).options.help);
    EXPECT_TRUE(ParseCommandLine({"--version"}).options.version);
    EXPECT_TRUE(ParseCommandLine({}, Program::Service).options.headless); // the service always is
    // --baud is an option of the service; the window program refuses it, as the list below checks.
    EXPECT_TRUE(ParseCommandLine({"--baud", "9600"}, Program::Service).error.empty());

    // Each must be refused: an unknown option, --settings with no or an empty value, a value on a
    // plain flag, a stray word, --baud for the window, and --baud given twice.
    for (const std::vector<std::string> &bad :
        {std::vector<std::string> {"--bogus"}, {"--settings"}, {"--settings="}, {"--headless=1"},
            {"extra"}, {"--baud", "9600"} /* the window keeps its settings in the file */,
            {"--headless", "--baud", "1", "--baud=2"}})
        EXPECT_FALSE(ParseCommandLine(bad).error.empty()) << bad[0];

    // --check-settings runs with no window, while a device run with Qt's own -style option still
    // wants one.
    EXPECT_TRUE(WantsNoWindow({"--check-settings=x.ini"}));
    EXPECT_FALSE(WantsNoWindow({"--device", "/dev/ttyS1", "-style", "fusion"}));
}

// Each override changes what it names in the record, for this run.
TEST(CommandLine, OverridesChangeTheSettings)
{
    // The overrides start from the default settings as the settings parser reads them.
    Settings s;
    ParseSettingsText(DefaultSettingsText(), s);
    const auto r = ParseCommandLine(
        {"--device", "/dev/ttyACM0", "--baud", "460800", "--line", "7e1.5", "--flow", "rtscts",
            "--connect", "[::1]:502", "--mode", "debugging", "--format", "ascii", "--gateway",
            "ascii", "--set", "modbus_timeout_ms=250", "--set", "log_format=wallclock",
            "--no-reopen"},
        Program::Service);
    // Parsing only collects the overrides; ApplyOverrides checks and applies them and returns an
    // empty string on success.
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(ApplyOverrides(r.options, s), "");
    EXPECT_EQ(s.Device, "/dev/ttyACM0");
    EXPECT_EQ(s.Baud, 460800);
    EXPECT_EQ(s.DataBitsIndex, 3); // 7
    EXPECT_EQ(s.ParityIndex, 1); // Even
    EXPECT_EQ(s.StopBitsIndex, 1); // 1.5
    EXPECT_EQ(s.FlowControlIndex, 2); // RTS/CTS
    EXPECT_FALSE(s.IsServer); // --connect without --role: a client role
    // The brackets around an IPv6 address are not kept in the stored address.
    EXPECT_EQ(s.RemoteAddress, "::1");
    EXPECT_EQ(s.RemotePort, "502");
    EXPECT_FALSE(s.IsBridging);
    EXPECT_EQ(s.DataFormat, 4);
    EXPECT_TRUE(s.ModbusGateway);
    EXPECT_FALSE(s.ModbusRtu);
    EXPECT_EQ(s.ModbusTimeoutMs, 250);
    EXPECT_EQ(s.LogFormat, LogTimeWallclock);
    // --no-reopen makes ReopenComPort answer false even when asked with true.
    EXPECT_FALSE(ReopenComPort(s, true));

    // Applied on top of the same record, so only what these options name changes.
    const auto server = ParseCommandLine(
        {"--role", "udp-server", "--listen", "127.0.0.2:4001"}, Program::Service);
    ASSERT_EQ(ApplyOverrides(server.options, s), "");
    EXPECT_TRUE(s.IsServer);
    EXPECT_TRUE(s.UseUdp);
    EXPECT_EQ(s.LocalPort, "4001");
    EXPECT_EQ(s.Listen, "127.0.0.2");

    struct Bad
    {
        std::vector<std::string> args;
        // A part of the message ApplyOverrides must return for these args.
        const char *says;
    };
    for (const Bad &b :
        {Bad {{"--baud", "fast"}, "--baud takes a rate"}, Bad {{"--baud", "0"}, "--baud takes"},
            Bad {{"--line", "9N1"}, "--line takes"}, Bad {{"--line", "8X1"}, "--line takes"},
            Bad {{"--line", "8N3"}, "--line takes"}, Bad {{"--flow", "hardware"}, "--flow takes"},
            Bad {{"--role", "server"}, "--role takes"},
            Bad {{"--listen", "70000"}, "--listen takes"},
            Bad {{"--listen", ":4001"}, "--listen takes"},
            Bad {{"--listen", "myhost:4001"}, "--listen takes"},
            Bad {{"--connect", "host"}, "--connect takes"},
            Bad {{"--connect", "::1:7999"}, "an IPv6 address goes in brackets: [::1]:7999"},
            Bad {{"--connect", "no host:7999"}, "neither an IP address nor a host name"},
            Bad {{"--mode", "fast"}, "--mode takes"},
            Bad {{"--format", "hexadecimal"}, "--format takes"},
            Bad {{"--gateway", "tcp"}, "--gateway takes"},
            Bad {{"--set", "nokey=1"}, "--set takes"},
            Bad {{"--set", "baud=x"}, "baud takes a whole number"}}) {
        SCOPED_TRACE(b.args[0] + " " + b.args[1]);
        const auto p = ParseCommandLine(b.args, Program::Service);
        // Each bad value still parses; the refusal comes only when it is applied to the settings.
        ASSERT_EQ(p.error, "");
        EXPECT_NE(ApplyOverrides(p.options, s).find(b.says), std::string::npos)
            << ApplyOverrides(p.options, s);
    }
}
