// The text rules of the settings file: finding and replacing one key in the
// text of an INI file, and the file's encodings. No file access here; see
// IniFile.h for the rules.
//
// Every operation walks the text once, line by line, and keeps nothing per
// line: memory stays at the text itself and, for a write, the one new text.
#include <array>
#include <optional>

#include "settings/IniFile.h"

namespace kwel {

namespace {

// ---------------------------------------------------------------------------
// The text of an INI file

#ifdef _WIN32
constexpr std::string_view kNewFileLineEnding = "\r\n";
#else
constexpr std::string_view kNewFileLineEnding = "\n";
#endif

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// What the Windows profile functions skip around lines, names and values:
// space, tab, vertical tab, form feed and the DOS end-of-file mark (Ctrl-Z),
// which old editors put after the last line. CR and LF end lines.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1A'; }

// A text up to its first NUL character, where the profile functions' strings end.
std::string_view UpToNul(std::string_view s) { return s.substr(0, s.find('\0')); }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// One line of the file as byte offsets into the text.
struct Line {
  size_t begin;  // first byte
  size_t end;    // one past the last byte before the line ending
  size_t next;   // first byte of the next line
  bool HasLineEnding() const { return next > end; }
};

// The lines of a text, one at a time: of the whole file (a byte order mark at
// its start is no part of the first line), or from `begin` to `end` of it.
class LineReader {
 public:
  explicit LineReader(std::string_view content)
      : content_(content), pos_(content.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0) {}
  LineReader(std::string_view content, size_t begin, size_t end)
      : content_(content.substr(0, end)), pos_(begin) {}

  std::optional<Line> Next() {
    const size_t size = content_.size();
    if (pos_ >= size) return std::nullopt;
    const char* const text = content_.data();
    const size_t begin = pos_;
    size_t end = begin;
    while (end < size && text[end] != '\n' && text[end] != '\r') ++end;
    size_t next = end;
    if (end < size) {
      next = end + 1;
      if (text[end] == '\r' && next < size && text[next] == '\n') ++next;
    }
    pos_ = next;
    return Line{begin, end, next};
  }

 private:
  std::string_view content_;
  size_t pos_;
};

enum class LineKind { Blank, Comment, Section, Key, Other };

struct ParsedLine {
  LineKind kind = LineKind::Other;
  std::string_view name;      // section or key name, as far as it is compared
  std::string_view spelling;  // a key's name as the file spells it
  std::string_view value;     // a key's value, blanks removed
};

ParsedLine ParseLine(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return {LineKind::Blank, {}, {}, {}};
  if (text.front() == ';') return {LineKind::Comment, {}, {}, {}};
  if (text.front() == '[') {
    const size_t close = text.rfind(']');
    if (close == std::string_view::npos) return {LineKind::Other, {}, {}, {}};
    return {LineKind::Section, UpToNul(Trim(text.substr(1, close - 1))), {}, {}};
  }
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) return {LineKind::Other, {}, {}, {}};
  const std::string_view name = Trim(text.substr(0, eq));
  return {LineKind::Key, UpToNul(name), name, UpToNul(Trim(text.substr(eq + 1)))};
}

std::string_view Body(std::string_view content, const Line& l) {
  return content.substr(l.begin, l.end - l.begin);
}

std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

// The length in bytes of the UTF-8 sequence starting with `lead`; a byte that
// cannot start one counts as a character of its own.
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

std::string_view CutToMaxLength(std::string_view v) {
  size_t pos = 0;
  for (size_t chars = 0; chars < kIniMaxValueLength && pos < v.size(); ++chars) {
    const size_t len = SequenceLength(static_cast<unsigned char>(v[pos]));
    ++pos;
    for (size_t k = 1;
         k < len && pos < v.size() && (static_cast<unsigned char>(v[pos]) & 0xC0) == 0x80; ++k) {
      ++pos;
    }
  }
  return v.substr(0, pos);
}

// Counts the line endings of a text: the most frequent one wins, on a tie
// the one met first.
class LineEndingCount {
 public:
  void Add(std::string_view content, const Line& l, size_t index) {
    if (!l.HasLineEnding()) return;
    // 0: CR LF, 1: LF, 2: a lone CR
    const size_t k = l.next - l.end == 2 ? 0 : content[l.end] == '\n' ? 1 : 2;
    if (count_[k]++ == 0) firstSeen_[k] = index;
  }
  std::string_view Dominant() const {
    std::optional<size_t> best;
    for (size_t k = 0; k < kKinds.size(); ++k) {
      if (count_[k] == 0) continue;
      if (!best || count_[k] > count_[*best] ||
          (count_[k] == count_[*best] && firstSeen_[k] < firstSeen_[*best])) {
        best = k;
      }
    }
    return best ? kKinds[*best] : kNewFileLineEnding;
  }

