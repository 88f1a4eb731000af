// SPDX-License-Identifier: MIT
// Writes a manual page from its template, filling in what the program itself defines: the
// options (@OPTIONS@), the settings keys (@SETTING_KEYS@) and the shared description of the
// settings file (@SETTINGS_FILE@, from a file beside the template), so that the manual never
// lags behind the program.
//   make_manual desktop|service VERSION TEMPLATE SETTINGS_FILE_PART OUTPUT
#include "app/command_line.h"
#include "settings/setting_keys.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

// Text as roff reads it: a hyphen is a minus sign only where it is one, a backslash is shown.
std::string roff(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    if (!out.empty() && (out.front() == '.' || out.front() == '\''))
        out.insert(0, "\\&");
    return out;
}

std::string options(velmaro::Program program)
{
    std::string out;
    for (const velmaro::OptionHelp &o : velmaro::OptionHelps(program)) {
        out += ".TP\n";
        std::string names;
        for (const std::string &n : o.names)
            names += (names.empty() ? "" : ", ") + std::string("\\fB") + roff(n) + "\\fR";
        if (!o.value.empty())
            names += " \\fI" + roff(o.value) + "\\fR";
        out += names + "\n" + roff(o.help) + ".\n";
    }
    return out;
}

std::string keys()
{
    std::string out;
    for (const velmaro::SettingKey &key : velmaro::SettingKeys()) {
        const std::string fallback = velmaro::KeyDefaultText(key);
        out += ".TP\n\\fB" + roff(key.name) + "=\\fR\\fI" + roff(velmaro::KeyValueRule(key))
            + "\\fR\n";
        out += roff(std::string(key.meaning)) + ". Default: "
            + (fallback.empty() ? std::string("empty") : "\\fB" + roff(fallback) + "\\fR") + ".\n";
    }
    return out;
}

std::string readAll(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void replace(std::string &text, const std::string &mark, const std::string &with)
{
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
        text.replace(at, mark.size(), with);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fprintf(stderr,
            "usage: make_manual desktop|service VERSION TEMPLATE SETTINGS_FILE_PART OUTPUT\n");
        return 2;
    }
    const velmaro::Program program
        = std::string(argv[1]) == "service" ? velmaro::Program::Service : velmaro::Program::Desktop;
    std::string page = readAll(argv[3]);
    if (page.empty()) {
        std::fprintf(stderr, "make_manual: cannot read %s\n", argv[3]);
        return 1;
    }
    replace(page, "@SETTINGS_FILE@\n", readAll(argv[4]));
    replace(page, "@PROJECT_VERSION@", argv[2]);
    replace(page, "@OPTIONS@\n", options(program));
    replace(page, "@SETTING_KEYS@\n", keys());
    std::ofstream(argv[5], std::ios::binary) << page;
    return 0;
}
