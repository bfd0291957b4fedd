// The settings file: a small INI reader and writer with the rules of the
// Windows profile-string functions that users of hand-edited settings files
// rely on, and the two routines every settings access goes through.
//
// Reading
//   - Section and key names match without regard to ASCII letter case; the
//     first matching section and, inside it, the first matching key win.
//   - Blanks around names and values are ignored: space, tab, vertical tab,
//     form feed and the DOS end-of-file mark (Ctrl-Z), as Windows skips them.
//   - A name or value ends at its first NUL character, as the strings of the
//     Windows profile functions do; what follows it on the line is not read.
//   - A value in a pair of matching quotes (both ' or both ") is read without
//     them.
//   - A value is cut to its first 2047 characters (UTF-8 code points; a
//     multi-byte sequence is never split).
//   - A missing file, section or key reads as the empty text.
//   - Lines end in LF, CRLF or a lone CR. A line whose first non-blank
//     character is ';' is a comment; a line without '=' is not a key.
//     A UTF-8 byte order mark at the start of the file is skipped.
//   - A file that starts with a UTF-16 byte order mark (either byte order) is
//     UTF-16 text and is written back as UTF-16 in its own byte order; any
//     other file is 8-bit text (UTF-8) and stays so.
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
//     as it was. The temporary file has a name nobody can guess and no access
//     for anyone but its owner until it is complete; then it gets the old
//     file's permission bits. Temporary files of ours that an ended program
//     left behind are removed by the next write in that directory.
//   - A file without any write permission bit is read-only, as on Windows: it
//     is not rewritten, whoever asks.
//
// Symbolic links are followed: the file a link points to is read and
// replaced, and the link stays. In a directory that everybody may write to
// and that has the sticky bit (such as /tmp), a link is followed only when it
// belongs to the user or to the directory's owner; someone else's link there
// reads as a missing file and cannot be written through.
//
// Other instances of the same user wait: each load and save holds a lock of
// the user's own for its whole length (IniFileSession), so one never sees half
// of another's save. The wait is short (half a second); a save that cannot
// have the lock by then fails with the write error, a load reads the file as
// it is (always a whole file: each write replaces it at once). Other users'
// programs cannot take part in the lock, not even by locking the file.
//
// Section and key names are expected to be plain words (no '=', ']', line
// breaks or surrounding blanks), as the names below are.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kwel {

// The settings file, relative to the working directory.
#ifdef _WIN32
inline constexpr const char* kIniFileLiteral = ".\\settings.ini";
#else
inline constexpr const char* kIniFileLiteral = "./settings.ini";
#endif

// The section of the window's settings; its keys are in core/Settings.h.
inline constexpr const char* kIniSectionSettings = "Settings";

// The longest value a read returns, in characters.
inline constexpr std::size_t kIniMaxValueLength = 2047;

// The name of the settings file in use; empty until the window sets it to
// kIniFileLiteral before each load and save.
extern std::string IniFileName;

// The value of `key` in `section` of the INI text `content`, or "" when absent.
std::string IniReadValue(std::string_view content, std::string_view section, std::string_view key);

// Where the lines of the first section of that name lie in `content` (the
// header excluded), as byte offsets; nothing when there is no such section.
struct IniSpan {
  std::size_t begin;
  std::size_t end;
};
std::optional<IniSpan> IniFindSection(std::string_view content, std::string_view section);
// The value of `key` among the lines of `span`, or "" when absent.
std::string IniReadKey(std::string_view content, IniSpan span, std::string_view key);

// `content` with `key` in `section` set to `value`.
std::string IniWriteValue(std::string_view content, std::string_view section, std::string_view key,
                          std::string_view value);
// The same into `out` (which must not be `content`), whose memory is reused.
void IniWriteValue(std::string_view content, std::string_view section, std::string_view key,
                   std::string_view value, std::string& out);

// How the bytes of a settings file are text.
enum class IniEncoding { Bytes, Utf16Le, Utf16Be };

// The text of a settings file as UTF-8 (UTF-16 files are converted without
// loss: a lone surrogate keeps its own 3-byte form, an odd last byte is kept
// aside), and how to turn it back into the file's bytes.
struct IniText {
  IniEncoding encoding = IniEncoding::Bytes;
  std::string text;
  std::string oddByte;
};

IniEncoding DetectIniEncoding(std::string_view bytes);
IniText DecodeIniText(std::string&& bytes);
// The bytes of the file; in a UTF-16 file a byte that starts no UTF-8
// character is written as U+FFFD.
std::string EncodeIniText(const IniText& text);

// One whole load or save of a settings file. While it lives, the file is
// locked against the user's other instances doing the same (they wait, within
// the bound above; so does this one for them), it is read once at the first
// access, and the reads and
// writes through ReadIniString and WriteIniString on the same name use and
// update that text. Each write still replaces the file at once, so a failed
// write leaves the keys written before it. Without a session each call locks,
// reads and writes on its own.
class IniFileSession {
 public:
  explicit IniFileSession(const std::string& fileName);
  ~IniFileSession();
  IniFileSession(const IniFileSession&) = delete;
  IniFileSession& operator=(const IniFileSession&) = delete;

  struct State;

 private:
  friend struct IniFileSessionAccess;
  std::unique_ptr<State> state_;
  IniFileSession* outer_;
};

// Reads the whole file and returns the key's value; a missing or unreadable
// file reads as "", and so does anything but a regular file (a FIFO is not
// waited for). The name is used exactly as given.
std::string ReadIniString(const std::string& fileName, const std::string& section,
                          const std::string& key);

// Sets the key in the file, creating the file on the first write. Any failure
// leaves the old file intact and throws EIniFileException
// "In <fileName> kann nicht geschrieben werden".
void WriteIniString(const std::string& fileName, const std::string& section, const std::string& key,
                    const std::string& value);

}  // namespace kwel
