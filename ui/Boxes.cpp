/*
 * Shows modal message boxes and turns each one's outcome into a BoxAnswer. ShowBox blocks in the
 * box's own event loop and keeps the box listed while it runs, which is how DismissBoxes, called
 * from an event handled in that loop, finds it. Guard reports failed work through the same
 * ShowBox, so an installed responder sees those errors too.
 */
#include "ui/Boxes.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <string>
#include <utility>
#include <vector>

namespace kwel::ui {
namespace {

BoxResponder& Responder() {
  static BoxResponder responder;
  return responder;
}

// The boxes open now, innermost last.
struct OpenBox {
  QMessageBox* box;
  BoxKind kind;
};
std::vector<OpenBox>& OpenBoxes() {
  static std::vector<OpenBox> open;
  return open;
}

void CentreOnScreen(QWidget& box) {
  // Sized first, because the offset is half the final size: a 400x200 box on a 1920x1040 area at
  // the origin goes to (759, 419).
  box.adjustSize();
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  box.move(area.center() - QPoint(box.width() / 2, box.height() / 2));
}

}  // namespace

BoxAnswer ShowBox(const BoxRequest& request) {
  if (Responder()) return Responder()(request);

  QMessageBox box;
  box.setWindowTitle(QString::fromStdString(request.title));
  // Lines are separated by a carriage return alone; the label breaks on line feeds.
  QString shown = QString::fromStdString(request.text);
  // The pair goes first; otherwise "a\r\nb" would become two line feeds and show an empty line.
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar('\r'), QChar('\n'));
  box.setText(shown);
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);

  switch (core::IconOf(request.kind)) {
    case core::BoxIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case core::BoxIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case core::BoxIcon::Question: box.setIcon(QMessageBox::Question); break;
  }
  const std::vector<core::BoxButton> buttons = core::ButtonsOf(request.kind);
  std::vector<QPushButton*> shownButtons;
  for (const core::BoxButton& b : buttons) {
    const auto role = b.answer == BoxAnswer::Ok ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
    shownButtons.push_back(box.addButton(QString::fromUtf8(b.caption), role));
  }
  // The order of ButtonsOf matters: first is default, last is escape, and a lone button is both.
  // The list must not be empty.
  box.setDefaultButton(shownButtons.front());
  box.setEscapeButton(shownButtons.back());
  CentreOnScreen(box);
  // The pointer is to a local, so the entry must go before this function returns.
  OpenBoxes().push_back({&box, request.kind});
  box.exec();
  std::erase_if(OpenBoxes(), [&box](const OpenBox& open) { return open.box == &box; });
  // The box's own close button counts as the escape button.
  QAbstractButton* clicked = box.clickedButton();
  for (size_t i = 0; i < shownButtons.size(); ++i)
    if (clicked == shownButtons[i]) return buttons[i].answer;
  return buttons.back().answer;
}

void SetBoxResponder(BoxResponder responder) { Responder() = std::move(responder); }

// A click only makes exec() end; the entry is erased later, when that ShowBox resumes, so the list
// does not change under this loop.
void DismissBoxes(BoxKind kind) {
  for (const OpenBox& open : OpenBoxes())
    if (open.kind == kind)
      if (QAbstractButton* escape = open.box->escapeButton()) escape->click();
}

void Guard(const std::function<void()>& work) {
  std::string message;
  if (core::Failed(work, message)) ShowBox(core::ErrorBox(message));
}

}  // namespace kwel::ui
