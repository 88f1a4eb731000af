#include "app/command_line.h"

#include <gtest/gtest.h>

using namespace velmaro;

TEST(CommandLine, OptionsAndErrors)
{
    auto r = ParseCommandLine({});
    EXPECT_TRUE(r.error.empty());
    EXPECT_FALSE(r.options.headless);
    EXPECT_FALSE(r.options.settingsFile);

    r = ParseCommandLine({"--headless", "--settings", "/etc/v.ini", "--com=/dev/ttyUSB0"});
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_TRUE(r.options.headless);
    EXPECT_EQ(*r.options.settingsFile, "/etc/v.ini");
    EXPECT_EQ(*r.options.comDevice, "/dev/ttyUSB0");

    EXPECT_TRUE(ParseCommandLine({"-h"}).options.help);
    EXPECT_TRUE(ParseCommandLine({"--version"}).options.version);

    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"--bogus"}, {"--settings"}, {"--com", "--headless"},
          {"--settings="}, {"--headless=1"}, {"extra"}})
        EXPECT_FALSE(ParseCommandLine(bad).error.empty()) << bad[0];
}
