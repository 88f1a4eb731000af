// SPDX-License-Identifier: MIT
#include "bridge/framing/line_state.h"
#include "bridge/framing/modbus.h"
#include "bridge/serial/serial_port.h"
#include "codecs/checksums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

using namespace velmaro;
using namespace std::string_literals;

namespace {

std::string withCrc(std::string frame)
{
    // The CRC-16 is appended low byte first. For kRequest's body 11 03 00 6B 00 03 this gives 76
    // 87.
    const auto crc = Crc16Modbus(frame);
    frame += static_cast<char>(crc & 0xFF);
    frame += static_cast<char>(crc >> 8);
    return frame;
}

// The header holds transaction 0x0001, protocol 0 and length 6 (the unit byte plus a 5-byte PDU),
// followed by unit 0x11 and a read of 3 registers from 0x006B.
const std::string kRequest = "\x00\x01\x00\x00\x00\x06\x11\x03\x00\x6B\x00\x03"s;

} // namespace

TEST(ModbusFramingEncode, WorkedRequests)
{
    // RTU drops the 6-byte header, keeps the unit byte and PDU, and adds the CRC. ASCII writes
    // ':', upper-case hex, the LRC 7E and CRLF.
    EXPECT_EQ(kModbusRtu.encode(kRequest), "\x11\x03\x00\x6B\x00\x03\x76\x87"s);
    EXPECT_EQ(kModbusAscii.encode(kRequest), ":1103006B00037E\r\n");

    // The length field rules: bytes after the body are ignored, a short block gives what it has.
    EXPECT_EQ(kModbusRtu.encode(kRequest + "\x99\x98"s), withCrc("\x11\x03\x00\x6B\x00\x03"s));
    const std::string shortBlock = "\x12\x34\x00\x00\x00\x06\x11\x03\x00"s;
    // The header claims 6 bytes but only 3 follow, and those 3 are what gets framed.
    EXPECT_EQ(kModbusRtu.encode(shortBlock), withCrc("\x11\x03\x00"s));

    EXPECT_TRUE(IsModbusTcpRequest(kRequest));
    // Eight bytes fall short of a header plus unit and function code.
    EXPECT_FALSE(IsModbusTcpRequest(kRequest.substr(0, 8)));
    // A protocol identifier of 1 is refused.
    EXPECT_FALSE(IsModbusTcpRequest("\x00\x01\x00\x01\x00\x06\x11\x03\x00"s));
}

TEST(ModbusFramingDecode, RtuReplies)
{
    const std::string reply = withCrc("\x11\x03\x06\x02\x2B\x00\x00\x00\x64"s);
    // Decoding strips the CRC and prefixes the given transaction id, protocol 0 and length 9
    // (unit, function, count and 6 data bytes).
    EXPECT_EQ(kModbusRtu.decode(reply, "\x00\x01"s),
        "\x00\x01\x00\x00\x00\x09\x11\x03\x06\x02\x2B\x00\x00\x00\x64"s);

    std::string bad = reply;
    bad.back() ^= 1;
    EXPECT_EQ(kModbusRtu.decode(bad, "\x00\x01"s), "");
    // The exception's code byte is missing. With it, five bytes decode to a frame of length 3.
    EXPECT_EQ(kModbusRtu.decode(withCrc("\x11\x83"s), "\x00\x01"s), ""); // 4 bytes: short
    EXPECT_EQ(kModbusRtu.decode(withCrc("\x11\x83\x02"s), "\x00\x07"s),
        "\x00\x07\x00\x00\x00\x03\x11\x83\x02"s);

    const std::string body23 = "\x01\x03\x14"s + std::string(20, '\x55');
    // 3 + 20 body bytes give length 0x17. With kNoTransactionId the id bytes come out as 00 00.
    EXPECT_EQ(kModbusRtu.decode(withCrc(body23), kNoTransactionId).substr(0, 6),
        "\x00\x00\x00\x00\x00\x17"s);
}

TEST(ModbusFramingDecode, AsciiReplies)
{
    const std::string body = "\x11\x03\x06\x02\x2B\x00\x00\x00\x64"s;
    std::string frame = ":110306022B00000064" + CalcLRC(body) + "\r\n";
    EXPECT_EQ(kModbusAscii.decode(frame, "\x00\x05"s), "\x00\x05\x00\x00\x00\x09"s + body);

    // Lower-case hex digits in the data read fine, a lower-case LRC is refused.
    std::string lower = ":110306022b00000064" + CalcLRC(body) + "\r\n";
    EXPECT_EQ(kModbusAscii.decode(lower, "\x00\x05"s), "\x00\x05\x00\x00\x00\x09"s + body);
    const std::string lrcBody = "\x01\x03\x02\x00\x0A"s;
    std::string lrc = CalcLRC(lrcBody);
    // Without a letter in the LRC, lower-casing would change nothing and the refusal below would
    // not be tested.
    ASSERT_TRUE(std::any_of(lrc.begin(), lrc.end(), [](char c) { return c >= 'A'; }));
    for (auto &c : lrc)
        c = static_cast<char>(std::tolower(c));
    EXPECT_EQ(kModbusAscii.decode(":01030200"
                                  "0A"
                      + lrc + "\r\n",
                  "\x00\x01"s),
        "");

    EXPECT_EQ(kModbusAscii.decode(":0103F9\r\n", "\x00\x01"s), ""); // under 11 characters
    std::string wrong = frame;
    // Index 3 is the first digit of the function code, so 03 becomes 23 and the LRC no longer
    // matches.
    wrong[3] = '2';
    EXPECT_EQ(kModbusAscii.decode(wrong, "\x00\x05"s), "");
}

