// What the host layer refuses before a program starts, and what it keeps
// when a run does not end normally: the images a user gave are never
// written over, emptied or half saved.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

// Only a guard against a run that blocks, not a measure.
constexpr int BLOCKING_GUARD_SECONDS = 20;
constexpr uintmax_t OVERSIZED_IMAGE_BYTES = (uintmax_t{64} << 20) + 1;

fixture::Layout layout40() {
    return {40, 1, 10, 1, 2, 1, media::Recording::FM, media::RecordedRate::K250, 4};
}

size_t lineCount(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

struct Refusal {
    const char* name;
    Program program;
    std::vector<std::string> hostOptions;
    std::vector<std::string> tail;
    const char* reason;  // in the one line on standard error
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class Refusals : public EndToEnd, public ::testing::WithParamInterface<Refusal> {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        writeImage("victim.imd", fixture::makeDiskette(layout40()));
        writeDisk("SRC.DSK", fixture::dsk::fromDiskette(fixture::makeDiskette(layout40())));
        std::filesystem::create_symlink("victim.imd", path("LINK.DSK"));
        ASSERT_EQ(0, mkfifo(path("fifo.imd").c_str(), 0600));
        std::ofstream(path("big.imd")).close();
        std::filesystem::resize_file(path("big.imd"), OVERSIZED_IMAGE_BYTES);  // sparse
    }
};

TEST_P(Refusals, OneLineExitCode2AndNothingTouched) {
    const Refusal& c = GetParam();
    const std::vector<uint8_t> image = bytesOf("victim.imd");
    const std::set<std::string> before = filesIn(folder_);
    Invocation invocation = invocationOf(c.program, c.hostOptions, "");
    invocation.tailWords = c.tail;
    invocation.timeoutSeconds = BLOCKING_GUARD_SECONDS;

    const Outcome outcome = run(invocation);

    EXPECT_EQ(2, outcome.exitCode) << lastCommand_;
    EXPECT_EQ("", outcome.console) << lastCommand_;
    const std::string program = c.program == Program::Reader ? "vdread: " : "vdwrite: ";
    EXPECT_NE(std::string::npos, outcome.errors.find(program)) << outcome.errors;
    EXPECT_NE(std::string::npos, outcome.errors.find(c.reason)) << outcome.errors;
    EXPECT_EQ(1u, lineCount(outcome.errors)) << outcome.errors;
    EXPECT_TRUE(image == bytesOf("victim.imd")) << "the image changed";
    EXPECT_EQ(before, filesIn(folder_));
}

const std::string VICTIM_IN_A = "--drive=A:victim.imd";

const Refusal REFUSALS[] = {
    {"own_image_other_case", Program::Reader, {VICTIM_IN_A}, {"/2", "VICTIM.IMD"},
     "is the image in drive A:"},
    {"own_image_through_a_link", Program::Reader, {"--drive=B:victim.imd"}, {"b:", "LINK"},
     "is the image in drive B:"},
    {"own_image_as_program_file", Program::Reader, {VICTIM_IN_A}, {"/r", "victim.imd"},
     "is the image in drive A:"},
    {"unknown_switch", Program::Reader, {VICTIM_IN_A}, {"/S", "X"}, "not a switch of vdread (/H, /2, /R)"},
    {"absolute_path", Program::Writer, {"--drive=A:new.imd"}, {"/home/me/GAMES"},
     "write an absolute path with \\ for /"},
    {"question_mark", Program::Reader, {VICTIM_IN_A}, {"/?"}, "not a switch of vdread"},
    {"reader_switch_for_the_writer", Program::Writer, {"--drive=A:new.imd"}, {"/H/2", "SRC"},
     "not a switch of vdwrite (/H, /V)"},
    {"host_option_in_the_tail", Program::Reader, {VICTIM_IN_A}, {"/2", "--type=A:2", "X"},
     "a host option after the DOS command tail has begun"},
    {"host_option_after_the_name", Program::Writer, {"--drive=A:new.imd"}, {"SRC", "--type=A:2"},
     "a host option after the DOS command tail has begun"},
    {"word_after_the_name", Program::Reader, {VICTIM_IN_A}, {"X", "/2"}, "a word after the file name X"},
    {"name_with_a_space", Program::Reader, {VICTIM_IN_A}, {"My Disks/GAMES"},
     "a word after the file name My"},
    {"fifo_image", Program::Reader, {"--drive=A:fifo.imd"}, {"X"}, "not a regular file"},
    {"fifo_image_for_the_writer", Program::Writer, {"--drive=A:fifo.imd"}, {"SRC"}, "not a regular file"},
    {"folder_as_image", Program::Writer, {"--drive=A:."}, {"SRC"}, "not a regular file"},
    {"oversized_image", Program::Reader, {"--drive=A:big.imd"}, {"X"}, "larger than any diskette's image"},
    {"repeated_type", Program::Reader, {VICTIM_IN_A, "--type=A:2", "--type=a:0"}, {"X"},
     "drive A: has type 2 already"},
    {"fault_past_the_last_cylinder", Program::Reader, {VICTIM_IN_A, "--fault=A:42.0.1:crc"}, {"X"},
     "reaches cylinders 0 to 41 only"},
    {"fault_on_an_empty_drive", Program::Reader, {VICTIM_IN_A, "--fault=B:1.0.1:crc"}, {"X"},
     "drive B: holds no image"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Refusals, ::testing::ValuesIn(REFUSALS),
                         [](const auto& info) { return std::string(info.param.name); });

// A FIFO as the virtual disk is the program's own failure to open or create
// it, at once: its message, then the host's line with the reason.
TEST_F(EndToEnd, AFifoAsTheVirtualDiskFailsAtOnce) {
    writeImage("victim.imd", fixture::makeDiskette(layout40()));
    ASSERT_EQ(0, mkfifo(path("FIFO.DSK").c_str(), 0600));
    struct Case {
        Program program;
        std::vector<std::string> hostOptions;
        const char* console;
        const char* errors;
    };
    const Case cases[] = {
        {Program::Writer, {"--drive=A:new.imd"}, "Unable to open specified virtual disk.\r\n",
         "vdwrite: cannot open FIFO.DSK: not a regular file\n"},
        {Program::Reader, {VICTIM_IN_A}, "Unable to create specified virtual disk.\r\n",
         "vdread: cannot create FIFO.DSK: not a regular file\n"},
    };
    for (const Case& c : cases) {
        Invocation invocation = invocationOf(c.program, c.hostOptions, "FIFO");
        invocation.timeoutSeconds = BLOCKING_GUARD_SECONDS;
        const Outcome outcome = run(invocation);
        EXPECT_EQ(visible(c.console), visible(outcome.console)) << lastCommand_;
        EXPECT_EQ(c.errors, outcome.errors) << lastCommand_;
        EXPECT_FALSE(std::filesystem::exists(path("new.imd")));
    }
}

// A new image is made in the drive its virtual disk needs: an 80-track
// virtual disk is written whole (not tracks 41-79 onto cylinder 41) and
// reads back equal; a 40-track one goes into a 40-track drive. The new
// image's header names the format version, then the writer.
TEST_F(EndToEnd, ANewImageTakesItsDriveTypeFromTheVirtualDisk) {
    struct Case {
        uint8_t tracks;
        const char* readTail;
    };
    for (const Case& c : {Case{80, "/2 BACK"}, Case{40, "/2 BACK"}}) {
        SCOPED_TRACE(std::to_string(c.tracks) + " tracks");
        std::filesystem::remove(path("copy.imd"));
        const fixture::Layout layout = {c.tracks, 2, 16, 1, 3, 1, media::Recording::MFM,
                                        media::RecordedRate::K250, 21};
        const VirtualDisk disk = fixture::dsk::fromDiskette(fixture::makeDiskette(layout));
        writeDisk("SRC.DSK", disk);

        const Outcome written = write({"--drive=A:copy.imd"}, "SRC");
        ASSERT_EQ(0, written.exitCode) << lastCommand_ << written.errors;
        EXPECT_EQ(visible(cleanWriteConsole(disk)), visible(written.console)) << lastCommand_;
        const media::Diskette image = loadImage("copy.imd");
        EXPECT_EQ(size_t{c.tracks} * 2, image.tracks.size());
        EXPECT_EQ(c.tracks - 1, image.tracks.rbegin()->first.first);

        const std::vector<uint8_t> bytes = bytesOf("copy.imd");
        const std::string head(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0x1A));
        EXPECT_EQ("IMD 1.18: ", head.substr(0, 10)) << head;
        EXPECT_EQ("\r\nvdtools 1.0\r\n", head.substr(29)) << head;

        const Outcome read = this->read({"--drive=A:copy.imd"}, c.readTail);
        ASSERT_EQ(0, read.exitCode) << lastCommand_ << read.errors;
        bool same = false;
        const std::string comparison = fixture::dsk::compare(disk, readDisk("BACK.DSK"), same);
        EXPECT_TRUE(same) << comparison;
    }
}

// A run that does not end normally saves nothing: a write broken off by a
// console break, or ended by SIGTERM, which ends it as a break does, leaves
// the image as it was, with one line that says so.
TEST_F(EndToEnd, ABrokenWriteLeavesTheImageUntouched) {
    writeImage("OLD.IMD", fixture::makeDiskette(layout40()));
    const std::vector<uint8_t> image = bytesOf("OLD.IMD");
    const fixture::Layout other = {40, 1, 10, 1, 3, 1, media::Recording::FM, media::RecordedRate::K250, 8};
    writeDisk("SRC.DSK", fixture::dsk::fromDiskette(fixture::makeDiskette(other)));
    const std::set<std::string> before = filesIn(folder_);
    for (int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signalNumber));
        // Held at the prompt of a failing sector on track 2, so that the
        // break finds the run in the middle however fast it is.
        Invocation invocation = invocationOf(
            Program::Writer, {"--drive=A:OLD.IMD", "--fault=A:2.0.1:missing:9"}, "SRC");
        invocation.inputHeldOpen = true;
        invocation.breakWhen = [](const std::string& console) {
            return console.find("Abort, Retry, Ignore, or Continuous? ") != std::string::npos;
        };
        invocation.breakSignal = signalNumber;

        const Outcome outcome = run(invocation);

        EXPECT_EQ(130, outcome.exitCode) << lastCommand_;
        EXPECT_EQ(std::string::npos, outcome.console.find(" -- Done."));
        EXPECT_EQ("vdwrite: drive A: image not saved: the run was broken off\n", outcome.errors);
        EXPECT_TRUE(image == bytesOf("OLD.IMD")) << "the image changed";
        EXPECT_EQ(before, filesIn(folder_));
    }
}

