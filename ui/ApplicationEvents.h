// Reports application-wide events of the main window; for now the one that
// matters: the application has been minimized.
#pragma once

#include <QObject>

class QWidget;

namespace kwel::ui {

class TApplicationEvents : public QObject {
  Q_OBJECT
 public:
  // Watches `mainWindow`, which stands for the application.
  explicit TApplicationEvents(QWidget* mainWindow);

 Q_SIGNALS:
  void Minimize();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* mainWindow_;
};

}  // namespace kwel::ui
