// vdtool info: the geometry and one line per side, for virtual disks and images
// that carry every state, as text and as a JSON document.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "tests/programs/support/virtual_disk_builder.h"
#include "tests/vdtool/support.h"
#include "tools/fixture/hfe_fixture.h"

namespace {

using vdtest::Bytes;
using vdtest::Folder;

struct InfoCase {
    const char* name;
    std::function<std::string(const Folder&)> makeFile;  // the path of the file made
    std::vector<std::string> lines;                      // each one whole line of the output
};

// VDREAD's way: entries of one side after the other, all data present.
Bytes interleavedVirtualDisk() {
    return fake::buildVirtualDisk({{0, 1, 0x80}, {0, 2, 0x80}, {0, 4, 0x80}, {0, 3, 0x80}, {0, 6, 0x80}, {0, 5, 0x80},
                                   {1, 1, 0x80}, {1, 7, 0x80}, {1, 13, 0x80}, {1, 2, 0x80}, {1, 8, 0x80}, {1, 14, 0x80},
                                   {1, 3, 0x80}, {1, 9, 0x80}, {1, 15, 0x80}, {1, 4, 0x80}, {1, 10, 0x80},
                                   {1, 16, 0x80}, {1, 5, 0x80}, {1, 11, 0x80}, {1, 17, 0x80}, {1, 6, 0x80},
                                   {1, 12, 0x80}, {1, 18, 0x80}});
}

// A skew table: most next-numbered sectors four places on, but not the 4:1
// layout (which has 3 and 8 where this has 8 and 3).
Bytes skewedVirtualDisk() {
    return fake::buildVirtualDisk({{0, 1, 0x80}, {0, 6, 0x80}, {0, 4, 0x80}, {0, 10, 0x80}, {0, 2, 0x80},
                                   {0, 7, 0x80}, {0, 5, 0x80}, {0, 9, 0x80}, {0, 3, 0x80}, {0, 8, 0x80},
                                   {1, 1, 0x80}, {1, 6, 0x80}, {1, 4, 0x80}, {1, 9, 0x80}, {1, 2, 0x80},
                                   {1, 7, 0x80}, {1, 5, 0x80}, {1, 10, 0x80}, {1, 3, 0x80}, {1, 8, 0x80}});
}

const std::string LEGEND_FIRST_LINE =
    "legend: * deleted data mark, ! CRC error, ? no data (an ID field without data, or a";

const InfoCase INFO_CASES[] = {
    {"virtual disk with every state",
     [](const Folder& f) { return f.write("every.dsk", vdtest::everyStateVirtualDisk()); },
     {"geometry: 3 tracks, 2 sides, 2 to 5 sectors a side, 256-byte sectors",
      "sectors: 12, 3 deleted, 2 with a CRC error, 1 without data, 0 the programs cannot copy",
      "check: 1 finding ('vdtool check' lists them)",
      "track side  density   interleave  sectors in physical order",
      "    0    0  FM        3:1         1 3* 5* 2 4",
      "    0    1  MFM       1:1         1 2! 3*!",
      "    1    0  MFM       1:1         1 2",
      "    1    1  unformatted",
      "    2    0  MFM       1:1         7 8?",
      "    2    1  unformatted", LEGEND_FIRST_LINE}},
    {"image with every state",
     [](const Folder& f) { return f.writeImage("every.imd", vdtest::everyStateDiskette(), vdtest::everyStateExtras()); },
     {"geometry: 4 tracks, 2 sides, 4 to 10 sectors a side, sectors of 256 and 512 bytes",
      "sectors: 31, 2 deleted, 2 with a CRC error, 1 without data, 8 the programs cannot copy",
      "    0    0  FM 250k   2:1         1 6 2 7 3 8 4* 9 5 10",
      "    0    1  MFM 300k  1:1         1 2 3 4 5! 6*! 7 8 9",
      "    1    0  MFM 250k  1:1         1 2 3? 4",
      "    1    1  MFM 250k  1:1         1# 2# 3# 4#  [not 256 bytes]",
      "    2    0  MFM 500k  1:1         1# 2# 3# 4#  [500 kbit/s]",
      "    2    1  unformatted", "    3    0  unformatted", "    3    1  unformatted", LEGEND_FIRST_LINE}},
    {"virtual disk known by its content, whatever its name",
     [](const Folder& f) { return f.write("capture.bin", interleavedVirtualDisk()); },
     {"geometry: 2 tracks, 1 side, 6 to 18 sectors a side, 256-byte sectors", "check: no findings",
      "    0    0  MFM       irregular   1 2 4 3 6 5",
      "    1    0  MFM       3:1         1 7 13 2 8 14 3 9 15 4 10 16 5 11 17 6 12 18"}},
    {"a skew table is irregular, the 4:1 layout is 4:1",
     [](const Folder& f) { return f.write("skew.dsk", skewedVirtualDisk()); },
     {"    0    0  MFM       irregular   1 6 4 10 2 7 5 9 3 8",
      "    1    0  MFM       4:1         1 6 4 9 2 7 5 10 3 8"}},
    {"image known by its content, whatever its name",
     [](const Folder& f) { return f.writeImage("looks like.DSK", vdtest::everyStateDiskette(), vdtest::everyStateExtras()); },
     {"    0    0  FM 250k   2:1         1 6 2 7 3 8 4* 9 5 10"}},
    {"HFE image with every state it holds",
     [](const Folder& f) { return f.writeHfe("every.hfe", vdtest::hfeStateDiskette()); },
     {"geometry: 3 tracks, 2 sides, 9 to 10 sectors a side, 256-byte sectors",
      "sectors: 55, 1 deleted, 1 with a CRC error, 1 without data, 0 the programs cannot copy",
      "    0    0  FM 300k   1:1         1 2 3 4 5 6 7 8 9 10",
      "    0    1  MFM 300k  2:1         1 6 2 7 3 8 4 9 5",
      "    1    0  MFM 300k  2:1         1 6 2 7 3 8 4* 9 5",
      "    1    1  MFM 300k  2:1         1 6 2 7 3! 8 4 9 5",
      "    2    0  MFM 300k  2:1         1 6 2? 7 3 8 4 9 5",
      "    2    1  MFM 300k  2:1         1 6 2 7~ 3 8 4 9 5"}},
    {"HFE image known by its content, whatever its name",
     [](const Folder& f) { return f.writeHfe("capture.imd", vdtest::hfeStateDiskette()); },
     {"    1    1  MFM 300k  2:1         1 6 2 7 3! 8 4 9 5"}},
    {"an empty table",
     [](const Folder& f) { return f.write("empty.dsk", fake::buildVirtualDisk({})); },
     {"geometry: 0 tracks, 1 side, no sectors", "check: 1 finding ('vdtool check' lists them)"}},
};

TEST(VdtoolInfo, ShowsTheGeometryAndEverySideOfEachFile) {
    for (const InfoCase& c : INFO_CASES) {
        SCOPED_TRACE(c.name);
        Folder folder;
        const std::string path = c.makeFile(folder);
        const vdtest::Run run = vdtest::runInProcess({"info", path});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const std::vector<std::string> lines = vdtest::linesOf(run.out);
        for (const std::string& line : c.lines)
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << "no line '" << line << "' in\n"
                                                                                << run.out;
    }
}

TEST(VdtoolInfo, TitleNamesTheFileAndWhatItIs) {
    Folder folder;
    const std::string dsk = folder.write("every.dsk", vdtest::everyStateVirtualDisk());
    const std::string imd = folder.writeImage("every.imd", vdtest::everyStateDiskette(), vdtest::everyStateExtras());
    EXPECT_EQ(vdtest::linesOf(vdtest::runInProcess({"info", dsk}).out).front(), dsk + ": virtual disk, 12 entries");
    EXPECT_EQ(vdtest::linesOf(vdtest::runInProcess({"info", imd}).out).front(), imd + ": diskette image (IMD test)");
    const std::string hfe = folder.writeHfe("every.hfe", vdtest::hfeStateDiskette());
    EXPECT_EQ(vdtest::linesOf(vdtest::runInProcess({"info", hfe}).out).front(),
              hfe + ": diskette image, HFE version 1");
    const std::string v3 = folder.write("v3.hfe", fixture::hfe::toVersion3(folder.read("every.hfe"), 100));
    EXPECT_EQ(vdtest::linesOf(vdtest::runInProcess({"info", v3}).out).front(), v3 + ": diskette image, HFE version 3");
}

TEST(VdtoolInfo, RefusesAFileThatIsNeitherWithOneLine) {
    Folder folder;
    const std::string text = "Some notes, long enough to look like nothing in particular.\n";
    const std::string path = folder.write("notes.txt", Bytes(text.begin(), text.end()));
    const vdtest::Run run = vdtest::runInProcess({"info", path});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(vdtest::linesOf(run.err).size(), 1u) << run.err;
    EXPECT_EQ(run.err.rfind("vdtool info: " + path + ": neither a virtual disk (file: 60 bytes, shorter than", 0), 0u)
        << run.err;
}

// The document read back by jq, as a script would read it.
std::string jq(const std::string& expression, const std::string& file) {
    const std::string command = "jq -r '" + expression + "' '" + file + "' 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (size_t got = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
        pclose(pipe);
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(VdtoolInfo, JsonDocumentCarriesTheSameFields) {
    Folder folder;
    const std::string imd = folder.writeImage("every.imd", vdtest::everyStateDiskette(), vdtest::everyStateExtras());
    const std::string dsk = folder.write("every.dsk", vdtest::everyStateVirtualDisk());
    const vdtest::Run image = vdtest::runInProcess({"info", "--json", imd});
    const vdtest::Run disk = vdtest::runInProcess({"info", dsk, "--json"});
    ASSERT_EQ(image.code, 0);
    ASSERT_EQ(disk.code, 0);
    const std::string imageJson = folder.write("image.json", Bytes(image.out.begin(), image.out.end()));
    const std::string diskJson = folder.write("disk.json", Bytes(disk.out.begin(), disk.out.end()));
    const vdtest::Run hfe =
        vdtest::runInProcess({"info", "--json", folder.writeHfe("every.hfe", vdtest::hfeStateDiskette())});
    ASSERT_EQ(hfe.code, 0) << hfe.err;
    const std::string hfeJson = folder.write("hfe.json", Bytes(hfe.out.begin(), hfe.out.end()));

    struct Query {
        const std::string* file;
        const char* expression;
        const char* expected;
    };
    const Query queries[] = {
        {&imageJson, ".format, .image_kind, .header", "diskette-image\nImageDisk\nIMD test"},
        {&hfeJson, ".image_kind, .header", "HFE version 1\nnull"},
        {&hfeJson, "[.sides[] | .rate_kbps] | unique | @csv", "300"},
        {&hfeJson, ".sides[3].sectors[4] | [.id, .crc_error, .state] | @csv", "3,true,\"crc-error\""},
        {&hfeJson, ".sides[5].sectors[3] | [.id, .id_crc_error, .state] | @csv", "7,true,\"missing\""},
        {&hfeJson, ".sides[5].sectors[4] | [.id, .id_crc_error] | @csv", "3,false"},
        {&imageJson, ".geometry | [.tracks, .sides, .sectors_per_side.fewest, .sectors_per_side.most] | @csv",
         "4,2,4,10"},
        {&imageJson, ".geometry.sector_sizes | @csv", "256,512"},
        {&imageJson, ".totals | [.sectors, .deleted, .crc_errors, .without_data, .not_copyable, .unreadable] | @csv",
         "31,2,2,1,8,8"},
        {&imageJson, ".findings", "null"},
        {&imageJson, ".sides[0] | [.track, .side, .density, .rate_kbps, .interleave] | @csv", "0,0,\"FM\",250,\"2:1\""},
        {&imageJson, "[.sides[0].sectors[].id] | @csv", "1,6,2,7,3,8,4,9,5,10"},
        {&imageJson, ".sides[1].sectors[5] | [.id, .deleted, .crc_error, .state] | @csv",
         "6,true,true,\"crc-error\""},
        {&imageJson, ".sides[2].sectors[2] | [.has_data, .state] | @csv", "false,\"missing\""},
        {&imageJson, ".sides[3].sectors[0] | [.size, .copyable, .pc_readable, .state] | @csv",
         "512,false,false,\"missing\""},
        {&imageJson, ".sides[4] | [.rate_kbps, .sectors[0].copyable, .sectors[0].pc_readable] | @csv", "500,false,false"},
        {&imageJson, ".sides[0].sectors[0] | [.copyable, .pc_readable] | @csv", "true,true"},
        {&imageJson, ".sides[5] | [.formatted, .density, .interleave, (.sectors | length)] | @csv", "false,,,0"},
        {&diskJson, ".format, .image_kind, .header, .sides[0].rate_kbps", "virtual-disk\nnull\nnull\nnull"},
        {&diskJson, ".findings[0] | [.entry, .what] | @csv",
         "11,\"data block at bytes 11520-11775 lies beyond the end of the file (11620 bytes)\""},
        {&diskJson, ".sides[0].sectors[2] | [.id, .entry, .deleted, .state] | @csv", "5,2,true,\"deleted\""},
        {&diskJson, ".sides[1].sectors[0] | [.head, .density, .state] | @csv", "1,\"MFM\",\"good-double\""},
        {&diskJson, ".sides[4].sectors[1] | [.entry, .has_data, .state] | @csv", "11,false,\"missing\""},
    };
    for (const Query& q : queries) EXPECT_EQ(jq(q.expression, *q.file), q.expected) << q.expression;
}

}  // namespace
