/*
 * Puts up message boxes, turns exceptions into error boxes, and gives widgets their style, fonts,
 * menu keys and icons. The box helpers end in ShowBox, which hands the request to an installed
 * responder or runs a modal QMessageBox and maps the click to Ok or Cancel; Guard and ApplyStyle
 * report failures along the same path. SetBoxResponder and ShowBox share one static responder
 * slot. The boxes, style and font functions need the application object to exist and belong on the
 * GUI thread.
 */
#include "ui/Framework.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImageReader>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>

#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/IconFile.h"
#include "platform/Texts.h"

namespace kwel::ui {
namespace {

// The largest icon image worth keeping for a tray or a title bar, in pixels.
constexpr int kLargestTrayImage = 64;

BoxResponder& Responder() {
  static BoxResponder responder;
  return responder;
}

QString Native(const char* text) { return QString::fromUtf8(text); }

void CentreOnScreen(QWidget& box) {
  // The size must be settled before the box can be centred, so the text and buttons have to be in
  // place by now. On an available area of 1920x1040 at the origin the centre is (959, 519), and a
  // 400x200 box moves to (759, 419).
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
  box.setWindowTitle(request.title);
  // Lines are separated by a carriage return alone; the label breaks on line feeds.
  QString shown = request.text;
  // "\r\n" is replaced first so that it yields one line break; the other order would yield two.
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar('\r'), QChar('\n'));
  box.setText(shown);
  // Under Qt's automatic format, a message that looks like HTML would be rendered as markup.
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);

  QPushButton* ok = nullptr;
  QAbstractButton* cancel = nullptr;
  // A new kind needs a case here that sets ok, because the default button and, without a cancel
  // button, the escape button are taken from it.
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
  // Without a cancel button the answer is Ok however the box was closed. With one, anything but a
  // click on OK counts as Cancel, including Escape and the close button.
  return cancel && box.clickedButton() != ok ? BoxAnswer::Cancel : BoxAnswer::Ok;
}

void SetBoxResponder(BoxResponder responder) { Responder() = std::move(responder); }

void ShowPlainMessage(const QString& text) {
  ShowBox({BoxKind::Plain, QString::fromLatin1(kApplicationTitle), text});
}

bool Confirm(const QString& text) {
  return ShowBox({BoxKind::Confirmation, Native(texts::SMsgDlgConfirm), text}) == BoxAnswer::Ok;
}

QString ErrorBoxText(const std::string& message) {
  QString text = QString::fromStdString(message);
  // Compares character codes: "Datei fehlt" ends in t (0x74), which is above the full stop (0x2E),
  // and gains one. A text ending in "!" (0x21) or ")" (0x29) stays as it is. The emptiness test
  // must come first, since back() needs a character.
  if (!text.isEmpty() && text.back() > QChar('.')) text += QChar('.');
  return text;
}

void ShowErrorBox(const std::string& message) {
  ShowBox({BoxKind::Error, QString::fromLatin1(kApplicationTitle), ErrorBoxText(message)});
}

// Exception is tried first so that its own Message() supplies the text; the last handler catches
// thrown values of any other type. The work is not resumed or repeated, and what it did before
// throwing stays done.
void Guard(const std::function<void()>& work) {
  try {
    work();
  } catch (const Exception& e) {
    ShowErrorBox(e.Message());
  } catch (const std::exception& e) {
    ShowErrorBox(e.what());
  } catch (...) {
    ShowErrorBox("Unknown failure");
  }
}

