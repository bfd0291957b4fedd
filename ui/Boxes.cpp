#include "ui/Boxes.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <exception>
#include <string>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/Texts.h"

namespace kwel::ui {
namespace {

BoxResponder& Responder() {
  static BoxResponder responder;
  return responder;
}

QString Native(const char* text) { return QString::fromUtf8(text); }

void CentreOnScreen(QWidget& box) {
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
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar('\r'), QChar('\n'));
  box.setText(shown);
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);

  QPushButton* ok = nullptr;
  QAbstractButton* cancel = nullptr;
  switch (request.kind) {
    case BoxKind::Plain:
      box.setIcon(QMessageBox::NoIcon);
      ok = box.addButton(Native(texts::SOKButton), QMessageBox::AcceptRole);
      break;
    case BoxKind::Error:
      box.setIcon(QMessageBox::Critical);
      ok = box.addButton(Native(texts::SOKButton), QMessageBox::AcceptRole);
      break;
    case BoxKind::Confirmation:
      box.setIcon(QMessageBox::Question);
      ok = box.addButton(Native(texts::SOKButton), QMessageBox::AcceptRole);
      cancel = box.addButton(Native(texts::SCancelButton), QMessageBox::RejectRole);
      break;
    case BoxKind::StyleMissing:
      box.setIcon(QMessageBox::Critical);
      ok = box.addButton(Native(texts::SCloseButton), QMessageBox::AcceptRole);
      break;
  }
  box.setDefaultButton(ok);
  box.setEscapeButton(cancel ? cancel : ok);
  CentreOnScreen(box);
  box.exec();
  return cancel && box.clickedButton() != ok ? BoxAnswer::Cancel : BoxAnswer::Ok;
}

void SetBoxResponder(BoxResponder responder) { Responder() = std::move(responder); }

void Guard(const std::function<void()>& work) {
  std::string message;
  try {
    work();
    return;
  } catch (const Exception& e) {
    message = e.Message();
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown failure";
  }
  ShowBox(core::ErrorBox(message));
}

}  // namespace kwel::ui
