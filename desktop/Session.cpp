#include "desktop/Session.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ui/Boxes.h"

namespace kwel::ui {

// What the program tells the session about itself.
struct SessionProperties {
  std::string program;
  std::string user;
  std::string directory;
  // The client id this start was given (DESKTOP_AUTOSTART_ID), for the
  // session manager to know it again; replaced by the one it hands out.
  std::string clientId;
  // The desktop's autostart entry starts KWEL in this folder at log-in: the
  // session then does not start it a second time.
  bool autostarted = false;
};

// The connection to the session manager and the thread it lives on. Only
// that thread calls libSM and libICE; the window's thread hands it requests
// through a queue and a wake-up pipe, and gets the session manager's
// messages as queued calls on the client. The thread holds the link, so a
// thread still waiting on a silent session manager when the program ends
// is simply left behind.
class SessionLink : public std::enable_shared_from_this<SessionLink> {
 public:
  enum class Request { Interact, InteractAgreed, InteractCancelled, SaveYourselfDone, Close };

  explicit SessionLink(SessionClient* client) : client_(client) {}
  ~SessionLink();
  SessionLink(const SessionLink&) = delete;
  SessionLink& operator=(const SessionLink&) = delete;

  // The window's thread.
  bool Start(const QByteArray& address, SessionProperties properties);
  void Send(Request request);
  void Stop();

  // The connection's thread.
  template <class Event>
  void Deliver(Event event) noexcept;
  void Broken(const char* reason) {
    if (!broken_) broken_ = reason;
  }

 private:
  void Run(QByteArray address);
  void Serve(SmcConn conn);
  bool TakeRequests(SmcConn conn);  // false once asked to close
  void SetProperties(SmcConn conn);
  void Report(const char* what, const char* detail);
  void Finish();

  std::mutex mutex_;
  std::condition_variable finished_;
  SessionClient* client_;  // nullptr once the client has gone
  std::vector<Request> requests_;
  bool done_ = false;
  // The link's own duplicate of the connection's socket, for Stop alone:
  // unlike libICE's descriptor it is never closed under Stop's hands and
  // reused for another file.
  int socket_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  // The connection's thread only.
  SessionProperties properties_;
  const char* broken_ = nullptr;
};

namespace {

using namespace std::chrono_literals;

// The link whose connection the current thread serves (for libICE's
// error handlers, which are global and carry no data of their own).
thread_local SessionLink* tLink = nullptr;

SessionLink* LinkOf(SmPointer data) { return static_cast<SessionLink*>(data); }

// libSM's callbacks run on the connection's thread and only pass the
// message on to the window's thread.
void OnSaveYourself(SmcConn, SmPointer data, int, Bool shutdown, int interactStyle, Bool) {
  const bool ending = shutdown != False;
  LinkOf(data)->Deliver(
      [ending, interactStyle](SessionClient& c) { c.SaveYourself(ending, interactStyle); });
}
void OnDie(SmcConn, SmPointer data) {
  LinkOf(data)->Deliver([](SessionClient& c) { c.Die(); });
}
void OnSaveComplete(SmcConn, SmPointer) {}
void OnShutdownCancelled(SmcConn, SmPointer data) {
  LinkOf(data)->Deliver([](SessionClient& c) { c.ShutdownCancelled(); });
}
void OnInteract(SmcConn, SmPointer data) {
  LinkOf(data)->Deliver([](SessionClient& c) { c.Interact(); });
}

// libICE's and libSM's default handlers end the program on an I/O error
// and on any error that is not marked as one to continue after. Here a
// lost connection shows in IceProcessMessages' result, and a fatal error
// ends the session management, not the program.
void OnIoError(IceConn) {}

void OnError(int severity) {
  if (severity != IceCanContinue && tLink)
    tLink->Broken("the session manager reported a fatal error");
}
void OnIceError(IceConn, Bool, int, unsigned long, int, int severity, IcePointer) {
  OnError(severity);
}
void OnSmError(SmcConn, Bool, int, unsigned long, int, int severity, SmPointer) {
  OnError(severity);
}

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

SessionLink::~SessionLink() {
  if (wakeRead_ >= 0) close(wakeRead_);
  if (wakeWrite_ >= 0) close(wakeWrite_);
}

bool SessionLink::Start(const QByteArray& address, SessionProperties properties) {
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    qWarning("KWEL: cannot join the desktop session: %s", std::strerror(errno));
    return false;
  }
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
  properties_ = std::move(properties);
  try {
    std::thread([link = shared_from_this(), address] { link->Run(address); }).detach();
  } catch (const std::system_error& e) {
    qWarning("KWEL: cannot join the desktop session: %s", e.what());
    return false;
  }
  return true;
}

void SessionLink::Send(Request request) {
  std::lock_guard lock(mutex_);
  if (done_) return;
  requests_.push_back(request);
  // A full pipe already holds a wake-up.
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(wakeWrite_, &byte, 1);
}

void SessionLink::Stop() {
  Send(Request::Close);
  std::unique_lock lock(mutex_);
  client_ = nullptr;
  // A session manager that takes the goodbye is left at once. One that
  // holds the thread in a read or a write is cut off by shutting the
  // socket down under it; one still being joined is left behind.
  if (finished_.wait_for(lock, 100ms, [this] { return done_; })) return;
  if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);
  finished_.wait_for(lock, 100ms, [this] { return done_; });
}

