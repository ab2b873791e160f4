// The host's operating-system side of the platform seam: console, keys,
// files with DOS handles and the console break.
#pragma once

namespace host {

// Records SIGINT as a console break instead of ending the process; call once
// at start-up.
void installConsole();

// Puts the terminal back as it was before a key was read in raw mode; safe to
// call at any time, also from a signal handler's path to the exit.
void restoreConsole();

}  // namespace host
