// Fuzzes the icon header check with arbitrary file contents. The input is
// the file.
//
// Checked for every input: fewer than 6 bytes throw exactly EReadError
// "Stream-Lesefehler"; otherwise a 16-bit little-endian type field (bytes 2
// and 3) other than 0 or 1 throws exactly EInvalidGraphic "Ungültiges
// Symbol"; anything else passes, whatever the other bytes hold.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <typeinfo>

#include "platform/Exceptions.h"
#include "platform/IconFile.h"

namespace {

enum class Outcome { Passed, ReadError, InvalidGraphic };

const char* Name(Outcome o) {
  switch (o) {
    case Outcome::Passed: return "no exception";
    case Outcome::ReadError: return "EReadError";
    case Outcome::InvalidGraphic: return "EInvalidGraphic";
  }
  return "?";
}

[[noreturn]] void Fail(const char* what, const char* expected, std::size_t size) {
  std::fprintf(stderr, "fuzz_icon_header: %s (expected %s, %zu bytes)\n", what, expected, size);
  std::abort();
}

Outcome Expected(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return Outcome::ReadError;
  const unsigned type = data[2] + 256u * data[3];
  return type <= 1 ? Outcome::Passed : Outcome::InvalidGraphic;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Outcome want = Expected(data, size);
  const char* expected = Name(want);
  try {
    kwel::CheckIconHeader(std::string_view(reinterpret_cast<const char*>(data), size));
    if (want != Outcome::Passed) Fail("the header passed", expected, size);
  } catch (const kwel::Exception& e) {
    if (typeid(e) == typeid(kwel::EReadError)) {
      if (want != Outcome::ReadError) Fail("EReadError thrown", expected, size);
      if (e.Message() != "Stream-Lesefehler" || e.ClassName() != "EReadError")
        Fail("EReadError with the wrong message or class name", expected, size);
    } else if (typeid(e) == typeid(kwel::EInvalidGraphic)) {
      if (want != Outcome::InvalidGraphic) Fail("EInvalidGraphic thrown", expected, size);
      if (e.Message() != "Ungültiges Symbol" || e.ClassName() != "EInvalidGraphic")
        Fail("EInvalidGraphic with the wrong message or class name", expected, size);
    } else {
      Fail("an exception of another class thrown", expected, size);
    }
  }
  return 0;
}
