// SPDX-License-Identifier: MIT
#pragma once

#include "app/command_line.h"

namespace velmaro {

// The whole of a run without a window: reads the options, then shows the help or the version,
// checks or writes a settings file, or runs the bridge headless. Returns the exit status.
int RunWithoutWindow(int argc, char **argv, Program program);

} // namespace velmaro