// The same for the answer A, which ends the run with its own exit code.
TEST_F(EndToEnd, AnAbortedWriteLeavesTheImageUntouched) {
    writeImage("OLD.IMD", fixture::makeDiskette(layout40()));
    const std::vector<uint8_t> image = bytesOf("OLD.IMD");
    writeDisk("SRC.DSK", fixture::dsk::fromDiskette(fixture::makeDiskette(layout40())));

    const Outcome outcome = write({"--drive=A:OLD.IMD", "--fault=A:3.0.4:missing:9"}, "SRC", "A");

    EXPECT_EQ(3, outcome.exitCode) << lastCommand_;
    EXPECT_EQ("vdwrite: drive A: image not saved: the run was aborted\n", outcome.errors);
    EXPECT_TRUE(image == bytesOf("OLD.IMD")) << "the image changed";
}

// Memory that runs out is one line and exit code 2, never a crash. The
// harness's processor emulator needs more address space than the limit
// leaves, so only the host build runs it.
TEST_F(EndToEnd, MemoryThatRunsOutIsOneLine) {
    if (chosenBuild() == Build::Dos) GTEST_SKIP() << "the harness cannot start within the limit";
    constexpr rlim_t ADDRESS_SPACE = rlim_t{48} << 20;
    // A small image of compressed 8 KiB sectors (two bytes each in the file)
    // that a load makes 80 MiB of.
    constexpr uint8_t CYLINDERS = 80, SECTORS = 64, MODE_MFM_250K = 5, SIZE_CODE_8K = 6;
    constexpr uint8_t RECORD_COMPRESSED = 2;
    const std::string header = "IMD 1.18: 01/01/2000 00:00:00\r\n\x1a";
    std::vector<uint8_t> image(header.begin(), header.end());
    for (uint8_t c = 0; c < CYLINDERS; ++c) {
        for (uint8_t h = 0; h < 2; ++h) {
            image.insert(image.end(), {MODE_MFM_250K, c, h, SECTORS, SIZE_CODE_8K});
            for (uint8_t r = 1; r <= SECTORS; ++r) image.push_back(r);
            for (uint8_t r = 1; r <= SECTORS; ++r) image.insert(image.end(), {RECORD_COMPRESSED, 0xE5});
        }
    }
    writeBytes("large.imd", image);
    writeDisk("SRC.DSK", fixture::dsk::fromDiskette(fixture::makeDiskette(layout40())));
    Invocation invocation = invocationOf(Program::Writer, {"--drive=A:large.imd"}, "SRC");
    invocation.addressSpaceLimit = ADDRESS_SPACE;

    const Outcome outcome = run(invocation);

    EXPECT_EQ(2, outcome.exitCode) << lastCommand_ << outcome.errors;
    EXPECT_EQ("vdwrite: out of memory\n", outcome.errors);
}

}  // namespace
}  // namespace e2e
