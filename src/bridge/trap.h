// SPDX-License-Identifier: MIT
#pragma once

// Runs a step of an event handler and catches what the components raise: the failure comes back
// as its number and description for the handler's message box.

#include "bridge/net/socket.h"
#include "bridge/serial/serial_port.h"
#include "codecs/codec_error.h"

#include <exception>
#include <string>

namespace velmaro {

template<class Fn> bool Trapped(Fn fn, int &number, std::string &description)
{
    try {
        fn();
        return true;
    } catch (const SerialError &e) {
        number = e.number();
        description = e.description();
    } catch (const SocketError &e) {
        number = e.number();
        description = e.description();
    } catch (const CodecError &e) {
        number = e.number();
        description = e.description();
    } catch (const std::exception &e) {
        number = static_cast<int>(CodecErrorCode::InternalError);
        description = std::string(Describe(CodecErrorCode::InternalError)) + " (" + e.what() + ")";
    }
    return false;
}

} // namespace velmaro
