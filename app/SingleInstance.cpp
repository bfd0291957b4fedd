#include "app/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace kwel::app {

namespace {

// The one request there is, and its answer.
constexpr char kRequest[] = "show\n";
constexpr char kAnswer[] = "shown\n";
constexpr std::size_t kRequestLength = sizeof kRequest - 1;
constexpr std::size_t kAnswerLength = sizeof kAnswer - 1;

using Clock = std::chrono::steady_clock;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// `path` is a folder of this user's that no one else may enter; made so when
// it is missing, tightened when it is ours but open to others.
bool MakePrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
    return false;
  if ((info.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

bool SameUser(int socket) {
#if defined(SO_PEERCRED)
  struct ucred cred {};
  socklen_t length = sizeof cred;
  return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 &&
         length == sizeof cred && cred.uid == geteuid();
#else
  uid_t uid = 0;
  gid_t gid = 0;
  return getpeereid(socket, &uid, &gid) == 0 && uid == geteuid();
#endif
}

// The socket's address. A path too long for an address is reached through
// the folder's descriptor instead (Linux).
bool SocketAddress(const std::string& path, int dirDescriptor, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::string name = path;
  if (name.size() >= sizeof address.sun_path) {
    const std::size_t slash = path.rfind('/');
    name = "/proc/self/fd/" + std::to_string(dirDescriptor) + path.substr(slash);
    if (dirDescriptor < 0 || name.size() >= sizeof address.sun_path) return false;
  }
  std::memcpy(address.sun_path, name.data(), name.size());
  return true;
}

int RemainingMs(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left > INT_MAX ? INT_MAX : left);
}

// Waits for the answer on `socket` until `deadline`.
bool AwaitAnswer(int socket, Clock::time_point deadline) {
  std::string received;
  for (;;) {
    pollfd entry{socket, POLLIN, 0};
    const int ready = poll(&entry, 1, RemainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[16];
    const ssize_t got = read(socket, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    received.append(buffer, static_cast<std::size_t>(got));
    if (received.size() >= kAnswerLength) return received.compare(0, kAnswerLength, kAnswer) == 0;
  }
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

SingleInstance::SingleInstance(std::string folder, std::string display)
    : folder_(std::move(folder)), display_(std::move(display)) {}

SingleInstance::~SingleInstance() {
  if (listen_ >= 0) {
    close(listen_);
    // Only the lock's holder ever binds the socket: removing it here is safe.
    unlink(socketPath_.c_str());
  }
  if (lock_ >= 0) close(lock_);
}

std::string SingleInstance::PrivateFolder() {
  const std::string runtime = Environment("XDG_RUNTIME_DIR");
  if (!runtime.empty() && runtime[0] == '/') {
    struct stat info {};
    if (stat(runtime.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
        MakePrivateFolder(runtime + "/kwel"))
      return runtime + "/kwel";
  }
  std::string temp = Environment("TMPDIR");
  if (temp.empty() || temp[0] != '/') temp = "/tmp";
  while (temp.size() > 1 && temp.back() == '/') temp.pop_back();
  const std::string own = temp + "/kwel-" + std::to_string(geteuid());
  return MakePrivateFolder(own) ? own : std::string();
}

std::string SingleInstance::CurrentFolder() {
  char* path = realpath(".", nullptr);
  if (!path) return {};
  std::string result(path);
  std::free(path);
  return result;
}

std::string SingleInstance::SessionDisplay() {
  const std::string wayland = Environment("WAYLAND_DISPLAY");
  if (!wayland.empty()) return "wayland:" + wayland;
  std::string x = Environment("DISPLAY");
  // ":0.0" and ":0" are one display.
  const std::size_t colon = x.rfind(':');
  const std::size_t dot = x.find('.', colon == std::string::npos ? 0 : colon);
  if (colon != std::string::npos && dot != std::string::npos) x.erase(dot);
  return "x11:" + x;
}

std::string SingleInstance::KeyName(const std::string& folder, const std::string& display) {
  // FNV-1a, 64 bits: a short name of fixed length for any path.
  std::uint64_t hash = 14695981039346656037ull;
  auto mix = [&hash](const std::string& text) {
    for (unsigned char c : text) {
      hash ^= c;
      hash *= 1099511628211ull;
    }
  };
  mix(folder);
  mix(std::string(1, '\0'));
  mix(display);
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
  return name;
}

bool SingleInstance::TryLock() {
  while (flock(lock_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool SingleInstance::Listen() {
  const Descriptor dir(open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  sockaddr_un address{};
  if (!SocketAddress(socketPath_, dir.get(), address)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A socket file left by a KWEL that ended without removing it.
  unlink(socketPath_.c_str());
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 8) != 0) {
    close(fd);
    return false;
  }
  listen_ = fd;
  return true;
}

SingleInstance::Outcome SingleInstance::AskToShow(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const Descriptor dir(open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  sockaddr_un address{};
  if (!SocketAddress(socketPath_, dir.get(), address)) return Outcome::Unavailable;
  for (;;) {
    // The holder may have ended meanwhile: then this one is the first.
    if (TryLock()) return Listen() ? Outcome::First : Outcome::Unavailable;
    const Descriptor peer(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (peer.get() < 0) return Outcome::Unavailable;
    // Not listening yet (just started), or its queue is full (it does not
    // take its calls): tried again until the time is up.
    if (connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      if (!SameUser(peer.get())) return Outcome::NoAnswer;
      if (send(peer.get(), kRequest, kRequestLength, MSG_NOSIGNAL) !=
          static_cast<ssize_t>(kRequestLength))
        return Outcome::NoAnswer;
      return AwaitAnswer(peer.get(), deadline) ? Outcome::Shown : Outcome::NoAnswer;
    }
    if (RemainingMs(deadline) == 0) return Outcome::NoAnswer;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

SingleInstance::Outcome SingleInstance::Claim(int timeoutMs) {
  if (folder_.empty()) return Outcome::Unavailable;
  dir_ = PrivateFolder();
  if (dir_.empty()) return Outcome::Unavailable;
  const std::string key = KeyName(folder_, display_);
  lockPath_ = dir_ + "/" + key + ".lock";
  socketPath_ = dir_ + "/" + key + ".sock";
  lock_ = open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_ < 0) return Outcome::Unavailable;
  if (TryLock()) {
    // Holding the lock without a socket still keeps a second KWEL out; it
    // then ends without bringing this one to the front.
    Listen();
    return Outcome::First;
  }
  return AskToShow(timeoutMs);
}

int SingleInstance::Accept() const {
  if (listen_ < 0) return -1;
  const int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return -1;
  if (!SameUser(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SingleInstance::ReadRequest(int descriptor, std::string& received, bool& done) {
  done = false;
  for (;;) {
    char buffer[16];
    const ssize_t got = read(descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return false;
    if (got <= 0) {
      done = true;
      return false;
    }
    received.append(buffer, static_cast<std::size_t>(got));
    // No more than the request is ever taken in.
    if (received.size() >= kRequestLength) {
      done = true;
      return received.compare(0, kRequestLength, kRequest) == 0 &&
             received.size() == kRequestLength;
    }
    if (received.compare(0, received.size(), kRequest, received.size()) != 0) {
      done = true;
      return false;
    }
  }
}

void SingleInstance::Answer(int descriptor) {
  // A non-blocking socket with room for a few bytes: never waits.
  [[maybe_unused]] const ssize_t sent = send(descriptor, kAnswer, kAnswerLength, MSG_NOSIGNAL);
}

}  // namespace kwel::app
