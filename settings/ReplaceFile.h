// The settings file on disk, one source per platform: opening it without
// waiting for anything but another instance's lock, reading it whole, and
// replacing it whole through a temporary file beside it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kwel::inifile {

enum class ReadResult { Ok, Missing, Failed };

// The settings file, held locked against the user's other instances from its
// opening to its destruction.
class SettingsFile {
 public:
  virtual ~SettingsFile() = default;
  // The whole file. Anything but a regular file, and a file behind a link that
  // may not be followed, fails.
  virtual ReadResult Read(std::string& bytes) = 0;
  // Puts `bytes` in the file's place. False when the file, missing so far,
  // was created by someone else meanwhile: it is then held instead, and the
  // caller reads it and tries again. Throws the write error on any failure,
  // leaving the old file as it was.
  virtual bool Replace(std::string_view bytes) = 0;
};

// How much room beyond the file's size a read leaves in its buffer.
inline constexpr std::size_t kReadSlack = 65536;

// Never blocks on the file itself (a FIFO is not waited for). Waits at most
// kLockWait for another instance of the same user to finish with the file;
// after that the file is read without the lock, and writing it fails. No
// other user's program can hold the lock.
std::unique_ptr<SettingsFile> OpenSettingsFile(const std::string& fileName);

// Long enough for any save of another instance, short enough that a load or
// save that waits in vain keeps the window's thread for less than a tone's
// length and a quarter of a second more.
inline constexpr std::chrono::milliseconds kLockWait{500};

#ifdef _WIN32
// The name of the named mutex that is the lock for the file.
std::wstring SettingsLockName(const std::string& fileName);
#endif

// Throws EIniFileException "In <fileName> kann nicht geschrieben werden".
[[noreturn]] void ThrowWriteError(const std::string& fileName);

// The name part of a temporary file: kTempNameChars letters and digits from
// the system's random source, so that nobody can guess it.
inline constexpr std::size_t kTempNameChars = 16;
inline constexpr std::string_view kTempNameEnd = ".tmp";
inline constexpr std::string_view kTempNameAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Whether `name` is that of one of our temporary files for the file named
// `base` (both without directory): base "." random ".tmp".
bool IsTempNameFor(std::string_view name, std::string_view base);

}  // namespace kwel::inifile