template <class Event>
void SessionLink::Deliver(Event event) noexcept {
  try {
    std::lock_guard lock(mutex_);
    if (!client_) return;
    SessionClient* client = client_;
    // Nothing may unwind through Qt's event loop either.
    QMetaObject::invokeMethod(
        client, [client, event] { Guard([&] { event(*client); }); }, Qt::QueuedConnection);
  } catch (...) {
  }
}

void SessionLink::Report(const char* what, const char* detail) {
  std::lock_guard lock(mutex_);
  // Once the client has gone the program is ending, and whatever becomes of
  // the connection now is of no interest.
  if (client_) qWarning("KWEL: %s: %s", what, detail);
}

void SessionLink::Finish() {
  std::lock_guard lock(mutex_);
  done_ = true;
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
  finished_.notify_all();
}

void SessionLink::Run(QByteArray address) {
  tLink = this;
  IceSetIOErrorHandler(OnIoError);
  IceSetErrorHandler(OnIceError);
  SmcSetErrorHandler(OnSmError);
  SmcCallbacks callbacks{};
  callbacks.save_yourself.callback = OnSaveYourself;
  callbacks.save_yourself.client_data = this;
  callbacks.die.callback = OnDie;
  callbacks.die.client_data = this;
  callbacks.save_complete.callback = OnSaveComplete;
  callbacks.save_complete.client_data = this;
  callbacks.shutdown_cancelled.callback = OnShutdownCancelled;
  callbacks.shutdown_cancelled.client_data = this;
  char* clientId = nullptr;
  char error[256] = "";
  // The id given with the start, if any: the session knows this client by it.
  std::string previous = properties_.clientId;
  SmcConn conn = SmcOpenConnection(address.data(), this, SmProtoMajor, SmProtoMinor,
                                   SmcSaveYourselfProcMask | SmcDieProcMask |
                                       SmcSaveCompleteProcMask | SmcShutdownCancelledProcMask,
                                   &callbacks, previous.empty() ? nullptr : previous.data(),
                                   &clientId, sizeof error, error);
  if (clientId) properties_.clientId = clientId;
  free(clientId);
  if (conn) {
    Serve(conn);
  } else {
    Report("cannot join the desktop session", error);
  }
  Finish();
}

