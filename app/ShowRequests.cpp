#include "app/ShowRequests.h"

#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <memory>
#include <string>

#include "app/SingleInstance.h"

namespace kwel::app {

namespace {

// Peers waited on at once, and how long each may take for its request: a
// peer that connects and says nothing costs one descriptor for a while.
constexpr int kMostPeers = 8;
constexpr int kPeerTimeMs = 5000;

}  // namespace

ShowRequests::ShowRequests(const SingleInstance& instance, std::function<void()> show)
    : instance_(instance), show_(std::move(show)) {
  if (instance_.ListenDescriptor() < 0) return;
  auto* notifier = new QSocketNotifier(instance_.ListenDescriptor(), QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] { AcceptPeers(); });
}

ShowRequests::~ShowRequests() = default;

void ShowRequests::AcceptPeers() {
  for (int fd = instance_.Accept(); fd >= 0; fd = instance_.Accept()) {
    if (peers_ >= kMostPeers) {
      close(fd);
      continue;
    }
    Watch(fd);
  }
}

void ShowRequests::Watch(int descriptor) {
  ++peers_;
  // The peer's descriptor, its partial request and its watchers live in one
  // object, children of which go with it.
  auto* peer = new QObject(this);
  auto received = std::make_shared<std::string>();
  auto* notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, peer);
  auto* timer = new QTimer(peer);
  timer->setSingleShot(true);
  auto dropped = std::make_shared<bool>(false);
  auto drop = [this, peer, notifier, descriptor, dropped] {
    if (*dropped) return;
    *dropped = true;
    notifier->setEnabled(false);
    close(descriptor);
    --peers_;
    peer->deleteLater();
  };
  connect(timer, &QTimer::timeout, peer, drop);
  connect(notifier, &QSocketNotifier::activated, peer, [this, descriptor, received, drop] {
    bool done = false;
    const bool complete = SingleInstance::ReadRequest(descriptor, *received, done);
    if (complete) SingleInstance::Answer(descriptor);
    if (done) drop();
    if (complete) show_();
  });
  timer->start(kPeerTimeMs);
}

}  // namespace kwel::app
