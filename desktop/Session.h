// KWEL's part in an X desktop session (X Session Management Protocol, over
// libSM): it tells a checkpoint from the session's end, asks the close
// question only when the session is about to end, refuses the end on
// Cancel, and ends the program only when the session manager then says so.
// Qt's own session management is left out for this (see TakeSessionManager).
//
// The session manager is another program, and the window must not depend
// on it: the connection lives on a thread of its own, which alone calls
// libSM and libICE. A session manager that never answers, answers with
// junk or reports a fatal error costs KWEL at most its session management
// (a connection that is given up is one line on stderr), never its
// window's thread or its life.
#pragma once

#include <QByteArray>
#include <QObject>

#include <memory>

#include "core/Controller.h"

namespace kwel::ui {

// Removes SESSION_MANAGER from the environment and returns its value. Call
// it before the QApplication is made, so Qt does not join the session itself.
QByteArray TakeSessionManager();

class SessionLink;

class SessionClient : public QObject {
  Q_OBJECT

 public:
  // Joins the session at `address` (a SESSION_MANAGER value) in the
  // background; without one it does nothing. Returns at once.
  SessionClient(core::Controller& controller, const QByteArray& address, QObject* parent = nullptr);
  ~SessionClient() override;

  // What the session manager asks, delivered on the window's thread.
  //
  // One close question at a time: requests to save that come while the
  // question waits for its turn or is on the screen are answered with it
  // (a session manager that sends many in a row gets one box). A shutdown
  // that the session manager cancels meanwhile takes the question away as if
  // it had been answered "Abbrechen"; the next shutdown asks again.
  void SaveYourself(bool shutdown, int interactStyle);
  void Interact();
  void Die();
  void ShutdownCancelled();

 private:
  void Answer();
  void SavesDone();

  core::Controller& controller_;
  std::shared_ptr<SessionLink> link_;
  bool shutdown_ = false;
  bool interactionAllowed_ = false;
  bool waitingToInteract_ = false;
  bool asking_ = false;
  bool cancelled_ = false;
  // Requests to save not yet reported done.
  int saves_ = 0;
};

}  // namespace kwel::ui
