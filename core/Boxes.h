// The message boxes the window shows and the texts they carry. Texts are
// UTF-8; lines inside a text are separated by a carriage return alone ("\r").
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kwel::core {

enum class BoxKind {
  Plain,         // no icon, one "OK" button (Enter and Esc both answer it)
  Error,         // the standard error box: error icon, one "OK" button
  Confirmation,  // question icon, "OK" (the default) and "Abbrechen"; Esc and
                 // the box's close button answer Cancel
  StyleMissing,  // error icon, one "S&chließen" button ("&" marks its access key)
};

enum class BoxAnswer { Ok, Cancel };

enum class BoxIcon { None, Error, Question };

// A button of a box: its caption ("&" marks the access key) and the answer
// it gives.
struct BoxButton {
  const char* caption;
  BoxAnswer answer;
};

// The buttons of a kind of box, left to right. The first is the default
// (Enter); Esc and the box's own close button answer as the last one.
std::vector<BoxButton> ButtonsOf(BoxKind kind);
BoxIcon IconOf(BoxKind kind);

// One box to show: modal, centred on the screen.
struct BoxRequest {
  BoxKind kind;
  std::string title;
  std::string text;
};

// The application title: caption of the plain boxes and of the error box,
// and the tray icon's tooltip.
inline constexpr const char* kApplicationTitle = "KWEL";

inline constexpr const char* kHelpText =
    "Set time in seconds, Frequency in Hz\r"
    "Warning activates Balloon tip when 5s threshold is reached and application is minimized\r"
    "Start minimized will start application in System Tray after saving the ini file";
inline constexpr const char* kCloseQuestion = "Do you really want to close?";
inline constexpr const char* kBalloonText = "Warning: Sound will be played soon..";
inline constexpr int kBalloonTimeoutMs = 10000;

// The About box's text: "KWEL v<version>" and two credit lines.
std::string AboutText();

// The error box's text: the message, with a full stop appended when the
// message is not empty and its last byte comes after "." in code order.
std::string ErrorBoxText(const std::string& message);

// Runs `work`; true when it failed, with the failure's message (that of a
// kwel::Exception or std::exception; "Unknown failure" for anything else) in
// `message`. Nothing escapes.
bool Failed(const std::function<void()>& work, std::string& message);

// The boxes themselves, with their kinds, titles and texts.
BoxRequest PlainBox(const std::string& text);              // title "KWEL"
BoxRequest ErrorBox(const std::string& message);           // title "KWEL", full-stop rule
BoxRequest CloseQuestionBox();                             // title "Bestätigen"
BoxRequest StyleMissingBox(const std::string& styleName);  // title "Fehler"

}  // namespace kwel::core