void SessionLink::Serve(SmcConn conn) {
  IceConn ice = SmcGetIceConnection(conn);
  const int fd = IceConnectionNumber(ice);
  {
    std::lock_guard lock(mutex_);
    socket_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  }
  if (!broken_) SetProperties(conn);
  bool lost = false;
  bool closing = false;
  while (!broken_ && !lost && !closing) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      lost = errno != EINTR;
      continue;
    }
    if (fds[1].revents) closing = !TakeRequests(conn);
    if (!closing && fds[0].revents) {
      const IceProcessMessagesStatus status = IceProcessMessages(ice, nullptr, nullptr);
      // Closed: libICE has freed the connection itself, nothing is left to close.
      if (status == IceProcessMessagesConnectionClosed) {
        Report("left the desktop session", "the session manager closed the connection");
        return;
      }
      lost = status == IceProcessMessagesIOError;
    }
  }
  if (lost || broken_) IceSetShutdownNegotiation(ice, False);
  SmcCloseConnection(conn, 0, nullptr);
  if (broken_) Report("left the desktop session", broken_);
  if (lost) Report("left the desktop session", "the connection to the session manager was lost");
}

bool SessionLink::TakeRequests(SmcConn conn) {
  char drain[64];
  while (read(wakeRead_, drain, sizeof drain) > 0) {
  }
  std::vector<Request> requests;
  {
    std::lock_guard lock(mutex_);
    requests.swap(requests_);
  }
  for (Request request : requests) {
    switch (request) {
      case Request::Interact:
        // Without a turn to ask, the question is asked anyway.
        if (!SmcInteractRequest(conn, SmDialogNormal, OnInteract, this))
          Deliver([](SessionClient& c) { c.Interact(); });
        break;
      case Request::InteractAgreed: SmcInteractDone(conn, False); break;
      case Request::InteractCancelled: SmcInteractDone(conn, True); break;
      case Request::SaveYourselfDone: SmcSaveYourselfDone(conn, True); break;
      case Request::Close: return false;
    }
  }
  return true;
}

void SessionLink::SetProperties(SmcConn conn) {
  // The session may start KWEL again at the next log-in, in the working
  // directory it runs in now (where its icons and settings are), unless the
  // autostart entry starts it there anyway. The command changes to that
  // directory itself, as not every session manager heeds CurrentDirectory,
  // and hands the client id back as DESKTOP_AUTOSTART_ID, the program
  // taking no options. env does both without a shell: xfce4-session
  // replaces every $NAME in a restart command by its own environment's
  // value, so a shell's "$1" would reach the shell empty.
  const char hint = properties_.autostarted ? SmRestartNever : SmRestartIfRunning;
  const SessionProperties& p = properties_;
  Property props[] = {
      {SmProgram, SmARRAY8, {p.program}},
      {SmUserID, SmARRAY8, {p.user}},
      {SmRestartCommand,
       SmLISTofARRAY8,
       {"/usr/bin/env", "-C", p.directory, "DESKTOP_AUTOSTART_ID=" + p.clientId, p.program}},
      {SmCloneCommand, SmLISTofARRAY8, {p.program}},
      {SmCurrentDirectory, SmARRAY8, {p.directory}},
      {SmRestartStyleHint, SmCARD8, {std::string(1, hint)}},
  };
  SmProp* list[std::size(props)];
  for (size_t i = 0; i < std::size(props); ++i) list[i] = props[i].Get();
  SmcSetProperties(conn, static_cast<int>(std::size(props)), list);
}

namespace {

// Whether the desktop's autostart entry of KWEL (kwel --autostart on) starts
// it at log-in in the folder this KWEL runs in, the launcher's working folder.
bool StartedByAutostart() {
  const auto base = [](const char* variable, const char* fallback) {
    const QString value = qEnvironmentVariable(variable);
    return QDir::isAbsolutePath(value) ? value : QDir::homePath() + QLatin1String(fallback);
  };
  const QFileInfo entry(base("XDG_CONFIG_HOME", "/.config") +
                        QLatin1String("/autostart/org.kwel.KWEL.desktop"));
  const QFileInfo folder(base("XDG_DATA_HOME", "/.local/share") + QLatin1String("/kwel"));
  return entry.isFile() && folder.exists() &&
         folder.canonicalFilePath() == QDir::current().canonicalPath();
}

// The user's login name: USER, or where that is unset (a session started
// without a login), the name of the process's user.
std::string UserName() {
  std::string name = qEnvironmentVariable("USER").toStdString();
  if (name.empty()) {
    if (const passwd* entry = getpwuid(getuid())) name = entry->pw_name;
  }
  return name;
}

}  // namespace

