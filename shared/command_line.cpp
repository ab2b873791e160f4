#include "shared/command_line.h"

#include "platform/platform.h"
#include "shared/os.h"

namespace {

constexpr char SPACE = ' ';
constexpr char CARRIAGE_RETURN = '\r';
constexpr char COLON = ':';
constexpr char DOT = '.';
constexpr char BACKSLASH = '\\';
constexpr char SLASH = '/';  // a path separator as well as the backslash
constexpr char LAST_NAME_END = ' ';  // a name ends at the first code up to this one
constexpr char NUL = '\0';
constexpr char DRIVE_LETTER_BASE = 'A';
constexpr uint8_t LETTER_CASE_DISTANCE = 0x20;
constexpr uint16_t DEFAULT_EXTENSION_LENGTH = sizeof(DEFAULT_EXTENSION) - 1;

constexpr char WRITER_USAGE[] =
    "Usage: VDWRITE [/H] [/V] [d:] [path\\]diskname[.DSK]\r\n"
    "         \"d:\"         destination drive (default A:)\r\n"
    "         \"path\"       source directory for virtual disk\r\n"
    "         \"diskname\"   name of virtual disk\r\n"
    "         /H           if using 80-track disk in 1.2Mb drive\r\n"
    "         /V           to verify each side after writing it\r\n$";

constexpr char READER_USAGE[] =
    "Usage: VDREAD [/H] [/2] [/R] [d:] [path\\]diskname[.DSK]\r\n"
    "         \"d:\"         source drive (default A:)\r\n"
    "         \"path\"       destination directory for virtual disk\r\n"
    "         \"diskname\"   name of virtual disk\r\n"
    "         /H           if using 80-track disk in 1.2Mb drive\r\n"
    "         /2           for double-sided disks\r\n"
    "         /R           to retrieve ROM image (see manual)\r\n$";

enum class Effect : uint8_t { RomMode, EightyTracks, BothSides, NoDoubleStep, Verify };

struct Option {
    char text[2];
    Effect effect;
};

// Tried in this order, two exact characters each.
constexpr Option READER_OPTIONS[] = {
    {{'/', 'r'}, Effect::RomMode},      {{'/', 'R'}, Effect::RomMode},
    {{'/', 'h'}, Effect::EightyTracks}, {{'/', 'H'}, Effect::EightyTracks},
    {{'/', '2'}, Effect::BothSides},
};
constexpr Option WRITER_OPTIONS[] = {
    {{'/', 'h'}, Effect::NoDoubleStep},
    {{'/', 'H'}, Effect::NoDoubleStep},
    {{'/', 'v'}, Effect::Verify},
    {{'/', 'V'}, Effect::Verify},
};

struct Cursor {
    char* text;
    uint16_t capacity;
    uint16_t at;

    char here() const { return at < capacity ? text[at] : CARRIAGE_RETURN; }
    char ahead(uint16_t n) const { return at + n < capacity ? text[at + n] : CARRIAGE_RETURN; }
};

void applyEffect(Effect effect, CommandLine& line) {
    switch (effect) {
        case Effect::RomMode: line.romMode = true; break;
        case Effect::EightyTracks:
            line.doubleStepShift = 0;
            line.trackCount = EIGHTY_TRACK_COUNT;
            break;
        case Effect::BothSides: line.sideToggle = FLAG_SIDE; break;
        case Effect::NoDoubleStep: line.doubleStepShift = 0; break;
        case Effect::Verify: line.verify = true; break;
    }
}

bool takeOption(Program program, Cursor& cursor, CommandLine& line) {
    const Option* options = program == Program::Reader ? READER_OPTIONS : WRITER_OPTIONS;
    const uint16_t count = program == Program::Reader
                               ? sizeof(READER_OPTIONS) / sizeof(Option)
                               : sizeof(WRITER_OPTIONS) / sizeof(Option);
    for (uint16_t i = 0; i < count; ++i) {
        if (cursor.here() == options[i].text[0] && cursor.ahead(1) == options[i].text[1]) {
            applyEffect(options[i].effect, line);
            cursor.at += 2;
            return true;
        }
    }
    return false;
}

// "b: " chooses drive B:; "B:NAME" is a name with a drive in it.
bool takeDriveLetter(Cursor& cursor, CommandLine& line) {
    if (cursor.ahead(1) != COLON || cursor.ahead(2) != SPACE) return false;
    uint8_t drive = static_cast<uint8_t>(cursor.here() - DRIVE_LETTER_BASE);
    if (drive >= LETTER_CASE_DISTANCE) drive -= LETTER_CASE_DISTANCE;
    line.drive = drive;
    cursor.at += 3;
    return true;
}

// Ends the name in place, with ".DSK" when it has no extension of its own.
// An extension that would not fit before the end of the tail area is left
// off: the name then stands as typed rather than running past the area.
void takeFileName(Cursor& cursor, CommandLine& line) {
    const uint16_t start = cursor.at;
    bool hasExtension = false;
    while (cursor.at < cursor.capacity && static_cast<uint8_t>(cursor.here()) >
                                              static_cast<uint8_t>(LAST_NAME_END)) {
        if (cursor.here() == DOT) hasExtension = true;
        // Only the last path component's dot counts, whichever separator precedes it.
        if (cursor.here() == BACKSLASH || cursor.here() == SLASH) hasExtension = false;
        ++cursor.at;
    }
    // A tail without its carriage return: the last byte of the area ends the name.
    uint16_t end = cursor.at < cursor.capacity ? cursor.at : cursor.capacity - 1;
    if (!hasExtension && end + DEFAULT_EXTENSION_LENGTH < cursor.capacity) {
        for (uint16_t i = 0; i < DEFAULT_EXTENSION_LENGTH; ++i) {
            cursor.text[end + i] = DEFAULT_EXTENSION[i];
        }
        end += DEFAULT_EXTENSION_LENGTH;
    }
    cursor.text[end] = NUL;
    line.fileName = cursor.text + start;
}

}  // namespace

bool parseCommandLine(Program program, CommandLine& line) {
    line.fileName = nullptr;
    line.drive = 0;
    line.doubleStepShift = 1;
    line.trackCount = DEFAULT_TRACK_COUNT;
    line.sideToggle = SIDE_TOGGLE_ONE_SIDE;
    line.romMode = false;
    line.verify = false;

    const platform::CommandTail tail = platform::commandTail();
    Cursor cursor{tail.text, tail.capacity, 0};
    if (cursor.capacity == 0) {
        os::print(program == Program::Reader ? READER_USAGE : WRITER_USAGE);
        return false;
    }
    for (;;) {
        while (cursor.here() == SPACE) ++cursor.at;
        if (cursor.here() == CARRIAGE_RETURN) {
            os::print(program == Program::Reader ? READER_USAGE : WRITER_USAGE);
            return false;
        }
        if (takeOption(program, cursor, line)) continue;
        if (takeDriveLetter(cursor, line)) continue;
        takeFileName(cursor, line);
        return true;
    }
}
