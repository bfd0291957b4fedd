/*
 * Turns a window's state changes into one Minimize signal per transition into the minimized state,
 * and passes the events on unconsumed.
 */
#include "ui/ApplicationEvents.h"

#include <QEvent>
#include <QWidget>
#include <QWindowStateChangeEvent>

namespace kwel::ui {

ApplicationEventFilter::ApplicationEventFilter(QWidget* mainWindow)
    : QObject(mainWindow), mainWindow_(mainWindow) {
  mainWindow_->installEventFilter(this);
}

bool ApplicationEventFilter::eventFilter(QObject* watched, QEvent* event) {
  if (watched == mainWindow_ && event->type() == QEvent::WindowStateChange) {
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    const bool nowMinimized = mainWindow_->windowState() & Qt::WindowMinimized;
    // Comparing with the old state keeps other changes to an already minimized window from
    // signalling again.
    if (nowMinimized && !(change->oldState() & Qt::WindowMinimized)) Q_EMIT Minimize();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace kwel::ui
