// Message boxes on Qt, and the guard for Qt-side work that may fail.
#pragma once

#include <functional>

#include "core/Boxes.h"

namespace kwel::ui {

using core::BoxAnswer;
using core::BoxKind;
using core::BoxRequest;

// Every box goes through here: a QMessageBox of the request's kind, modal,
// centred on the screen, with the platform's German button texts. Tests
// install a responder that sees each request and answers it instead of the
// user; with none installed the real box is shown.
BoxAnswer ShowBox(const BoxRequest& request);
using BoxResponder = std::function<BoxAnswer(const BoxRequest&)>;
void SetBoxResponder(BoxResponder responder);

// Closes every box of `kind` that is open on the screen as if its escape
// button had been chosen (a question's "Abbrechen"): its ShowBox returns that
// answer once the current event has returned. Boxes opened later, and those
// a responder answers, are not affected.
void DismissBoxes(BoxKind kind);

// Runs work outside the controller's events (callbacks from C libraries, for
// one). A failure ends that work only: it is shown in the error box and
// never unwinds into Qt's or a library's frames.
void Guard(const std::function<void()>& work);

}  // namespace kwel::ui
