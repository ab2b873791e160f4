// The host's image files: the kind told by the content, whatever the name;
// a save that keeps the kind it was loaded as, and makes a new image HFE
// when its name ends in .hfe; errors in one line naming the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/file_io.h"
#include "media/hfe.h"
#include "media/image_file.h"
#include "media/imd.h"
#include "tools/fixture/fixture.h"
#include "tools/fixture/hfe_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

class ImageFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("image_file_test_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        fixture::Layout layout;
        layout.tracks = 3;
        diskette_ = fixture::makeDiskette(layout);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string path(const char* name) const { return (folder_ / name).string(); }
    static Bytes contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static std::string signature(const std::string& path) {
        const Bytes bytes = contents(path);
        return std::string(bytes.begin(), bytes.begin() + std::min<size_t>(8, bytes.size()));
    }
    std::filesystem::path folder_;
    media::Diskette diskette_;
    media::ImdExtras extras_;  // of the last ImageDisk image loaded
};

TEST_F(ImageFile, TheContentTellsTheKindWhateverTheName) {
    std::string error;
    ASSERT_TRUE(fixture::hfe::writeHfe(path("really-hfe.imd"), diskette_, error)) << error;
    ASSERT_TRUE(fixture::writeImd(path("really-imd.hfe"), diskette_, error)) << error;
    for (const char* name : {"really-hfe.imd", "really-imd.hfe"}) {
        SCOPED_TRACE(name);
        media::Diskette loaded;
        std::vector<std::string> warnings;
        ASSERT_TRUE(media::loadImageFile(path(name), loaded, extras_, error, warnings)) << error;
        EXPECT_EQ(fixture::difference(diskette_, loaded), "");
        EXPECT_EQ(loaded.loadedFrom, name[7] == 'h' ? media::ImageFormat::Hfe : media::ImageFormat::ImageDisk);
        // Saved again, it keeps its kind.
        loaded.find(0, 0)->sectors[1].mark = media::DataMark::Deleted;
        ASSERT_TRUE(media::saveImageFile(path(name), loaded, extras_, "image file test", error)) << error;
        EXPECT_EQ(signature(path(name)), name[7] == 'h' ? "HXCPICFE" : "IMD 1.18");
    }
}

TEST_F(ImageFile, ANewImageIsHfeWhenItsNameSaysSo) {
    std::string error;
    for (const char* name : {"new.hfe", "NEW.HFE", "new.Hfe"}) {
        ASSERT_TRUE(media::saveImageFile(path(name), diskette_, extras_, "image file test", error)) << error;
        EXPECT_EQ(signature(path(name)), "HXCPICFE") << name;
    }
    for (const char* name : {"new.imd", "new.hfe.imd", "hfe"}) {
        ASSERT_TRUE(media::saveImageFile(path(name), diskette_, extras_, "image file test", error)) << error;
        EXPECT_EQ(signature(path(name)), "IMD 1.18") << name;
    }
    media::Diskette loaded;
    std::vector<std::string> warnings;
    ASSERT_TRUE(media::loadImageFile(path("NEW.HFE"), loaded, extras_, error, warnings)) << error;
    EXPECT_EQ(fixture::difference(diskette_, loaded), "");
}

