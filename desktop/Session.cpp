#include "desktop/Session.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTimer>

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <string>
#include <vector>

#include "ui/Boxes.h"

namespace kwel::ui {
namespace {

SmcConn Conn(void* connection) { return static_cast<SmcConn>(connection); }

TSessionClient* ClientOf(SmPointer data) { return static_cast<TSessionClient*>(data); }

// libSM's callbacks: nothing may unwind through libSM's frames.
void OnSaveYourself(SmcConn, SmPointer data, int, Bool shutdown, int interactStyle, Bool) {
  Guard([&] { ClientOf(data)->SaveYourself(shutdown != False, interactStyle); });
}
void OnDie(SmcConn, SmPointer data) {
  Guard([&] { ClientOf(data)->Die(); });
}
void OnSaveComplete(SmcConn, SmPointer) {}
void OnShutdownCancelled(SmcConn, SmPointer data) {
  Guard([&] { ClientOf(data)->ShutdownCancelled(); });
}
void OnInteract(SmcConn, SmPointer data) {
  Guard([&] { ClientOf(data)->Interact(); });
}

// A session manager that goes away must not end the program (libICE's
// default handler would exit).
void IgnoreIoError(IceConn) {}

// One property of text values.
struct Property {
  Property(const char* name, const char* type, std::vector<std::string> values)
      : values_(std::move(values)) {
    for (std::string& v : values_)
      parts_.push_back({static_cast<int>(v.size()), static_cast<SmPointer>(v.data())});
    prop_.name = const_cast<char*>(name);
    prop_.type = const_cast<char*>(type);
    prop_.num_vals = static_cast<int>(parts_.size());
    prop_.vals = parts_.data();
  }
  Property(const Property&) = delete;
  SmProp* Get() { return &prop_; }

 private:
  std::vector<std::string> values_;
  std::vector<SmPropValue> parts_;
  SmProp prop_{};
};

}  // namespace

QByteArray TakeSessionManager() {
  QByteArray address = qgetenv("SESSION_MANAGER");
  qunsetenv("SESSION_MANAGER");
  return address;
}

TSessionClient::TSessionClient(core::Controller& controller, const QByteArray& address,
                               QObject* parent)
    : QObject(parent), controller_(controller) {
  if (address.isEmpty()) return;
  IceSetIOErrorHandler(IgnoreIoError);
  SmcCallbacks callbacks{};
  callbacks.save_yourself.callback = OnSaveYourself;
  callbacks.save_yourself.client_data = this;
  callbacks.die.callback = OnDie;
  callbacks.die.client_data = this;
  callbacks.save_complete.callback = OnSaveComplete;
  callbacks.save_complete.client_data = this;
  callbacks.shutdown_cancelled.callback = OnShutdownCancelled;
  callbacks.shutdown_cancelled.client_data = this;
  QByteArray ids = address;
  char* clientId = nullptr;
  char error[256] = "";
  SmcConn conn = SmcOpenConnection(ids.data(), this, SmProtoMajor, SmProtoMinor,
                                   SmcSaveYourselfProcMask | SmcDieProcMask |
                                       SmcSaveCompleteProcMask | SmcShutdownCancelledProcMask,
                                   &callbacks, nullptr, &clientId, sizeof error, error);
  free(clientId);
  if (!conn) {
    qWarning("KWEL: cannot join the desktop session: %s", error);
    return;
  }
  connection_ = conn;
  const int fd = IceConnectionNumber(SmcGetIceConnection(conn));
  notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TSessionClient::ProcessMessages);
  SetProperties();
}

TSessionClient::~TSessionClient() { Close(); }

void TSessionClient::Close() {
  if (!connection_) return;
  delete notifier_;
  notifier_ = nullptr;
  SmcCloseConnection(Conn(connection_), 0, nullptr);
  connection_ = nullptr;
}

void TSessionClient::SetProperties() {
  // The session may start KWEL again at the next log-in, in the working
  // directory it runs in now (where its icons and settings are).
  const std::string program = QCoreApplication::applicationFilePath().toStdString();
  const std::string user = qEnvironmentVariable("USER").toStdString();
  const std::string directory = QDir::currentPath().toStdString();
  const char hint = SmRestartIfRunning;
  Property props[] = {
      {SmProgram, SmARRAY8, {program}},
      {SmUserID, SmARRAY8, {user}},
      {SmRestartCommand, SmLISTofARRAY8, {program}},
      {SmCloneCommand, SmLISTofARRAY8, {program}},
      {SmCurrentDirectory, SmARRAY8, {directory}},
      {SmRestartStyleHint, SmCARD8, {std::string(1, hint)}},
  };
  SmProp* list[std::size(props)];
  for (size_t i = 0; i < std::size(props); ++i) list[i] = props[i].Get();
  SmcSetProperties(Conn(connection_), static_cast<int>(std::size(props)), list);
}

void TSessionClient::ProcessMessages() {
  if (!connection_) return;
  IceConn ice = SmcGetIceConnection(Conn(connection_));
  if (IceProcessMessages(ice, nullptr, nullptr) == IceProcessMessagesIOError) {
    // The session manager is gone; the program goes on without it.
    notifier_->setEnabled(false);
    IceSetShutdownNegotiation(ice, False);
    Close();
  }
}

void TSessionClient::SaveYourself(bool shutdown, int interactStyle) {
  shutdown_ = shutdown;
  interactionAllowed_ = interactStyle == SmInteractStyleAny;
  const bool needsQuestion = shutdown && interactionAllowed_;
  if (needsQuestion && SmcInteractRequest(Conn(connection_), SmDialogNormal, OnInteract, this)) {
    waitingToInteract_ = true;
    return;
  }
  // The answer is given from the event loop, not inside libSM's callback.
  QTimer::singleShot(0, this, &TSessionClient::Answer);
}

void TSessionClient::Interact() {
  waitingToInteract_ = false;
  // The box is asked from the event loop, outside libSM's message handling.
  QTimer::singleShot(0, this, &TSessionClient::Answer);
}

void TSessionClient::Answer() {
  if (!connection_) return;
  const core::SessionSave kind =
      shutdown_ ? core::SessionSave::Ending : core::SessionSave::Checkpoint;
  const bool interacting = shutdown_ && interactionAllowed_;
  const bool agreed = controller_.SessionQuery(kind, interacting);
  if (!connection_) return;
  if (interacting) SmcInteractDone(Conn(connection_), agreed ? False : True);
  SmcSaveYourselfDone(Conn(connection_), True);
}

void TSessionClient::Die() {
  // The connection is closed when the client goes, after the event loop
  // has ended: not here, inside libSM's own message handling.
  controller_.SessionEnds();
}

void TSessionClient::ShutdownCancelled() {
  // Still waiting for the turn to ask: the question is not asked, and the
  // save is reported done.
  if (waitingToInteract_) {
    waitingToInteract_ = false;
    SmcSaveYourselfDone(Conn(connection_), True);
  }
}

}  // namespace kwel::ui
