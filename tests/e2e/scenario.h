// What the end-to-end tests share: a folder per test, diskettes built by the
// fixture builder, the virtual disk a faithful read gives, and the console
// text the programs print, built from the documented lines.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "demo/side_compare.h"
#include "media/diskette.h"
#include "tests/e2e/runner.h"
#include "tools/fixture/fixture.h"

namespace e2e {

using fixture::dsk::VirtualDisk;

// A sector by its track, head and number.
using Place = std::tuple<uint8_t, uint8_t, uint8_t>;

// A diskette laid out as `rest` on every track but the first, which is laid
// out as `first` (both heads when the layout has two sides).
media::Diskette mixedDiskette(const fixture::Layout& first, const fixture::Layout& rest);

// The virtual disk a faithful read of tracks 0 to tracks - 1 on `sides`
// sides gives, each side in physical order. A sector without data is there
// with its density and side alone; its place goes to `rules.dataUnknown`.
VirtualDisk expectedRead(const media::Diskette& diskette, uint8_t tracks, uint8_t sides,
                         sidecmp::Rules& rules);

// `disk` with the flags of one sector changed.
void setFlags(VirtualDisk& disk, const Place& place, uint8_t set, uint8_t clear = 0);

// The console text, line by line as the programs print it.
class Console {
public:
    Console& analysing(unsigned track, unsigned head);
    Console& warning();  // "May not have found all sectors" alone
    // The warnings of an analysis, each kind of ID left out in turn.
    Console& warnings(bool otherSize, bool otherPlace, bool overFull, bool notAllFound);
    Console& reading(unsigned track, unsigned head, unsigned sector);
    Console& formatting(unsigned track, unsigned head);
    Console& writing(unsigned track, unsigned head, unsigned sector);
    Console& readError();
    Console& writeError();
    Console& prompt(char key);  // the prompt, the echo of the key, CR LF
    Console& promptAtEnd();     // the prompt when the input has run out
    Console& done();
    Console& text(const std::string& more);
    const std::string& str() const { return text_; }

private:
    std::string text_;
};

// The names of the files in a folder.
std::set<std::string> filesIn(const std::string& folder);

// The console made readable: each CR shown as "\r" and a line break.
std::string visible(const std::string& console);

// What a sector does in a scripted read: it fails its first `failures`
// attempts (crc: its data arrive; missing: it is not found).
struct Trouble {
    unsigned failures = 0;
    bool crc = true;
};

// The console, the virtual disk and the exit code of a read run that answers
// the prompt with the keys of `input`, in order, over sides each analysed and
// read by its own list: the IDs the virtual disk can hold. A side with no ID
// is an analysis failure; a sector of which no data came is not stored.
constexpr int EXIT_CODE_DONE = 0;
constexpr int EXIT_CODE_ABORTED = 3;
struct ScriptedRead {
    std::string console;
    VirtualDisk disk;
    int exitCode;  // 0 done, 3 aborted
};
ScriptedRead scriptRead(const media::Diskette& diskette, uint8_t tracks, uint8_t sides,
                        std::map<Place, Trouble> troubles, const std::string& input,
                        sidecmp::Rules& rules);

// The console of a clean write of `disk`: every side with entries formatted,
// then its sectors in ascending order.
std::string cleanWriteConsole(const VirtualDisk& disk);

// A fresh folder per test, removed afterwards (kept with VD_E2E_KEEP set).
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string path(const std::string& name) const { return folder_ + "/" + name; }
    void writeImage(const std::string& name, const media::Diskette& diskette);
    media::Diskette loadImage(const std::string& name);
    void writeDisk(const std::string& name, const VirtualDisk& disk);
    VirtualDisk readDisk(const std::string& name);
    std::vector<uint8_t> bytesOf(const std::string& name);
    void writeBytes(const std::string& name, const std::vector<uint8_t>& bytes);

    Outcome read(std::vector<std::string> hostOptions, const std::string& tail,
                 const std::string& input = "");
    Outcome write(std::vector<std::string> hostOptions, const std::string& tail,
                  const std::string& input = "");
    Outcome run(Invocation invocation);

    std::string folder_;
    std::string lastCommand_;
};

}  // namespace e2e