TEST_F(ImageFile, ErrorsAreOneLineNamingTheFile) {
    media::Diskette d;
    std::string error;
    std::vector<std::string> warnings;
    EXPECT_FALSE(media::loadImageFile(path("absent.hfe"), d, extras_, error, warnings));
    EXPECT_EQ(error.rfind(path("absent.hfe") + ": cannot open the image: ", 0), 0u) << error;

    Bytes file;
    ASSERT_TRUE(media::encodeHfe(diskette_, file, error)) << error;
    file[10] = 3;
    std::ofstream(path("bad.hfe"), std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                            static_cast<std::streamsize>(file.size()));
    EXPECT_FALSE(media::loadImageFile(path("bad.hfe"), d, extras_, error, warnings));
    EXPECT_EQ(error, path("bad.hfe") + ": invalid HFE image at byte 10: 3 sides (1 or 2 are valid)");

    std::ofstream(path("neither.hfe"), std::ios::binary) << "HXC";
    EXPECT_FALSE(media::loadImageFile(path("neither.hfe"), d, extras_, error, warnings));
    EXPECT_EQ(error, path("neither.hfe") + ": invalid ImageDisk image at byte 0: it does not begin with \"IMD \"");

    // Larger than any image: refused before it is read.
    std::filesystem::resize_file(std::filesystem::path(path("bad.hfe")), 64u << 20 | 1);
    EXPECT_FALSE(media::loadImageFile(path("bad.hfe"), d, extras_, error, warnings));
    EXPECT_EQ(error, path("bad.hfe") + ": cannot read the image: its 67108865 bytes are more than any "
                                       "diskette image holds");
}

TEST_F(ImageFile, AFailedSaveLeavesTheOldImage) {
    std::string error;
    ASSERT_TRUE(media::saveImageFile(path("a.hfe"), diskette_, extras_, "image file test", error)) << error;
    const Bytes before = contents(path("a.hfe"));
    media::Diskette unrecordable = diskette_;
    unrecordable.tracks[{255, 0}] = diskette_.tracks[{0, 0}];
    EXPECT_FALSE(media::saveImageFile(path("a.hfe"), unrecordable, extras_, "image file test", error));
    EXPECT_EQ(error, path("a.hfe") + ": cannot save the image: cylinder 255 is more than an HFE image holds");
    EXPECT_EQ(contents(path("a.hfe")), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), std::filesystem::directory_iterator()), 1);
}

// Two saves of a file that did not exist: the one that finishes second does
// not put its file over the first one's, and leaves no file of its own.
TEST_F(ImageFile, ANewFileIsNotPutOverOneMadeMeanwhile) {
    std::string reason;
    media::Replacement late;
    ASSERT_TRUE(late.begin(path("new.dsk"), reason)) << reason;
    const Bytes lateBytes = {1, 2, 3};
    ASSERT_TRUE(late.append(lateBytes.data(), lateBytes.size(), reason)) << reason;
    ASSERT_TRUE(media::replaceFile(path("new.dsk"), {9, 9}, reason)) << reason;
    EXPECT_FALSE(late.commit(reason));
    EXPECT_EQ(reason, "another run made the file meanwhile");
    EXPECT_EQ(contents(path("new.dsk")), (Bytes{9, 9}));
    EXPECT_TRUE(media::temporaryFileExists());  // until the failed save goes
}

// A file held by one run is refused to another; one that is not there yet
// has nothing to hold; a file nobody may write is not replaced, even by root.
TEST_F(ImageFile, HoldsAndReadOnlyFiles) {
    std::ofstream(path("held.dsk")) << "x";
    std::string reason;
    {
        media::OutputLock first, second, missing;
        ASSERT_TRUE(first.lock(path("held.dsk"), reason)) << reason;
        EXPECT_FALSE(second.lock(path("held.dsk"), reason));
        EXPECT_EQ(reason, "the file is in use by another run");
        EXPECT_TRUE(missing.lock(path("missing.dsk"), reason));
    }
    media::OutputLock again;
    EXPECT_TRUE(again.lock(path("held.dsk"), reason)) << "the hold outlived its lock";

    EXPECT_TRUE(media::mayReplace(path("held.dsk"), reason));
    EXPECT_TRUE(media::mayReplace(path("missing.dsk"), reason));
    std::filesystem::permissions(path("held.dsk"), std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::group_read |
                                                       std::filesystem::perms::others_read);
    EXPECT_FALSE(media::mayReplace(path("held.dsk"), reason));
    EXPECT_EQ(reason, "the file is read-only");
}

}  // namespace
