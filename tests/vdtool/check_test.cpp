// vdtool check: one finding per line for each kind of bad virtual disk, exit
// code 6 when there is any, 0 for a clean file, 2 for what is no virtual disk.
#include <gtest/gtest.h>

#include <functional>

#include "tests/programs/support/virtual_disk_builder.h"
#include "tests/vdtool/support.h"
#include "vdtool/virtual_disk_check.h"

namespace {

using vdtest::Bytes;
using fake::buildVirtualDisk;

constexpr uint8_t MFM = 0x80, FM = 0x00, HEAD_1 = 0x10;

Bytes cut(Bytes file, size_t bytes) {
    file.resize(file.size() - bytes);
    return file;
}

Bytes grown(Bytes file, size_t bytes) {
    file.resize(file.size() + bytes, 0xE5);
    return file;
}

Bytes shortTableWithOneEntry() {
    Bytes file(100, 0xFF);
    file[0] = 0;
    file[1] = 1;
    file[2] = MFM;
    return file;
}

Bytes sectorsOnASide(uint8_t count) {
    std::vector<fake::Entry> entries;
    for (uint8_t r = 1; r <= count; ++r) entries.push_back({5, r, MFM | HEAD_1});
    return buildVirtualDisk(entries);
}

struct CheckCase {
    const char* name;
    Bytes file;
    std::vector<std::string> findings;  // after "PATH: "
};

const std::vector<CheckCase>& checkCases() {
    static const std::vector<CheckCase> cases = {
        {"shorter than the table", Bytes(5000, 0xFF),
         {"file: 5000 bytes, shorter than the 8704-byte table (entries from 1666 on read as free)",
          "file: no entry is used: the file holds no sector"}},
        {"short of the trailing byte", Bytes(8703, 0xFF),
         {"file: 8703 bytes, shorter than the 8704-byte table (only the trailing byte is missing)",
          "file: no entry is used: the file holds no sector"}},
        {"shorter than the table, with an entry", shortTableWithOneEntry(),
         {"file: 100 bytes, shorter than the 8704-byte table (entries from 33 on read as free)",
          "entry 0: data block at bytes 8704-8959 lies beyond the end of the file (100 bytes)"}},
        {"a data block past the end", cut(buildVirtualDisk({{0, 1, MFM}, {0, 2, MFM}, {0, 3, MFM}}), 56),
         {"entry 2: data block at bytes 9216-9471 lies beyond the end of the file (9416 bytes)"}},
        {"the same track, side and sector twice",
         buildVirtualDisk({{3, 5, MFM}, {3, 5, MFM | HEAD_1}, {3, 6, MFM}, {3, 5, MFM}}),
         {"entry 3: track 3, side 0, sector 5 again (first in entry 0)"}},
        {"a track above 79", buildVirtualDisk({{79, 1, MFM}, {80, 1, MFM}}), {"entry 1: track 80 is above 79"}},
        {"more than 18 sectors on a side", sectorsOnASide(19),
         {"entry 18: track 5, side 1 has 19 sectors; a side holds at most 18"}},
        {"flag bits outside the known ones", buildVirtualDisk({{0, 1, 0x85}, {0, 2, MFM | 0x40 | 0x02}}),
         {"entry 0: flag bits 0x05 are not known (flags 0x85)", "entry 1: flag bits 0x02 are not known (flags 0xC2)"}},
        {"entries after the first free one",
         buildVirtualDisk({{0, 1, MFM}, {0xFF, 0xFF, 0xFF}, {0, 2, MFM}, {0xFF, 0xFF, 0xFF}, {0, 3, MFM}}),
         {"entry 2: used, but the first free entry is 1 (2 used entries lie after it)"}},
        {"data after the last block", grown(buildVirtualDisk({{0, 1, MFM}, {0, 2, MFM}}), 100),
         {"file: 100 bytes after the last data block (entry 1's, ending at byte 9216)"}},
        {"data after a table with no entries", grown(buildVirtualDisk({}), 10),
         {"file: no entry is used: the file holds no sector", "file: 10 bytes after the table (no entry is used)"}},
        {"an empty table: nothing to write", buildVirtualDisk({}), {"file: no entry is used: the file holds no sector"}},
        {"a side whose density differs", buildVirtualDisk({{0, 1, MFM}, {0, 2, FM}, {0, 3, FM}, {0, 1, MFM | HEAD_1}}),
         {"entry 1: track 0, side 0 is single density here, double density in entry 0"}},
        {"several at once, by entry", grown(buildVirtualDisk({{90, 1, 0x81}, {90, 1, MFM}}), 1),
         {"entry 0: track 90 is above 79", "entry 0: flag bits 0x01 are not known (flags 0x81)",
          "entry 1: track 90 is above 79", "entry 1: track 90, side 0, sector 1 again (first in entry 0)",
          "file: 1 byte after the last data block (entry 1's, ending at byte 9216)"}},
    };
    return cases;
}

TEST(VdtoolCheck, ReportsEachKindOfBadFileWithItsEntry) {
    for (const CheckCase& c : checkCases()) {
        SCOPED_TRACE(c.name);
        vdtest::Folder folder;
        const std::string path = folder.write("bad.dsk", c.file);
        const vdtest::Run run = vdtest::runInProcess({"check", path});
        EXPECT_EQ(run.code, 6);
        EXPECT_EQ(run.err, "");
        std::vector<std::string> expected;
        for (const std::string& finding : c.findings) expected.push_back(path + ": " + finding);
        const size_t count = c.findings.size();
        expected.push_back(path + ": " + std::to_string(count) + (count == 1 ? " finding" : " findings"));
        EXPECT_EQ(vdtest::linesOf(run.out), expected);
    }
}

// What `vdtool write` calls before it writes: the same findings, by entry.
TEST(VdtoolCheck, FunctionGivesTheEntryOfEachFinding) {
    const std::vector<vdtool::Finding> findings =
        vdtool::checkVirtualDisk(buildVirtualDisk({{0, 1, MFM}, {0, 1, MFM}, {81, 2, MFM}}));
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].entry, 1);
    EXPECT_EQ(findings[1].entry, 2);
    EXPECT_EQ(vdtool::findingLine(findings[1]), "entry 2: track 81 is above 79");
    EXPECT_TRUE(vdtool::checkVirtualDisk(buildVirtualDisk({{0, 1, MFM}, {0, 2, MFM}})).empty());
}

