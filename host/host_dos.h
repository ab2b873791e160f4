// The host's operating-system side of the platform seam: console, keys,
// files with DOS handles and the console break.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <string_view>

namespace host {

// Records SIGINT as a console break instead of ending the process, and
// SIGTERM as one too (a second SIGTERM, or one while the run ends, ends the
// process at once); ignores SIGXFSZ, so that a file-size limit fails the
// write instead. Call once at start-up.
void installConsole();

// Puts the terminal back as it was before a key was read in raw mode; safe to
// call at any time, also from a signal handler's path to the exit.
void restoreConsole();

// Room for a DOS command tail that holds a host path.
constexpr size_t COMMAND_TAIL_CAPACITY = 8192;

// Places the tail (words joined, CR added) where platform::commandTail() finds
// it. False when it does not fit.
bool setCommandTail(const std::string& tail, std::string& error);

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

// ---- For a tool that runs a program's flow itself --------------------------

// Everything a run leaves behind in this layer (guards, bound names, the
// console's sink and answer, a recorded break) forgotten, for the next run
// of the same process.
void beginNewRun();

// The program's console text ('$'-terminated strings and the echo of keys)
// goes to `sink` instead of standard output; an empty sink: standard output.
using ConsoleSink = std::function<void(std::string_view text)>;
void setConsoleSink(ConsoleSink sink);

// Every prompt is answered with `key`, echoed as a typed key would be,
// instead of a key from standard input; 0: keys from standard input.
void answerEveryPromptWith(uint8_t key);

// The DOS name `dosName` (as the program spells it, whatever the letter
// case) opens `hostPath` as it is: a host path that no DOS tail can hold.
void bindDosName(const std::string& dosName, const std::string& hostPath);

// A key as the echo on a terminal shows it: a control code as ^ and its
// letter (Escape as ^[), Enter and printable keys as they are.
std::string terminalEcho(uint8_t key);

}  // namespace host
