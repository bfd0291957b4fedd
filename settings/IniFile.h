// The settings file: a small INI reader and writer with the rules of the
// Windows profile-string functions that users of hand-edited settings files
// rely on, and the two routines every settings access goes through.
//
// Reading
//   - Section and key names match without regard to ASCII letter case; the
//     first matching section and, inside it, the first matching key win.
//   - Blanks (spaces, tabs) around names and values are ignored. A value in a
//     pair of matching quotes (both ' or both ") is read without them.
//   - A value is cut to its first 2047 characters (UTF-8 code points; a
//     multi-byte sequence is never split).
//   - A missing file, section or key reads as the empty text.
//   - Lines end in LF, CRLF or a lone CR. A line whose first non-blank
//     character is ';' is a comment; a line without '=' is not a key.
//     A UTF-8 byte order mark at the start of the file is skipped.
//
// Writing
//   - An existing key's line is rewritten in place as "name=value" (the name
//     spelt as in the file), keeping that line's own line ending.
//   - A new key goes at the end of its section, after the section's last line
//     that is neither blank nor a comment (so comments and blank lines that
//     lead into the next section stay with it).
//   - A missing section is appended at the end of the file as "[section]".
//   - Every other byte of the file stays as it was. New lines use the file's
//     most frequent line ending; a file without one gets the platform's ("\n"
//     here, "\r\n" on Windows). CR and LF inside a value are written as blanks,
//     since a value is one line.
//   - The file is rewritten through a temporary file beside it, flushed to
//     disk and renamed over the old one, so a failed write leaves the old file
//     as it was. The old file's permission bits are kept. A symbolic link is
//     followed: the file it points to is replaced and the link stays.
//
// Section and key names are expected to be plain words (no '=', ']', line
// breaks or surrounding blanks), as the names below are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kwel {

// The settings file, relative to the working directory.
#ifdef _WIN32
inline constexpr const char* kIniFileLiteral = ".\\settings.ini";
#else
inline constexpr const char* kIniFileLiteral = "./settings.ini";
#endif

inline constexpr const char* kIniSectionSettings = "Settings";
inline constexpr const char* kIniKeyTimer = "Timer";
inline constexpr const char* kIniKeyFrequency = "Frequency";
inline constexpr const char* kIniKeyWarning = "Warning";
inline constexpr const char* kIniKeyMinimized = "Minimized";
inline constexpr const char* kIniKeyStartSound = "StartSound";

// The longest value a read returns, in characters.
inline constexpr std::size_t kIniMaxValueLength = 2047;

// The name of the settings file in use; empty until the window sets it to
// kIniFileLiteral before each load and save.
extern std::string IniFileName;

// The value of `key` in `section` of the INI text `content`, or "" when absent.
std::string IniReadValue(std::string_view content, std::string_view section,
                         std::string_view key);

// `content` with `key` in `section` set to `value`.
std::string IniWriteValue(std::string_view content, std::string_view section,
                          std::string_view key, std::string_view value);

// Reads the whole file and returns the key's value; a missing or unreadable
// file reads as "". The name is used exactly as given.
std::string ReadIniString(const std::string& fileName, const std::string& section,
                          const std::string& key);

// Sets the key in the file, creating the file on the first write. Any failure
// leaves the old file intact and throws EIniFileException
// "In <fileName> kann nicht geschrieben werden".
void WriteIniString(const std::string& fileName, const std::string& section,
                    const std::string& key, const std::string& value);

}  // namespace kwel
