// SPDX-License-Identifier: MIT
#pragma once

// A console that records what the engine shows, for tests.

#include "bridge/console.h"
#include "bridge/session_request.h"

#include <array>
#include <string>
#include <vector>

namespace velmaro {

// Records every call the engine makes into public fields that a test reads afterwards. It
// implements both Console and SessionView, so the same object can be handed to the bridge as its
// console and as its view. Only the fields a call touches change, and nothing is reset between
// calls.
class RecordingConsole : public Console, public SessionView
{
public:
    // Text is appended as it comes, with no separator added, so tests search the log for
    // substrings and clear it before the step they check.
    void AppendLog(std::string_view text) override { log += text; }
    void ClearLog() override { log.clear(); }
    void ShowSessionActive(bool active) override
    {
        // The caption mirrors the activate button: an active session offers to de-activate, which
        // the fixture asserts after activating. The settings controls are enabled only while no
        // session is active.
        caption = active ? "De-activate" : "Activate";
        settingsEnabled = !active;
    }
    // What the window shows of the traffic, recorded as lamps and panels.
    void ShowTraffic(Traffic traffic) override
    {
        // FromSerial and ToSerial light one lamp and set both panels to busy. The two Done cases
        // put out only the lamp of their own direction and set both panels back to Ready.
        switch (traffic) {
        case Traffic::FromSerial:
            netPanel = {StatusPicture::Busy, "Sending..."};
            comPanel = {StatusPicture::Busy, "Receiving..."};
            leds[LedRx] = true;
            return;
        case Traffic::ToSerial:
            leds[LedTx] = true;
            netPanel = {StatusPicture::Busy, "Receiving..."};
            comPanel = {StatusPicture::Busy, "Sending"};
            return;
        case Traffic::FromSerialDone:
        case Traffic::ToSerialDone:
            leds[traffic == Traffic::FromSerialDone ? LedRx : LedTx] = false;
            // The chained assignment gives both panels the same Ready picture and text.
            comPanel = netPanel = {StatusPicture::Ready, "Ready"};
            return;
        case Traffic::CommandToSerial:
            comPanel = {StatusPicture::Ready, "Ready"};
            return;
        case Traffic::CommandToNetwork:
            netPanel = {StatusPicture::Ready, "Ready"};
            return;
        case Traffic::DeviceAway:
            comOpenShown = false;
            comPanel = {StatusPicture::Closed, "Waiting for the device"};
            return;
        case Traffic::DeviceBack:
            comOpenShown = true;
            comPanel = {StatusPicture::Ready, "Ready"};
            return;
        case Traffic::AllOff:
            // AllOff only puts out the lamps; the panels keep what they last showed.
            leds.fill(false);
            return;
        }
    }
    // Each call is appended, so a test sees every mode applied, in order, and not just the last
    // one.
    void ApplyOperatingMode(bool isBridging) override { appliedBridging.push_back(isBridging); }
    void ShowComPortState(bool open) override { comOpenShown = open; }
    void ShowSocketState(bool open, int state) override
    {
        socketOpenShown = open;
        // The open flag keeps only the latest value, while every state is appended as a history.
        socketStates.push_back(state);
    }
    void RefreshLineLeds(const LineLevels &levels) override
    {
        lastLevels = levels;
        // The counter lets a test tell a refresh with unchanged levels from no refresh at all.
        ++ledRefreshes;
    }
    void SetLocalPanel(std::string_view text) override { localPanel = text; }
    void ShowLineSettings(std::string_view line, std::string_view flow) override
    {
        // The line text and the flow text are joined with one space.
        lineSettingsPanel = std::string(line) + " " + std::string(flow);
    }
    void ShowMessage(const Notice &notice) override { messages.push_back(notice); }
    // This counts calls instead of recording a flag, so repeated focus requests stay visible.
    void FocusAddressBox() override { ++addressFocused; }
    // The session the controls describe, in the role the settings give.
    SessionRequest request(const Settings &settings) const
    {
        // The session request is built from whatever the control fields hold right now, with the
        // network role taken from the settings; the fixture passes the result to
        // ActivateOrDeactivate.
        return {com, networkMode(settings), address, port};
    }

    // What the settings controls hold.
    ComSelections com {"", "9600", "None", "8", "1", "None", 0};
    std::string address = "127.0.0.1";
    // Tests for the client role put a listener's port here.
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
    // The array has one entry per lamp, indexed by LedRx and LedTx, and all lamps start off.
    std::array<bool, kLedCount> leds {};
    // Both panels start Closed with empty text until a traffic or device call sets them.
    std::pair<StatusPicture, std::string> comPanel {StatusPicture::Closed, ""};
    std::pair<StatusPicture, std::string> netPanel {StatusPicture::Closed, ""};
    std::string lineSettingsPanel;
    std::string localPanel;
    std::vector<Notice> messages;
    int addressFocused = 0;
};

} // namespace velmaro