bool ApplyStyle(const QString& name) {
  const QDir styles(QStringLiteral(":/styles"));
  for (const QFileInfo& entry : styles.entryInfoList(QDir::Files)) {
    if (entry.completeBaseName().compare(name, Qt::CaseInsensitive) != 0) continue;
    QFile sheet(entry.filePath());
    // A matching sheet that cannot be opened ends the search and is reported like a missing style.
    if (!sheet.open(QIODevice::ReadOnly)) break;
    // The style sheet draws on Fusion, which looks the same everywhere.
    if (QStyle* base = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(base);
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    return true;
  }
  ShowBox({BoxKind::StyleMissing, Native(texts::SMsgDlgError),
           QString::fromStdString(FormatText(texts::SStyleNotFound, name.toStdString()))});
  return false;
}

void EnsureDesignFont() {
  if (QFontDatabase::families().contains(QStringLiteral("Tahoma"), Qt::CaseInsensitive)) return;
  // The two files are tried separately, and a missing one is passed over without a message.
  for (const char* path : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
    if (QFile::exists(QString::fromLatin1(path))) QFontDatabase::addApplicationFont(QString::fromLatin1(path));
}

namespace {

// Handles one menu level and recurses through ActionsOf for submenus. The set of taken keys is
// local to the call, so a submenu may reuse its parent's letters.
template <typename ActionsOf>
void AssignKeys(const QList<QAction*>& actions) {
  QString taken;
  for (QAction* action : actions) {
    if (action->isSeparator()) continue;
    QString caption = action->text();
    caption.remove(QChar('&'));
    int at = -1;
    for (int i = 0; i < caption.size(); ++i) {
      const QChar c = caption[i].toUpper();
      // Keys are compared in upper case, and digits qualify too. After "Datei" has taken D,
      // "Drucken" gets R and becomes "D&rucken"; a caption whose characters are all taken ends up
      // without a key.
      if (c.isLetterOrNumber() && !taken.contains(c)) {
        at = i;
        taken += c;
        break;
      }
    }
    if (at >= 0) caption.insert(at, QChar('&'));
    action->setText(caption);
    if (QMenu* sub = action->menu()) ActionsOf()(sub);
  }
}

struct SubMenuKeys {
  void operator()(QMenu* menu) const { AssignKeys<SubMenuKeys>(menu->actions()); }
};

}  // namespace

void AssignAccessKeys(QMenuBar* bar) { AssignKeys<SubMenuKeys>(bar->actions()); }
void AssignAccessKeys(QMenu* menu) { AssignKeys<SubMenuKeys>(menu->actions()); }

void ApplyDesignFontHeights(QWidget* root) {
  // A style sheet stops fonts from passing from parent to child, so each
  // widget is given the font of the nearest widget (itself, or an ancestor up
  // to the root) whose font the form description set.
  const auto designFont = [root](QWidget* w) {
    QWidget* source = w;
    while (source != root && !source->testAttribute(Qt::WA_SetFont) && source->parentWidget())
      source = source->parentWidget();
    QFont font = source->font();
    // pointSizeF() is -1 for a font sized in pixels, so such a font is left alone and a second run
    // does not scale it again. 8 points give 8 * 96 / 72 = 10.67, rounded to 11 pixels.
    if (font.pointSizeF() > 0)
      font.setPixelSize(static_cast<int>(std::lround(font.pointSizeF() * 96.0 / 72.0)));
    return font;
  };
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  // findChildren returns descendants only, so the root is added by hand.
  widgets.prepend(root);
  for (QWidget* w : widgets) w->setFont(designFont(w));
}

QPixmap ReadPixmap(const QString& path, const char* format) {
  QImageReader reader;
  reader.setAutoDetectImageFormat(false);
  reader.setFileName(path);
  reader.setFormat(format);
  // A failed read gives a null image and so a null pixmap; the caller has to check for it.
  return QPixmap::fromImage(reader.read());
}

void LoadIconFromFile(QIcon& icon, const QString& name) {
  const std::string bytes = ReadIconFile(name.toStdString());
  // Only the images a tray shows are decoded (see ChooseIconImages), each
  // on its own, and kept only when it has the size its header gave.
  QIcon loaded;
  for (const IconImage& chosen : ChooseIconImages(bytes, kLargestTrayImage)) {
    QByteArray data(chosen.bytes.data(), static_cast<qsizetype>(chosen.bytes.size()));
    // The buffer reads from data and the reader from the buffer, so the three must be declared in
    // this order to be destroyed in reverse.
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, chosen.format);
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (image.width() == chosen.width && image.height() == chosen.height)
      loaded.addPixmap(QPixmap::fromImage(image));
  }
  // Assigned last, so an exception earlier on leaves the caller's icon untouched. If no image
  // passed the size check, the icon becomes empty.
  icon = loaded;
}

}  // namespace kwel::ui
