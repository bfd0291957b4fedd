// Fuzzes the text conversions of edit boxes and settings values. The input is
// the text.
//
// Checked for every input:
//   - StrToInt and TryStrToInt agree: the same value, or EConvertError with
//     the text in its message exactly when TryStrToInt gives nothing.
//   - Both agree with a reference reading written here from the rules, with
//     the decimal range decided on the digits themselves (no arithmetic that
//     could overflow or wrap).
//   - An accepted decimal text comes back from IntToStr in its plain form
//     (no blanks, "+" or leading zeros), and every accepted value survives
//     IntToStr and a "$" hexadecimal spelling.
//   - StrToBool returns or throws EConvertError with the text in its message,
//     nothing else; a decimal integer text reads as (value != 0); "true" and
//     "false" read as such in any letter case.
//   - A floating-point text (in the C locale's number format) whose first
//     significant digit stands beyond the extended type's range is refused,
//     one far below it reads as false (underflow gives 0), one well inside it
//     as true; where that digit stands is decided on the digits themselves.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

#include "platform/Convert.h"
#include "platform/Exceptions.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "fuzz_convert: %s\n  text: [%.*s]\n", what, static_cast<int>(text.size()),
               text.data());
  std::abort();
}

void Check(bool ok, const char* what, std::string_view text) {
  if (!ok) Fail(what, text);
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (IsDecimalDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view WithoutLeadingZeros(std::string_view digits) {
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

struct Reading {
  std::optional<int32_t> value;
  bool decimal = false;   // accepted as a decimal number
  bool negative = false;  // with a "-" sign
  std::string_view digits;
};

Reading Reference(std::string_view text) {
  Reading r;
  std::string_view s = text;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    r.negative = s.front() == '-';
    s.remove_prefix(1);
  }
  bool hex = true;
  if (s.starts_with("0x") || s.starts_with("0X")) {
    s.remove_prefix(2);
  } else if (s.starts_with("$") || s.starts_with("x") || s.starts_with("X")) {
    s.remove_prefix(1);
  } else {
    hex = false;
  }
  if (s.empty()) return r;
  for (char c : s) {
    if (hex ? HexValue(c) < 0 : !IsDecimalDigit(c)) return r;
  }
  r.digits = s;
  const std::string_view significant = WithoutLeadingZeros(s);

  if (hex) {
    if (significant.size() > 8) return r;
    uint32_t pattern = 0;
    for (char c : significant) pattern = pattern * 16u + static_cast<uint32_t>(HexValue(c));
    if (r.negative) pattern = ~pattern + 1u;
    r.value = static_cast<int32_t>(pattern);
    return r;
  }

  // In range when it has fewer digits than the limit, or as many and does not
  // come after it in digit order.
  const std::string_view limit = r.negative ? "2147483648" : "2147483647";
  if (significant.size() > limit.size()) return r;
  if (significant.size() == limit.size() && significant > limit) return r;
  int64_t magnitude = 0;
  for (char c : significant) magnitude = magnitude * 10 + (c - '0');
  r.value = static_cast<int32_t>(r.negative ? -magnitude : magnitude);
  r.decimal = true;
  return r;
}

std::string HexSpelling(int32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "$%08X",
                static_cast<unsigned>(static_cast<uint32_t>(value)));
  return buffer;
}

std::string Quoted(std::string_view text, const char* rest) {
  return "'" + std::string(text) + "' " + rest;
}

void CheckInteger(std::string_view text) {
  const std::optional<int32_t> tried = kwel::TryStrToInt(text);
  try {
    const int32_t value = kwel::StrToInt(text);
    Check(tried && *tried == value, "StrToInt accepted what TryStrToInt refused", text);
  } catch (const kwel::EConvertError& e) {
    Check(typeid(e) == typeid(kwel::EConvertError), "StrToInt threw a subclass", text);
    Check(!tried, "StrToInt refused what TryStrToInt accepted", text);
    Check(e.Message() == Quoted(text, "ist kein gültiger Integerwert"),
          "StrToInt's message does not quote the text", text);
  }

  const Reading ref = Reference(text);
  Check(tried == ref.value, "TryStrToInt disagrees with the reference reading", text);
  if (!tried) return;

  const std::string shown = kwel::IntToStr(*tried);
  if (ref.decimal) {
    std::string plain(WithoutLeadingZeros(ref.digits));
    if (plain.empty()) plain = "0";
    if (ref.negative && plain != "0") plain.insert(0, "-");
    Check(shown == plain, "IntToStr does not give the plain form of a decimal text", text);
  }
  Check(kwel::TryStrToInt(shown) == tried, "IntToStr's text does not read back", text);
  Check(kwel::TryStrToInt(HexSpelling(*tried)) == tried, "the $ spelling does not read back", text);
}

// StrToBool; nullopt when it refused the text (and refused it properly).
std::optional<bool> TryStrToBool(std::string_view text) {
  try {
    return kwel::StrToBool(text);
  } catch (const kwel::EConvertError& e) {
    Check(typeid(e) == typeid(kwel::EConvertError), "StrToBool threw a subclass", text);
    Check(e.Message() == Quoted(text, "ist kein gültiger boolescher Wert"),
          "StrToBool's message does not quote the text", text);
    return std::nullopt;
  }
}

// "true" or "false" in the letter case the bits of `mask` pick.
std::string Cased(std::string_view word, unsigned mask) {
  std::string s(word);
  for (std::size_t i = 0; i < s.size(); ++i)
    if (mask & (1u << i)) s[i] = static_cast<char>(s[i] - 'a' + 'A');
  return s;
}

void CheckBoolean(std::string_view text) {
  const std::optional<bool> b = TryStrToBool(text);
  const Reading ref = Reference(text);
  if (ref.decimal) {
    Check(b.has_value() && *b == (*ref.value != 0),
          "a decimal integer does not read as a boolean of its value", text);
  }
  const unsigned mask = text.empty() ? 0u : static_cast<unsigned char>(text[0]);
  const std::string t = Cased("true", mask), f = Cased("false", mask >> 3);
  Check(TryStrToBool(t) == std::optional<bool>(true), "\"true\" in some case is not true", t);
  Check(TryStrToBool(f) == std::optional<bool>(false), "\"false\" in some case is not false", f);
  Check(TryStrToBool(kwel::BoolToStr(true)) == std::optional<bool>(true),
        "the stored true does not read back", text);
  Check(TryStrToBool(kwel::BoolToStr(false)) == std::optional<bool>(false),
        "the stored false does not read back", text);
}

bool IsConversionBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Where the first significant digit of a floating-point text stands, as a
// power of ten (counted only so far: the range ends long before); nothing when
// the text is no floating-point number, kAllZero when its digits are all 0.
constexpr int64_t kAllZero = INT64_MIN;
std::optional<int64_t> LeadingPower(std::string_view s) {
  constexpr int64_t kFar = 100000000;
  std::size_t i = 0;
  while (i < s.size() && IsConversionBlank(s[i])) ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool point = false, any = false, significant = false;
  int64_t lead = 0;  // before the exponent
  for (; i < s.size(); ++i) {
    if (IsDecimalDigit(s[i])) {
      any = true;
      if (!significant && s[i] != '0') {
        significant = true;
        lead = point ? lead - 1 : 0;
      } else if (significant && !point) {
        if (lead < kFar) ++lead;
      } else if (!significant && point) {
        if (lead > -kFar) --lead;
      }
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any) return std::nullopt;
  int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const std::size_t first = i;
    for (; i < s.size() && IsDecimalDigit(s[i]); ++i)
      if (exponent < kFar) exponent = exponent * 10 + (s[i] - '0');
    if (i == first) return std::nullopt;
    if (negative) exponent = -exponent;
  }
  while (i < s.size() && IsConversionBlank(s[i])) ++i;
  if (i != s.size()) return std::nullopt;
  if (!significant) return kAllZero;
  return lead + exponent;
}

void CheckFloatRange(std::string_view text) {
  const std::optional<int64_t> lead = LeadingPower(text);
  if (!lead) return;
  const std::optional<bool> b = TryStrToBool(text);
  if (*lead == kAllZero) {
    Check(b == std::optional<bool>(false), "a zero does not read as false", text);
  } else if (*lead >= 4933) {
    Check(!b, "a number beyond the extended range reads as a boolean", text);
  } else if (*lead <= -4952) {
    Check(b == std::optional<bool>(false), "a number below the extended range is not false", text);
  } else if (*lead >= -4931 && *lead <= 4931) {
    Check(b == std::optional<bool>(true), "a number inside the extended range is not true", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckInteger(text);
  CheckBoolean(text);
  CheckFloatRange(text);
  return 0;
}
