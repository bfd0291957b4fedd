#include "core/Boxes.h"

#include "core/Version.h"
#include "platform/Format.h"
#include "platform/Texts.h"

namespace kwel::core {

std::string AboutText() {
  return std::string("KWEL v") + kVersion +
         "\r"
         "Keeps powered speakers awake with a short tone\r"
         "https://www.example.org/kwel";
}

std::string ErrorBoxText(const std::string& message) {
  std::string text = message;
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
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
