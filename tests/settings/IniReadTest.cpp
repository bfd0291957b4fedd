/*
 * Checks how a value is looked up in the text of a settings file, with no file on disk involved.
 * Each table row holds a text, a key and the value that a lookup in section "Settings" has to
 * give. One parameterised test passes the row to IniReadValue and compares, so a new rule needs
 * only a new row. The rows share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "settings/IniFile.h"

namespace kwel {
namespace {

// The rows are built by brace initialisation, so the order of the fields is part of every row.
struct ReadCase {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  // A std::string and not a char pointer, since some texts contain NUL characters that would
  // otherwise end them early.
  std::string content;
  const char* key;  // always looked up in section "Settings"
  // Empty both for a key that is not found and for one whose value is empty: the result does not
  // tell the two apart.
  std::string expected;
};

// Builds values at the length limit and beyond it: 2047 characters come back whole, of 3000 only
// the first 2047 do.
std::string Repeat(char c, size_t n) { return std::string(n, c); }

// The text with each '#' a NUL character.
std::string Nul(std::string text) {
  // A literal with a real NUL would be cut there on its way into the std::string, hence the mark.
  // Every '#' is replaced, so a text passed through here cannot keep one of its own:
  // "Timer=30#junk" becomes "Timer=30", a NUL and "junk".
  for (char& c : text)
    if (c == '#') c = '\0';
  return text;
}

// GoogleTest finds this overload through the argument's namespace; without it a failure would show
// the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class IniRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, FindsTheValue) {
  const ReadCase& c = GetParam();
  // The section is spelled the same for every row, so rows about case and blanks vary the header
  // in the text instead.
  EXPECT_EQ(IniReadValue(c.content, "Settings", c.key), c.expected);
}

// The order of the steps shows in the NUL rows: " 30 #junk " loses its outer blanks first, is then
// cut at the NUL and gives "30 " with its blank. Quotes come off last, so '30#junk' keeps its
// opening quote. The limit of 2047 counts code points and not bytes: 2044 letters and three longer
// sequences make 2047, which is 2053 bytes, and only the x after them is dropped. Some literals
// are split after \x1A because a hex escape would take the digits that follow as its own.
INSTANTIATE_TEST_SUITE_P(
    Texts, IniRead,
    ::testing::Values(
        // names
        ReadCase{"NamesIgnoreCase", "[sEtTiNgS]\ntIMER=30\n", "Timer", "30"},
        ReadCase{"FirstSectionWins", "[Settings]\nTimer=1\n[SETTINGS]\nTimer=2\n", "Timer", "1"},
        ReadCase{"OnlyTheFirstSectionIsSearched", "[Settings]\nFrequency=40\n[settings]\nTimer=2\n",
                 "Timer", ""},
        ReadCase{"FirstKeyWins", "[Settings]\nTimer=1\ntimer=2\n", "Timer", "1"},
        ReadCase{"KeyPrefixIsNoMatch", "[Settings]\nTimers=1\nTime=2\n", "Timer", ""},
        ReadCase{"SectionPrefixIsNoMatch", "[Settings2]\nTimer=1\n", "Timer", ""},
        ReadCase{"BlanksInsideSectionHeader", " \t[ Settings ] \nTimer=30\n", "Timer", "30"},
        // blanks and quotes
        ReadCase{"BlanksAroundKeyAndValue", "[Settings]\n \t Timer \t=  30 \t\n", "Timer", "30"},
        ReadCase{"BlanksInsideValueKept", "[Settings]\nTimer= a \t b \n", "Timer", "a \t b"},
        ReadCase{"DoubleQuotesRemoved", "[Settings]\nTimer = \" 30 \" \n", "Timer", " 30 "},
        ReadCase{"SingleQuotesRemoved", "[Settings]\nTimer='x'\n", "Timer", "x"},
        ReadCase{"EmptyQuotes", "[Settings]\nTimer=\"\"\n", "Timer", ""},
        ReadCase{"MismatchedQuotesKept", "[Settings]\nTimer=\"x'\n", "Timer", "\"x'"},
        ReadCase{"LoneQuoteKept", "[Settings]\nTimer=\"\n", "Timer", "\""},
        ReadCase{"OpeningQuoteOnlyKept", "[Settings]\nTimer='30\n", "Timer", "'30"},
        ReadCase{"InnerQuotesKept", "[Settings]\nTimer=a\"b\"\n", "Timer", "a\"b\""},
        ReadCase{"EqualsInsideValue", "[Settings]\nTimer=a=b\n", "Timer", "a=b"},
        ReadCase{"EmptyValue", "[Settings]\nTimer=\nFrequency=40\n", "Timer", ""},
        // what is not there
        ReadCase{"EmptyContent", "", "Timer", ""},
        ReadCase{"MissingSection", "[Other]\nTimer=30\n", "Timer", ""},
        ReadCase{"MissingKey", "[Settings]\nFrequency=40\n", "Timer", ""},
        ReadCase{"KeyOfNeighbourSectionsNotFound",
                 "Timer=0\n[Other]\nTimer=1\n[Settings]\nFrequency=40\n[Next]\nTimer=3\n", "Timer",
                 ""},
        // Only the file's first bytes can be a byte order mark.
        ReadCase{"ByteOrderMarkInsideIsPartOfTheName", "[Settings]\n\xEF\xBB\xBFTimer=1\nTimer=2\n",
                 "Timer", "2"},
        ReadCase{"CommentsAreNotKeys", "[Settings]\n;Timer=1\n \t; Timer=2\nTimer=3\n", "Timer",
                 "3"},
        ReadCase{"CommentIsNoSectionHeader", ";[Settings]\nTimer=1\n[Settings]\nTimer=2\n", "Timer",
                 "2"},
        ReadCase{"LineWithoutEqualsIsNoKey", "[Settings]\nTimer\nTimer=5\n", "Timer", "5"},
        // line endings
        ReadCase{"CrlfLines", "[Settings]\r\nTimer=30\r\nFrequency=40\r\n", "Timer", "30"},
        ReadCase{"LoneCrLines", "[Settings]\rTimer=30\rFrequency=40", "Frequency", "40"},
        ReadCase{"NoFinalLineEnding", "[Settings]\nTimer=30", "Timer", "30"},
        ReadCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBF[Settings]\r\nTimer=30\r\n", "Timer", "30"},
        // length
        ReadCase{"LongestValueKept", "[Settings]\nTimer=" + Repeat('a', 2047) + "\n", "Timer",
                 Repeat('a', 2047)},
        ReadCase{"LongerValueCut", "[Settings]\nTimer=" + Repeat('a', 3000) + "\n", "Timer",
                 Repeat('a', 2047)},
        ReadCase{"CutAfterQuotesRemoved", "[Settings]\nTimer=\"" + Repeat('a', 2047) + "\"\n",
                 "Timer", Repeat('a', 2047)},
        ReadCase{
            "CutCountsCodePoints",
            "[Settings]\nTimer=" + Repeat('a', 2044) + "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80x\n",
            "Timer", Repeat('a', 2044) + "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"},
        ReadCase{"CutNeverSplitsASequence",
                 "[Settings]\nTimer=" + Repeat('a', 2046) + "\xE2\x82\xAC\xE2\x82\xAC\n", "Timer",
                 Repeat('a', 2046) + "\xE2\x82\xAC"},
        // Texts end at a NUL, as the strings of the Windows profile functions
        // do: after the blanks of the line are gone, before quotes are looked at.
        ReadCase{"ValueEndsAtNul", Nul("[Settings]\nTimer=30#junk\n"), "Timer", "30"},
        ReadCase{"ValueEndsAtNulAtEndOfFile", Nul("[Settings]\nTimer=30#"), "Timer", "30"},
        ReadCase{"BlanksBeforeNulKept", Nul("[Settings]\nTimer= 30 #junk \n"), "Timer", "30 "},
        ReadCase{"QuotesBeforeNulRemoved", Nul("[Settings]\nTimer='30'#junk\n"), "Timer", "30"},
        ReadCase{"QuoteAfterNulNotSeen", Nul("[Settings]\nTimer='30#junk'\n"), "Timer", "'30"},
        ReadCase{"NulFirstIsEmpty", Nul("[Settings]\nTimer= # 30\nTimer=5\n"), "Timer", ""},
        ReadCase{"KeyNameEndsAtNul", Nul("[Settings]\nTimer#x=30\n"), "Timer", "30"},
        ReadCase{"SectionNameEndsAtNul", Nul("[Settings#x]\nTimer=30\n"), "Timer", "30"},
        ReadCase{"NulBeforeKeyNameIsNoMatch", Nul("[Settings]\n#Timer=1\nTimer=2\n"), "Timer", "2"},
        // The DOS end-of-file mark (Ctrl-Z), form feed and vertical tab are
        // blanks like space and tab; other control characters are not.
        ReadCase{"DosEndOfFileAfterLastValue", "[Settings]\r\nTimer=30\r\nStartSound=0\x1A",
                 "StartSound", "0"},
        ReadCase{"DosEndOfFileOnALineOfItsOwn", "[Settings]\r\nTimer=30\r\n\x1A", "Timer", "30"},
        ReadCase{"DosEndOfFileBeforeKeyAndSection",
                 "\x1A[Settings]\n\x1ATimer\x1A=\x1A"
                 "30\n",
                 "Timer", "30"},
        ReadCase{"DosEndOfFileInsideValueKept",
                 "[Settings]\nTimer=0\x1A"
                 "1\n",
                 "Timer",
                 "0\x1A"
                 "1"},
        ReadCase{"FormFeedAndVerticalTabAroundValue", "[Settings]\nTimer=\f\v30\v\f\n", "Timer",
                 "30"},
        ReadCase{"FormFeedAndVerticalTabAroundNames", "\f[\vSettings\f]\v\n\vTimer\f=30\n", "Timer",
                 "30"},
        ReadCase{"FormFeedBeforeComment", "[Settings]\n\f;Timer=1\nTimer=2\n", "Timer", "2"},
        ReadCase{"FormFeedInsideQuotesKept", "[Settings]\nTimer='\f30\v'\f\n", "Timer", "\f30\v"},
        ReadCase{"OtherControlCharactersKept", "[Settings]\nTimer=30\x1C\nFrequency=40\x85\n",
                 "Timer", "30\x1C"},
        ReadCase{"NoBreakSpaceKept", "[Settings]\nTimer=30\xC2\xA0\n", "Timer", "30\xC2\xA0"}),
    [](const ::testing::TestParamInfo<ReadCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kwel
