// UTF-16 settings files, as Windows' own profile functions read and write
// them: read as text, written back as UTF-16 in their byte order, every other
// unit of the file kept.
#include <string>

#include "settings/IniFile.h"
#include "tests/settings/IniFixture.h"

namespace kwel {
namespace {

// `text` (ASCII and \u escapes written as UTF-8) as UTF-16 with a byte order mark.
std::string Utf16(const std::u16string& text, bool bigEndian = false) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t u : text) {
    const char hi = static_cast<char>(u >> 8);
    const char lo = static_cast<char>(u & 0xFF);
    out.push_back(bigEndian ? hi : lo);
    out.push_back(bigEndian ? lo : hi);
  }
  return out;
}

TEST(IniEncoding, Utf16RoundTripKeepsEveryUnit) {
  // A lone high and a lone low surrogate, a pair, a BOM-like unit inside, and
  // an odd byte at the end: all come back as they were.
  const std::u16string units = u"[Settings]\r\nA=\xD800x\xDC00\xD83D\xDE00\xFEFF\r\n";
  for (bool be : {false, true}) {
    std::string bytes = Utf16(units, be) + "\x01";
    const std::string original = bytes;
    const IniText text = DecodeIniText(std::move(bytes));
    EXPECT_EQ(text.encoding, be ? IniEncoding::Utf16Be : IniEncoding::Utf16Le);
    EXPECT_EQ(EncodeIniText(text), original);
  }
  EXPECT_EQ(DecodeIniText(std::string("[S]\nA=\xFF\xFE")).text, "[S]\nA=\xFF\xFE");
  EXPECT_EQ(EncodeIniText(DecodeIniText(std::string("\xEF\xBB\xBFx"))), "\xEF\xBB\xBFx");
}

TEST_F(IniFileTest, Utf16FileIsReadAndWrittenAsUtf16) {
  for (bool be : {false, true}) {
    const fs::path file = work_ / (be ? "be.ini" : "le.ini");
    Put(file, Utf16(u"; K\u00FChlschrank\r\n[Settings]\r\nTimer=30\r\n", be));
    EXPECT_EQ(ReadIniString(file.string(), "Settings", "Timer"), "30");

    WriteIniString(file.string(), "Settings", "Timer", "45");
    WriteIniString(file.string(), "Settings", "Frequency", "\u00E9t\u00E9");

    EXPECT_EQ(
        Slurp(file),
        Utf16(u"; K\u00FChlschrank\r\n[Settings]\r\nTimer=45\r\nFrequency=\u00E9t\u00E9\r\n", be));
    EXPECT_EQ(ReadIniString(file.string(), "Settings", "Frequency"), "\u00E9t\u00E9");
  }
}

TEST_F(IniFileTest, Utf16FileWithoutTheSectionGetsItInUtf16) {
  const fs::path file = work_ / "settings.ini";
  Put(file, Utf16(u"[Other]\r\nA=1"));
  WriteIniString(file.string(), "Settings", "Timer", "30");
  EXPECT_EQ(Slurp(file), Utf16(u"[Other]\r\nA=1\r\n[Settings]\r\nTimer=30\r\n"));
}

// A file as Windows editors leave it: a NUL after a value, a form feed and a
// vertical tab after another, the DOS end-of-file mark after the last one.
// The values read as the profile functions read them, in 8-bit and UTF-16
// files alike, and a save rewrites only the line of its key.
TEST_F(IniFileTest, ValuesEndWhereTheProfileFunctionsEndThem) {
  using namespace std::string_literals;
  const std::u16string before =
      u"[Settings]\r\nTimer=30\0junk\r\nFrequency=40\f\v\r\nStartSound=0\x1A"s;
  const std::u16string after = u"[Settings]\r\nTimer=45\r\nFrequency=40\f\v\r\nStartSound=0\x1A"s;
  std::string bytes(before.begin(), before.end());  // the same text, 8-bit
  for (int kind = 0; kind < 3; ++kind) {
    const fs::path file = work_ / ("settings" + std::to_string(kind) + ".ini");
    Put(file, kind == 0 ? bytes : Utf16(before, kind == 2));
    EXPECT_EQ(ReadIniString(file.string(), "Settings", "Timer"), "30") << kind;
    EXPECT_EQ(ReadIniString(file.string(), "Settings", "Frequency"), "40") << kind;
    EXPECT_EQ(ReadIniString(file.string(), "Settings", "StartSound"), "0") << kind;
    WriteIniString(file.string(), "Settings", "Timer", "45");
    EXPECT_EQ(Slurp(file),
              kind == 0 ? std::string(after.begin(), after.end()) : Utf16(after, kind == 2))
        << kind;
  }
}

}  // namespace
}  // namespace kwel
