#include "app/command_line.h"

#include "settings/settings_location.h"

namespace velmaro {

CommandLineResult ParseCommandLine(const std::vector<std::string> &args)
{
    CommandLineResult r;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inlineValue;
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = arg.substr(eq + 1);
            arg.resize(eq);
        }
        auto value = [&](const char *name) -> std::optional<std::string> {
            if (inlineValue)
                return inlineValue->empty() ? std::nullopt : inlineValue;
            if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0)
                return args[++i];
            r.error = std::string("option ") + name + " needs a value";
            return std::nullopt;
        };
        if (arg == "--headless" && !inlineValue) {
            r.options.headless = true;
        } else if ((arg == "--help" || arg == "-h") && !inlineValue) {
            r.options.help = true;
        } else if ((arg == "--version" || arg == "-v") && !inlineValue) {
            r.options.version = true;
        } else if (arg == "--settings") {
            r.options.settingsFile = value("--settings");
        } else if (arg == "--com") {
            r.options.comDevice = value("--com");
        } else {
            r.error = "unknown option '" + args[i] + "'";
        }
        if (!r.error.empty())
            return r;
        if ((arg == "--settings" || arg == "--com") && inlineValue && inlineValue->empty()) {
            r.error = "option " + arg + " needs a value";
            return r;
        }
    }
    return r;
}

std::string HelpText()
{
    return std::string(kUsageLine) + "\n\n"
        "Velmaro joins a serial port to a TCP/IP network: serial device server, Modbus gateway,\n"
        "packet sender and traffic analyser.\n\n"
        "  --headless        run the bridge without a window, as the settings file says, and write\n"
        "                    the traffic log to standard output (messages go to standard error);\n"
        "                    SIGINT, SIGTERM or SIGHUP ends the session\n"
        "  --settings FILE   use this settings file instead of the usual VL20.ini (beside the\n"
        "                    program, or in ~/.config/velmaro/ when it is installed or its\n"
        "                    folder cannot be written); created with the defaults when missing\n"
        "  --com DEVICE      use this serial device (e.g. /dev/ttyUSB0) instead of the COM list\n"
        "                    position in the settings\n"
        "  -h, --help        show this text\n"
        "  -v, --version     show the version\n\n"
        "Exit status (headless): 0 ended by a signal, 1 the session could not start,\n"
        "2 bad options, 3 the session ended by itself (server closed, device vanished).\n";
}

std::filesystem::path SettingsFileFor(const CommandLine &options, const std::filesystem::path &programDir)
{
    if (options.settingsFile)
        return *options.settingsFile;
    return ResolveSettingsPath(programDir);
}

} // namespace velmaro
