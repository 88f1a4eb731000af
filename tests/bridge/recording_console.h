// SPDX-License-Identifier: MIT
#pragma once

// A console that records what the engine shows, for tests.

#include "bridge/console.h"

#include <array>
#include <string>
#include <vector>

namespace velmaro {

class RecordingConsole : public Console
{
public:
    void AppendLog(std::string_view text) override { log += text; }
    void ClearLog() override { log.clear(); }
    void EnableSettingsControls(bool enable) override { settingsEnabled = enable; }
    void ApplyOperatingMode(bool isBridging) override { appliedBridging.push_back(isBridging); }
    void ShowComPortState(bool open) override { comOpenShown = open; }
    void ShowSocketState(bool open, int state) override
    {
        socketOpenShown = open;
        socketStates.push_back(state);
    }
    void RefreshLineLeds(const LineLevels &levels) override
    {
        lastLevels = levels;
        ++ledRefreshes;
    }
    void SetLed(int index, bool on) override { leds.at(static_cast<std::size_t>(index)) = on; }
    void SetComPanel(StatusPicture p, std::string_view text) override
    {
        comPanel = {p, std::string(text)};
    }
    void SetNetPanel(StatusPicture p, std::string_view text) override
    {
        netPanel = {p, std::string(text)};
    }
    void SetLocalPanel(std::string_view text) override { localPanel = text; }
    void ShowLineSettings(std::string_view line, std::string_view flow) override
    {
        lineSettingsPanel = std::string(line) + " " + std::string(flow);
    }
    void SetSessionCaption(bool active) override { caption = active ? "De-activate" : "Activate"; }
    void ShowMessage(const Notice &notice) override { messages.push_back(notice); }
    void FocusAddressBox() override { ++addressFocused; }
    // The session the controls describe, in the role the settings give.
    SessionRequest request(const Settings &settings) const
    {
        return {com, networkMode(settings), address, port};
    }

    // What the settings controls hold.
    ComSelections com {"", "9600", "None", "8", "1", "None", 0};
    std::string address = "127.0.0.1";
    std::string port = "0";

    // What was shown.
    std::string log;
    std::string caption = "Activate";
    bool settingsEnabled = true;
    bool comOpenShown = false;
    bool socketOpenShown = false;
    std::vector<int> socketStates;
    std::vector<bool> appliedBridging;
    LineLevels lastLevels;
    int ledRefreshes = 0;
    std::array<bool, kLedCount> leds {};
    std::pair<StatusPicture, std::string> comPanel {StatusPicture::Closed, ""};
    std::pair<StatusPicture, std::string> netPanel {StatusPicture::Closed, ""};
    std::string lineSettingsPanel;
    std::string localPanel;
    std::vector<Notice> messages;
    int addressFocused = 0;
};

} // namespace velmaro
