// A small DOS program for the file calls the programs depend on: it creates
// the file its command tail names, writes, seeks back and writes over part
// of it, closes it, opens it again read-only, reads it back and closes it,
// and opens a file that is not there. Its exit code names the first step
// that did not do what DOS does, 0 when none.

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"

namespace {

constexpr char CARRIAGE_RETURN = '\r';
constexpr char FIRST_TEXT[] = "0123456789";
constexpr char SECOND_TEXT[] = "ab";
constexpr uint32_t SECOND_PLACE = 4;
constexpr char WHOLE_TEXT[] = "0123ab6789";
constexpr char MISSING_NAME[] = "NOTHERE.TXT";
constexpr uint16_t ERROR_FILE_NOT_FOUND = 2;

enum Step : uint8_t { ALL_WELL, CREATE, WRITE, SEEK, OVERWRITE, CLOSE, OPEN, READ, CONTENTS, CLOSE_AGAIN, OPEN_MISSING };

// The command tail without its leading spaces and carriage return, ended by a zero.
const char* fileName() {
    platform::CommandTail tail = platform::commandTail();
    char* name = tail.text;
    while (*name == ' ') {
        ++name;
    }
    for (char* c = name; c < tail.text + tail.capacity; ++c) {
        if (*c == CARRIAGE_RETURN || *c == ' ') {
            *c = '\0';
            break;
        }
    }
    return name;
}

bool wrote(platform::DosResult result, size_t count) { return !result.failed && result.value == count; }

}  // namespace

namespace probe {

uint8_t programMain() {
    const char* name = fileName();
    platform::DosResult created = platform::dosCreateFile(name);
    if (created.failed) return CREATE;
    uint16_t handle = created.value;
    if (!wrote(platform::dosWriteFile(handle, FIRST_TEXT, sizeof FIRST_TEXT - 1), sizeof FIRST_TEXT - 1)) return WRITE;
    platform::DosResult sought = platform::dosSeekFile(handle, SECOND_PLACE);
    if (sought.failed || sought.value != SECOND_PLACE) return SEEK;
    if (!wrote(platform::dosWriteFile(handle, SECOND_TEXT, sizeof SECOND_TEXT - 1), sizeof SECOND_TEXT - 1)) return OVERWRITE;
    if (platform::dosCloseFile(handle).failed) return CLOSE;

    platform::DosResult opened = platform::dosOpenFile(name, platform::DOS_ACCESS_READ_ONLY);
    if (opened.failed) return OPEN;
    char contents[sizeof WHOLE_TEXT + 4] = {};
    platform::DosResult read = platform::dosReadFile(opened.value, contents, sizeof contents);
    if (read.failed || read.value != sizeof WHOLE_TEXT - 1) return READ;
    for (size_t i = 0; i < sizeof WHOLE_TEXT; ++i) {
        if (contents[i] != WHOLE_TEXT[i]) return CONTENTS;
    }
    if (platform::dosCloseFile(opened.value).failed) return CLOSE_AGAIN;

    platform::DosResult missing = platform::dosOpenFile(MISSING_NAME, platform::DOS_ACCESS_READ_ONLY);
    if (!missing.failed || missing.value != ERROR_FILE_NOT_FOUND) return OPEN_MISSING;
    return ALL_WELL;
}

}  // namespace probe
