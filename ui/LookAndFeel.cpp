/*
 * Applies the application-wide style sheet and adjusts fonts and menu captions on existing
 * widgets. ApplyStyle looks the sheet up among the built-in resources and reports a failure
 * through ShowBox. The menu and font passes work on what exists when they are called, so menus and
 * widgets must be built first; items added later are not covered.
 */
#include "ui/LookAndFeel.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <cmath>

#include "ui/Boxes.h"

namespace kwel::ui {

bool ApplyStyle(const QString& name) {
  const QDir styles(QStringLiteral(":/styles"));
  for (const QFileInfo& entry : styles.entryInfoList(QDir::Files)) {
    // completeBaseName drops just the last suffix, so a file "a.b.qss" answers to the name "a.b".
    if (entry.completeBaseName().compare(name, Qt::CaseInsensitive) != 0) continue;
    QFile sheet(entry.filePath());
    // Leaves the loop for the missing-style box; no other entry is tried.
    if (!sheet.open(QIODevice::ReadOnly)) break;
    // The style sheet draws on Fusion, which looks the same everywhere.
    if (QStyle* base = QStyleFactory::create(QStringLiteral("Fusion")))
      QApplication::setStyle(base);
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    return true;
  }
  ShowBox(core::StyleMissingBox(name.toStdString()));
  return false;
}

void EnsureDesignFont() {
  if (QFontDatabase::families().contains(QStringLiteral("Tahoma"), Qt::CaseInsensitive)) return;
  for (const char* path :
       {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
    if (QFile::exists(QString::fromLatin1(path)))
      QFontDatabase::addApplicationFont(QString::fromLatin1(path));
}

namespace {

template <typename ActionsOf>
void AssignKeys(const QList<QAction*>& actions) {
  // Starts empty for each menu level, so keys need to be unique only among siblings.
  QString taken;
  for (QAction* action : actions) {
    if (action->isSeparator()) continue;
    QString caption = action->text();
    // Old marks go first, so a repeated run assigns keys afresh and the index found below fits the
    // bare caption.
    caption.remove(QChar('&'));
    int at = -1;
    for (int i = 0; i < caption.size(); ++i) {
      const QChar c = caption[i].toUpper();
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
    // Fonts already sized in pixels report -1 here and are copied unscaled, which also holds for a
    // font found on an ancestor converted earlier in the loop. 9 points become 12 pixels.
    if (font.pointSizeF() > 0)
      font.setPixelSize(static_cast<int>(std::lround(font.pointSizeF() * 96.0 / 72.0)));
    return font;
  };
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  for (QWidget* w : widgets) w->setFont(designFont(w));
}

}  // namespace kwel::ui
