// The settings file on disk, one source per platform: reading it whole and
// replacing it whole through a temporary file beside it.
#pragma once

#include <cstdint>
#include <string>

namespace kwel::inifile {

enum class ReadResult { Ok, Missing, Failed };

// Reads the whole file into `out`. A file that is not a regular file fails.
ReadResult ReadWholeFile(const std::string& fileName, std::string& out);

// Sets the key in the file through a temporary file beside it that replaces
// the old one only when it is complete. Throws the write error otherwise.
void WriteFileAtomically(const std::string& fileName, const std::string& section,
                         const std::string& key, const std::string& value);

// Throws EIniFileException "In <fileName> kann nicht geschrieben werden".
[[noreturn]] void ThrowWriteError(const std::string& fileName);

// A short name part that differs from call to call and from process to process.
std::string UniqueSuffix(std::uint64_t processId);

inline constexpr int kTempNameAttempts = 100;

}  // namespace kwel::inifile
