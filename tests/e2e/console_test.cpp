// What either program prints before it touches a diskette: the usage texts
// and the messages of a file that cannot be opened or created, byte for byte,
// with their exit codes.
#include <gtest/gtest.h>

#include "tests/e2e/scenario.h"
#include "tests/programs/support/usage_texts.h"

namespace e2e {
namespace {

using printed::READER_USAGE;
using printed::WRITER_USAGE;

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
    const Outcome outcome = c.program == Program::Reader ? read({}, c.tail) : write({}, c.tail);
    EXPECT_EQ(visible(c.console), visible(outcome.console)) << lastCommand_;
    EXPECT_EQ(c.exitCode, outcome.exitCode) << lastCommand_;
    EXPECT_EQ(c.errors, outcome.errors) << lastCommand_;
}

const MessageCase MESSAGE_CASES[] = {
    {"read_usage", Program::Reader, "", READER_USAGE, 0, ""},
    {"read_usage_options_only", Program::Reader, "/H/2 /r", READER_USAGE, 0, ""},
    {"write_usage", Program::Writer, "", WRITER_USAGE, 0, ""},
    {"write_usage_options_only", Program::Writer, "/h", WRITER_USAGE, 0, ""},
    {"write_cannot_open", Program::Writer, "MISSING", "Unable to open specified virtual disk.\r\n", 1,
     "vdwrite: cannot open MISSING.DSK: No such file or directory\n"},
    {"read_cannot_create", Program::Reader, "NODIR\\VDISK",
     "Unable to create specified virtual disk.\r\n", 1,
     "vdread: cannot create NODIR/VDISK.DSK: No such file or directory\n"},
    {"rom_file_missing", Program::Reader, "/R NOFILE.EXE", "Unable to find specified EMULx.EXE!\r\n", 1,
     "vdread: cannot open NOFILE.EXE: No such file or directory\n"},
    // ".DSK" is added to a name without extension, so EMUL is not found.
    {"rom_name_gets_dsk", Program::Reader, "/R EMUL", "Unable to find specified EMULx.EXE!\r\n", 1,
     "vdread: cannot open EMUL.DSK: No such file or directory\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Messages, ::testing::ValuesIn(MESSAGE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
