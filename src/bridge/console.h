// SPDX-License-Identifier: MIT
#pragma once

// The one way the bridge engine reaches the operator: the traffic log, the indicators, message
// boxes and the selections of the settings controls. The main window implements it; tests use a
// recording implementation and the headless mode a printing one.

#include "bridge/serial/serial_port.h"
#include "bridge/session_request.h"
#include "codecs/codec_error.h"

#include <string>
#include <string_view>

namespace velmaro {

// The status pictures of panels 2 and 5.
enum class StatusPicture { Closed = 1, Ready = 2, Busy = 3 };

class Console
{
public:
    virtual ~Console() = default;

    // Traffic log: appends at the end and keeps the view at the end.
    virtual void AppendLog(std::string_view text) = 0;
    virtual void ClearLog() = 0;

    // Indicators.
    virtual void EnableSettingsControls(bool enable) = 0;
    virtual void ApplyOperatingMode(bool isBridging) = 0;
    virtual void ShowComPortState(bool open) = 0;
    virtual void ShowSocketState(bool open, int state) = 0;
    virtual void RefreshLineLeds(const LineLevels &levels) = 0;
    virtual void SetLed(int index, bool on) = 0; // 0 RX, 1 TX, ... 7 RTS
    virtual void SetComPanel(StatusPicture picture, std::string_view text) = 0; // panel 2
    virtual void SetNetPanel(StatusPicture picture, std::string_view text) = 0; // panel 5
    virtual void SetLocalPanel(std::string_view text) = 0; // panel 7
    // Panel 3 when a network client changed the line settings: "19200,E,7,1" and the flow.
    virtual void ShowLineSettings(std::string_view lineSettings, std::string_view flow)
    {
        (void)lineSettings;
        (void)flow;
    }
    virtual void SetSessionCaption(bool active) = 0; // "De-activate" when active

    // The operator.
    virtual void ShowMessage(const Notice &notice) = 0;
    virtual void FocusAddressBox() = 0;
};

inline constexpr int kLedCount = 8;
enum Led : int { LedRx = 0, LedTx, LedDsr, LedCts, LedDcd, LedRi, LedDtr, LedRts };

} // namespace velmaro
