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

DesktopTray::DesktopTray(QSystemTrayIcon* icon, QMenu*, QObject* parent)
    : QObject(parent), icon_(icon) {
  connect(icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::Trigger) Q_EMIT Clicked();
  });
}

void DesktopTray::IconChanged() {}

void DesktopTray::ShowWarning(const QString& text, int timeoutMs) {
  icon_->showMessage(QString(), text, QSystemTrayIcon::Warning, timeoutMs);
}

bool DesktopTray::Available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

}  // namespace kwel::ui
