// The Qt side of KWEL's platform layer: the guard that turns a failure into
// the standard error box, the message and confirmation boxes, the program's
// visual style, automatic menu access keys, icon loading and design fonts.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

#include <functional>
#include <string>

class QMenu;
class QMenuBar;
class QWidget;

namespace kwel::ui {

// ---- Boxes ---------------------------------------------------------------

enum class BoxKind {
  Plain,         // no icon, one "OK"
  Error,         // the standard error box: error icon, one "OK"
  Confirmation,  // question icon, "OK" (default) and "Abbrechen"
  StyleMissing,  // error icon, one "S&chließen"
};

enum class BoxAnswer { Ok, Cancel };

struct BoxRequest {
  BoxKind kind;
  QString title;
  QString text;
};

// Every box goes through here: modal, centred on the screen. Tests install a
// responder that sees each request and answers it instead of the user.
BoxAnswer ShowBox(const BoxRequest& request);
using BoxResponder = std::function<BoxAnswer(const BoxRequest&)>;
void SetBoxResponder(BoxResponder responder);

// The application title, caption of the plain boxes and the error box.
inline constexpr const char* kApplicationTitle = "KWEL";

void ShowPlainMessage(const QString& text);
// True when the user answered OK.
bool Confirm(const QString& text);

// The error box's text: the message, with a full stop appended when the
// message is not empty and its last character comes after "." in code order.
QString ErrorBoxText(const std::string& message);
void ShowErrorBox(const std::string& message);

// Runs one event's work. A failure ends that work only: it is shown in the
// error box and never unwinds into Qt's own frames.
void Guard(const std::function<void()>& work);

// ---- Look and feel -------------------------------------------------------

// Applies the built-in style of that name (matched regardless of case).
// When there is none, shows "Stil '<name>' nicht gefunden" and carries on.
bool ApplyStyle(const QString& name);

// Makes "Tahoma" available when the system's font configuration lacks it but
// the font is installed (Wine's fonts ship it outside the font path).
void EnsureDesignFont();

// Gives every item of the menu an access key: the first letter of its
// caption not yet taken by an earlier item of the same menu.
void AssignAccessKeys(QMenuBar* bar);
void AssignAccessKeys(QMenu* menu);

// Turns the point sizes of the form description into the pixel heights they
// stand for at 96 dots per inch, for the widget and all its children.
void ApplyDesignFontHeights(QWidget* root);

// ---- Icons ---------------------------------------------------------------

// Reads an image of the named format (e.g. "png") without guessing at it,
// which would load every image plugin there is.
QPixmap ReadPixmap(const QString& path, const char* format);

// Loads an icon file from the working directory into `icon`, with the
// runtime's checks and messages (see platform/IconFile.h).
void LoadIconFromFile(QIcon& icon, const QString& name);

}  // namespace kwel::ui
