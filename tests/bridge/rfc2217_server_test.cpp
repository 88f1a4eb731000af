// SPDX-License-Identifier: MIT
// One client's RFC 2217 server without sockets: a fake serial line, and a stand-in for the engine
// that records what goes where, in order. The end-to-end tests through sockets are in
// rfc2217_test.cpp.
#include "bridge/rfc2217_server.h"
#include "support/bytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace velmaro;
using namespace velmaro::telnet;
using namespace velmaro::rfc2217;

namespace {

// The server is built with this signature, and the signature-query case expects it back verbatim.
const char *const kSignature = "Velmaro 9.9.9";

// Writes each byte as two upper-case hex digits, separated by spaces, so failed comparisons print
// readably; for example, bytes 0xFF 0x01 give "FF 01", and empty input gives an empty string.
std::string Hex(std::string_view bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // The separator goes only between bytes, never before the first one.
        if (!out.empty())
            out += ' ';
        // The high nibble comes first, then the low one: 0xFA gives 'F' and then 'A'.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// What the outlet is told, one entry each.
std::string Self(std::string_view wire)
{
    // The prefix records which outlet call carried the bytes. The said vector therefore checks
    // both the route (asker, every client, or release) and the content, in order.
    return "self " + Hex(wire);
}
std::string All(std::string_view wire)
{
    return "all " + Hex(wire);
}
std::string Released(std::string_view wire)
{
    return "release " + Hex(wire);
}

// The serial line: settings as the port took them, outputs, inputs, and the purges and timed
// breaks asked for.
class FakeLine : public LineControl
{
public:
    const SerialLine &line() const override { return now; }
    // A non-empty refusal is returned without touching the line. Otherwise the wanted settings are
    // stored and the keeps hook may overwrite fields. An empty return means the change was taken,
    // and the server can still see through line() what the port actually holds.
    std::string setLine(const SerialLine &wanted) override
    {
        if (!refusal.empty())
            return refusal;
        now = wanted;
        if (keeps)
            keeps(now); // what the port holds of it
        return {};
    }
    bool rts() const override { return rtsOn; }
    bool dtr() const override { return dtrOn; }
    void setRts(bool on) override { rtsOn = on; }
    void setDtr(bool on) override { dtrOn = on; }
    // Break is kept inside the line settings, so state() shows it as " break".
    void setBreak(bool on) override { now.breakOn = on; }
    // Timed breaks and purges are appended to one text, so state() shows each request in the order
    // it was made.
    void sendBreak() override { purged += " timed break"; }
    void purge(bool received, bool unsent) override
    {
        // For example, purge(true, true) appends " purge rx tx", and purge(false, true) appends "
        // purge tx".
        purged += std::string(" purge") + (received ? " rx" : "") + (unsent ? " tx" : "");
    }
    unsigned char modemLevels() const override { return levels; }

    // "9600,N,8,1/0" and what else is on.
    std::string state() const
    {
        // With the defaults this gives "9600,N,8,1/0": the line text, the handshaking number, then
        // break, rts and dtr flags in that fixed order, then the purge log.
        return now.text() + "/" + std::to_string(now.handshaking) + (now.breakOn ? " break" : "")
            + (rtsOn ? " rts" : "") + (dtrOn ? " dtr" : "") + purged;
    }

    SerialLine now;
    bool rtsOn = false, dtrOn = false;
    // The raw modem input bits returned to the server by modemLevels().
    unsigned char levels = 0;
    std::string refusal; // the port refuses every change with this text
    std::function<void(SerialLine &)> keeps; // the port takes a change but holds this instead
    std::string purged;
};

// The engine's side: every send to this client goes through the server's hold(), as the
// engine's send does; `socket` is what reached the client's socket.
class Engine : public Rfc2217Outlet
{
public:
    // The engine holds the server so that every delivery can first be offered to hold(), which is
    // how a suspended client's bytes get queued.
    explicit Engine(Rfc2217Server &server)
        : server_(server)
    { }

    // The route is recorded before delivering, so the said entry exists even for the send under
    // which the client goes away.
    bool toClient(std::string_view wire) override
    {
        said.push_back(Self(wire));
        return deliver(wire);
    }
    bool release(std::string_view held) override
    {
        said.push_back(Released(held));
        return deliver(held);
    }
    bool toAll(std::string_view wire) override
    {
        said.push_back(All(wire));
        return deliver(wire);
    }
    void note(std::string_view body, Logged when) override
    {
        // The Logged value picks the prefix, so the cases can check whether a note is logged in
        // both modes or in Debugging mode only.
        said.push_back((when == Logged::Always ? "always " : "debug ") + std::string(body));
    }
    // Line and output changes are recorded as bare markers, which fixes their place between the
    // log note and the broadcast.
    void lineChanged() override { said.push_back("line"); }
    void outputsChanged() override { said.push_back("outputs"); }

    // Data from the serial line, on its way to this client.
    void data(std::string_view wire) { deliver(wire); }

    std::vector<std::string> said;
    std::string socket;
    int sendsUntilGone = 0; // > 0: the client is gone after this many more sends

private:
    // hold() returns true when the server has queued the bytes for a suspended client; otherwise
    // they reach the socket. The return value tells the server whether the client is still there.
    // With sendsUntilGone at 0 it is always true. With 2, the first send leaves 1 and returns
    // true, and the second leaves 0 and returns false.
    bool deliver(std::string_view wire)
    {
        if (!server_.hold(wire))
            socket += wire;
        return sendsUntilGone == 0 || --sendsUntilGone > 0;
    }

    Rfc2217Server &server_;
};

// A server, its line and its engine; `join` has the client take part first.
struct Client
{
    // Greeting by default makes the server treat its greeting as already sent, and the greeting's
    // bytes go nowhere. Passing false models bytes that arrive with the accept, before any
    // greeting.
    explicit Client(bool greet = true)
    {
        if (greet)
            server.greeting();
    }
    // Returns the plain data left after the server has handled the Telnet and COM-PORT parts of
    // the block; answers go out through the engine.
    std::string feed(std::string_view block) { return server.feed(block, line, engine); }
    // Takes part with WILL COM-PORT, then forgets what that produced, including the first modem
    // notice. Each case then sees only the effects of its own command.
    void join()
    {
        feed(Command(kWill, kComPort));
        engine.said.clear();
        engine.socket.clear();
    }

    FakeLine line;
    // The server is declared before the engine because the engine's constructor binds a reference
    // to it.
    Rfc2217Server server {kSignature};
    Engine engine {server};
};

// The client's WILL COM-PORT, used to take part in the option.
std::string Join()
{
    return Command(kWill, kComPort);
}

} // namespace

// The first greeting offers and asks for BINARY and SUPPRESS-GO-AHEAD, and asks for COM-PORT; each
// agreement is made only once, so a second greeting is empty.
TEST(Rfc2217Server, TheGreetingLeavesOutWhatTheClientAgreedAlready)
{
    const std::string full = Command(kWill, kBinary) + Command(kDo, kBinary)
        + Command(kWill, kSuppressGoAhead) + Command(kDo, kSuppressGoAhead)
        + Command(kDo, kComPort);
    Client fresh(false);
    EXPECT_EQ(Hex(fresh.server.greeting()), Hex(full));
    EXPECT_EQ(fresh.server.greeting(), "") << "a second greeting has nothing to say";

    // The client's first bytes came with the accept: DO BINARY and WILL COM-PORT are answered at
    // once, so the greeting leaves out WILL BINARY and DO COM-PORT.
    Client early(false);
    // Without a greeting, requests are answered at once; taking part in COM-PORT also sends the
    // modem notice with no lines up.
    early.feed(Command(kDo, kBinary) + Join());
    EXPECT_EQ(Hex(early.engine.socket),
        Hex(Command(kWill, kBinary) + Command(kDo, kComPort)
            + ServerMessage(NotifyModemState, std::uint8_t {0})));
    // Only the commands that are not yet agreed remain in the later greeting.
    EXPECT_EQ(Hex(early.server.greeting()),
        Hex(Command(kDo, kBinary) + Command(kWill, kSuppressGoAhead)
            + Command(kDo, kSuppressGoAhead)));
}

TEST(Rfc2217Server, NegotiationAgreesOnceAndRefusesEachTime)
{
    // This is the modem notice with no lines up, which a client hears once it takes part.
    const std::string none = ServerMessage(NotifyModemState, std::uint8_t {0});
    // IAC 241 and IAC 249 are commands with no meaning here; the last case shows they vanish from
    // the output while the data around them survives.
    const std::string nop = Bytes({kIac, 241}), goAhead = Bytes({kIac, 249});
    struct Case
    {
        const char *what;
        bool greeted;
        std::string stream;
        std::string answers; // what reaches the client
    };
    const Case cases[] = {
        {"what the greeting agreed is not answered again", true,
            Command(kDo, kBinary) + Command(kWill, kBinary) + Command(kDo, kSuppressGoAhead)
                + Command(kWill, kSuppressGoAhead),
            ""},
        {"an option we do not take is refused each time", true,
            Command(kWill, 1) + Command(kWill, 1) + Command(kDo, 1) + Command(kDo, 24),
            Command(kDont, 1) + Command(kDont, 1) + Command(kWont, 1) + Command(kWont, 24)},
        {"a disabling is acknowledged once", true,
            Command(kDont, kBinary) + Command(kDont, kBinary) + Command(kWont, kSuppressGoAhead)
                + Command(kWont, kSuppressGoAhead),
            Command(kWont, kBinary) + Command(kDont, kSuppressGoAhead)},
        {"disabling what was never agreed is not answered", true,
            Command(kWont, 1) + Command(kDont, 1), ""},
        {"agreed again after a disabling", true,
            Command(kDont, kBinary) + Command(kDo, kBinary) + Command(kDo, kBinary),
            Command(kWont, kBinary) + Command(kWill, kBinary)},
        {"before the greeting a request is agreed at once", false,
            Command(kDo, kBinary) + Command(kWill, kSuppressGoAhead),
            Command(kWill, kBinary) + Command(kDo, kSuppressGoAhead)},
        {"WILL COM-PORT: the modem lines as they are, once", true, Join() + Join(), none},
        {"WILL COM-PORT before the greeting: DO first", false, Join(),
            Command(kDo, kComPort) + none},
        {"DO COM-PORT is agreed too", true, Command(kDo, kComPort), Command(kWill, kComPort)},
        {"a command without WILL takes part first", true, ClientMessage(NotifyLineState, ""),
            none + ServerMessage(NotifyLineState, std::uint8_t {0})},
        {"WONT COM-PORT is acknowledged; WILL again is agreed without a second notice", true,
            Join() + Command(kWont, kComPort) + Join(),
            none + Command(kDont, kComPort) + Command(kDo, kComPort)},
        {"other commands are dropped, data kept", true, "a" + nop + "b" + goAhead, ""},
    };
    // Each case gets a fresh client; only the bytes that reached the socket are compared.
    for (const Case &k : cases) {
        Client c(k.greeted);
        c.feed(k.stream);
        EXPECT_EQ(Hex(c.engine.socket), Hex(k.answers)) << k.what;
    }
}

TEST(Rfc2217Server, NoAnswerStartsALoop)
{
    // A peer that acknowledges every answer as a plain Telnet end does (WILL with DO, WONT with
    // DONT, ...): whatever it asked first, the exchange falls silent.
    auto acknowledge = [](const std::string &answers) {
        // Walks the answers as three-byte commands and mirrors each one, as a plain Telnet peer
        // would acknowledge it.
        std::string back;
        for (std::size_t at = 0; at + 3 <= answers.size(); at += 3) {
            const auto verb = static_cast<unsigned char>(answers[at + 1]);
            // This stops at the first byte that does not start a command, or at a subnegotiation
            // such as the modem notice.
            if (static_cast<unsigned char>(answers[at]) != kIac || verb == kSb)
                break; // the negotiations come first; a notice ends them
            // WILL maps to DO, WONT to DONT, and DO to WILL; any other verb, meaning DONT, maps to
            // WONT.
            const unsigned char reply = verb == kWill ? kDo
                : verb == kWont                       ? kDont
                : verb == kDo                         ? kWill
                                                      : kWont;
            back += Command(reply, static_cast<unsigned char>(answers[at + 2]));
        }
        return back;
    };
    const std::string openings[] = {
        Command(kDo, 1) + Command(kWill, 1),
        Command(kDont, kBinary) + Command(kWont, kSuppressGoAhead),
        Command(kDo, kComPort) + Join(),
        Command(kDont, kBinary) + Command(kWont, kBinary) + Command(kDo, 1),
    };
    for (const std::string &opening : openings) {
        Client c;
        std::string next = opening;
        int rounds = 0;
        // The cap of 10 rounds keeps a looping exchange from hanging the test. The assertions
        // below then report what was still being answered.
        while (!next.empty() && rounds < 10) {
            c.engine.socket.clear();
            c.feed(next);
            next = acknowledge(c.engine.socket);
            ++rounds;
        }
        // Each opening must fall silent, and within two rounds.
        EXPECT_TRUE(next.empty()) << Hex(opening) << ": still answering " << Hex(next);
        EXPECT_LE(rounds, 2) << Hex(opening);
    }
}

TEST(Rfc2217Server, EachCommandIsDoneAndAnsweredToTheRightClients)
{
    struct Case
    {
        const char *what;
        std::function<void(FakeLine &)> before; // the line as the session set it
        std::string command;
        std::vector<std::string> said; // in order
        std::string after; // FakeLine::state()
    };
    const std::string refused = "Could not set comm state";
    // The refusing hook makes the fake port reject every change with the text above.
    auto refusing = [&](FakeLine &f) { f.refusal = refused; };
    // In a change the port takes, the order is always the log note, then "line", then the
    // broadcast. In the did-not-take cases, "line" and the broadcast appear only when what the
    // port holds differs from before, as with the rounded baud rate.
    const Case cases[] = {
        // Line settings: a change goes to every client and is logged in both modes; a query, a
        // value the option does not have and the value in use go to the asker alone, unlogged.
        {"baud 19200", nullptr, ClientMessage(SetBaudRate, BaudValue(19200)),
            {"always Set baud rate: COM Port Settings: 19200,N,8,1 Handshaking: None", "line",
                All(ServerMessage(SetBaudRate, BaudValue(19200)))},
            "19200,N,8,1/0"},
        {"baud 0 asks", nullptr, ClientMessage(SetBaudRate, BaudValue(0)),
            {Self(ServerMessage(SetBaudRate, BaudValue(9600)))}, "9600,N,8,1/0"},
        {"the baud rate in use", nullptr, ClientMessage(SetBaudRate, BaudValue(9600)),
            {Self(ServerMessage(SetBaudRate, BaudValue(9600)))}, "9600,N,8,1/0"},
        {"a baud value of three bytes is ignored", nullptr,
            ClientMessage(SetBaudRate, Bytes({0, 0x4B, 0})), {}, "9600,N,8,1/0"},
        {"7 data bits", nullptr, ClientMessage(SetDataSize, 7),
            {"always Set data bits: COM Port Settings: 9600,N,7,1 Handshaking: None", "line",
                All(ServerMessage(SetDataSize, 7))},
            "9600,N,7,1/0"},
        {"9 data bits ask", nullptr, ClientMessage(SetDataSize, 9),
            {Self(ServerMessage(SetDataSize, 8))}, "9600,N,8,1/0"},
        {"even parity", nullptr, ClientMessage(SetParity, 3),
            {"always Set parity: COM Port Settings: 9600,E,8,1 Handshaking: None", "line",
                All(ServerMessage(SetParity, 3))},
            "9600,E,8,1/0"},
        {"parity 9 asks", nullptr, ClientMessage(SetParity, 9), {Self(ServerMessage(SetParity, 1))},
            "9600,N,8,1/0"},
        {"stop size 3 is 1.5 bits", nullptr, ClientMessage(SetStopSize, 3),
            {"always Set stop bits: COM Port Settings: 9600,N,8,1.5 Handshaking: None", "line",
                All(ServerMessage(SetStopSize, 3))},
            "9600,N,8,1.5/0"},
        {"stop size 0 asks", nullptr, ClientMessage(SetStopSize, 0),
            {Self(ServerMessage(SetStopSize, 1))}, "9600,N,8,1/0"},
        // Flow control.
        {"hardware flow", nullptr, ClientMessage(SetControl, FlowHardware),
            {"always Set flow control: COM Port Settings: 9600,N,8,1 Handshaking: RTS/CTS", "line",
                All(ServerMessage(SetControl, FlowHardware))},
            "9600,N,8,1/2"},
        {"XON/XOFF after both", [](FakeLine &f) { f.now.handshaking = 3; },
            ClientMessage(SetControl, FlowXonXoff),
            {"always Set flow control: COM Port Settings: 9600,N,8,1 Handshaking: Xon/Xoff", "line",
                All(ServerMessage(SetControl, FlowXonXoff))},
            "9600,N,8,1/1"},
        {"hardware asked while both are on is a change to RTS/CTS alone",
            [](FakeLine &f) { f.now.handshaking = 3; }, ClientMessage(SetControl, FlowHardware),
            {"always Set flow control: COM Port Settings: 9600,N,8,1 Handshaking: RTS/CTS", "line",
                All(ServerMessage(SetControl, FlowHardware))},
            "9600,N,8,1/2"},
        {"the flow query: both reads as hardware", [](FakeLine &f) { f.now.handshaking = 3; },
            ClientMessage(SetControl, QueryFlow), {Self(ServerMessage(SetControl, FlowHardware))},
            "9600,N,8,1/3"},
        {"inbound flow goes with XON/XOFF", [](FakeLine &f) { f.now.handshaking = 1; },
            ClientMessage(SetControl, QueryInboundFlow),
            {Self(ServerMessage(SetControl, InboundXonXoff))}, "9600,N,8,1/1"},
        {"inbound flow goes with both", [](FakeLine &f) { f.now.handshaking = 3; },
            ClientMessage(SetControl, InboundNone),
            {Self(ServerMessage(SetControl, InboundHardware))}, "9600,N,8,1/3"},
        {"DCD flow is answered with the inbound flow", nullptr, ClientMessage(SetControl, FlowDcd),
            {Self(ServerMessage(SetControl, InboundNone))}, "9600,N,8,1/0"},
        // Break, RTS and DTR: logged in Debugging mode only; a changed output goes to every
        // client and refreshes the lamps, break is answered to the asker.
        {"break on", nullptr, ClientMessage(SetControl, BreakOn),
            {"debug Break on", Self(ServerMessage(SetControl, BreakOn))}, "9600,N,8,1/0 break"},
        {"break off", [](FakeLine &f) { f.now.breakOn = true; },
            ClientMessage(SetControl, BreakOff),
            {"debug Break off", Self(ServerMessage(SetControl, BreakOff))}, "9600,N,8,1/0"},
        {"break query", [](FakeLine &f) { f.now.breakOn = true; },
            ClientMessage(SetControl, QueryBreak), {Self(ServerMessage(SetControl, BreakOn))},
            "9600,N,8,1/0 break"},
        {"RTS on", nullptr, ClientMessage(SetControl, RtsOn),
            {"debug RTS on", "outputs", All(ServerMessage(SetControl, RtsOn))}, "9600,N,8,1/0 rts"},
        {"RTS on when it is on", [](FakeLine &f) { f.rtsOn = true; },
            ClientMessage(SetControl, RtsOn), {Self(ServerMessage(SetControl, RtsOn))},
            "9600,N,8,1/0 rts"},
        {"RTS query", [](FakeLine &f) { f.rtsOn = true; }, ClientMessage(SetControl, QueryRts),
            {Self(ServerMessage(SetControl, RtsOn))}, "9600,N,8,1/0 rts"},
        {"DTR off", [](FakeLine &f) { f.dtrOn = true; }, ClientMessage(SetControl, DtrOff),
            {"debug DTR off", "outputs", All(ServerMessage(SetControl, DtrOff))}, "9600,N,8,1/0"},
        {"DTR query", nullptr, ClientMessage(SetControl, QueryDtr),
            {Self(ServerMessage(SetControl, DtrOff))}, "9600,N,8,1/0"},
        // Purge, polls, masks, signature.
        {"purge received", nullptr, ClientMessage(PurgeData, 1),
            {Self(ServerMessage(PurgeData, 1))}, "9600,N,8,1/0 purge rx"},
        {"purge unsent", nullptr, ClientMessage(PurgeData, 2), {Self(ServerMessage(PurgeData, 2))},
            "9600,N,8,1/0 purge tx"},
        {"purge both", nullptr, ClientMessage(PurgeData, 3), {Self(ServerMessage(PurgeData, 3))},
            "9600,N,8,1/0 purge rx tx"},
        {"purge 4 is ignored", nullptr, ClientMessage(PurgeData, 4), {}, "9600,N,8,1/0"},
        {"line state poll", nullptr, ClientMessage(NotifyLineState, ""),
            {Self(ServerMessage(NotifyLineState, std::uint8_t {0}))}, "9600,N,8,1/0"},
        {"modem poll through the mask just set", [](FakeLine &f) { f.levels = Cts | Dsr; },
            ClientMessage(SetModemStateMask, Dsr | DeltaDsr) + ClientMessage(NotifyModemState, ""),
            {Self(ServerMessage(SetModemStateMask, Dsr | DeltaDsr)),
                Self(ServerMessage(NotifyModemState, Dsr))},
            "9600,N,8,1/0"},
        {"line state mask", nullptr, ClientMessage(SetLineStateMask, 5),
            {Self(ServerMessage(SetLineStateMask, 5))}, "9600,N,8,1/0"},
        {"signature query", nullptr, ClientMessage(Signature, ""),
            {Self(ServerMessage(Signature, kSignature))}, "9600,N,8,1/0"},
        {"the client's signature", nullptr, ClientMessage(Signature, "pyserial"),
            {"debug Client signature: pyserial"}, "9600,N,8,1/0"},
        // A peer's text cannot start a log line of its own or reach a terminal as controls.
        {"a signature with line ends and escapes", nullptr,
            ClientMessage(Signature, "a\r\n00:00:01 [COM Port]: forged\x1b[2J"),
            {"debug Client signature: a<CR><LF>00:00:01 [COM Port]: forged<ESC>[2J"},
            "9600,N,8,1/0"},
        {"an unknown code", nullptr, ClientMessage(static_cast<Code>(13), 1), {}, "9600,N,8,1/0"},
        {"a server's code", nullptr, ClientMessage(static_cast<Code>(101), BaudValue(1200)), {},
            "9600,N,8,1/0"},
        {"another option's subnegotiation", nullptr, Subnegotiate(24, Bytes({1})), {},
            "9600,N,8,1/0"},
        // A change the port refuses: logged in both modes, the asker alone hears the value kept.
        {"refused data bits", refusing, ClientMessage(SetDataSize, 7),
            {"always The COM port refused the data bits of 9600,N,7,1: " + refused,
                Self(ServerMessage(SetDataSize, 8))},
            "9600,N,8,1/0"},
        {"refused baud rate", refusing, ClientMessage(SetBaudRate, BaudValue(19200)),
            {"always The COM port refused the baud rate of 19200,N,8,1: " + refused,
                Self(ServerMessage(SetBaudRate, BaudValue(9600)))},
            "9600,N,8,1/0"},
        {"refused flow control", refusing, ClientMessage(SetControl, FlowXonXoff),
            {"always The COM port refused the flow control of 9600,N,8,1: " + refused,
                Self(ServerMessage(SetControl, FlowNone))},
            "9600,N,8,1/0"},
        {"a query asks nothing of a refusing port", refusing, ClientMessage(SetParity, 0),
            {Self(ServerMessage(SetParity, 1))}, "9600,N,8,1/0"},
        // A change the port takes without a word but does not hold (a pseudo-terminal keeps 8
        // data bits): logged in both modes, answered with what the port holds, to the asker
        // alone when nothing changed and to every client when something did.
        {"data bits the port keeps at 8",
            [](FakeLine &f) { f.keeps = [](SerialLine &l) { l.dataBits = 8; }; },
            ClientMessage(SetDataSize, 5),
            {"always The COM port did not take the data bits of 9600,N,5,1: COM Port Settings: "
             "9600,N,8,1 Handshaking: None",
                Self(ServerMessage(SetDataSize, 8))},
            "9600,N,8,1/0"},
        {"a baud rate the port rounds",
            [](FakeLine &f) { f.keeps = [](SerialLine &l) { l.baud = 19200; }; },
            ClientMessage(SetBaudRate, BaudValue(19000)),
            {"always The COM port did not take the baud rate of 19000,N,8,1: COM Port Settings: "
             "19200,N,8,1 Handshaking: None",
                "line", All(ServerMessage(SetBaudRate, BaudValue(19200)))},
            "19200,N,8,1/0"},
        {"flow control the port does not hold",
            [](FakeLine &f) { f.keeps = [](SerialLine &l) { l.handshaking = 0; }; },
            ClientMessage(SetControl, FlowHardware),
            {"always The COM port did not take the flow control of 9600,N,8,1: COM Port "
             "Settings: 9600,N,8,1 Handshaking: None",
                Self(ServerMessage(SetControl, FlowNone))},
            "9600,N,8,1/0"},
        // Telnet's own break (IAC BRK): a timed break on the line, logged in Debugging mode.
        {"IAC BRK", nullptr, Bytes({kIac, kBrk}), {"debug Break of 250 ms"},
            "9600,N,8,1/0 timed break"},
    };
    // The before hook runs ahead of join, so the client takes part against the line as the case
    // set it.
    for (const Case &k : cases) {
        Client c;
        if (k.before)
            k.before(c.line);
        c.join();
        // Commands carry no data, so feeding them must return nothing.
        EXPECT_EQ(c.feed(k.command), "") << k.what;
        EXPECT_EQ(c.engine.said, k.said) << k.what;
        EXPECT_EQ(c.line.state(), k.after) << k.what;
    }
}

TEST(Rfc2217Server, SuspendedTheClientGetsNothingUntilResumeThenAllInOrder)
{
    Client c;
    c.join();
    // hold() refuses bytes while no suspend is in force, so sends go straight through.
    EXPECT_FALSE(c.server.hold("x")) << "nothing is held before a suspend";

    // In one block: the answer before the suspend goes out, the one after waits.
    c.feed(Command(kWill, 1) + ClientMessage(FlowControlSuspend, "") + Command(kWill, 2));
    // DONT 1 comes before the suspend in the block, so only it reached the socket; DONT 2 waits.
    EXPECT_EQ(Hex(c.engine.socket), Hex(Command(kDont, 1)));
    c.engine.socket.clear();

    // Data, a change every client hears (this one's copy waits too), more data.
    c.engine.data(Escape(Bytes({'A', 0xFF})));
    c.feed(ClientMessage(SetBaudRate, BaudValue(1200)));
    c.engine.data("B");
    // The held bytes keep their order: DONT 2, the data with its 0xFF doubled by Escape, this
    // client's copy of the baud broadcast, then B.
    const std::string held = Command(kDont, 2) + Bytes({'A', 0xFF, 0xFF})
        + ServerMessage(SetBaudRate, BaudValue(1200)) + "B";
    EXPECT_EQ(c.engine.socket, "");
    // heldBytes counts the queued bytes exactly, escapes included.
    EXPECT_EQ(c.server.heldBytes(), held.size());
    EXPECT_EQ(c.line.state(), "1200,N,8,1/0") << "a suspended client still sets the line";

    c.engine.said.clear();
    // The resume gives back everything held in one release call, before the next command in the
    // same block is answered.
    c.feed(ClientMessage(FlowControlResume, "") + ClientMessage(SetControl, QueryDtr));
    EXPECT_EQ(c.engine.said,
        (std::vector<std::string> {Released(held), Self(ServerMessage(SetControl, DtrOff))}));
    EXPECT_EQ(Hex(c.engine.socket), Hex(held + ServerMessage(SetControl, DtrOff)));
    EXPECT_EQ(c.server.heldBytes(), 0U);

    // Resumed, data goes straight on; a second resume has nothing to give back.
    c.engine.data("C");
    c.engine.said.clear();
    c.feed(ClientMessage(FlowControlResume, ""));
    EXPECT_TRUE(c.engine.said.empty());
    // Once resumed, data goes straight to the socket instead of being held.
    EXPECT_EQ(c.engine.socket.back(), 'C');
}

TEST(Rfc2217Server, AClientGoneUnderASendHasTheRestOfItsBlockLeftUndone)
{
    struct Case
    {
        const char *what;
        bool greeted;
        // The engine reports the client gone after this many sends: 1 means the first send is the
        // last one.
        int sends; // the send after which the client is gone
        std::string block;
        std::vector<std::string> said;
        std::string after;
    };
    const std::string none = ServerMessage(NotifyModemState, std::uint8_t {0});
    // In the third case the notice is send 1 and the baud broadcast is send 2. The baud change is
    // already made, but RTS on is never done.
    const Case cases[] = {
        {"gone under the DO: no notice", false, 1, Join() + ClientMessage(SetDataSize, 7),
            {Self(Command(kDo, kComPort))}, "9600,N,8,1/0"},
        {"gone under the notice: its command is not done", true, 1, ClientMessage(SetDataSize, 7),
            {Self(none)}, "9600,N,8,1/0"},
        {"gone under a change every client hears: the next command is not done", true, 2,
            ClientMessage(SetBaudRate, BaudValue(1200)) + ClientMessage(SetControl, RtsOn),
            {Self(none), "always Set baud rate: COM Port Settings: 1200,N,8,1 Handshaking: None",
                "line", All(ServerMessage(SetBaudRate, BaudValue(1200)))},
            "1200,N,8,1/0"},
        {"gone under a refusal", true, 1, Command(kWill, 1) + Command(kWill, 2),
            {Self(Command(kDont, 1))}, "9600,N,8,1/0"},
    };
    for (const Case &k : cases) {
        Client c(k.greeted);
        c.engine.sendsUntilGone = k.sends;
        // The data behind the commands is still returned; dropping it is left to the engine.
        EXPECT_EQ(c.feed(k.block + "data"), "data") << k.what << ": the engine drops it";
        EXPECT_EQ(c.engine.said, k.said) << k.what;
        EXPECT_EQ(c.line.state(), k.after) << k.what;
        // Nothing more is done for a client that is gone.
        c.feed(ClientMessage(SetControl, DtrOn));
        EXPECT_EQ(c.engine.said, k.said) << k.what;
        EXPECT_FALSE(c.line.dtrOn) << k.what;
    }
}

TEST(Rfc2217Server, ABlockCutAnywhereDoesTheSame)
{
    // The stream mixes negotiation, escaped data, a baud value of 0x00FF00FF, a suspend with
    // commands inside it, an ignored command, a resume, a signature holding 0xFF, a purge and a
    // DONT. Each cut point therefore lands inside some multi-byte element.
    const std::string stream = Command(kDo, kBinary) + Join() + "da" + Bytes({kIac, kIac}) + "ta"
        + ClientMessage(SetBaudRate, BaudValue(0x00FF00FF)) + ClientMessage(SetControl, RtsOn)
        + ClientMessage(FlowControlSuspend, "") + Command(kWill, 1) + ClientMessage(SetDataSize, 7)
        + Bytes({kIac, 241}) + ClientMessage(FlowControlResume, "") + "end"
        + ClientMessage(Signature, Bytes({'x', 0xFF})) + ClientMessage(PurgeData, 3)
        + Command(kDont, kBinary);
    struct Outcome
    {
        std::string data;
        std::vector<std::string> said;
        std::string socket;
        std::string line;
    };
    // Feeds the stream in pieces split at the given offsets and gathers the returned data, the
    // outlet calls, the socket bytes and the final line state.
    auto run = [&](const std::vector<std::size_t> &cuts) {
        Client c;
        Outcome o;
        std::size_t from = 0;
        for (const std::size_t cut : cuts) {
            // A piece may end inside a command; the server must carry the partial command over to
            // the next feed.
            o.data += c.feed(std::string_view(stream).substr(from, cut - from));
            from = cut;
        }
        o.data += c.feed(std::string_view(stream).substr(from));
        o.said = c.engine.said;
        o.socket = c.engine.socket;
        o.line = c.line.state();
        return o;
    };
    const Outcome whole = run({});
    // The whole block does what it says (so the comparisons below compare something).
    EXPECT_EQ(whole.data, Bytes({'d', 'a', 0xFF, 't', 'a', 'e', 'n', 'd'}));
    // 0x00FF00FF is 16711935 baud, so this shows the full four-byte value was read, along with 7
    // data bits, RTS on and both purges.
    EXPECT_EQ(whole.line, "16711935,N,7,1/0 rts purge rx tx");
    // The 0xFF in the signature is printed as <xFF> in the log note.
    EXPECT_NE(std::find(whole.said.begin(), whole.said.end(), "debug Client signature: x<xFF>"),
        whole.said.end());

    std::vector<std::size_t> everyByte;
    // Cuts run from 1 to the size minus 1, so neither piece is ever empty. The same offsets are
    // collected to run the stream one byte at a time.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        everyByte.push_back(cut);
        const Outcome two = run({cut});
        EXPECT_EQ(Hex(two.data), Hex(whole.data)) << "cut at " << cut;
        EXPECT_EQ(two.said, whole.said) << "cut at " << cut;
        EXPECT_EQ(Hex(two.socket), Hex(whole.socket)) << "cut at " << cut;
        EXPECT_EQ(two.line, whole.line) << "cut at " << cut;
    }
    const Outcome bytes = run(everyByte);
    EXPECT_EQ(Hex(bytes.data), Hex(whole.data));
    EXPECT_EQ(bytes.said, whole.said);
    EXPECT_EQ(Hex(bytes.socket), Hex(whole.socket));
}

