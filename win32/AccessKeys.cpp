/*
 * Walks the captions in order, character by character, with one set of taken keys shared by the
 * whole call, so earlier captions choose first.
 */
#include "win32/AccessKeys.h"

#include <cwctype>
#include <set>

namespace kwel::win32 {

std::vector<std::wstring> WithAccessKeys(const std::vector<std::wstring>& captions) {
  std::set<wchar_t> taken;
  std::vector<std::wstring> out;
  out.reserve(captions.size());
  for (const std::wstring& caption : captions) {
    std::wstring marked;
    bool placed = false;
    for (wchar_t c : caption) {
      if (c == L'&') {
        marked += L"&&";
        continue;
      }
      const wchar_t key = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
      // Keys are compared in upper case: once "File" has taken F, "Find" becomes "F&ind".
      if (!placed && std::iswalnum(static_cast<wint_t>(c)) && !taken.count(key)) {
        taken.insert(key);
        marked += L'&';
        placed = true;
      }
      marked += c;
    }
    out.push_back(std::move(marked));
  }
  return out;
}

}  // namespace kwel::win32
