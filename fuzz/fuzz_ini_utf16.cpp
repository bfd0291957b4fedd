// Fuzzes the reading and writing of UTF-16 settings files. The first input
// byte picks the byte order (even: little-endian, odd: big-endian); the rest
// follows the byte order mark as the file's body, whatever it holds (lone
// surrogates, an odd last byte).
//
// Checked for every input:
//   - Decoding the file and encoding it again gives the file byte for byte.
//   - A key written into the decoded text and saved as the file's bytes reads
//     back, after decoding those bytes again, with the value written, and the
//     saved text decodes to exactly the text that was saved.
//   - The file stays UTF-16 in its byte order.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/IniFile.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_ini_utf16: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool bigEndian = (data[0] & 1) != 0;
  std::string file = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  file.append(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::string original = file;
  const kwel::IniText text = kwel::DecodeIniText(std::move(file));
  Check(text.encoding == (bigEndian ? kwel::IniEncoding::Utf16Be : kwel::IniEncoding::Utf16Le),
        "the byte order mark was not recognised");
  Check(kwel::EncodeIniText(text) == original, "decoding and encoding changed the file");

  const std::string value = "K\xC3\xBChl \xF0\x9F\x94\x8A 12";
  kwel::IniText saved = text;
  saved.text = kwel::IniWriteValue(text.text, "Settings", "Timer", value);
  std::string bytes = kwel::EncodeIniText(saved);
  Check(kwel::DetectIniEncoding(bytes) == text.encoding, "the file changed its encoding");
  const kwel::IniText loaded = kwel::DecodeIniText(std::move(bytes));
  Check(loaded.text == saved.text, "the saved text did not come back");
  Check(kwel::IniReadValue(loaded.text, "Settings", "Timer") == value,
        "the written value did not read back");
  return 0;
}