// Whole means exactly the length that the function implies, with a good check. Function 03 with
// count 6 needs 3 + 6 + 2 = 11 bytes. Functions 06 and 10 need 8 bytes, and an exception needs 5.
// Function 18 reads a two-byte count: 00 04 means 4 bytes, giving 10 in all. ASCII needs the
// leading ':' and the full CRLF.
TEST(ModbusFrameEnd, WholeRepliesEndAtOnce)
{
    struct Case
    {
        std::string bytes;
        bool rtu;
        bool complete;
    };
    const std::string read3 = withCrc("\x11\x03\x06\x02\x2B\x00\x00\x00\x64"s);
    const Case cases[] = {
        {read3, true, true},
        {read3.substr(0, read3.size() - 1), true, false}, // cut short
        {read3 + "\x00"s, true, false}, // longer than implied
        {read3.substr(0, read3.size() - 1) + "\x00"s, true, false}, // bad CRC
        {withCrc("\x01\x06\x00\x01\x00\x03"s), true, true}, // fixed length
        {withCrc("\x01\x10\x00\x01\x00\x02"s), true, true},
        {withCrc("\x01\x83\x02"s), true, true}, // exception
        {withCrc("\x01\x05\x00"s), true, false}, // fixed length not reached
        {withCrc("\x01\x2B\x0E\x01"s), true, false}, // unknown: waits for the gap
        {withCrc("\x01\x18\x00\x04\x00\x01\x12\x34"s), true, true}, // FIFO: two-byte count
        {":01030200"
         "0AF0\r\n",
            false, true},
        {":01030200"
         "0AF0\r",
            false, false},
        {"01030200"
         "0AF0\r\n",
            false, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ((ModbusFramingFor(cases[i].rtu).progress(cases[i].bytes) == ReplyProgress::Whole),
            cases[i].complete)
            << i;
}

TEST(LineStateMessages, AnnounceAndParse)
{
    // Each input is announced under the name of the matching output on the far side: CTS as RTS,
    // DSR as DTR, CD as DCD and ring as RIR. Ring is expected as ON even when the flag is false.
    EXPECT_EQ(AnnounceLineState(ComEvCTS, true)->message, "LED Array: KXRTS1");
    EXPECT_EQ(AnnounceLineState(ComEvCTS, false)->logText, " [COM -> TCP (Line)]: RTS OFF");
    EXPECT_EQ(AnnounceLineState(ComEvDSR, true)->message, "LED Array: KXDTR1");
    EXPECT_EQ(AnnounceLineState(ComEvCD, false)->message, "LED Array: KXDCD0");
    EXPECT_EQ(AnnounceLineState(ComEvRing, false)->message, "LED Array: KXRIR1");
    EXPECT_EQ(AnnounceLineState(ComEvRing, false)->logText, " [COM -> TCP (Line)]: RING ON");
    // Events that are not line changes give no message.
    EXPECT_FALSE(AnnounceLineState(ComEvReceive, true).has_value());
    // "LED Array: KX" is 13 characters, and the name and level add four more, giving 17.
    EXPECT_EQ(AnnounceLineState(ComEvCTS, true)->message.size(), 17u);

    // Text after the 17-character message is accepted, but a shorter prefix is not a message.
    EXPECT_TRUE(IsLineStateMessage("LED Array: KXDTR1 and more"));
    EXPECT_FALSE(IsLineStateMessage("LED Array: K"));
    auto r = ParseLineState("LED Array: KXDTR1xyz");
    EXPECT_EQ(r.output, LineStateRequest::Output::Dtr);
    EXPECT_TRUE(r.level);
    EXPECT_EQ(AppliedLineStateText(r), " [TCP -> COM (Line)]: DTR ON");
    EXPECT_EQ(ParseLineState("LED Array: KXRTS0").output, LineStateRequest::Output::Rts);
    // DCD parses to no output to drive, and so does a message cut off after "KX".
    EXPECT_EQ(ParseLineState("LED Array: KXDCD1").output, LineStateRequest::Output::None);
    EXPECT_EQ(ParseLineState("LED Array: KX").output, LineStateRequest::Output::None);
}
