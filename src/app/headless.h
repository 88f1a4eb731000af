#pragma once

#include "app/command_line.h"

namespace velmaro {

// Runs the bridge without a window, as the settings file says; returns the exit status.
int RunHeadless(int argc, char **argv, const CommandLine &options);

} // namespace velmaro
