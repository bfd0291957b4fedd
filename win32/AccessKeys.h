// Automatic access keys for menu captions that carry none.
#pragma once

#include <string>
#include <vector>

namespace kwel::win32 {

// The captions of one menu, in order, each with "&" before its access key:
// the first letter or digit of the caption whose key no earlier item of the
// same menu has taken. A caption with no such character gets none. An "&"
// already in a caption is doubled so that it shows as itself.
std::vector<std::wstring> WithAccessKeys(const std::vector<std::wstring>& captions);

}  // namespace kwel::win32
