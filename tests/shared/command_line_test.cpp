// The command tail parsed in place: options, drive letters, the name and its
// default extension, and the end of the tail area.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shared/command_line.h"
#include "tests/programs/support/fake_platform.h"
#include "tests/programs/support/usage_texts.h"

namespace {

struct LineCase {
    const char* name;
    const char* tail;
    Program program;
    const char* fileName;  // nullptr: the usage text
    uint8_t drive, shift, tracks, sideToggle;
    bool rom;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name << " \"" << c.tail << '"'; }

class CommandLineCases : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLineCases, SettingsAndName) {
    const LineCase& c = GetParam();
    fake::reset(c.tail);
    CommandLine line{};
    const bool named = parseCommandLine(c.program, line);
    ASSERT_EQ(named, c.fileName != nullptr);
    if (!named) {
        EXPECT_EQ(fake::state().console.rfind("Usage: ", 0), 0u);
        return;
    }
    EXPECT_STREQ(line.fileName, c.fileName);
    EXPECT_EQ(fake::state().console, "");
    EXPECT_EQ(line.drive, c.drive);
    EXPECT_EQ(line.doubleStepShift, c.shift);
    EXPECT_EQ(line.trackCount, c.tracks);
    EXPECT_EQ(line.sideToggle, c.sideToggle);
    EXPECT_EQ(line.romMode, c.rom);
}

constexpr Program R = Program::Reader;
constexpr Program W = Program::Writer;

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineCases,
    ::testing::Values(
        LineCase{"EmptyTailShowsTheUsage", "", W, nullptr, 0, 1, 40, 0, false},
        LineCase{"OptionsAloneShowTheUsage", "   /H", W, nullptr, 0, 1, 40, 0, false},
        LineCase{"DriveLetterWithoutNameShowsTheUsage", "/H/2 /R b: ", R, nullptr, 0, 1, 40, 0, false},
        LineCase{"LowerCaseDriveLetter", "b: DISK1", W, "DISK1.DSK", 1, 1, 40, 0, false},
        LineCase{"DriveWithoutSpaceIsPartOfTheName", "B:DISK1", W, "B:DISK1.DSK", 0, 1, 40, 0, false},
        LineCase{"OptionsDriveAndExtension", "/2 /H C: GAMES\\DISK.BIN", R, "GAMES\\DISK.BIN", 2, 0, 80,
                 0x10, false},
        LineCase{"DotsInFoldersAreNoExtension", "..\\DISKS\\WORK", R, "..\\DISKS\\WORK.DSK", 0, 1, 40, 0,
                 false},
        LineCase{"DotInAFolderNameIsNoExtension", "DIR.X\\WORK", R, "DIR.X\\WORK.DSK", 0, 1, 40, 0, false},
        // The slash separates folders as well: only the last component's dot counts.
        LineCase{"DotInAFolderBeforeASlash", "v1.0/GAMES", R, "v1.0/GAMES.DSK", 0, 1, 40, 0, false},
        LineCase{"DotFolderBeforeASlash", "./GAMES", W, "./GAMES.DSK", 0, 1, 40, 0, false},
        LineCase{"ExtensionAfterASlashStays", "DISKS/GAMES.IMG", R, "DISKS/GAMES.IMG", 0, 1, 40, 0, false},
        LineCase{"MixedSeparators", "A.B\\C.D/E", R, "A.B\\C.D/E.DSK", 0, 1, 40, 0, false},
        LineCase{"OptionAfterTheNameIsIgnored", "DISK1 /H", W, "DISK1.DSK", 0, 1, 40, 0, false},
        LineCase{"OptionsRunTogetherInLowerCase", "/h/2/r DISK1.IMG", R, "DISK1.IMG", 0, 0, 80, 0x10, true},
        LineCase{"WriterHOnlyStopsDoubleStepping", "d: /h x", W, "x.DSK", 3, 0, 40, 0, false},
        // The writer has no /2 or /R: they are names.
        LineCase{"WriterTakesSlash2AsAName", "/2 DISK1", W, "/2.DSK", 0, 1, 40, 0, false},
        LineCase{"UnknownOptionIsAName", "/X", R, "/X.DSK", 0, 1, 40, 0, false},
        // A tab is no space: the name is empty.
        LineCase{"LeadingTabEndsAnEmptyName", "\tDISK1", R, ".DSK", 0, 1, 40, 0, false},
        LineCase{"TabEndsTheName", "NAME\tREST", R, "NAME.DSK", 0, 1, 40, 0, false},
        LineCase{"DigitAsDriveLetterIsTakenUnchecked", "1: X", R, "X.DSK", 0xD0, 1, 40, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, UsageTextsAreExact) {
    for (const Program program : {Program::Writer, Program::Reader}) {
        SCOPED_TRACE(program == Program::Writer ? "writer" : "reader");
        fake::reset("");
        CommandLine line{};
        EXPECT_FALSE(parseCommandLine(program, line));
        EXPECT_EQ(fake::state().console,
                  program == Program::Writer ? printed::WRITER_USAGE : printed::READER_USAGE);
    }
}

// The extension and the NUL never run past the tail area.
TEST(CommandLine, NameAtTheEndOfTheAreaStaysWithin) {
    for (size_t room = 0; room <= 6; ++room) {
        SCOPED_TRACE(room);
        fake::reset("");
        std::vector<char>& area = fake::state().tailArea;
        const size_t capacity = area.size();
        // The name fills the area up to `room` bytes before its end, then CR.
        const size_t nameLength = capacity - room - 1;
        std::fill(area.begin(), area.begin() + nameLength, 'N');
        area[nameLength] = '\r';
        area.shrink_to_fit();  // the sanitizer sees any write past the area
        std::fill(area.begin() + nameLength + 1, area.end(), '#');
        CommandLine line{};
        ASSERT_TRUE(parseCommandLine(Program::Reader, line));
        const std::string name(line.fileName);
        if (nameLength + 4 < capacity) {
            EXPECT_EQ(name, std::string(nameLength, 'N') + ".DSK");
        } else {
            EXPECT_EQ(name, std::string(nameLength, 'N'));
        }
    }
}

TEST(CommandLine, TailWithoutCarriageReturnIsEndedWithinTheArea) {
    fake::reset("");
    std::vector<char>& area = fake::state().tailArea;
    std::fill(area.begin(), area.end(), 'N');
    CommandLine line{};
    ASSERT_TRUE(parseCommandLine(Program::Writer, line));
    EXPECT_EQ(std::strlen(line.fileName), area.size() - 1);
}

}  // namespace
