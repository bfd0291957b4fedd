// Where no sound backend can tell whether others play: no watcher.
#include <cstdio>

#include "tone/OutputActivity.h"

namespace kwel {

std::unique_ptr<OutputActivity> WatchOutputActivity(OutputActivityReport) {
  std::fputs("KWEL: OnlyAfterSilence has no effect here: no sound system to watch\n", stderr);
  return nullptr;
}

}  // namespace kwel
