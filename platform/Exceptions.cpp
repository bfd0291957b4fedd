/*
 * Builds the I/O error's message from its code: 105 gives "E/A-Fehler 105".
 */
#include "platform/Exceptions.h"

#include "platform/Format.h"
#include "platform/Texts.h"

namespace kwel {

EInOutError::EInOutError(int code)
    : Exception("EInOutError", FormatText(texts::SInOutError, code)), code_(code) {}

}  // namespace kwel
