/*
 * Tables of texts drive the checks of StrToInt and StrToBool: a row holds either the value a text
 * must give or nullopt, which means that EConvertError must be raised with the text quoted in its
 * message. IntToStr and BoolToStr are checked with single calls. The boolean table writes its
 * numbers with a decimal point, so it counts on a numeric locale with that separator. The test
 * that changes this process-wide setting therefore saves it first and puts it back afterwards.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/Convert.h"
#include "platform/Exceptions.h"

namespace kwel {
namespace {

struct IntCase {
  const char* text;
  std::optional<int32_t> value;  // nullopt: a conversion error
};

class StrToIntTable : public ::testing::TestWithParam<IntCase> {};

TEST_P(StrToIntTable, ConvertsOrRejects) {
  const IntCase& c = GetParam();
  if (c.value) {
    EXPECT_EQ(StrToInt(c.text), *c.value) << "'" << c.text << "'";
  } else {
    try {
      StrToInt(c.text);
      // ADD_FAILURE records the failure without throwing, so the handler below sees only errors
      // raised by StrToInt.
      ADD_FAILURE() << "'" << c.text << "' was accepted";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "'" + std::string(c.text) + "' ist kein gültiger Integerwert");
      EXPECT_EQ(e.ClassName(), "EConvertError");
    }
  }
}

// A hexadecimal text gives a 32-bit pattern, and a sign then negates it: $FFFFFFFF is -1, so
// -$FFFFFFFF is 1, while -$80000000 stays INT32_MIN because its negation wraps. The value sets the
// limit, not the number of digits: $000000001 passes with nine, $100000000 needs 33 bits and
// fails.
INSTANTIATE_TEST_SUITE_P(
    Texts, StrToIntTable,
    ::testing::Values(
        // decimal, signs, leading spaces
        IntCase{"0", 0}, IntCase{"30", 30}, IntCase{"600", 600}, IntCase{"+7", 7},
        IntCase{"-1", -1}, IntCase{"  42", 42}, IntCase{"007", 7},
        IntCase{"2147483647", 2147483647}, IntCase{"-2147483648", INT32_MIN},
        IntCase{"2147483648", std::nullopt}, IntCase{"-2147483649", std::nullopt},
        IntCase{"99999999999999999999", std::nullopt},
        // hexadecimal in all its prefixes, as a 32-bit pattern
        IntCase{"$1E", 30}, IntCase{"0x1E", 30}, IntCase{"0X1e", 30}, IntCase{"x1E", 30},
        IntCase{"X1e", 30}, IntCase{"$FFFFFFFF", -1}, IntCase{"$80000000", INT32_MIN},
        IntCase{"$7FFFFFFF", 2147483647}, IntCase{"-$1E", -30}, IntCase{"+$10", 16},
        IntCase{"-$80000000", INT32_MIN}, IntCase{"-$FFFFFFFF", 1}, IntCase{"$000000001", 1},
        IntCase{"$100000000", std::nullopt}, IntCase{" $ff", 255},
        // not numbers
        IntCase{"", std::nullopt}, IntCase{" ", std::nullopt}, IntCase{"+", std::nullopt},
        IntCase{"-", std::nullopt}, IntCase{"$", std::nullopt}, IntCase{"0x", std::nullopt},
        IntCase{"x", std::nullopt}, IntCase{"30s", std::nullopt}, IntCase{"30 ", std::nullopt},
        IntCase{"abc", std::nullopt}, IntCase{"Time", std::nullopt}, IntCase{"+-1", std::nullopt},
        IntCase{"--1", std::nullopt}, IntCase{"1.5", std::nullopt}, IntCase{"\t5", std::nullopt},
        IntCase{"$G", std::nullopt}, IntCase{"0x-1", std::nullopt}, IntCase{"1e3", std::nullopt}));

TEST(IntToStr, PlainDecimal) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(600), "600");
  EXPECT_EQ(IntToStr(-3), "-3");
  // INT32_MIN has no positive counterpart in 32 bits, so a conversion that negates first would
  // overflow here.
  EXPECT_EQ(IntToStr(INT32_MIN), "-2147483648");
}

struct BoolCase {
  const char* text;
  std::optional<bool> value;
};

class StrToBoolTable : public ::testing::TestWithParam<BoolCase> {};

TEST_P(StrToBoolTable, ConvertsOrRejects) {
  const BoolCase& c = GetParam();
  // This asks whether the row holds a value, not whether it is true: the row for "0" holds false
  // and still takes this branch.
  if (c.value) {
    EXPECT_EQ(StrToBool(c.text), *c.value) << "'" << c.text << "'";
  } else {
    try {
      StrToBool(c.text);
      ADD_FAILURE() << "'" << c.text << "' was accepted";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "'" + std::string(c.text) + "' ist kein gültiger boolescher Wert");
    }
  }
}

// Mantissa and exponent count together: "10000e4929" is 1e4933 and too large, whereas
// "-0.0001e4936" is -1e4932 and fits. "1e-4300" would be 0 in a double but must give true here.
// Unlike StrToInt, StrToBool allows a space after a number and takes no hexadecimal.
INSTANTIATE_TEST_SUITE_P(
    Texts, StrToBoolTable,
    ::testing::Values(BoolCase{"-1", true}, BoolCase{"0", false}, BoolCase{"2", true},
                      BoolCase{"1", true}, BoolCase{"0.0", false}, BoolCase{"0.5", true},
                      BoolCase{"1e3", true}, BoolCase{" 0 ", false}, BoolCase{"-0", false},
                      BoolCase{"True", true}, BoolCase{"true", true}, BoolCase{"TRUE", true},
                      BoolCase{"False", false}, BoolCase{"fAlSe", false},
                      BoolCase{"yes", std::nullopt}, BoolCase{"", std::nullopt},
                      BoolCase{"1e", std::nullopt}, BoolCase{".", std::nullopt},
                      BoolCase{"True ", std::nullopt}, BoolCase{"0x1", std::nullopt},
                      // The floating-point type is the 80-bit extended one: a
                      // number beyond its range does not convert; one below its
                      // smallest value becomes 0, as underflow is no error.
                      BoolCase{"1e5000", std::nullopt}, BoolCase{"-1e5000", std::nullopt},
                      BoolCase{" 1e4933 ", std::nullopt}, BoolCase{"1.19e4932", std::nullopt},
                      BoolCase{"10000e4929", std::nullopt},
                      BoolCase{"1e99999999999999999999", std::nullopt}, BoolCase{"1.18e4932", true},
                      BoolCase{"-0.0001e4936", true}, BoolCase{"0e99999", false},
                      BoolCase{"1e-5000", false}, BoolCase{"-1e-5000", false},
                      BoolCase{"0.00001e-4996", false}, BoolCase{"1e-99999999999999999999", false},
                      BoolCase{"1e-4940", true}, BoolCase{"1e-4300", true}));

// Makes a German locale available, compiling one into a private folder when
// the system has none generated.
bool UseGermanNumbers(std::string& privateDir) {
#ifdef _WIN32
  (void)privateDir;
  return std::setlocale(LC_NUMERIC, "German_Germany.1252") != nullptr;
#else
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) return true;
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char dir[] = "/tmp/kwel-locale-XXXXXX";
  if (!mkdtemp(dir)) return false;
  // Handed out before localedef runs, so that the caller can remove the folder even if compiling
  // fails.
  privateDir = dir;
  const std::string command =
      std::string("localedef -i de_DE -f UTF-8 ") + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  // The C library looks for locales in LOCPATH, so it must be set before setlocale is tried again.
  setenv("LOCPATH", dir, 1);
  return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
#endif
}

TEST(StrToBool, FollowsTheUsersDecimalSeparator) {
  // Copied at once, since a later setlocale call may overwrite the string it returned.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  std::string privateDir;
  const bool german = UseGermanNumbers(privateDir);
  if (!german) {
    if (!privateDir.empty()) std::filesystem::remove_all(privateDir);
    GTEST_SKIP() << "no German locale here";
  }
  EXPECT_TRUE(StrToBool("0,5"));
  EXPECT_THROW(StrToBool("0.5"), EConvertError);
  std::setlocale(LC_NUMERIC, saved.c_str());
  if (!privateDir.empty()) std::filesystem::remove_all(privateDir);
}

TEST(BoolToStr, NumericForm) {
  EXPECT_EQ(BoolToStr(true), "-1");
  EXPECT_EQ(BoolToStr(false), "0");
}

}  // namespace
}  // namespace kwel
