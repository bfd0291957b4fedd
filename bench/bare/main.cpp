// The yardstick for KWEL's desktop figures: what plain Qt Widgets costs for a
// window of the same kind. No style, no files, no sound.
//
//   bench_bare [--hidden]
//   bench_bare_pulse [--hidden] [--period=N]
//
// --hidden starts with the window hidden, only the tray icon showing.
// bench_bare_pulse is the same program with the sound library KWEL uses
// (libpulse) linked, to tell KWEL's own cost from that library's: it makes no
// connection at start, as KWEL makes none; with --period=N it plays KWEL's
// tone (500 ms, 440 Hz) on the window's thread whenever its count of N
// seconds has run out, as KWEL does: a tone every N+1 ticks.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <cstring>

#ifdef BARE_WITH_PULSE
#include "PulseTone.h"
#endif

namespace {

// Drawn in code, so the tray icon needs no image file. The 12 by 12 square covers pixels 2 to 13
// each way, leaving a clear border of two. A QPixmap needs the QApplication to exist first.
QIcon SquareIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.fillRect(2, 2, 12, 12, QColor(0x20, 0x60, 0xc0));
  return QIcon(pixmap);
}

// The parent owns the new widget, so nobody deletes it. The text is set by property name because
// that lets one template serve line edits, labels, check boxes and buttons alike; a W without a
// "text" property would show nothing.
template <typename W>
W* Place(QWidget* parent, int x, int y, int w, int h, const QString& text = QString()) {
  auto* widget = new W(parent);
  widget->setGeometry(x, y, w, h);
  if (!text.isEmpty()) widget->setProperty("text", text);
  return widget;
}

}  // namespace

int main(int argc, char* argv[]) {
  bool hidden = false;
  int period = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hidden") == 0) hidden = true;
    if (std::strncmp(argv[i], "--period=", 9) == 0) period = std::atoi(argv[i] + 9);
  }
#ifdef BARE_WITH_PULSE
  bare::LinkSoundLibrary();
#else
  period = 0;
#endif

  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);

  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Bare Qt"));
  QMenu* file = window.menuBar()->addMenu(QStringLiteral("&File"));
  QAction* exit = file->addAction(QStringLiteral("E&xit"));
  QObject::connect(exit, &QAction::triggered, &application, &QCoreApplication::quit);
  window.menuBar()->addMenu(QStringLiteral("&Help"))->addAction(QStringLiteral("&About"));

  auto* client = new QWidget(&window);
  window.setCentralWidget(client);
  client->setFixedSize(360, 170);
  // Created in KWEL's tab order: period box, two check boxes, frequency box,
  // check box, buttons.
  Place<QLineEdit>(client, 8, 13, 49, 21, QStringLiteral("30"));
  Place<QCheckBox>(client, 278, 15, 64, 17, QStringLiteral("Warning"));
  Place<QCheckBox>(client, 169, 78, 97, 17, QStringLiteral("Minimized"));
  Place<QLineEdit>(client, 8, 44, 49, 21, QStringLiteral("40"));
  Place<QCheckBox>(client, 278, 46, 97, 17, QStringLiteral("Start sound"));
  Place<QPushButton>(client, 63, 11, 90, 25, QStringLiteral("Set"));
  Place<QPushButton>(client, 169, 11, 90, 25, QStringLiteral("Save"));
  Place<QPushButton>(client, 63, 42, 90, 25, QStringLiteral("Set"));
  Place<QPushButton>(client, 169, 42, 90, 25, QStringLiteral("Load"));
  Place<QPushButton>(client, 63, 73, 90, 25, QStringLiteral("Test"));
  auto* left = Place<QLabel>(client, 8, 110, 120, 20, QStringLiteral("30 s"));
  Place<QLabel>(client, 8, 135, 120, 20, QStringLiteral("40 Hz"));
  window.setFixedSize(window.sizeHint());

  QMenu trayMenu;
  trayMenu.addAction(QStringLiteral("Activate"));
  trayMenu.addAction(QStringLiteral("Deactivate"));
  QObject::connect(trayMenu.addAction(QStringLiteral("Exit")), &QAction::triggered, &application,
                   &QCoreApplication::quit);
  QSystemTrayIcon tray(SquareIcon());
  tray.setToolTip(QStringLiteral("Bare Qt"));
  tray.setContextMenu(&trayMenu);
  tray.show();

  int count = period > 0 ? period : 30;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  timer.setInterval(1000);
  QObject::connect(&timer, &QTimer::timeout, left, [&] {
#ifdef BARE_WITH_PULSE
    if (period > 0 && count == 0) {
      bare::PlayTone(440);
      count = period;
    } else {
      --count;
    }
#else
    --count;
#endif
    left->setText(QString::number(count) + QStringLiteral(" s"));
  });
  timer.start();

  if (!hidden) window.show();
  return QApplication::exec();
}
