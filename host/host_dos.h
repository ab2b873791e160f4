// The host's operating-system side of the platform seam: console, keys,
// files with DOS handles and the console break.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <string_view>

namespace host {

// Descriptors 0, 1 and 2 that are closed are opened on /dev/null, so that no
// file the program opens becomes its console. Call first of all.
void openClosedStandardStreams();

// Records SIGINT as a console break instead of ending the process, and
// SIGTERM as one too (a second SIGTERM, or one while the run ends, ends the
// process at once); SIGHUP and SIGQUIT end it at once. Whichever ends it,
// the temporary files of saves go. Ignores SIGXFSZ and SIGPIPE, so that a
// file-size limit or a closed pipe fails the write instead. Call once at
// start-up.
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

// A write of the console's text failed (`error` is its errno): the run ends
// as a break ends it. For a console sink of a tool's own, too.
void consoleOutputFailed(int error);
// "standard output: reason" once a write of the console's text to standard
// output failed; empty before, and for a failed sink (its tool says so).
std::string consoleOutputFailure();
// The run was asked to end (SIGTERM) or lost its console: whatever the
// program's exit code, it did not end by its own path.
bool runBrokenOff();

// Holds `path`, a file this run will replace, against any other run until
// the next beginNewRun() or the process's end. False with `reason` when
// another run holds it.
bool holdForRun(const std::string& path, std::string& reason);

// From here on in this run the program's creates write temporary files,
// which keepCreatedFiles() or dropCreatedFiles() settle: the host programs'
// rule. Without it a create empties the file in place, as DOS does.
void createFilesWhole();

// The files the program created are written under temporary names. Keep:
// each takes its name (false with one line a file in `failures` when one
// cannot); drop: they go, and what had those names stays as it was.
bool keepCreatedFiles(std::string& failures);
void dropCreatedFiles();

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
