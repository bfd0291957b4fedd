// Fills the "%s" and "%d" places of the platform's message templates, in order.
#pragma once

#include <string>
#include <string_view>

namespace kwel {

std::string FormatText(std::string_view pattern, std::string_view arg);
std::string FormatText(std::string_view pattern, std::string_view arg1, std::string_view arg2);
std::string FormatText(std::string_view pattern, long long number);

}  // namespace kwel
