// SPDX-License-Identifier: MIT
#pragma once

#include "app/command_line.h"

namespace velmaro {

// Runs the bridge without a window, as the settings file and the options say; returns the exit
// status. The service program never writes its settings file.
int RunHeadless(int argc, char **argv, const CommandLine &options, Program program);

} // namespace velmaro
