#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <tuple>
#include <string>
#include <vector>

#include "host/host.h"
#include "shell/host_options.h"
#include "media/imd.h"
#include "tests/programs/support/virtual_disk_builder.h"
#include "tools/fixture/fixture.h"

namespace {

using host::Options;

bool parse(std::vector<const char*> words, Options& options, std::string& error,
           Program program = Program::Reader) {
    words.insert(words.begin(), "vdread");
    return host::parseOptions(program, static_cast<int>(words.size()), words.data(), options,
                              error);
}

TEST(HostOptions, EachOptionAndWhereTheTailStarts) {
    Options o;
    std::string error;
    ASSERT_TRUE(parse({"--drive=a:disk.imd", "--type=B:7", "--protect=A", "--timing",
                       "--fault=B:3.1.9:missing:4", "--fault=A:0.0.1:crc", "/2", "--x", "a:f"},
                      o, error))
        << error;
    EXPECT_EQ(o.drives[0].image, "disk.imd");
    EXPECT_TRUE(o.drives[0].writeProtected);
    EXPECT_FALSE(o.drives[0].typeGiven);
    EXPECT_TRUE(o.drives[1].typeGiven);
    EXPECT_EQ(o.drives[1].type, 7);
    EXPECT_TRUE(o.timing);
    ASSERT_EQ(o.faults.size(), 2u);
    EXPECT_EQ(o.faults[0].unit, 1);
    EXPECT_EQ(o.faults[0].cylinder, 3);
    EXPECT_EQ(o.faults[0].head, 1);
    EXPECT_EQ(o.faults[0].record, 9);
    EXPECT_EQ(o.faults[0].kind, sim::FaultKind::Missing);
    EXPECT_EQ(o.faults[0].count, 4u);
    EXPECT_EQ(o.faults[1].kind, sim::FaultKind::CrcError);
    EXPECT_EQ(o.faults[1].count, 1u);
    // Once the tail has begun, words beginning with -- belong to it.
    EXPECT_EQ(o.tail, (std::vector<std::string>{"/2", "--x", "a:f"}));

    ASSERT_TRUE(parse({"--timing", "--", "--help", "x"}, o, error)) << error;
    EXPECT_FALSE(o.help);
    EXPECT_EQ(o.tail, (std::vector<std::string>{"--help", "x"}));

    ASSERT_TRUE(parse({"--help"}, o, error));
    EXPECT_TRUE(o.help);
    EXPECT_TRUE(o.tail.empty());
}

TEST(HostOptions, ErrorsNameTheOptionAndTheReason) {
    struct Case {
        const char* word;
        const char* reason;
    };
    const Case cases[] = {
        {"--verbose", "unknown host option"},
        {"--drive", "unknown host option"},
        {"--drive=A:", "no image file named"},
        {"--drive=Adisk.imd", "drive letter and a colon"},
        {"--drive=E:disk.imd", "not a drive letter"},
        {"--drive=C:disk.imd", "drive C: has no floppy drive"},
        {"--type=A:3", "0, 1, 2 or 7"},
        {"--type=A:", "0, 1, 2 or 7"},
        {"--type=A:256", "0, 1, 2 or 7"},
        {"--type=D:0", "drive D: has no floppy drive"},
        {"--protect=AB", "not a drive letter"},
        {"--fault=A:1.2.3:crc", "head of 0 or 1"},
        {"--fault=A:1.0:crc", "C.H.R"},
        {"--fault=A:1.0.256:crc", "C.H.R"},
        {"--fault=A:1.0.3:bad", "crc or missing"},
        {"--fault=A:1.0.3:crc:0", "whole number from 1"},
        {"--fault=A:1.0.3:crc:2x", "whole number from 1"},
    };
    for (const Case& c : cases) {
        Options o;
        std::string error;
        EXPECT_FALSE(parse({"--timing", c.word, "A:out"}, o, error)) << c.word;
        EXPECT_EQ(error.rfind(std::string("vdread: ") + c.word + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    Options o;
    std::string error;
    EXPECT_FALSE(parse({"--drive=A:one.imd", "--drive=a:two.imd"}, o, error));
    EXPECT_NE(error.find("already holds one.imd"), std::string::npos) << error;
}

// Each option once: a second one would silently win or be lost.
TEST(HostOptions, RepeatsAreRefused) {
    struct Case {
        const char* first;
        const char* second;
        const char* reason;  // empty: both are taken
    };
    const Case cases[] = {
        {"--type=A:1", "--type=a:2", "drive A: has type 1 already"},
        {"--protect=B", "--protect=b", "drive B: is write-protected already"},
        {"--timing", "--timing", "given already"},
        {"--help", "--help", "given already"},
        {"--fault=A:1.0.3:crc", "--fault=a:1.0.3:missing:2", "that sector has a fault already"},
        {"--type=A:1", "--type=B:1", ""},
        {"--fault=A:1.0.3:crc", "--fault=A:1.1.3:crc", ""},
    };
    for (const Case& c : cases) {
        Options o;
        std::string error;
        const bool taken = parse({c.first, c.second, "X"}, o, error);
        EXPECT_EQ(taken, *c.reason == '\0') << c.first << " " << c.second << ": " << error;
        if (taken) continue;
        EXPECT_EQ(error.rfind(std::string("vdread: ") + c.second + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(HostOptions, DashesAreRecordedAsTheEndOfTheOptions) {
    Options o;
    std::string error;
    ASSERT_TRUE(parse({"--timing", "--", "x"}, o, error));
    EXPECT_TRUE(o.tailAfterDashes);
    ASSERT_TRUE(parse({"--timing", "x", "--"}, o, error));
    EXPECT_FALSE(o.tailAfterDashes);
}

// Only a normal end saves; every other code keeps the images, in its words.
// Codes 3 to 5 come from the programs' own ends.
TEST(HostEnd, WhichEndsSaveAndWhyTheOthersDoNot) {
    struct Case {
        uint8_t exitCode;
        bool saves;
        const char* why;
    };
    const Case cases[] = {
        {0, true, ""},
        {1, false, "the file could not be opened or created"},
        {2, false, "the run failed"},
        {3, false, "the run was aborted"},
        {4, false, "a write to the file failed"},
        {5, false, "the diskette is write-protected"},
        {130, false, "the run was broken off"},
        {7, false, "the run ended with exit code 7"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::endedNormally(c.exitCode), c.saves) << int(c.exitCode);
        if (!c.saves) {
            EXPECT_EQ(host::whyNotSaved(c.exitCode), c.why);
        }
    }
}

TEST(HostOptions, TailIsJoinedWithSingleSpacesAndACarriageReturn) {
    EXPECT_EQ(host::joinTail({"/2", "B:", "dir/disk"}), "/2 B: dir/disk\r");
    EXPECT_EQ(host::joinTail({}), "\r");
}

TEST(HostOptions, HelpListsEveryOption) {
    for (Program p : {Program::Reader, Program::Writer}) {
        std::string help = host::optionsHelp(p);
        for (const char* option : {"--drive=X:IMAGE", "--type=X:N", "--protect=X",
                                   "--fault=X:C.H.R:KIND[:COUNT]", "--timing", "--help"})
            EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

class HostMachine : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("host_test_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string path(const char* name) const { return (folder_ / name).string(); }
    std::string image(const char* name, uint8_t tracks) const {
        fixture::Layout layout;
        layout.tracks = tracks;
        layout.sectors = 2;
        std::string error;
        EXPECT_TRUE(fixture::writeImd(path(name), fixture::makeDiskette(layout), error)) << error;
        return path(name);
    }
    // Images in both drives, and a sector of the diskette in B: changed.
    sim::Pc& setUpWithBChanged(host::Session& session) {
        host::resetMachine();
        sim::Pc& pc = host::machine();
        Options o;
        o.drives[0].image = image("a.imd", 2);
        o.drives[1].image = image("b.imd", 2);
        std::string error;
        EXPECT_TRUE(host::setUpMachine(o, session, error)) << error;
        media::Diskette& b = *pc.diskette(1);
        b.find(1, 0)->sectors[0].mark = media::DataMark::Deleted;
        b.changed = true;
        return pc;
    }
    std::filesystem::path folder_;
};

TEST_F(HostMachine, DriveTypesFollowTheImageUnlessGiven) {
    struct Case {
        uint8_t tracks;
        int typeOption;  // -1: none
        uint8_t expected;
    };
    const Case cases[] = {{40, -1, 0}, {42, -1, 0}, {43, -1, 2}, {80, -1, 2}, {80, 1, 1},
                          {40, 7, 7}};
    for (const Case& c : cases) {
        host::resetMachine();
        sim::Pc& pc = host::machine();
        Options o;
        o.drives[0].image = image("a.imd", c.tracks);
        o.drives[0].typeGiven = c.typeOption >= 0;
        o.drives[0].type = static_cast<uint8_t>(c.typeOption);
        host::Session session;
        std::string error;
        ASSERT_TRUE(host::setUpMachine(o, session, error)) << error;
        uint8_t typeA = 0xEE, typeB = 0xEE;
        ASSERT_TRUE(host::deviceType(1, typeA));
        ASSERT_TRUE(host::deviceType(2, typeB));
        EXPECT_EQ(typeA, c.expected) << int(c.tracks) << " tracks";
        EXPECT_EQ(typeB, 0);
        EXPECT_EQ(pc.driveKind(0), host::driveKindOf(c.expected));
        ASSERT_NE(pc.diskette(0), nullptr);
        EXPECT_EQ(pc.diskette(0)->tracks.size(), c.tracks);
        EXPECT_EQ(pc.diskette(1), nullptr);
        EXPECT_EQ(session.images[0], path("a.imd"));
        EXPECT_TRUE(pc.interruptsEnabled());
    }
}

TEST_F(HostMachine, ProtectionAndAMissingImageForEachProgram) {
    Options o;
    o.drives[1].image = path("new.imd");
    o.drives[1].writeProtected = true;
    std::string error;
    host::Session session;
    {
        host::resetMachine();
        o.program = Program::Reader;
        EXPECT_FALSE(host::setUpMachine(o, session, error));
        EXPECT_EQ(error.rfind("vdread: " + path("new.imd") + ": cannot open the image", 0), 0u)
            << error;
    }
    o.program = Program::Writer;
    for (auto [typeGiven, type, tpi] : {std::tuple{false, 0, media::TrackDensity::Tpi48},
                                        std::tuple{true, 1, media::TrackDensity::Tpi96},
                                        std::tuple{true, 2, media::TrackDensity::Tpi96}}) {
        host::resetMachine();
        sim::Pc& pc = host::machine();
        o.drives[1].typeGiven = typeGiven;
        o.drives[1].type = static_cast<uint8_t>(type);
        ASSERT_TRUE(host::setUpMachine(o, session, error)) << error;
        const media::Diskette* d = pc.diskette(1);
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->tracks.empty());
        EXPECT_EQ(d->tpi, tpi) << "type " << type;
        EXPECT_TRUE(d->writeProtected);
        EXPECT_FALSE(d->changed);
        EXPECT_FALSE(std::filesystem::exists(path("new.imd")));
    }
}

TEST_F(HostMachine, AnInvalidImageStopsTheSetUpWithItsLine) {
    std::ofstream(path("bad.imd"), std::ios::binary) << "IMD 1.0\x1a\x09";
    for (Program program : {Program::Reader, Program::Writer}) {
        host::resetMachine();
        Options o;
        o.program = program;
        o.drives[0].image = path("bad.imd");
        host::Session session;
        std::string error;
        EXPECT_FALSE(host::setUpMachine(o, session, error));
        EXPECT_EQ(error, std::string(host::programName(program)) + ": " + path("bad.imd") +
                             ": invalid ImageDisk image at byte 8: mode 9 (0 to 5 are valid)");
    }
}

TEST_F(HostMachine, OneImageCannotBeInBothDrives) {
    image("a.imd", 2);
    std::filesystem::create_symlink(path("a.imd"), path("link.imd"));
    for (const char* second : {"a.imd", "link.imd"}) {
        host::resetMachine();
        Options o;
        o.drives[0].image = path("a.imd");
        o.drives[1].image = path(second);
        host::Session session;
        std::string error;
        EXPECT_FALSE(host::setUpMachine(o, session, error)) << second;
        EXPECT_EQ(error, "vdread: " + path(second) + ": the image is in drive A: already");
    }
}

TEST_F(HostMachine, OnlyChangedImagesAreSaved) {
    host::Session session;
    sim::Pc& pc = setUpWithBChanged(session);
    std::filesystem::remove(path("a.imd"));
    std::filesystem::remove(path("b.imd"));
    const media::Diskette& b = *pc.diskette(1);
    std::string error;

    EXPECT_TRUE(host::saveChangedImages(pc, session));
    EXPECT_FALSE(std::filesystem::exists(path("a.imd")));
    media::Diskette saved;
    ASSERT_TRUE(fixture::readImd(path("b.imd"), saved, error)) << error;
    EXPECT_EQ(fixture::difference(b, saved), "");
}

// A run that did not end normally keeps the image of every changed diskette
// and names each on one line; unchanged ones are not mentioned.
TEST_F(HostMachine, ImagesAreKeptUnlessTheRunEndedNormally) {
    for (uint8_t exitCode : {uint8_t{3}, uint8_t{130}, uint8_t{0}}) {
        SCOPED_TRACE(int(exitCode));
        host::Session session;
        sim::Pc& pc = setUpWithBChanged(session);
        std::string error;

        testing::internal::CaptureStderr();
        EXPECT_EQ(host::saveOrKeepImages(pc, session, exitCode), exitCode);
        const std::string lines = testing::internal::GetCapturedStderr();
        media::Diskette saved;
        ASSERT_TRUE(fixture::readImd(path("b.imd"), saved, error)) << error;
        if (exitCode == 0) {
            EXPECT_EQ(lines, "");
            EXPECT_TRUE(saved.find(1, 0)->sectors[0].deleted());
        } else {
            EXPECT_EQ(lines, "vdread: drive B: image not saved: " + host::whyNotSaved(exitCode) + "\n");
            EXPECT_FALSE(saved.find(1, 0)->sectors[0].deleted());
        }
    }
}

// The drive a new image is made in: 40 tracks unless the virtual disk names
// a track past cylinder 41; a file that cannot be read counts as empty, and
// a FIFO is not waited on.
TEST_F(HostMachine, ANewImageTypeComesFromTheVirtualDisk) {
    auto table = [](std::vector<fake::Entry> entries) { return fake::buildVirtualDisk(entries); };
    std::vector<uint8_t> lastEntry(SECTOR_TABLE_SIZE, FREE_ENTRY_BYTE);
    lastEntry[entryOffset(SECTOR_ENTRY_COUNT - 1)] = 79;
    std::vector<uint8_t> trailingOnly(SECTOR_TABLE_SIZE, FREE_ENTRY_BYTE);
    trailingOnly[SECTOR_TABLE_SIZE - 1] = 79;  // not an entry
    std::vector<uint8_t> shortFile = table({{0, 1, 0}, {80, 1, 0}});
    shortFile.resize(entryOffset(1));  // the second entry lies past the end
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        uint8_t type;
    };
    const Case cases[] = {
        {"empty table", table({}), 0},
        {"tracks up to 41", table({{0, 1, 0}, {41, 9, 0x10}, {2, 1, 0}}), 0},
        {"track 42", table({{0, 1, 0}, {42, 1, 0}}), 2},
        {"track 79 in the last entry", lastEntry, 2},
        {"the trailing byte", trailingOnly, 0},
        {"a short file", shortFile, 0},
    };
    for (const Case& c : cases) {
        std::string error;
        ASSERT_TRUE(fixture::dsk::writeFile(path("v.dsk"), c.file, error)) << error;
        EXPECT_EQ(host::newImageTypeFor(path("v.dsk")), c.type) << c.name;
    }
    EXPECT_EQ(host::newImageTypeFor(path("none.dsk")), 0);
    ASSERT_EQ(mkfifo(path("fifo.dsk").c_str(), 0600), 0);
    EXPECT_EQ(host::newImageTypeFor(path("fifo.dsk")), 0);

    // The type makes the new diskette; --type still wins.
    for (auto [typeGiven, expected] : {std::pair{false, 2}, std::pair{true, 0}}) {
        host::resetMachine();
        sim::Pc& pc = host::machine();
        Options o;
        o.program = Program::Writer;
        o.newImageType = 2;
        o.drives[0].image = path("new.imd");
        o.drives[0].typeGiven = typeGiven;
        host::Session session;
        std::string error;
        ASSERT_TRUE(host::setUpMachine(o, session, error)) << error;
        uint8_t type = 0xEE;
        ASSERT_TRUE(host::deviceType(1, type));
        EXPECT_EQ(type, expected);
        EXPECT_EQ(pc.driveKind(0), host::driveKindOf(expected));
    }
}

// An image that is not a regular file, or larger than any diskette's, is
// refused before anything reads it.
TEST_F(HostMachine, OnlyARegularImageOfADiskettesSizeIsRead) {
    ASSERT_EQ(mkfifo(path("fifo.imd").c_str(), 0600), 0);
    std::ofstream(path("big.imd")).close();
    std::filesystem::resize_file(path("big.imd"), (uintmax_t{64} << 20) + 1);
    const std::pair<const char*, const char*> cases[] = {
        {"fifo.imd", "cannot read the image: not a regular file (a folder, device or FIFO)"},
        {".", "cannot read the image: not a regular file (a folder, device or FIFO)"},
        {"big.imd", "cannot read the image: larger than any diskette's image (64 MiB)"},
    };
    for (Program program : {Program::Reader, Program::Writer}) {
        for (const auto& [name, reason] : cases) {
            host::resetMachine();
            Options o;
            o.program = program;
            o.drives[0].image = path(name);
            host::Session session;
            std::string error;
            EXPECT_FALSE(host::setUpMachine(o, session, error)) << name;
            EXPECT_EQ(error, std::string(host::programName(program)) + ": " + path(name) + ": " + reason);
        }
    }
}

// A fault on a drive without an image, or past where its head reaches, would
// never fire.
TEST_F(HostMachine, AFaultMustBeReachable) {
    struct Case {
        sim::Fault fault;
        uint8_t type;
        const char* error;  // empty: taken
    };
    const Case cases[] = {
        {{0, 41, 0, 1, sim::FaultKind::CrcError, 1}, 0, ""},
        {{0, 42, 1, 1, sim::FaultKind::CrcError, 1}, 0,
         "vdread: --fault=A:42.1.1: the head of drive A: reaches cylinders 0 to 41 only"},
        {{0, 82, 1, 1, sim::FaultKind::Missing, 1}, 2, ""},
        {{0, 83, 0, 5, sim::FaultKind::Missing, 1}, 2,
         "vdread: --fault=A:83.0.5: the head of drive A: reaches cylinders 0 to 82 only"},
        {{1, 0, 0, 1, sim::FaultKind::CrcError, 1}, 0, "vdread: --fault=B:0.0.1: drive B: holds no image"},
    };
    const std::string a = image("a.imd", 2);
    for (const Case& c : cases) {
        host::resetMachine();
        Options o;
        o.drives[0].image = a;
        o.drives[0].typeGiven = true;
        o.drives[0].type = c.type;
        o.faults = {c.fault};
        host::Session session;
        std::string error;
        EXPECT_EQ(host::setUpMachine(o, session, error), *c.error == '\0') << error;
        EXPECT_EQ(error, c.error);
    }
}

TEST(HostDeviceType, EachDriveAnswersAsConfigured) {
    host::setDriveType(0, 1);
    host::setDriveType(1, 7);
    struct Case {
        uint8_t drive;
        bool exists;
        uint8_t type;
    };
    const Case cases[] = {{1, true, 1}, {2, true, 7}, {3, true, 5}, {4, false, 0}, {0, false, 0}};
    for (const Case& c : cases) {
        uint8_t type = 0xEE;
        EXPECT_EQ(host::deviceType(c.drive, type), c.exists) << int(c.drive);
        if (c.exists) {
            EXPECT_EQ(type, c.type) << int(c.drive);
        }
    }
}

}  // namespace
