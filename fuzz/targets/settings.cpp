// SPDX-License-Identifier: MIT
// The settings file loader: any bytes load, and what they load writes back and loads the same.
#include "settings/settings_file.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    velmaro::Settings first;
    velmaro::ParseSettingsText(std::string(reinterpret_cast<const char *>(data), size), first);
    velmaro::Settings second;
    const std::string written = velmaro::SettingsFileText(first);
    velmaro::ParseSettingsText(written, second);
    if (velmaro::SettingsFileText(second) != written)
        std::abort();
    return 0;
}
