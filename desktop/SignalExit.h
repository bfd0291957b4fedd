// The termination signals a desktop sends (SIGTERM at log-out or from a task
// manager, SIGINT from a terminal, SIGHUP when the terminal goes) end the
// program through its event loop, as File > Exit does: whatever the program
// is doing when one arrives (a save, a tone) is finished first.
#pragma once

namespace kwel::ui {

// Installs the handling; call once, after the application object exists.
void EndOnTerminationSignals();

}  // namespace kwel::ui
