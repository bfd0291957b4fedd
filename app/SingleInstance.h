// One KWEL per working folder and desktop session, on POSIX systems.
//
// The first KWEL started in a folder holds a lock on a file named after that
// folder (its canonical path) and the display it runs on, and listens on a
// local socket beside it. A later start in the same folder finds the lock
// taken, connects, asks the running KWEL to show itself and ends. The files
// live in a folder of the user's own (mode 0700: the session's runtime folder,
// or one made in the temporary folder), and each side checks that the peer
// runs as the same user. The only request there is carries no data: the
// running KWEL never reads anything else from a peer.
//
// The lock is an flock on an open file: it goes with the process, however it
// ends, so a file left behind by a KWEL that was killed never stops a start.
// Neither side ever waits on the other without a time limit.
#pragma once

#include <string>

namespace kwel::app {

class SingleInstance {
 public:
  enum class Outcome {
    First,       // no KWEL runs here: this one goes on (and should Listen)
    Shown,       // the KWEL running here was asked to show itself and said so
    NoAnswer,    // a KWEL runs here but did not answer in time
    Unavailable  // no private folder for the lock: this one goes on, unguarded
  };

  // The key is the canonical working folder and the session's display.
  SingleInstance(std::string folder, std::string display);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the folder, or asks the KWEL that holds it to show itself, waiting
  // at most `timeoutMs` for its answer. With Outcome::First the lock is held
  // and the socket listens until this object goes.
  Outcome Claim(int timeoutMs);

  // The listening socket (after Outcome::First), readable when a peer waits;
  // -1 when there is none.
  int ListenDescriptor() const { return listen_; }
  // Accepts one waiting peer when it runs as this user; its descriptor
  // (non-blocking), or -1.
  int Accept() const;
  // Reads what a peer accepted at `descriptor` sent: true once the request to
  // show is complete. False while it is incomplete; `done` turns true when
  // the peer is to be dropped (anything but the request, or end of stream).
  static bool ReadRequest(int descriptor, std::string& received, bool& done);
  // Tells the peer it was heard. Never blocks.
  static void Answer(int descriptor);

  // The folder holding the lock and socket files: `runtimeDir`/kwel when that
  // is an absolute folder of this user's, else a folder kwel-<uid> in the
  // temporary folder; made private (0700) and checked to be this user's. Empty
  // when neither can be had.
  static std::string PrivateFolder();
  // The canonical path of the current working folder, or empty.
  static std::string CurrentFolder();
  // The display this process's windows go to: the Wayland display, else the
  // X display without its screen number.
  static std::string SessionDisplay();
  // The base name of this folder's lock and socket files for a display.
  static std::string KeyName(const std::string& folder, const std::string& display);

 private:
  bool TryLock();
  bool Listen();
  Outcome AskToShow(int timeoutMs);

  std::string folder_;
  std::string display_;
  std::string dir_;
  std::string lockPath_;
  std::string socketPath_;
  int lock_ = -1;
  int listen_ = -1;
};

}  // namespace kwel::app