QByteArray TakeSessionManager() {
  QByteArray address = qgetenv("SESSION_MANAGER");
  qunsetenv("SESSION_MANAGER");
  return address;
}

SessionClient::SessionClient(core::Controller& controller, const QByteArray& address,
                             QObject* parent)
    : QObject(parent), controller_(controller) {
  if (address.isEmpty()) return;
  SessionProperties properties{QCoreApplication::applicationFilePath().toStdString(), UserName(),
                               QDir::currentPath().toStdString(),
                               qEnvironmentVariable("DESKTOP_AUTOSTART_ID").toStdString(),
                               StartedByAutostart()};
  // Meant for this process alone.
  qunsetenv("DESKTOP_AUTOSTART_ID");
  auto link = std::make_shared<SessionLink>(this);
  if (link->Start(address, std::move(properties))) link_ = std::move(link);
}

SessionClient::~SessionClient() {
  if (link_) link_->Stop();
}

void SessionClient::SaveYourself(bool shutdown, int interactStyle) {
  if (asking_ && cancelled_) {
    // A new request while the cancelled question is closing: it gets its own
    // answer once that one has gone.
    QTimer::singleShot(50, this,
                       [this, shutdown, interactStyle] { SaveYourself(shutdown, interactStyle); });
    return;
  }
  ++saves_;
  // The question on its way or on the screen answers this request too.
  if (waitingToInteract_ || asking_) return;
  shutdown_ = shutdown;
  interactionAllowed_ = interactStyle == SmInteractStyleAny;
  cancelled_ = false;
  if (shutdown && interactionAllowed_) {
    // The question waits for the session manager's turn to interact.
    waitingToInteract_ = true;
    link_->Send(SessionLink::Request::Interact);
    return;
  }
  Answer();
}

void SessionClient::Interact() {
  // A turn that comes after the shutdown was cancelled, or twice, asks nothing.
  if (!waitingToInteract_) return;
  waitingToInteract_ = false;
  Answer();
}

void SessionClient::Answer() {
  const core::SessionSave kind =
      shutdown_ ? core::SessionSave::Ending : core::SessionSave::Checkpoint;
  const bool interacting = shutdown_ && interactionAllowed_;
  asking_ = true;
  const bool agreed = controller_.SessionQuery(kind, interacting);
  asking_ = false;
  using Request = SessionLink::Request;
  // After a cancelled shutdown the turn to interact has ended with it.
  if (interacting && !cancelled_)
    link_->Send(agreed ? Request::InteractAgreed : Request::InteractCancelled);
  SavesDone();
}

void SessionClient::SavesDone() {
  for (; saves_ > 0; --saves_) link_->Send(SessionLink::Request::SaveYourselfDone);
}

void SessionClient::Die() {
  // The connection is closed when the client goes, after the event loop
  // has ended.
  controller_.SessionEnds();
}

void SessionClient::ShutdownCancelled() {
  if (waitingToInteract_) {
    // Still waiting for the turn to ask: the question is not asked, and the
    // saves are reported done.
    waitingToInteract_ = false;
    SavesDone();
  } else if (asking_ && shutdown_) {
    // The question on the screen goes as if answered "Abbrechen"; Answer
    // reports the saves done once it has returned.
    cancelled_ = true;
    DismissBoxes(core::BoxKind::Confirmation);
  }
}

}  // namespace kwel::ui
