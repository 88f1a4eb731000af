// SPDX-License-Identifier: MIT
#include "app/service_main.h"

#include "app/build_info.h"
#include "app/headless.h"
#include "app/settings_report.h"

#include <cstdio>

namespace velmaro {

int RunWithoutWindow(int argc, char **argv, Program program)
{
    const char *name = program == Program::Service ? "velmarod" : "velmaro";
    const auto parsed = ParseCommandLine(
        std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), program);
    // An option that is not understood ends the run with status 2, before help or version are
    // looked at.
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "%s: %s\n%s\n", name, parsed.error.c_str(), UsageLine(program));
        return 2;
    }
    const CommandLine &o = parsed.options;
    // Only the first request in this order is done: help wins over version, and checking a
    // settings file wins over writing a default one.
    if (o.help) {
        std::fputs(HelpText(program).c_str(), stdout);
        return 0;
    }
    if (o.version) {
        std::printf("%s %s\n", name, kVersion);
        return 0;
    }
    if (o.checkSettings)
        return CheckSettingsFile(*o.checkSettings);
    if (o.writeDefaultSettings)
        return WriteDefaultSettings(*o.writeDefaultSettings, o);
    // The bridge runs only when none of these one-shot requests was given.
    return RunHeadless(argc, argv, o, program);
}

} // namespace velmaro
