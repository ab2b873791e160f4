// The host's operating-system side of the platform seam: console, keys,
// files with DOS handles and the console break.
#pragma once

#include <stdint.h>

#include <string>

namespace host {

// Records SIGINT as a console break instead of ending the process, and
// SIGTERM as one too (a second SIGTERM, or one while the run ends, ends the
// process at once); ignores SIGXFSZ, so that a file-size limit fails the
// write instead. Call once at start-up.
void installConsole();

// Puts the terminal back as it was before a key was read in raw mode; safe to
// call at any time, also from a signal handler's path to the exit.
void restoreConsole();

// A SIGTERM came during the run.
bool terminationRequested();
// From here on a SIGTERM ends the process at once, removing the temporary
// file of a save in progress, so that the old image stays.
void enterEndOfRun();

// The host path that a DOS file name opens: `\` read as `/`, each component
// found whatever its letter case (the name as given where none exists).
std::string hostPathOfDosName(const std::string& dosName);

// A file the program must not create or open for writing: `why` says what it is.
void guardFile(const std::string& path, const std::string& why);

// When the program's last open or create of a file failed: "cannot open
// PATH: reason"; empty when it succeeded or none was made.
std::string lastFileFailure();

// A key as the echo on a terminal shows it: a control code as ^ and its
// letter (Escape as ^[), Enter and printable keys as they are.
std::string terminalEcho(uint8_t key);

}  // namespace host
