// SPDX-License-Identifier: MIT
#pragma once

// The shapes of the traffic log's lines: stamps, data rendering, traffic and marker lines, and
// the session banner. Plain text; every line ends in CR LF.

#include "codecs/notations.h"

#include <QDateTime>

#include <cstdint>
#include <string>
#include <string_view>

namespace velmaro {

// Time since activation as hours:minutes:seconds.milliseconds ("00:01:05.042"); "0" at 0 ms.
// Hours are not reduced modulo 24. The count is the unsigned difference of two readings of the
// millisecond tick counter, right for sessions of up to 49.7 days.
std::string LogStamp(std::uint32_t elapsedMs);
// The stamp of log_format=wallclock: local date and time, ISO 8601 with milliseconds and the
// offset from UTC ("2026-12-13T10:15:02.042+01:00"; "Z" at UTC).
std::string WallclockStamp(const QDateTime &time);

// The stamp the keepalive-on-connect line carries (its colon before the milliseconds as is).
inline constexpr const char *kConnectStamp = "00:00:00:000";

// Bytes as a log body in the given notation: padded values each followed by a space, or the
// bytes themselves for ASCII.
std::string RenderData(std::string_view bytes, DataNotation dataFormat);
// Appends the bytes as plain ASCII text that maps back to exactly these bytes: printable ASCII
// as it is; each control character as its name in angle brackets ("<CR><LF>", "<ESC>", "<NUL>",
// "<DEL>"); bytes 0x80-0xFF as "x" and two hex digits ("<x85>", "<xFF>"); and "<" itself as
// "<<>", so that a "<" in the text always starts one of these.
void EscapeControlsInto(std::string &out, std::string_view bytes);
// The same, appended to `out`.
void RenderDataInto(std::string &out, std::string_view bytes, DataNotation dataFormat);

// stamp + tag + the bytes rendered + CR LF, built in one piece.
std::string DataLine(
    std::string_view stamp, std::string_view tag, std::string_view bytes, DataNotation dataFormat);

// stamp + tag + body + CR LF
std::string TrafficLine(std::string_view stamp, std::string_view tag, std::string_view body);

// The captions of the data-format buttons: Hex, Dec, Oct, Bin, ASCII.
const char *DataFormatCaption(DataNotation dataFormat);

// Marker line of the packet sender: CR LF + marker + caption + " # # # " + CR LF CR LF.
std::string MarkerLine(std::string_view marker, std::string_view caption);

struct BannerInfo
{
    std::string dateTime; // local date and time
    std::string comSettings; // "9600,N,8,1"
    std::string flow; // the flow-control list's text
    bool server = true; // a server role, else a client role
    bool udp = false;
    std::string addressBox; // server roles: the local address shown
    std::string portBox;
    std::string remoteHost; // client roles
    std::string remotePort;
    std::string localAddress;
    std::string clientLocalPort; // TCP client: the socket's local port
    std::string modeName;
    DataNotation dataFormat = Hex;
    bool modbusGateway = false;
    bool modbusRtu = true;
};

std::string SessionHeader(const BannerInfo &info);
std::string SessionFooter();

} // namespace velmaro
