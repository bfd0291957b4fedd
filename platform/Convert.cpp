#include "platform/Convert.h"

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Texts.h"

namespace kwel {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The decimal separator of the user's number format (the C locale's "." until
// the application has taken over the user's locale).
std::string_view DecimalSeparator() {
  const lconv* conv = std::localeconv();
  if (conv && conv->decimal_point && *conv->decimal_point) return conv->decimal_point;
  return ".";
}

// A floating-point text: blanks, sign, digits with at most one decimal
// separator (at least one digit in all), an optional exponent, blanks.
// Returns whether it reads as a number of the extended floating-point type
// (long double: the 80-bit extended type on the x86 systems KWEL is built
// for); `nonZero` tells whether that number is not 0. A number beyond the
// type's range does not read; one below its smallest value reads as 0, since
// underflow is no error of the conversion.
bool ReadsAsFloat(std::string_view s, bool& nonZero) {
  const std::string_view sep = DecimalSeparator();
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // The significant digits, without the leading zeros, and where the decimal
  // point stands behind them as a power of ten.
  std::string digits;
  size_t count = 0;
  int64_t scale = 0;
  bool seenSeparator = false;
  while (i < s.size()) {
    if (s[i] >= '0' && s[i] <= '9') {
      ++count;
      if (!digits.empty() || s[i] != '0') digits.push_back(s[i]);
      if (seenSeparator) --scale;
      ++i;
    } else if (!seenSeparator && s.substr(i, sep.size()) == sep) {
      seenSeparator = true;
      i += sep.size();
    } else {
      break;
    }
  }
  if (count == 0) return false;
  // Far beyond any floating-point range: an exponent is counted only so far.
  constexpr int64_t kFar = 1000000;
  int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    size_t expDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (exponent < kFar) exponent = exponent * 10 + (s[i] - '0');
      ++expDigits;
      ++i;
    }
    if (expDigits == 0) return false;
    if (negative) exponent = -exponent;
  }
  while (i < s.size() && IsBlank(s[i])) ++i;
  if (i != s.size()) return false;

  nonZero = false;
  if (digits.empty()) return true;  // 0 in any spelling
  // The number is digits * 10^power; its first digit stands at 10^lead.
  const int64_t power = exponent + scale;
  const int64_t lead = power + static_cast<int64_t>(digits.size()) - 1;
  if (lead > kFar) return false;
  if (lead < -kFar) return true;  // 0
  // The digits as an integer with an exponent: no decimal point, so the
  // locale has no say in how the number is read.
  digits.push_back('e');
  digits.append(std::to_string(power));
  const long double value = std::strtold(digits.c_str(), nullptr);
  if (std::isinf(value)) return false;
  nonZero = value != 0;
  return true;
}

}  // namespace

std::optional<int32_t> TryStrToInt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i >= s.size()) return std::nullopt;

  bool hex = false;
  if (s[i] == '$' || s[i] == 'x' || s[i] == 'X') {
    hex = true;
    ++i;
  } else if (s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= s.size()) return std::nullopt;

  if (hex) {
    uint32_t pattern = 0;
    int significant = 0;
    for (; i < s.size(); ++i) {
      const int d = HexDigit(s[i]);
      if (d < 0) return std::nullopt;
      if (significant > 0 || d != 0) ++significant;
      if (significant > 8) return std::nullopt;
      pattern = (pattern << 4) | static_cast<uint32_t>(d);
    }
    // The pattern is a two's-complement value; a "-" negates it (wrapping).
    const uint32_t bits = negative ? 0u - pattern : pattern;
    return static_cast<int32_t>(bits);
  }

  int64_t magnitude = 0;
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    magnitude = magnitude * 10 + (s[i] - '0');
    if (magnitude > limit) return std::nullopt;
  }
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

int32_t StrToInt(std::string_view text) {
  if (auto value = TryStrToInt(text)) return *value;
  throw EConvertError(FormatText(texts::SInvalidInteger, text));
}

std::string IntToStr(int32_t value) { return std::to_string(value); }

bool StrToBool(std::string_view text) {
  bool nonZero = false;
  if (ReadsAsFloat(text, nonZero)) return nonZero;
  if (EqualsIgnoringCase(text, "True")) return true;
  if (EqualsIgnoringCase(text, "False")) return false;
  throw EConvertError(FormatText(texts::SInvalidBoolean, text));
}

std::string BoolToStr(bool value) { return value ? "-1" : "0"; }

}  // namespace kwel
