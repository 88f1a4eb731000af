// SPDX-License-Identifier: MIT
// The TCP client role's server as text: host names, IPv4 and IPv6 addresses, and the port.
#include "settings/host_port.h"

#include <gtest/gtest.h>

using namespace velmaro;

namespace {

// One text to split: a non-null host means it must parse into host and port, a null host means it
// must be refused with a message containing says.
struct HostPortCase
{
    const char *text;
    const char *host; // nullptr: refused
    const char *port;
    const char *says; // part of the refusal
};

class HostPortTest : public testing::TestWithParam<HostPortCase>
{
};

} // namespace

TEST_P(HostPortTest, SplitsOrSaysWhatIsWrong)
{
    const HostPortCase &c = GetParam();
    // Both fields start as "before" so the test can see that a refused text leaves the output
    // untouched.
    HostPort parsed {"before", "before"};
    // An empty result means accepted; otherwise it is the reason, written for the user.
    const std::string why = ParseHostPort(c.text, parsed);
    if (!c.host) {
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        EXPECT_EQ(parsed.host, "before"); // nothing taken from a refused text
        return;
    }
    // The back-conversion must restore the exact input, which means an IPv6 host (one holding
    // colons) is written inside brackets and any other host without them.
    EXPECT_EQ(why, "");
    EXPECT_EQ(parsed.host, c.host);
    EXPECT_EQ(parsed.port, c.port);
    // And back: the same text, brackets and all.
    EXPECT_EQ(HostPortText(parsed.host, parsed.port), c.text);
}

INSTANTIATE_TEST_SUITE_P(Texts, HostPortTest,
    testing::Values(HostPortCase {"127.0.0.1:7999", "127.0.0.1", "7999", nullptr},
        HostPortCase {"localhost:7999", "localhost", "7999", nullptr},
        HostPortCase {"plc-3.example.org:502", "plc-3.example.org", "502", nullptr},
        HostPortCase {"[::1]:7999", "::1", "7999", nullptr},
        HostPortCase {"[fd00::5]:0", "fd00::5", "0", nullptr},
        HostPortCase {"[fe80::1%eth0]:502", "fe80::1%eth0", "502", nullptr},
        HostPortCase {"[::ffff:10.0.0.5]:65535", "::ffff:10.0.0.5", "65535", nullptr},
        // Ambiguous: the address ::1 and port 7999, or the address ::1:7999 without a port.
        HostPortCase {"::1:7999", nullptr, nullptr, "in brackets: [::1]:7999"},
        HostPortCase {"fd00::5:502", nullptr, nullptr, "in brackets: [fd00::5]:502"},
        HostPortCase {"[::1]", nullptr, nullptr, "followed by :PORT"},
        HostPortCase {"[::1]7999", nullptr, nullptr, "followed by :PORT"},
        HostPortCase {"[localhost]:7999", nullptr, nullptr, "not an IPv6 address"},
        HostPortCase {"[127.0.0.1]:7999", nullptr, nullptr, "not an IPv6 address"},
        HostPortCase {"localhost", nullptr, nullptr, "the port is missing"},
        HostPortCase {":7999", nullptr, nullptr, "the host is missing"},
        HostPortCase {"localhost:70000", nullptr, nullptr, "not '70000'"},
        HostPortCase {"localhost:", nullptr, nullptr, "not ''"},
        HostPortCase {"localhost:-1", nullptr, nullptr, "not '-1'"},
        HostPortCase {"bad host:7999", nullptr, nullptr, "neither an IP address nor a host name"},
        HostPortCase {"300.1.1.1:7999", nullptr, nullptr, "neither"},
        HostPortCase {"10.0.0:7999", nullptr, nullptr, "neither"},
        HostPortCase {"-plc:7999", nullptr, nullptr, "neither"},
        HostPortCase {"plc..lan:7999", nullptr, nullptr, "neither"}));

TEST(HostNames, FollowTheRulesOfDnsLabels)
{
    // 63 characters is the longest label accepted; longLabel below has 64 and is refused.
    const std::string longestLabel(63, 'a');
    for (const std::string &good : {std::string("localhost"), std::string("a"),
             std::string("plc-3"), std::string("x1.example.org"), std::string("host."),
             std::string("1host"), std::string("123.example"), longestLabel})
        EXPECT_TRUE(IsHostName(good)) << good;
    const std::string longLabel(64, 'a');
    std::string longName;
    // Appends ten-character groups until the length reaches 254: 25 groups make 250, a 26th makes
    // 260, and dropping the final dot leaves 259. Each label is only nine characters, so the name
    // is refused for its total length alone.
    while (longName.size() < 254)
        longName += "abcdefghi.";
    longName.pop_back();
    for (const std::string &bad :
        {std::string(), std::string("."), std::string("-a"), std::string("a-"), std::string("a..b"),
            std::string("a_b"), std::string("a b"), std::string("10.0.0.1"), std::string("10.0.0"),
            std::string("300.1.1.1"), std::string("h\xc3\xb6st"), longLabel, longName})
        EXPECT_FALSE(IsHostName(bad)) << bad;

    // What the TCP client role connects to: addresses of both families, and names.
    for (const char *good : {"127.0.0.1", "::1", "fe80::1%eth0", "localhost"})
        EXPECT_TRUE(IsRemoteHost(good)) << good;
    // Unlike ParseHostPort, IsRemoteHost takes a bare IPv6 address and refuses a bracketed one; a
    // "%" with no zone after it is refused.
    for (const char *bad : {"", "[::1]", "::1:x", "10.0.0", "fe80::1%", "bad host"})
        EXPECT_FALSE(IsRemoteHost(bad)) << bad;
}
