// The strict text <-> number conversions used for edit boxes and settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kwel {

// Converts the whole text to a signed 32-bit integer or throws EConvertError
// "'<text>' ist kein gültiger Integerwert". Accepted: leading spaces, one
// optional sign, then decimal digits (in range) or a hexadecimal number after
// "$", "x", "X", "0x" or "0X" with at most 8 significant digits, read as a
// 32-bit two's-complement pattern. Nothing may follow.
int32_t StrToInt(std::string_view text);

// The same rules without throwing.
std::optional<int32_t> TryStrToInt(std::string_view text);

// Plain decimal, with a leading "-" when negative.
std::string IntToStr(int32_t value);

// Settings-file booleans: any text that reads as a floating-point number in the
// user's number format (non-zero is true), else "True"/"False" in any case;
// anything else throws EConvertError "'<text>' ist kein gültiger boolescher Wert".
// The floating-point type is the extended one: a number beyond its range does
// not read as one, a number below its smallest value reads as 0.
bool StrToBool(std::string_view text);

// The stored form of a boolean: "-1" for true, "0" for false.
std::string BoolToStr(bool value);

}  // namespace kwel