 private:
  static constexpr std::array<std::string_view, 3> kKinds = {"\r\n", "\n", "\r"};
  std::array<size_t, 3> count_{};
  std::array<size_t, 3> firstSeen_{};
};

std::string OneLine(std::string_view value) {
  std::string s(value);
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return s;
}

// ---------------------------------------------------------------------------
// UTF-16 files

constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

unsigned Unit(std::string_view bytes, size_t at, bool bigEndian) {
  const auto b0 = static_cast<unsigned char>(bytes[at]);
  const auto b1 = static_cast<unsigned char>(bytes[at + 1]);
  return bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0;
}

void AppendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUnit(std::string& out, unsigned unit, bool bigEndian) {
  const char hi = static_cast<char>(unit >> 8);
  const char lo = static_cast<char>(unit & 0xFF);
  out.push_back(bigEndian ? hi : lo);
  out.push_back(bigEndian ? lo : hi);
}

// The code point of the (generalized) UTF-8 sequence at `at`, and its length;
// a byte that starts no valid sequence gives nothing.
std::optional<std::pair<unsigned, size_t>> DecodeUtf8(std::string_view s, size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  if (lead < 0x80) return std::pair<unsigned, size_t>{lead, 1};
  size_t len = 0;
  unsigned cp = 0;
  unsigned min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (at + len > s.size()) return std::nullopt;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[at + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF) return std::nullopt;
  return std::pair<unsigned, size_t>{cp, len};
}

}  // namespace

std::optional<IniSpan> IniFindSection(std::string_view content, std::string_view section) {
  LineReader lines(content);
  std::optional<IniSpan> span;
  while (const auto l = lines.Next()) {
    const ParsedLine p = ParseLine(Body(content, *l));
    if (p.kind != LineKind::Section) continue;
    if (span) {
      span->end = l->begin;
      return span;
    }
    if (SameName(p.name, section)) span = IniSpan{l->next, content.size()};
  }
  return span;
}

std::string IniReadKey(std::string_view content, IniSpan span, std::string_view key) {
  LineReader lines(content, span.begin, span.end);
  while (const auto l = lines.Next()) {
    const ParsedLine p = ParseLine(Body(content, *l));
    if (p.kind == LineKind::Key && SameName(p.name, key))
      return std::string(CutToMaxLength(Unquote(p.value)));
  }
  return {};
}

std::string IniReadValue(std::string_view content, std::string_view section, std::string_view key) {
  const auto span = IniFindSection(content, section);
  return span ? IniReadKey(content, *span, key) : std::string();
}

std::string IniWriteValue(std::string_view content, std::string_view section, std::string_view key,
                          std::string_view value) {
  std::string out;
  IniWriteValue(content, section, key, value, out);
  return out;
}

