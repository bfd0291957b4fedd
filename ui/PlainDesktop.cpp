// The Qt front end's desktop integration (ui/DesktopIntegration.h) where no
// freedesktop desktop is: what Qt itself offers. Qt's tray icon and its
// balloon, Qt's own session management, Qt's choice of platform plugin, and
// the system's default handling of signals.
#include <QGuiApplication>
#include <QSessionManager>
#include <QSystemTrayIcon>

#include "core/Controller.h"
#include "ui/DesktopIntegration.h"

namespace kwel::ui {

QByteArray PrepareDesktop() { return QByteArray(); }

void EndOnDesktopSignals() {}

DesktopSession::DesktopSession(core::Controller& controller, const QByteArray&)
    : client_(std::make_unique<QObject>()) {
  // Qt asks when the session is about to end; Cancel refuses the end. The
  // program then ends as Qt ends it.
  QObject::connect(qApp, &QGuiApplication::commitDataRequest, client_.get(),
                   [&controller](QSessionManager& manager) {
                     const bool interact = manager.allowsInteraction();
                     const bool agreed =
                         controller.SessionQuery(core::SessionSave::Ending, interact);
                     if (interact) manager.release();
                     if (!agreed) manager.cancel();
                   });
}

DesktopSession::~DesktopSession() = default;

namespace {

// Qt's tray icon, and its balloon.
class PlainTray final : public DesktopTray {
 public:
  PlainTray(QMenu* menu, QObject* parent) : DesktopTray(parent), icon_(new QSystemTrayIcon(this)) {
    icon_->setObjectName(QStringLiteral("TrayIcon"));
    icon_->setContextMenu(menu);
    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
              if (why == QSystemTrayIcon::Trigger) Q_EMIT Clicked();
            });
  }

  QSystemTrayIcon* QtIcon() const override { return icon_; }
  void SetIcon(const QIcon& icon) override { icon_->setIcon(icon); }
  void SetToolTip(const QString& text) override { icon_->setToolTip(text); }
  void Show() override { icon_->setVisible(true); }
  bool HasTray() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
  bool Pending() const override { return false; }
  void ShowWarning(const QString& text, int timeoutMs) override {
    icon_->showMessage(QString(), text, QSystemTrayIcon::Warning, timeoutMs);
  }

 private:
  QSystemTrayIcon* icon_;
};

}  // namespace

DesktopTray* DesktopTray::Create(QMenu* menu, QWidget*, QObject* parent) {
  return new PlainTray(menu, parent);
}

}  // namespace kwel::ui
