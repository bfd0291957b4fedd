// Reports the application-wide event of the main window that KWEL handles:
// the application has been minimized.
#pragma once

#include <QObject>

class QWidget;

namespace kwel::ui {

class ApplicationEventFilter : public QObject {
  Q_OBJECT
 public:
  // Watches `mainWindow`, which stands for the application.
  explicit ApplicationEventFilter(QWidget* mainWindow);

 Q_SIGNALS:
  void Minimize();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* mainWindow_;
};

}  // namespace kwel::ui