TEST(Rfc2217Server, ModemChangesReachAClientThroughItsMask)
{
    struct Case
    {
        const char *what;
        // This mask is set by the client's SetModemStateMask command before each notice is asked
        // for.
        unsigned char mask;
        unsigned char state, deltas;
        std::optional<std::string> notice;
    };
    // A notice comes only when a changed bit is in the mask, and it carries the state cut to the
    // mask. For example, state Cts|Dsr|DeltaDsr under mask Dsr|DeltaDsr gives Dsr|DeltaDsr.
    const Case cases[] = {
        {"every change with the full mask", 0xFF, Cts | Dsr | DeltaCts, DeltaCts,
            ServerMessage(NotifyModemState, Cts | Dsr | DeltaCts)},
        {"a change the mask hides", Dsr | DeltaDsr, Cts | Dsr | DeltaCts, DeltaCts, std::nullopt},
        {"a change the mask shows, levels cut to it", Dsr | DeltaDsr, Cts | Dsr | DeltaDsr,
            DeltaDsr, ServerMessage(NotifyModemState, Dsr | DeltaDsr)},
        {"the ring", TrailingRing, Cts | TrailingRing, TrailingRing,
            ServerMessage(NotifyModemState, TrailingRing)},
        {"a mask of levels alone lets no change through", Cts | Dsr | Dcd, Cts | DeltaCts, DeltaCts,
            std::nullopt},
        {"mask 0", 0, Dcd | DeltaDcd, DeltaDcd, std::nullopt},
    };
    for (const Case &k : cases) {
        Client c;
        c.feed(ClientMessage(SetModemStateMask, k.mask));
        const auto notice = c.server.modemNotice(k.state, k.deltas);
        // value_or turns a missing notice into the text "none", so absence and presence compare in
        // one expectation.
        EXPECT_EQ(Hex(notice.value_or("none")), Hex(k.notice.value_or("none"))) << k.what;
    }

    struct Change
    {
        unsigned char levels, previous;
        bool ring;
        unsigned char deltas;
    };
    // Each changed CTS, DSR or DCD level sets its own delta bit, and a ring adds TrailingRing. For
    // example, Cts|Dcd after Cts gives DeltaDcd alone, and unchanged levels without a ring give 0.
    const Change changes[] = {
        {Cts, 0, false, DeltaCts},
        {0, Dsr, false, DeltaDsr},
        {Cts | Dcd, Cts, false, DeltaDcd},
        {Dsr, Dsr, true, TrailingRing},
        {Cts | Dsr | Dcd, Cts | Dsr | Dcd, false, 0},
        {Cts | Dsr | Dcd, 0, true, DeltaCts | DeltaDsr | DeltaDcd | TrailingRing},
    };
    for (const Change &k : changes)
        EXPECT_EQ(int(ModemDeltas(k.levels, k.previous, k.ring)), int(k.deltas))
            << int(k.levels) << " after " << int(k.previous) << (k.ring ? " with ring" : "");
}
