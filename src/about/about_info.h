// SPDX-License-Identifier: MIT
#pragma once

// What the about box and the Help menu say about the maker: one place to change it.

namespace velmaro::about {

inline constexpr const char *kProductName = "Velmaro";
inline constexpr const char *kSubtitle = "(Bridging Serial Port and TCP/IP)";
inline constexpr const char *kMakerName = "Velmaro Project";
inline constexpr const char *kMakerUrl = "https://velmaro.example.org/";
inline constexpr const char *kSlogan = "Serial to network, byte for byte";
inline constexpr const char *kLinkLead = "For updates and help, visit:";

// System information tools of the desktops, tried in this order: program and arguments.
struct SystemInfoTool
{
    const char *program;
    const char *argument; // nullptr: none
};
inline constexpr SystemInfoTool kSystemInfoTools[] = {
    {"kinfocenter", nullptr},
    {"hardinfo2", nullptr},
    {"hardinfo", nullptr},
    {"gnome-control-center", "info-overview"},
    {"xfce4-about", nullptr},
};

} // namespace velmaro::about
