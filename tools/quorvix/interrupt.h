// Ctrl-C (SIGINT) and SIGTERM during a capture: the handler only raises a flag, which the
// capture loop polls, so the capture is ended and the board closed on the normal path.
#pragma once

namespace quorvix::tool {

// Installs the handler (without SA_RESTART, once: a second signal has its default effect)
// and clears the flag.
void CatchInterrupt();
bool Interrupted();

}  // namespace quorvix::tool