TEST(VdtoolCheck, CleanFilesPass) {
    struct Clean {
        const char* name;
        Bytes file;
        const char* summary;
    };
    // Either deleted bit, a CRC error, any trailing byte, any sector numbers: all as VDREAD may write them.
    const Clean cases[] = {
        {"every mark", buildVirtualDisk({{0, 0, FM}, {0, 200, FM | 0x20}, {0, 1, MFM | HEAD_1 | 0x40 | 0x08}}, 0x00),
         "no findings, 3 entries"},
        {"18 sectors on a side", sectorsOnASide(18), "no findings, 18 entries"},
    };
    for (const Clean& c : cases) {
        SCOPED_TRACE(c.name);
        vdtest::Folder folder;
        const std::string path = folder.write("good.dsk", c.file);
        const vdtest::Run run = vdtest::runInProcess({"check", path});
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.out, path + ": " + c.summary + "\n");
    }
}

TEST(VdtoolCheck, ADisketteImageOrAMissingFileIsAnError) {
    vdtest::Folder folder;
    const std::string image = folder.writeImage("disk.imd", vdtest::everyStateDiskette(), vdtest::everyStateExtras());
    const vdtest::Run run = vdtest::runInProcess({"check", image});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "vdtool check: " + image + ": a diskette image, not a virtual disk ('vdtool info' shows it)\n");

    const vdtest::Run missing = vdtest::runInProcess({"check", folder.path("absent.dsk")});
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(missing.err, "vdtool check: " + folder.path("absent.dsk") + ": cannot open: No such file or directory\n");
}

}  // namespace
