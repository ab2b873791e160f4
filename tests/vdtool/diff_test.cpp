// vdtool diff: two reads of a diskette, one line per kind of difference.
#include <gtest/gtest.h>

#include <functional>

#include "tests/vdtool/support.h"
#include "tools/fixture/fixture.h"

namespace {

using vdtest::Folder;
using vdtest::runInProcess;

fixture::Layout layout() {
    fixture::Layout l = vdtest::nineSectorLayout(3, 2);
    l.interleave = 2;
    l.seed = 17;
    return l;
}

media::Sector& sectorOf(media::Diskette& diskette, uint8_t c, uint8_t h, uint8_t r) {
    return *fixture::findSector(diskette, c, h, r);
}

std::vector<media::Sector>& sideOf(media::Diskette& diskette, uint8_t c, uint8_t h) {
    return diskette.tracks[{c, h}].sectors;
}

TEST(VdtoolDiff, EachKindOfDifferenceIsOneLine) {
    struct Case {
        const char* name;
        std::function<void(media::Diskette&)> change;  // to B
        const char* line;
    };
    const Case cases[] = {
        {"data", [](media::Diskette& d) { auto& s = sectorOf(d, 1, 0, 3); s.data[0] ^= 1, s.data[255] ^= 1; },
         "1.0.3: data differ: 2 bytes differ"},
        {"mark", [](media::Diskette& d) { sectorOf(d, 2, 1, 9).mark = media::DataMark::Deleted; },
         "2.1.9: mark differs: normal in A, deleted in B"},
        {"CRC state", [](media::Diskette& d) { sectorOf(d, 0, 1, 4).state = media::SectorState::CrcError; },
         "0.1.4: CRC state differs: good in A, CRC error in B"},
        {"no data",
         [](media::Diskette& d) {
             media::Sector& s = sectorOf(d, 0, 1, 4);
             s.state = media::SectorState::NoData;
             s.data.clear();
         },
         "0.1.4: CRC state differs: good in A, no data in B"},
        {"only in A", [](media::Diskette& d) { std::erase_if(sideOf(d, 1, 1), [](auto& s) { return s.r == 2; }); },
         "1.1.2: only in A"},
        {"only in B", [](media::Diskette& d) { sideOf(d, 1, 1).push_back(fixture::makeSector(1, 1, 10, 1, 3)); },
         "1.1.10: only in B"},
        {"order", [](media::Diskette& d) { std::swap(sideOf(d, 2, 0)[0], sideOf(d, 2, 0)[1]); },
         "2.0: order differs: A 1 6 2 7 3 8 4 9 5; B 6 1 2 7 3 8 4 9 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        media::Diskette b = fixture::makeDiskette(layout());
        c.change(b);
        const std::string pathA = folder.writeImage("a.imd", fixture::makeDiskette(layout()));
        const std::string pathB = folder.writeHfe("b.hfe", b);
        const vdtest::Run run = runInProcess({"diff", pathA, pathB});
        EXPECT_EQ(run.code, 6) << run.out << run.err;
        const std::vector<std::string> lines = vdtest::linesOf(run.out);
        ASSERT_EQ(lines.size(), 2u) << run.out;
        EXPECT_EQ(lines[0], c.line);
        EXPECT_EQ(lines[1].rfind("differ: ", 0), 0u) << lines[1];
    }
}

TEST(VdtoolDiff, AVirtualDiskAndTheCaptureItWasReadFromAreTheSame) {
    Folder folder;
    const media::Diskette diskette = fixture::makeDiskette(layout());
    const std::string image = folder.writeImage("a.imd", diskette);
    const std::string disk = folder.write("a.dsk", fixture::dsk::encode(fixture::dsk::fromDiskette(diskette)));
    const vdtest::Run run = runInProcess({"diff", image, disk});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "same: 54 sectors, 0 differences\n");
    const vdtest::Run json = runInProcess({"diff", "--json", image, disk});
    EXPECT_EQ(json.code, 0);
    EXPECT_NE(json.out.find("\"same\":true"), std::string::npos) << json.out;
}

TEST(VdtoolDiff, JsonNamesEachDifferenceByPlaceAndKind) {
    Folder folder;
    media::Diskette b = fixture::makeDiskette(layout());
    sectorOf(b, 0, 0, 1).mark = media::DataMark::Deleted;
    sectorOf(b, 0, 0, 1).data[9] ^= 4;
    const vdtest::Run run = runInProcess({"diff", folder.writeImage("a.imd", fixture::makeDiskette(layout())),
                                          folder.writeImage("b.imd", b), "--json"});
    EXPECT_EQ(run.code, 6);
    EXPECT_NE(run.out.find("{\"place\":\"0.0.1\",\"kind\":\"mark\",\"detail\":\"normal in A, deleted in B\"},"
                           "{\"place\":\"0.0.1\",\"kind\":\"data\",\"detail\":\"1 byte differs\"}"),
              std::string::npos)
        << run.out;
}

TEST(VdtoolDiff, AFileThatCannotBeReadIsAUsageError) {
    Folder folder;
    const vdtest::Run run = runInProcess({"diff", folder.writeImage("a.imd", fixture::makeDiskette(layout())),
                                          folder.path("missing.imd")});
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("missing.imd"), std::string::npos) << run.err;
}

}  // namespace
