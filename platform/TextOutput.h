// Line output on the process's standard output with I/O checking: a line that
// cannot be written raises EInOutError.
#pragma once

#include <string_view>

namespace kwel {

// Writes the text and a line end to standard output. Throws EInOutError with
// code 105 when there is no usable standard output, or with the system's error
// number when the write fails.
void WriteLine(std::string_view text);

}  // namespace kwel
