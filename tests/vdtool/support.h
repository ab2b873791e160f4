// What the vdtool tests share: a folder of files, the program run in-process
// or as the built binary (through a pipe or on a pseudo-terminal), and the
// fixtures that carry every state a sector can be in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/diskette.h"
#include "media/imd.h"
#include "tools/fixture/fixture.h"

namespace vdtest {

using Bytes = std::vector<uint8_t>;

// A fresh folder, removed with everything in it at the end of the test.
class Folder {
public:
    Folder();
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    std::string path(const std::string& name) const { return root_ + "/" + name; }
    std::string write(const std::string& name, const Bytes& bytes) const;
    std::string writeImage(const std::string& name, const media::Diskette& diskette,
                           const media::ImdExtras& extras = {}) const;  // ImageDisk
    std::string writeHfe(const std::string& name, const media::Diskette& diskette) const;
    Bytes read(const std::string& name) const;

private:
    std::string root_;
};

struct Run {
    int code = -1;
    std::string out, err;
};

// The whole program in this process, its console a terminal or not.
Run runInProcess(const std::vector<std::string>& arguments, bool terminal = false, bool noColor = false);

// Where the binary's standard output goes.
enum class Output { Pipe, Terminal, FullDisk };

// The built binary; `environment` entries ("NAME=value") are added to the test's own.
// `input`, when not empty, is standard input (a pipe); else the test's own.
Run runBinary(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
              Output output = Output::Pipe, const std::string& input = "");

std::vector<std::string> linesOf(const std::string& text);
// `text` holds `line` as one whole line.
bool hasLine(const std::string& text, const std::string& line);
// One value of a JSON file, as jq prints it compactly.
std::string jq(const std::string& filter, const std::string& file);

// Nine double-density sectors numbered from 1 on every side.
fixture::Layout nineSectorLayout(uint8_t tracks, uint8_t sides, media::RecordedRate rate = media::RecordedRate::K250);

// A virtual disk of three tracks on two sides: single density with both
// deleted marks, double density with CRC errors, unformatted sides and a last
// block cut short by the end of the file.
Bytes everyStateVirtualDisk();
// An image of four cylinders on two sides: single density at 250 kbit/s with a
// deleted mark, 300 kbit/s with CRC errors, a sector without data, 512-byte
// sectors, a 500 kbit/s track, a track record without sectors, an absent side.
media::Diskette everyStateDiskette();
// The header of its image.
media::ImdExtras everyStateExtras();
// What an HFE file of one bit rate holds: three cylinders on two sides at
// 300 kbit/s, 2:1 interleave, track 0 side 0 single density, a deleted mark
// on 1.0.4, a CRC error on 1.1.3, sector 2.0.2 without data.
media::Diskette hfeStateDiskette();
// `sectors` sectors on both sides of 40 double-density tracks, with a CRC
// error on 5.1.7 and sector 3.0.2 whose data cannot be found.
media::Diskette damagedDiskette(uint8_t sectors);

}  // namespace vdtest
