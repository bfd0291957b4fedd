/*
 * Expands message templates in a single left-to-right pass; the overloads differ only in how they
 * hand their arguments to Fill.
 */
#include "platform/Format.h"

#include <initializer_list>

namespace kwel {
namespace {

// Replaces each "%s" or "%d" with the next argument; "%%" stands for "%".
std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '%' && i + 1 < pattern.size()) {
      const char k = pattern[i + 1];
      // With no argument left, the placeholder is copied to the output unchanged.
      if ((k == 's' || k == 'd') && next != args.end()) {
        // Inserted text is not scanned again, so a "%s" inside an argument stays as it is.
        out += *next++;
        ++i;
        continue;
      }
      if (k == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace

std::string FormatText(std::string_view pattern, std::string_view arg) {
  return Fill(pattern, {arg});
}

std::string FormatText(std::string_view pattern, std::string_view arg1, std::string_view arg2) {
  return Fill(pattern, {arg1, arg2});
}

std::string FormatText(std::string_view pattern, long long number) {
  // The temporary string lives until Fill has returned, so the view of it stays valid.
  return Fill(pattern, {std::to_string(number)});
}

}  // namespace kwel
