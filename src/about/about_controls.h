// SPDX-License-Identifier: MIT
#pragma once

// The about box's control names (see ui/control_names.h).

namespace velmaro::about_controls {

inline constexpr char kProductPicture[] = "imgProduct";
inline constexpr char kLinkLabel[] = "lblLink";
inline constexpr char kVersionLabel[] = "lblVersion";
inline constexpr char kOkButton[] = "Command1";
inline constexpr char kSystemInfoButton[] = "Command2";

} // namespace velmaro::about_controls