void IniWriteValue(std::string_view content, std::string_view section, std::string_view key,
                   std::string_view value, std::string& out) {
  // One walk over the text finds the section, the key in it, the line a new
  // key goes after, and the line ending new lines use.
  LineEndingCount endings;
  std::optional<Line> header;   // the first section of that name
  std::optional<Line> keyLine;  // the first matching key in it
  std::string_view keyName;     // spelt as in the file
  std::optional<Line> anchor;   // its last line that is neither blank nor a comment
  std::optional<Line> last;
  enum { Before, Inside, After } where = Before;
  LineReader lines(content);
  size_t index = 0;
  while (const auto l = lines.Next()) {
    endings.Add(content, *l, index++);
    last = l;
    if (where == After) continue;
    const ParsedLine p = ParseLine(Body(content, *l));
    if (p.kind == LineKind::Section) {
      if (where == Inside) {
        where = After;
      } else if (SameName(p.name, section)) {
        where = Inside;
        header = l;
        anchor = l;
      }
      continue;
    }
    if (where != Inside) continue;
    if (p.kind == LineKind::Key && !keyLine && SameName(p.name, key)) {
      keyLine = l;
      keyName = p.spelling;
    }
    if (p.kind != LineKind::Blank && p.kind != LineKind::Comment) anchor = l;
  }

  const std::string_view eol = endings.Dominant();
  const std::string clean = OneLine(value);
  out.clear();
  out.reserve(content.size() + section.size() + key.size() + clean.size() + 8);

  if (!header) {
    out.append(content);
    if (last && !last->HasLineEnding()) out.append(eol);
    out.append("[").append(section).append("]").append(eol);
    out.append(key).append("=").append(clean).append(eol);
    return;
  }

  if (keyLine) {
    out.append(content.substr(0, keyLine->begin));
    out.append(keyName).append("=").append(clean);
    out.append(content.substr(keyLine->end));
    return;
  }

  const Line& a = *anchor;
  if (a.HasLineEnding()) {
    out.append(content.substr(0, a.next));
    out.append(key).append("=").append(clean).append(eol);
    out.append(content.substr(a.next));
  } else {  // the last line of a file that does not end in a line ending
    out.append(content.substr(0, a.end));
    out.append(eol).append(key).append("=").append(clean);
    out.append(content.substr(a.end));
  }
}

IniEncoding DetectIniEncoding(std::string_view bytes) {
  if (bytes.starts_with(kUtf16LeMark)) return IniEncoding::Utf16Le;
  if (bytes.starts_with(kUtf16BeMark)) return IniEncoding::Utf16Be;
  return IniEncoding::Bytes;
}

IniText DecodeIniText(std::string&& bytes) {
  IniText t;
  t.encoding = DetectIniEncoding(bytes);
  if (t.encoding == IniEncoding::Bytes) {
    t.text = std::move(bytes);
    return t;
  }
  const bool be = t.encoding == IniEncoding::Utf16Be;
  const std::string_view in(bytes);
  const size_t units = (in.size() - 2) / 2;
  t.text.reserve(units + units / 8);
  for (size_t i = 0; i < units; ++i) {
    const unsigned u = Unit(in, 2 + 2 * i, be);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const unsigned low = Unit(in, 2 + 2 * (i + 1), be);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(t.text, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8(t.text, u);  // a lone surrogate is kept as its own 3-byte form
  }
  if ((in.size() - 2) % 2 != 0) t.oddByte = std::string(1, in.back());
  return t;
}

std::string EncodeIniText(const IniText& t) {
  if (t.encoding == IniEncoding::Bytes) return t.text;
  const bool be = t.encoding == IniEncoding::Utf16Be;
  std::string out;
  out.reserve(2 + 2 * t.text.size() + t.oddByte.size());
  out.append(be ? kUtf16BeMark : kUtf16LeMark);
  const std::string_view s = t.text;
  for (size_t i = 0; i < s.size();) {
    const auto cp = DecodeUtf8(s, i);
    if (!cp) {  // no character: written as the replacement character
      AppendUnit(out, 0xFFFD, be);
      ++i;
      continue;
    }
    if (cp->first >= 0x10000) {
      const unsigned v = cp->first - 0x10000;
      AppendUnit(out, 0xD800 + (v >> 10), be);
      AppendUnit(out, 0xDC00 + (v & 0x3FF), be);
    } else {
      AppendUnit(out, cp->first, be);
    }
    i += cp->second;
  }
  out.append(t.oddByte);
  return out;
}

}  // namespace kwel
