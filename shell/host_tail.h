// The DOS command tail as the host takes it: read the way the program will
// read it, with what DOS would let pass silently refused, so that no word of
// a host command line is dropped or read as something else.
#pragma once

#include <string>
#include <vector>

#include "shell/host_options.h"

namespace host {

// The file the tail names, as the program opens or creates it.
struct TailFile {
    std::string dosName;  // ".DSK" added as the program adds it; empty: no name (the usage text)
    bool romMode = false;  // /R: the program file, opened for writing
};

// Checks the words of the tail: no host option once the tail has begun
// (unless "--" ended the options), no control character, every word that
// begins with "/" made of the program's switches, nothing after the file
// name. False with one line that says what to write instead.
bool readTail(Program program, const std::vector<std::string>& words, bool afterDashes,
              TailFile& file, std::string& error);

}  // namespace host
