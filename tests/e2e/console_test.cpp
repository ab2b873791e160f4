// What either program prints before it touches a diskette: the usage texts
// and the messages of a file that cannot be opened or created, byte for byte,
// with their exit codes.
#include <gtest/gtest.h>

#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

const char READ_USAGE[] =
    "Usage: VDREAD [/H] [/2] [/R] [d:] [path\\]diskname[.DSK]\r\n"
    "         \"d:\"         source drive (default A:)\r\n"
    "         \"path\"       destination directory for virtual disk\r\n"
    "         \"diskname\"   name of virtual disk\r\n"
    "         /H           if using 80-track disk in 1.2Mb drive\r\n"
    "         /2           for double-sided disks\r\n"
    "         /R           to retrieve ROM image (see manual)\r\n";

const char WRITE_USAGE[] =
    "Usage: VDWRITE [/H] [d:] [path\\]diskname[.DSK]\r\n"
    "         \"d:\"         destination drive (default A:)\r\n"
    "         \"path\"       source directory for virtual disk\r\n"
    "         \"diskname\"   name of virtual disk\r\n"
    "         /H           if using 80-track disk in 1.2Mb drive\r\n";

struct MessageCase {
    const char* name;
    Program program;
    std::string tail;
    std::string console;
    int exitCode;
    std::string errors;  // the host's line naming the file and the system's reason
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class Messages : public EndToEnd, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(Messages, PrintsTheTextAndEnds) {
    const MessageCase& c = GetParam();
    // A file named as the program would name it without its extension rule.
    writeBytes("EMUL", {1, 2, 3});
    const Outcome outcome = c.program == Program::Read ? read({}, c.tail) : write({}, c.tail);
    EXPECT_EQ(visible(c.console), visible(outcome.console)) << lastCommand_;
    EXPECT_EQ(c.exitCode, outcome.exitCode) << lastCommand_;
    EXPECT_EQ(c.errors, outcome.errors) << lastCommand_;
}

const MessageCase MESSAGE_CASES[] = {
    {"read_usage", Program::Read, "", READ_USAGE, 0, ""},
    {"read_usage_options_only", Program::Read, "/H/2 /r", READ_USAGE, 0, ""},
    {"write_usage", Program::Write, "", WRITE_USAGE, 0, ""},
    {"write_usage_options_only", Program::Write, "/h", WRITE_USAGE, 0, ""},
    {"write_cannot_open", Program::Write, "MISSING", "Unable to open specified virtual disk.\r\n", 0,
     "vdwrite: cannot open MISSING.DSK: No such file or directory\n"},
    {"read_cannot_create", Program::Read, "NODIR\\VDISK",
     "Unable to create specified virtual disk.\r\n", 0,
     "vdread: cannot create NODIR/VDISK.DSK: No such file or directory\n"},
    {"rom_file_missing", Program::Read, "/R NOFILE.EXE", "Unable to find specified EMULx.EXE!\r\n", 1,
     "vdread: cannot open NOFILE.EXE: No such file or directory\n"},
    // ".DSK" is added to a name without extension, so EMUL is not found.
    {"rom_name_gets_dsk", Program::Read, "/R EMUL", "Unable to find specified EMULx.EXE!\r\n", 1,
     "vdread: cannot open EMUL.DSK: No such file or directory\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Messages, ::testing::ValuesIn(MESSAGE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
