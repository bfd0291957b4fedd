// The text rules of the settings file: finding and replacing one key in the
// text of an INI file. No file access here; see IniFile.h for the rules.
#include <array>
#include <optional>
#include <vector>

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

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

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

std::vector<Line> SplitLines(std::string_view content) {
  std::vector<Line> lines;
  size_t pos = content.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  while (pos < content.size()) {
    const size_t end = content.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      lines.push_back({pos, content.size(), content.size()});
      break;
    }
    size_t next = end + 1;
    if (content[end] == '\r' && next < content.size() && content[next] == '\n') ++next;
    lines.push_back({pos, end, next});
    pos = next;
  }
  return lines;
}

enum class LineKind { Blank, Comment, Section, Key, Other };

struct ParsedLine {
  LineKind kind = LineKind::Other;
  std::string_view name;   // section or key name
  std::string_view value;  // a key's value, blanks removed
};

ParsedLine ParseLine(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return {LineKind::Blank, {}, {}};
  if (text.front() == ';') return {LineKind::Comment, {}, {}};
  if (text.front() == '[') {
    const size_t close = text.rfind(']');
    if (close == std::string_view::npos) return {LineKind::Other, {}, {}};
    return {LineKind::Section, Trim(text.substr(1, close - 1)), {}};
  }
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) return {LineKind::Other, {}, {}};
  return {LineKind::Key, Trim(text.substr(0, eq)), Trim(text.substr(eq + 1))};
}

struct ParsedFile {
  std::vector<Line> lines;
  std::vector<ParsedLine> parsed;
};

ParsedFile Parse(std::string_view content) {
  ParsedFile f;
  f.lines = SplitLines(content);
  f.parsed.reserve(f.lines.size());
  for (const Line& l : f.lines) f.parsed.push_back(ParseLine(content.substr(l.begin, l.end - l.begin)));
  return f;
}

// The first section of that name: the index of its header line and one past
// its last line.
struct SectionRange {
  size_t header;
  size_t end;
};

std::optional<SectionRange> FindSection(const ParsedFile& f, std::string_view section) {
  const size_t n = f.parsed.size();
  for (size_t i = 0; i < n; ++i) {
    if (f.parsed[i].kind != LineKind::Section || !SameName(f.parsed[i].name, section)) continue;
    size_t end = i + 1;
    while (end < n && f.parsed[end].kind != LineKind::Section) ++end;
    return SectionRange{i, end};
  }
  return std::nullopt;
}

std::optional<size_t> FindKey(const ParsedFile& f, const SectionRange& r, std::string_view key) {
  for (size_t i = r.header + 1; i < r.end; ++i) {
    if (f.parsed[i].kind == LineKind::Key && SameName(f.parsed[i].name, key)) return i;
  }
  return std::nullopt;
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
    for (size_t k = 1; k < len && pos < v.size() &&
                       (static_cast<unsigned char>(v[pos]) & 0xC0) == 0x80;
         ++k) {
      ++pos;
    }
  }
  return v.substr(0, pos);
}

// The most frequent line ending of the text; on a tie the one met first.
std::string_view DominantLineEnding(std::string_view content, const std::vector<Line>& lines) {
  constexpr std::array<std::string_view, 3> kinds = {"\r\n", "\n", "\r"};
  std::array<size_t, 3> count{};
  std::array<size_t, 3> firstSeen{};
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].HasLineEnding()) continue;
    const std::string_view ending =
        content.substr(lines[i].end, lines[i].next - lines[i].end);
    for (size_t k = 0; k < kinds.size(); ++k) {
      if (ending == kinds[k] && count[k]++ == 0) firstSeen[k] = i;
    }
  }
  std::optional<size_t> best;
  for (size_t k = 0; k < kinds.size(); ++k) {
    if (count[k] == 0) continue;
    if (!best || count[k] > count[*best] ||
        (count[k] == count[*best] && firstSeen[k] < firstSeen[*best])) {
      best = k;
    }
  }
  return best ? kinds[*best] : kNewFileLineEnding;
}

std::string OneLine(std::string_view value) {
  std::string s(value);
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return s;
}

}  // namespace

std::string IniReadValue(std::string_view content, std::string_view section,
                         std::string_view key) {
  const ParsedFile f = Parse(content);
  const auto range = FindSection(f, section);
  if (!range) return {};
  const auto at = FindKey(f, *range, key);
  if (!at) return {};
  return std::string(CutToMaxLength(Unquote(f.parsed[*at].value)));
}

std::string IniWriteValue(std::string_view content, std::string_view section,
                          std::string_view key, std::string_view value) {
  const ParsedFile f = Parse(content);
  const std::string_view eol = DominantLineEnding(content, f.lines);
  const std::string clean = OneLine(value);

  std::string out;
  out.reserve(content.size() + section.size() + key.size() + clean.size() + 8);
  const auto range = FindSection(f, section);

  if (!range) {
    out.append(content);
    if (!f.lines.empty() && !f.lines.back().HasLineEnding()) out.append(eol);
    out.append("[").append(section).append("]").append(eol);
    out.append(key).append("=").append(clean).append(eol);
    return out;
  }

  if (const auto at = FindKey(f, *range, key)) {
    const Line& l = f.lines[*at];
    out.append(content.substr(0, l.begin));
    out.append(f.parsed[*at].name).append("=").append(clean);
    out.append(content.substr(l.end));
    return out;
  }

  size_t anchor = range->header;
  for (size_t i = range->header + 1; i < range->end; ++i) {
    const LineKind k = f.parsed[i].kind;
    if (k != LineKind::Blank && k != LineKind::Comment) anchor = i;
  }
  const Line& a = f.lines[anchor];
  if (a.HasLineEnding()) {
    out.append(content.substr(0, a.next));
    out.append(key).append("=").append(clean).append(eol);
    out.append(content.substr(a.next));
  } else {  // the last line of a file that does not end in a line ending
    out.append(content.substr(0, a.end));
    out.append(eol).append(key).append("=").append(clean);
    out.append(content.substr(a.end));
  }
  return out;
}

}  // namespace kwel
