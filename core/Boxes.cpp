/*
 * Puts together the requests for message boxes as plain data and maps each kind of box to its
 * buttons and icon, leaving the display to the caller. A failure takes two steps: Failed turns an
 * exception into a message, and ErrorBox makes that message a request after ErrorBoxText has
 * finished its ending. Nothing here keeps state between calls.
 */
#include "core/Boxes.h"

#include <exception>

#include "core/Version.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Texts.h"

namespace kwel::core {

// The credit lines: what the program is, its licence and where the
// documentation that comes with it lies (README.txt beside KWEL.exe in the
// Windows zip and the program folder of the setup; the manual page in the
// Debian package).
std::string AboutText() {
  return std::string("KWEL v") + kVersion +
         "\r"
         "Keeps powered speakers awake with a short tone\r"
#ifdef _WIN32
         "MIT license. Read README.txt beside KWEL.exe";
#else
         "MIT license. Read its manual: man kwel";
#endif
}

bool Failed(const std::function<void()>& work, std::string& message) {
  // The message is written only in a catch clause, so after a success it still holds what the
  // caller put there.
  try {
    work();
    return false;
  } catch (const Exception& e) {
    message = e.Message();
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown failure";
  }
  return true;
}

std::string ErrorBoxText(const std::string& message) {
  std::string text = message;
  // "Disk full" gains a full stop, while "Done." and "Done!" stay, as "!" sorts before ".". The
  // cast makes the bytes of a non-ASCII last letter count as 128 or more; as signed chars they
  // would be negative and get no full stop.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

std::vector<BoxButton> ButtonsOf(BoxKind kind) {
  switch (kind) {
    case BoxKind::Confirmation:
      return {{texts::SOKButton, BoxAnswer::Ok}, {texts::SCancelButton, BoxAnswer::Cancel}};
    case BoxKind::StyleMissing: return {{texts::SCloseButton, BoxAnswer::Ok}};
    case BoxKind::Plain:
    case BoxKind::Error: break;
  }
  return {{texts::SOKButton, BoxAnswer::Ok}};
}

BoxIcon IconOf(BoxKind kind) {
  switch (kind) {
    case BoxKind::Plain: return BoxIcon::None;
    case BoxKind::Confirmation: return BoxIcon::Question;
    case BoxKind::Error:
    case BoxKind::StyleMissing: break;
  }
  return BoxIcon::Error;
}

BoxRequest PlainBox(const std::string& text) { return {BoxKind::Plain, kApplicationTitle, text}; }

BoxRequest ErrorBox(const std::string& message) {
  return {BoxKind::Error, kApplicationTitle, ErrorBoxText(message)};
}

BoxRequest CloseQuestionBox() {
  return {BoxKind::Confirmation, texts::SMsgDlgConfirm, kCloseQuestion};
}

BoxRequest StyleMissingBox(const std::string& styleName) {
  return {BoxKind::StyleMissing, texts::SMsgDlgError, FormatText(texts::SStyleNotFound, styleName)};
}

}  // namespace kwel::core
