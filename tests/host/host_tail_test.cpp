// The DOS command tail as the host takes it: the name the program will open,
// and every word DOS would let pass silently refused with its own line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/host_tail.h"

namespace {

struct Accepted {
    const char* name;
    Program program;
    std::vector<std::string> words;
    bool afterDashes;
    const char* dosName;
    bool romMode;
};

void PrintTo(const Accepted& c, std::ostream* os) { *os << c.name; }

class TailAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(TailAccepted, GivesTheNameTheProgramOpens) {
    const Accepted& c = GetParam();
    host::TailFile file;
    std::string error;
    ASSERT_TRUE(host::readTail(c.program, c.words, c.afterDashes, file, error)) << error;
    EXPECT_EQ(file.dosName, c.dosName);
    EXPECT_EQ(file.romMode, c.romMode);
}

const Accepted ACCEPTED[] = {
    {"nothing", Program::Reader, {}, false, "", false},
    {"switches_only", Program::Reader, {"/h/2", "/R"}, false, "", true},
    {"switches_drive_name", Program::Reader, {"/H/2", "b:", "GAMES"}, false, "GAMES.DSK", false},
    {"rom_mode_lower_case", Program::Reader, {"/r", "EMUL.EXE"}, false, "EMUL.EXE", true},
    {"writer_switch", Program::Writer, {"/h", "A:", "GAMES"}, false, "GAMES.DSK", false},
    {"dot_in_a_folder_with_slash", Program::Writer, {"v1.0/GAMES"}, false, "v1.0/GAMES.DSK", false},
    {"dot_in_a_folder_with_backslash", Program::Writer, {"..\\DISKS\\WORK"}, false,
     "..\\DISKS\\WORK.DSK", false},
    {"dot_folder", Program::Writer, {"./GAMES"}, false, "./GAMES.DSK", false},
    {"own_extension", Program::Reader, {"dir/DISK.BIN"}, false, "dir/DISK.BIN", false},
    {"drive_in_the_name", Program::Reader, {"B:DISK1"}, false, "B:DISK1.DSK", false},
    {"drive_letter_last_is_a_name", Program::Reader, {"A:"}, false, "A:.DSK", false},
    {"drive_word_with_its_space", Program::Reader, {"A: "}, false, "", false},
    {"after_dashes_a_name_may_begin_with_them", Program::Writer, {"--odd"}, true, "--odd.DSK", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, TailAccepted, ::testing::ValuesIn(ACCEPTED),
                         [](const auto& info) { return std::string(info.param.name); });

struct Refused {
    const char* name;
    Program program;
    std::vector<std::string> words;
    bool afterDashes;
    const char* word;    // the word the line names first
    const char* reason;  // in the line
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class TailRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(TailRefused, WithOneLineNamingTheWord) {
    const Refused& c = GetParam();
    host::TailFile file;
    std::string error;
    EXPECT_FALSE(host::readTail(c.program, c.words, c.afterDashes, file, error));
    const std::string start = std::string(host::programName(c.program)) + ": " + c.word + ": ";
    EXPECT_EQ(error.rfind(start, 0), 0u) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

const char ABSOLUTE_HINT[] =
    "write an absolute path with \\ for / (\\home\\me\\GAMES), or give a relative one";

const Refused REFUSED[] = {
    {"unknown_switch", Program::Reader, {"/S", "X"}, false, "/S", "not a switch of vdread (/H, /2, /R)"},
    {"absolute_path", Program::Reader, {"/home/me/GAMES"}, false, "/home/me/GAMES", ABSOLUTE_HINT},
    {"question_mark", Program::Writer, {"/?"}, false, "/?", "not a switch of vdwrite (/H, /V)"},
    {"reader_switch_for_the_writer", Program::Writer, {"/H/2", "X"}, false, "/H/2", "(/H, /V)"},
    {"switch_run_into_a_name", Program::Reader, {"/HGAMES"}, false, "/HGAMES", "not a switch"},
    {"lone_slash", Program::Reader, {"/"}, false, "/", "not a switch"},
    {"host_option_before_the_name", Program::Reader, {"/2", "--type=A:2", "X"}, false,
     "--type=A:2", "a host option after the DOS command tail has begun"},
    {"host_option_after_the_name", Program::Reader, {"X", "--drive=B:b.imd"}, false,
     "--drive=B:b.imd", "host options come first"},
    {"word_after_the_name", Program::Reader, {"DISK1", "/H"}, false, "/H",
     "a word after the file name DISK1"},
    {"a_name_with_a_space", Program::Writer, {"My Disks/GAMES"}, false, "Disks/GAMES",
     "a word after the file name My"},
    {"after_dashes_still_one_name", Program::Writer, {"A", "--odd"}, true, "--odd",
     "a word after the file name A"},
    {"control_character", Program::Reader, {"\tGAMES"}, false, "\tGAMES", "control character (09h)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TailRefused, ::testing::ValuesIn(REFUSED),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
