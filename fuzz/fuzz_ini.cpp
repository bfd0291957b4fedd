// Fuzzes the INI reader and writer with the properties users of the settings
// file rely on.
//
// Input: section '\n' key '\n' value '\n' content. The section and key bytes
// are mapped to letters and digits (the writer expects plain words); in the
// value the byte 0x01 stands for a line feed, so that values can carry line
// breaks of both kinds. Whatever follows the third '\n' is the file's text.
//
// Checked for every input:
//   - Reading the written key back gives the value as the writer stores it:
//     line breaks turned into blanks, surrounding blanks dropped, cut at the
//     first NUL, one pair of matching quotes removed, cut to 2047 characters.
//   - Every other (section, key) reads the same before and after the write.
//   - The write removes no line ending from the text: all it does is replace
//     the body of one line or insert new lines.
//   - Writing the same value a second time changes nothing.
//   - A read returns a piece of the text (or nothing).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "settings/IniFile.h"

namespace {

constexpr std::size_t kMaxNameLength = 24;
constexpr std::size_t kMaxWords = 3;

[[noreturn]] void Fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "fuzz_ini: %s\n  detail: [%.*s]\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

void Check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) Fail(what, detail);
}

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string PlainWord(std::string_view bytes, const char* fallback) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string word;
  for (char c : bytes.substr(0, kMaxNameLength)) {
    // Letters and digits stay as they are, so seeds read naturally.
    word += IsAlnum(c) ? c : kAlphabet[static_cast<unsigned char>(c) % 62];
  }
  return word.empty() ? fallback : word;
}

// The first few distinct words of the text: candidates for names that exist.
std::vector<std::string> WordsOf(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size() && words.size() < kMaxWords) {
    if (!IsAlnum(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && IsAlnum(text[j])) ++j;
    const std::string_view w = text.substr(i, j - i);
    if (w.size() <= kMaxNameLength) {
      bool known = false;
      for (const std::string& k : words) known = known || SameNameIgnoringCase(k, w);
      if (!known) words.emplace_back(w);
    }
    i = j;
  }
  return words;
}

// Space, tab, vertical tab, form feed and the DOS end-of-file mark.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1A';
}

// The value as it must read back after the write, before the length cut.
std::string StoredForm(std::string_view value) {
  std::string s(value);
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  s = s.substr(b, e - b);
  s = s.substr(0, s.find('\0'));  // a text ends at NUL
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
    s = s.substr(1, s.size() - 2);
  return s;
}

// For valid UTF-8: the byte length of the first `n` code points; npos when
// the text is not valid UTF-8.
std::size_t Utf8PrefixBytes(std::string_view s, std::size_t n) {
  std::size_t pos = 0, chars = 0, result = s.size();
  while (pos < s.size()) {
    if (chars == n && result == s.size()) result = pos;
    const auto b = static_cast<unsigned char>(s[pos]);
    std::size_t len;
    std::uint32_t cp;
    if (b < 0x80) {
      len = 1;
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      cp = b & 0x07;
    } else {
      return std::string_view::npos;
    }
    if (pos + len > s.size()) return std::string_view::npos;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[pos + k]);
      if ((c & 0xC0) != 0x80) return std::string_view::npos;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return std::string_view::npos;
    pos += len;
    ++chars;
  }
  return result;
}

void CheckReadBack(const std::string& got, const std::string& full) {
  Check(got.size() <= full.size() && full.compare(0, got.size(), got) == 0,
        "read-back value is not a prefix of the stored value", got);
  if (full.size() <= kwel::kIniMaxValueLength) {
    Check(got == full, "read-back value differs from the stored value", got);
    return;
  }
  Check(got.size() >= kwel::kIniMaxValueLength, "long value cut to fewer than 2047 characters",
        got);
  const std::size_t want = Utf8PrefixBytes(full, kwel::kIniMaxValueLength);
  if (want != std::string_view::npos)
    Check(got.size() == want, "long UTF-8 value not cut to exactly 2047 code points", got);
}

// Whether deleting content[p, n-s) and inserting something there can be all
// the write did; the deleted bytes must not include a line ending.
void CheckNoLineEndingRemoved(std::string_view before, std::string_view after) {
  const std::size_t limit = std::min(before.size(), after.size());
  std::size_t p = 0;
  while (p < limit && before[p] == after[p]) ++p;
  std::size_t s = 0;
  while (s < limit - p && before[before.size() - 1 - s] == after[after.size() - 1 - s]) ++s;
  const std::string_view removed = before.substr(p, before.size() - s - p);
  Check(removed.find_first_of("\r\n") == std::string_view::npos, "the write removed a line ending",
        removed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view part[3];
  for (std::string_view& p : part) {
    const std::size_t nl = in.find('\n');
    p = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view{} : in.substr(nl + 1);
  }
  const std::string section = PlainWord(part[0], "Settings");
  const std::string key = PlainWord(part[1], "Timer");
  std::string value(part[2]);
  for (char& c : value)
    if (c == '\x01') c = '\n';
  const std::string_view content = in;

  // Names to look at besides the written one: the written names crossed with
  // words of the text.
  std::vector<std::string> sections{section}, keys{key};
  for (const std::string& w : WordsOf(content)) {
    if (!SameNameIgnoringCase(w, section)) sections.push_back(w);
    if (!SameNameIgnoringCase(w, key)) keys.push_back(w);
  }
  std::vector<std::string> before;
  for (const std::string& s : sections) {
    for (const std::string& k : keys) {
      before.push_back(kwel::IniReadValue(content, s, k));
      Check(before.back().empty() || content.find(before.back()) != std::string_view::npos,
            "a read returned text that is not in the file", before.back());
    }
  }

  const std::string written = kwel::IniWriteValue(content, section, key, value);
  CheckReadBack(kwel::IniReadValue(written, section, key), StoredForm(value));
  CheckNoLineEndingRemoved(content, written);

  std::size_t at = 0;
  for (const std::string& s : sections) {
    for (const std::string& k : keys) {
      const std::string& old = before[at++];
      if (SameNameIgnoringCase(s, section) && SameNameIgnoringCase(k, key)) continue;
      const std::string now = kwel::IniReadValue(written, s, k);
      if (now != old) Fail("the write changed another key", "[" + s + "] " + k + "=" + now);
    }
  }

  Check(kwel::IniWriteValue(written, section, key, value) == written,
        "writing the same value twice changed the text");
  return 0;
}
