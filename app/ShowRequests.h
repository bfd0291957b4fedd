// The running KWEL's side of SingleInstance: takes the requests of later
// starts from the event loop (also while a box of its own is open, whose loop
// runs the same sources) and shows the window for each.
#pragma once

#include <QObject>

#include <functional>

namespace kwel::app {

class SingleInstance;

class ShowRequests : public QObject {
 public:
  // `show` runs for each complete request. `instance` outlives this object.
  ShowRequests(const SingleInstance& instance, std::function<void()> show);
  ~ShowRequests() override;

 private:
  void AcceptPeers();
  void Watch(int descriptor);

  const SingleInstance& instance_;
  std::function<void()> show_;
  int peers_ = 0;
};

}  // namespace kwel::app
