// SPDX-License-Identifier: MIT
#pragma once

// RFC 2217 (Telnet Com Port Control) in the TCP server role, for one client connection: the
// client's stream is Telnet, its Com Port commands set the serial line and its modem outputs,
// and the modem inputs' changes are announced to it through its mask. No sockets and no window:
// the line is reached through LineControl, and what goes to the clients and to the log leaves
// through an Rfc2217Outlet, at the moment it happens.

#include "bridge/line_control.h"

#include "bridge/framing/telnet.h"

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmaro {

// Where one client's server puts what it has to say, in the order it says it.
class Rfc2217Outlet
{
public:
    enum class Logged {
        Always, // in Bridging mode too: line settings changed or refused
        Debugging, // in Debugging mode only: the client's signature, RTS, DTR, break
    };

    virtual ~Rfc2217Outlet() = default;
    // A Telnet answer for this client (on-wire form), through its hold(); nothing is sent while
    // its socket is not connected. False once the client is gone (the send failed or its queue
    // passed the backlog bound): the server then does nothing more with the block.
    virtual bool toClient(std::string_view wire) = 0;
    // The bytes held back while the client had suspended the flow, in order, now that it resumed:
    // sent as its data is sent (through hold(), without asking the socket's state first). False
    // once the client is gone.
    virtual bool release(std::string_view held) = 0;
    // The same bytes to every connected client, this one included, each through its own hold().
    // False once this client is gone.
    virtual bool toAll(std::string_view wire) = 0;
    // A log line's body; the caller adds the stamp and the client's tag.
    virtual void note(std::string_view body, Logged when) = 0;
    // New line settings are on the port: the window shows line().text() and the flow's name
    // (in both modes).
    virtual void lineChanged() = 0;
    // RTS or DTR changed: the lamps are refreshed (Debugging mode only, like the note before it).
    virtual void outputsChanged() = 0;
};

class Rfc2217Server
{
public:
    // `signature`: what the server answers a signature query with ("Velmaro " + the version).
    explicit Rfc2217Server(std::string signature);

    // What to send right after the accept: binary both ways, no go-aheads, DO COM-PORT-OPTION;
    // options the client asked for already are agreed and left out. Empty: nothing to send.
    std::string greeting();

    // Takes a block from the client: the Telnet commands in it are done, in order, and answered
    // through `out`; returns the serial data, Telnet removed. Once `out` says the client is gone,
    // the rest of the block's commands are left undone, and so are later blocks.
    std::string feed(std::string_view block, LineControl &line, Rfc2217Outlet &out);

    // Bytes for this client on their way out (already escaped, or Telnet commands): true when
    // they were held because the client suspended the flow; heldBytes() then tells whether the
    // client is over its backlog bound.
    bool hold(std::string_view wire);
    std::size_t heldBytes() const { return held_.size(); }

    // A change of the modem inputs (`state`: levels and changes, `deltas`: the changes): the
    // notice this client gets, or nothing when its mask lets none of the changes through.
    std::optional<std::string> modemNotice(unsigned char state, unsigned char deltas) const;

private:
    void negotiation(
        unsigned char verb, unsigned char option, LineControl &line, Rfc2217Outlet &out);
    void joined(LineControl &line, Rfc2217Outlet &out);
    void command(const std::string &payload, LineControl &line, Rfc2217Outlet &out);
    void changeLine(
        rfc2217::Code code, const SerialLine &wanted, LineControl &line, Rfc2217Outlet &out);
    void setControl(unsigned char value, LineControl &line, Rfc2217Outlet &out);
    void setOutput(bool rts, bool on, LineControl &line, Rfc2217Outlet &out);
    // Each send notes whether the client is still there.
    void toClient(Rfc2217Outlet &out, const std::string &wire);
    void toAll(Rfc2217Outlet &out, const std::string &wire);

    std::string signature_;
    telnet::Reader reader_;
    std::set<unsigned char> willSent_, doSent_; // options agreed, each answered once
    unsigned char modemMask_ = 0xFF;
    unsigned char lineMask_ = 0;
    bool comPort_ = false; // the client takes part in the Com Port option
    bool suspended_ = false; // FLOWCONTROL-SUSPEND: what goes to the client waits in held_
    std::string held_;
    bool gone_ = false; // the outlet said the client is gone
};

// The changes a modem-input event carries: the ring, and the CTS, DSR and DCD levels that differ
// from `previous` (both as LineControl::modemLevels() gives them).
unsigned char ModemDeltas(unsigned char levels, unsigned char previous, bool ring);

} // namespace velmaro
