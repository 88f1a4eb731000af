// SPDX-License-Identifier: MIT
#pragma once

// The settings file: key=value lines (setting_keys.h), and the eleven short coded lines that
// older programs read, each recognised by its first character; 8-bit text with CR LF line ends.
// It is always written whole, through a temporary file renamed over the old one, so a failed
// write never leaves a damaged file behind.

#include "settings/settings.h"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmaro {

inline constexpr const char *kSettingsFileName = "VL20.ini";

// A failed file step: a number in the classic run-time numbering and a description.
struct FileError
{
    int number = 0;
    std::string description;
};

// What the main window hands to SaveSettings: its six COM list positions (-1 for a list without
// a selection) and the current state of its buttons.
struct WindowSelections
{
    std::array<int, 6> comLists {}; // port, baud, parity, data bits, stop bits, flow control
    std::string device; // the chosen or typed device by path (device=)
    int baud = 0; // a rate beyond the baud list (baud=), else 0
    bool serverSelected = true;
    bool bridgingSelected = false;
    bool udpChecked = false;
    bool sendTargetTcp = true;
};

// The default file's bytes.
std::string DefaultSettingsText();
inline constexpr const char *kDefaultKeepalivePacket
    = "4B 45 45 50 41 4C 49 56 45 20 50 41 43 4B 45 54"; // "KEEPALIVE PACKET"

// True when the file's length can be read (an empty file exists).
bool FileExists(const std::filesystem::path &path);

// Creates or overwrites the file with the default lines.
std::optional<FileError> Create_File(const std::filesystem::path &path);

// Fills the record from the file, writing the default file first when it is missing or empty.
// A failing step is skipped; the returned list says which failed (empty when all went well).
// A path that names something other than a regular file (a folder, a pipe, a device, a link to
// one) is an error at once: nothing is read from it or written over it.
std::vector<FileError> LoadSettings(const std::filesystem::path &path, Settings &settings);

// Fills the record from the file and never writes it: a missing file is an error (the service
// programs, which keep their settings read-only).
std::vector<FileError> ReadSettings(const std::filesystem::path &path, Settings &settings,
    std::vector<std::string> *fallbacks = nullptr);

// Parses the bytes of a settings file into the record. The coded lines come first (a file
// without any starts from the default file's), then the key lines in order: a key wins over its
// coded line. A key line whose value does not parse keeps the value it had, and comes back as an
// error naming the key and the line; so does a key this program does not know and a key given a
// second time (the first holds). The record keeps every key line as read (KeyLines).
// With fallbacks, each value of the coded lines that the loader cannot take as it stands (a
// missing line, a character a position does not take, a unit id that is not a number) is told
// there in words, with its line: the loader uses the default for it without a word.
// With problems, what else the run could not take as written, with its line: a line that is
// neither a key, a comment nor a coded line; a coded value out of its range.
std::vector<FileError> ParseSettingsText(std::string_view text, Settings &settings,
    std::vector<std::string> *fallbacks = nullptr, std::vector<std::string> *problems = nullptr);

// What the service programs make of a settings file: they run with it exactly when both lists
// are empty.
struct SettingsVerdict
{
    std::vector<std::string> fallbacks; // coded values the loader replaces by a default
    std::vector<std::string> errors; // everything else, each naming the file or its line
    bool missing = false; // no file at the path
    bool good() const { return fallbacks.empty() && errors.empty(); }
};

// The bytes of a file checked as a whole (empty, a byte order mark, control characters, no
// setting at all: an error naming the file), then parsed with every fallback and problem.
SettingsVerdict CheckSettingsText(
    std::string_view text, Settings &settings, const std::string &fileName);
// The same for a file, never written. A missing file, or a path that names a folder, a pipe or a
// device, is an error.
SettingsVerdict ReadSettingsStrictly(const std::filesystem::path &path, Settings &settings);

// A settings file, a certificate or a key is at most this large.
inline constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;
// Reads a regular file of at most maxBytes. It is opened without blocking and checked before a
// byte is read: a named pipe is never waited for, a device (/dev/zero) never read.
std::optional<FileError> ReadSmallFile(
    const std::filesystem::path &path, std::size_t maxBytes, std::string &bytes);

// A file of key lines alone, for the service programs: a comment line per key (its meaning and
// default) above each key line, every key with the record's value.
std::string KeyFileText(const Settings &settings);

// The group texts the record's fields give.
std::string MainGroupOf(const Settings &settings);
std::string OptionsGroupOf(const Settings &settings);

// The eleven lines: the COM group as held in ComGroupText, the main and options groups built
// from the fields, then the single values.
std::string SettingsFileText(const Settings &settings);

// Writes the file from the main window's selections and the record; updates the group texts.
std::optional<FileError> SaveSettings(
    const std::filesystem::path &path, Settings &settings, const WindowSelections &window);

// Writes the file from the record alone (the options dialog's save); updates the main and
// options group texts, keeps ComGroupText.
std::optional<FileError> WriteSettingsFile(const std::filesystem::path &path, Settings &settings);

// Writes bytes to the path through a temporary file beside it and a rename. A link is followed:
// the file it leads to is written and the link stays. A path that names a folder, a pipe or a
// device is an error and is left as it is.
std::optional<FileError> WriteFileAtomically(
    const std::filesystem::path &path, std::string_view bytes);

// The same for a file written piece by piece: fill hands each piece to the writer it is given
// and returns false to give up (the file is then left as it was). Nothing is held in memory
// beyond one piece.
using FileChunkWriter = std::function<bool(std::string_view)>;
std::optional<FileError> WriteFileAtomically(
    const std::filesystem::path &path, const std::function<bool(const FileChunkWriter &)> &fill);

} // namespace velmaro
