/*
 * Checks how one key is set in the text of a settings file, again on strings alone. The first
 * table gives a text before and after a write to section "Settings" and compares every byte, so
 * that comments, other sections and line endings are covered as well. The second group writes a
 * value and reads it back, which ties IniWriteValue to IniReadValue: both have to agree on names,
 * blanks and sections.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "settings/IniFile.h"

namespace kwel {
namespace {

using namespace std::string_literals;

// The line ending of a file that had none yet: the platform's own.
#ifdef _WIN32
#define NEW_EOL "\r\n"
#else
// A macro and not a constant, so that the compiler can join it with the string literals next to it
// in the table.
#define NEW_EOL "\n"
#endif

// The fields are filled by position, and before and after are both strings: swapping them would
// still compile.
struct WriteCase {
  const char* name;
  // May contain NUL characters; such rows use the s suffix, which keeps the literal's full length.
  std::string before;
  const char* key;  // always written to section "Settings"
  const char* value;
  std::string after;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class IniWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(IniWrite, ChangesOnlyTheKey) {
  const WriteCase& c = GetParam();
  // Compares the whole text and not just the new line, so any byte changed elsewhere fails the
  // row.
  EXPECT_EQ(IniWriteValue(c.before, "Settings", c.key, c.value), c.after);
}

// A replaced line keeps its key's spelling and its own line ending but loses its blanks: "  timer
// = 5 " becomes "timer=30". A new key goes after the section's last key line, before blank lines
// and comments. New lines use the ending that is most frequent in the text: two CRLF against one
// LF gives CRLF. A new key after an unterminated last line leaves the text unterminated, while a
// new section ends its lines. Each CR or LF inside a value becomes one space, so "1\r\n[Evil]\nx"
// stays on one line as "1  [Evil] x".
INSTANTIATE_TEST_SUITE_P(
    Texts, IniWrite,
    ::testing::Values(
        WriteCase{"EmptyFile", "", "Timer", "30", "[Settings]" NEW_EOL "Timer=30" NEW_EOL},
        WriteCase{"ReplacedInPlace",
                  "; KWEL\n[Other]\nTimer=1\n\n[settings]\n  timer = 5 \nFrequency=40\n; end\n",
                  "Timer", "30",
                  "; KWEL\n[Other]\nTimer=1\n\n[settings]\ntimer=30\nFrequency=40\n; end\n"},
        WriteCase{"ReplacedKeepsItsLineEnding", "[Settings]\nTimer=5\r\nFrequency=40\n", "Timer",
                  "30", "[Settings]\nTimer=30\r\nFrequency=40\n"},
        WriteCase{"FirstOfDuplicateKeysReplaced", "[Settings]\nTimer=1\nTimer=2\n", "Timer", "30",
                  "[Settings]\nTimer=30\nTimer=2\n"},
        WriteCase{"CrlfFileStaysCrlf", "[Settings]\r\nTimer=5\r\n", "Frequency", "40",
                  "[Settings]\r\nTimer=5\r\nFrequency=40\r\n"},
        WriteCase{"AddedAtSectionEnd", "[Settings]\nTimer=30\n\n; the next one\n[Other]\nA=1\n",
                  "Frequency", "40",
                  "[Settings]\nTimer=30\nFrequency=40\n\n; the next one\n[Other]\nA=1\n"},
        WriteCase{"AddedToEmptySection", "[Settings]\n[Other]\n", "Timer", "30",
                  "[Settings]\nTimer=30\n[Other]\n"},
        WriteCase{"CommentedKeyLeftAlone", "[Settings]\n;Timer=1\n", "Timer", "30",
                  "[Settings]\nTimer=30\n;Timer=1\n"},
        WriteCase{"AddedAfterUnterminatedLastLine", "[Settings]\r\nTimer=30", "Frequency", "40",
                  "[Settings]\r\nTimer=30\r\nFrequency=40"},
        WriteCase{"FirstOfDuplicateSectionsWritten", "[Settings]\nA=1\n[Settings]\nTimer=5\n",
                  "Timer", "30", "[Settings]\nA=1\nTimer=30\n[Settings]\nTimer=5\n"},
        WriteCase{"MissingSectionAppended", "[Other]\nTimer=1\n", "Timer", "30",
                  "[Other]\nTimer=1\n[Settings]\nTimer=30\n"},
        WriteCase{"AppendedAfterUnterminatedLine", "[Other]\r\nA=1", "Timer", "30",
                  "[Other]\r\nA=1\r\n[Settings]\r\nTimer=30\r\n"},
        WriteCase{"DominantLineEndingUsed", "[A]\r\nx=1\r\ny=2\n", "Timer", "30",
                  "[A]\r\nx=1\r\ny=2\n[Settings]\r\nTimer=30\r\n"},
        WriteCase{"ByteOrderMarkKept", "\xEF\xBB\xBF[Settings]\nTimer=1\n", "Timer", "30",
                  "\xEF\xBB\xBF[Settings]\nTimer=30\n"},
        WriteCase{"ByteOrderMarkOnly", "\xEF\xBB\xBF", "Timer", "30",
                  "\xEF\xBB\xBF[Settings]" NEW_EOL "Timer=30" NEW_EOL},
        WriteCase{"LineBreaksInValueCannotAddLines", "[Settings]\n", "Timer", "1\r\n[Evil]\nx",
                  "[Settings]\nTimer=1  [Evil] x\n"},
        // The names and blanks a read finds are the ones a write finds.
        WriteCase{"NameUpToNulMatchesAndKeepsItsSpelling", "[Settings]\nTimer\0x=1\n"s, "Timer",
                  "30", "[Settings]\nTimer\0x=30\n"s},
        WriteCase{"NameBetweenFormFeedsReplaced", "[Settings]\n\fTimer\v=5\f\nFrequency=40\n",
                  "Timer", "30", "[Settings]\nTimer=30\nFrequency=40\n"},
        WriteCase{"NewKeyGoesBeforeTheDosEndOfFileMark", "[Settings]\r\nTimer=30\r\n\x1A",
                  "Frequency", "40", "[Settings]\r\nTimer=30\r\nFrequency=40\r\n\x1A"}),
    [](const ::testing::TestParamInfo<WriteCase>& p) { return std::string(p.param.name); });

struct RoundTripCase {
  const char* name;
  const char* value;
};

// Test output then shows the row's name in place of the two pointers.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class IniRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(IniRoundTrip, ReadsBackWhatWasWritten) {
  // Timer is missing from [Settings] but present in [Other], so the first write has to add a line
  // and must not take the neighbour's Timer=7 for its own.
  const std::string fixture = "[Settings]\r\nFrequency=40\r\n[Other]\r\nTimer=7\r\n";
  const std::string value = GetParam().value;
  // Written twice: once as a new key, once over the old line.
  std::string content = IniWriteValue(fixture, "Settings", "Timer", "old");
  content = IniWriteValue(content, "Settings", "Timer", value);
  // The names are spelled in another case than in the write, since a lookup ignores case.
  EXPECT_EQ(IniReadValue(content, "SETTINGS", "timer"), value);
  EXPECT_EQ(IniReadValue(content, "Settings", "Frequency"), "40");
  EXPECT_EQ(IniReadValue(content, "Other", "Timer"), "7");
  // Putting "old" back has to give the same bytes as writing it once, which shows that the value
  // left nothing behind, such as an extra line.
  EXPECT_EQ(IniWriteValue(content, "Settings", "Timer", "old"),
            IniWriteValue(fixture, "Settings", "Timer", "old"));
}

// None of these values starts or ends with a blank or is enclosed in quotes: a read strips both,
// so such a value would not come back as written.
INSTANTIATE_TEST_SUITE_P(
    Values, IniRoundTrip,
    ::testing::Values(RoundTripCase{"Number", "30"}, RoundTripCase{"Empty", ""},
                      RoundTripCase{"SpacesInside", "a b  c"},
                      RoundTripCase{"EqualsInside", "x=y=z"}, RoundTripCase{"Semicolon", "abc;def"},
                      RoundTripCase{"SectionHeaderText", "[Settings]"},
                      RoundTripCase{"Utf8", "\xC3\xBC \xE2\x82\xAC"}),
    [](const ::testing::TestParamInfo<RoundTripCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kwel
