// SPDX-License-Identifier: MIT
#pragma once

// Opening a link and starting a program, behind an interface so that tests record instead.

#include <string>
#include <vector>

namespace velmaro {

class DesktopService
{
public:
    virtual ~DesktopService() = default;
    // Opens the link with the desktop's URL handler; false when that failed.
    virtual bool openUrl(const std::string &url) = 0;
    // The first of the programs that is installed, or empty text.
    virtual std::string findProgram(const std::vector<std::string> &names) = 0;
    // Starts a program with arguments (never through a shell); false when it did not start.
    virtual bool startProgram(const std::string &program, const std::vector<std::string> &args) = 0;
};

class SystemDesktopService : public DesktopService
{
public:
    bool openUrl(const std::string &url) override;
    std::string findProgram(const std::vector<std::string> &names) override;
    bool startProgram(const std::string &program, const std::vector<std::string> &args) override;
};

class RecordingDesktopService : public DesktopService
{
public:
    bool openUrl(const std::string &url) override
    {
        opened.push_back(url);
        return openResult;
    }
    std::string findProgram(const std::vector<std::string> &names) override
    {
        for (const auto &n : names)
            for (const auto &i : installed)
                if (n == i)
                    return n;
        return {};
    }
    bool startProgram(const std::string &program, const std::vector<std::string> &args) override
    {
        started.push_back(program);
        (void)args;
        return true;
    }
    std::vector<std::string> opened, started, installed;
    bool openResult = true;
};

} // namespace velmaro
