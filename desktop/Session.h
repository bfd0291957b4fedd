// KWEL's part in an X desktop session (X Session Management Protocol, over
// libSM): it tells a checkpoint from the session's end, asks the close
// question only when the session is about to end, refuses the end on
// Cancel, and ends the program only when the session manager then says so.
// Qt's own session management is left out for this (see TakeSessionManager).
#pragma once

#include <QByteArray>
#include <QObject>

#include "core/Controller.h"

class QSocketNotifier;

namespace kwel::ui {

// Removes SESSION_MANAGER from the environment and returns its value. Call
// it before the QApplication is made, so Qt does not join the session itself.
QByteArray TakeSessionManager();

class TSessionClient : public QObject {
  Q_OBJECT

 public:
  // Joins the session at `address` (a SESSION_MANAGER value); without one,
  // or when the session manager cannot be reached, it does nothing.
  TSessionClient(core::Controller& controller, const QByteArray& address,
                 QObject* parent = nullptr);
  ~TSessionClient() override;

  bool Connected() const { return connection_ != nullptr; }

  // Callbacks of libSM, with the client as their data.
  void SaveYourself(bool shutdown, int interactStyle);
  void Interact();
  void Die();
  void ShutdownCancelled();

 private:
  void Answer();
  void ProcessMessages();
  void SetProperties();
  void Close();

  core::Controller& controller_;
  void* connection_ = nullptr;  // SmcConn
  QSocketNotifier* notifier_ = nullptr;
  bool shutdown_ = false;
  bool interactionAllowed_ = false;
  bool waitingToInteract_ = false;
};

}  // namespace kwel::ui
