#include "tests/e2e/scenario.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "media/imd.h"
#include "tools/fixture/fixture.h"

namespace e2e {
namespace {

using fixture::dsk::Entry;
using fixture::dsk::FLAG_CRC_ERROR;
using fixture::dsk::FLAG_DELETED;
using fixture::dsk::FLAG_DOUBLE_DENSITY;
using fixture::dsk::FLAG_SIDE;
using fixture::dsk::SECTOR_SIZE;

constexpr uint8_t KEY_CASE_BIT = 0x20;
constexpr size_t LIST_PLACES = 18;
constexpr unsigned WRITER_TRACKS = 80;
constexpr unsigned RETRY_BUDGET = 2;
constexpr uint8_t SIZE_CODE_256 = 1;

std::string twoDigits(unsigned n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02u", n % 100);
    return text;
}

uint8_t sideFlags(const media::Track& track) {
    return static_cast<uint8_t>((track.recording == media::Recording::MFM ? FLAG_DOUBLE_DENSITY : 0) |
                                (track.head ? FLAG_SIDE : 0));
}

const media::Sector* sectorOf(const media::Track* track, uint8_t r) {
    if (!track) return nullptr;
    for (const media::Sector& sector : track->sectors)
        if (sector.r == r) return &sector;
    return nullptr;
}

}  // namespace

media::Diskette mixedDiskette(const fixture::Layout& first, const fixture::Layout& rest) {
    media::Diskette diskette = fixture::makeDiskette(rest);
    for (uint8_t head = 0; head < first.sides; ++head)
        diskette.tracks[{0, head}] = fixture::makeTrack(first, 0, head);
    return diskette;
}

VirtualDisk expectedRead(const media::Diskette& diskette, uint8_t tracks, uint8_t sides,
                         sidecmp::Rules& rules) {
    VirtualDisk disk;
    for (const auto& [place, track] : diskette.tracks) {
        if (place.first >= tracks || place.second >= sides) continue;
        for (const media::Sector& sector : track.sectors) {
            Entry entry;
            entry.index = static_cast<uint16_t>(disk.entries.size());
            entry.track = sector.c;
            entry.sector = sector.r;
            entry.flags = sideFlags(track);
            if (sector.hasData()) {
                if (sector.deleted()) entry.flags |= FLAG_DELETED;
                if (sector.crcError()) entry.flags |= FLAG_CRC_ERROR;
                entry.data.assign(sector.data.begin(), sector.data.end());
            } else {
                entry.data.assign(SECTOR_SIZE, 0);
                rules.dataUnknown.emplace_back(sector.c, track.head, sector.r);
            }
            disk.entries.push_back(std::move(entry));
        }
    }
    return disk;
}

void setFlags(VirtualDisk& disk, const Place& place, uint8_t set, uint8_t clear) {
    for (Entry& entry : disk.entries) {
        if (std::make_tuple(entry.track, sidecmp::headOf(entry), entry.sector) == place)
            entry.flags = static_cast<uint8_t>((entry.flags & ~clear) | set);
    }
}

Console& Console::analysing(unsigned track, unsigned head) {
    return text("\rAnalysing track " + twoDigits(track) + ", head " + std::to_string(head) +
                "            ");
}
Console& Console::warning() { return warnings(false, false, false, true); }
Console& Console::warnings(bool otherSize, bool otherPlace, bool overFull, bool notAllFound) {
    if (!(otherSize || otherPlace || overFull || notAllFound)) return *this;
    text("\r\n");
    if (otherSize) text("Warning!  Sectors not of 256 bytes left out.\r\n");
    if (otherPlace) text("Warning!  Sectors of another track or head left out.\r\n");
    if (overFull) text("Warning!  More than 18 sectors on track; the rest left out.\r\n");
    if (notAllFound) text("Warning!  May not have found all sectors on track.\r\n");
    return *this;
}
Console& Console::reading(unsigned track, unsigned head, unsigned sector) {
    return text("\rReading   track " + twoDigits(track) + ", head " + std::to_string(head) +
                ", sector " + twoDigits(sector) + " ");
}
Console& Console::formatting(unsigned track, unsigned head) {
    return text("\rFormatting track " + twoDigits(track) + ", head " + std::to_string(head) +
                "            ");
}
Console& Console::writing(unsigned track, unsigned head, unsigned sector) {
    return text("\rWriting    track " + twoDigits(track) + ", head " + std::to_string(head) +
                ", sector " + twoDigits(sector) + " ");
}
Console& Console::readError() { return text("-- read error!\r\n"); }
Console& Console::writeError() { return text("-- write error!\r\n"); }
Console& Console::prompt(char key) {
    return text("Abort, Retry, Ignore, or Continuous? " + std::string(1, key) + "\r\n");
}
Console& Console::promptAtEnd() { return text("Abort, Retry, Ignore, or Continuous? \r\n"); }
Console& Console::done() { return text(" -- Done.\r\n"); }
Console& Console::text(const std::string& more) {
    text_ += more;
    return *this;
}

std::string visible(const std::string& console) {
    std::string out;
    for (char c : console) {
        if (c == '\r') {
            out += "\\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

// The reader's run over a scripted diskette, told as the documented steps.
class ReadScript {
public:
    ReadScript(const media::Diskette& diskette, std::map<Place, Trouble> troubles,
               const std::string& input, sidecmp::Rules& rules)
        : diskette_(diskette), troubles_(std::move(troubles)), input_(input), rules_(rules) {}

    ScriptedRead run(uint8_t tracks, uint8_t sides) {
        for (uint8_t t = 0; t < tracks; ++t)
            for (uint8_t h = 0; h < sides; ++h)
                if (!side(t, h)) return {console_.str(), disk_, EXIT_CODE_ABORTED};
        console_.done();
        return {console_.str(), disk_, EXIT_CODE_DONE};
    }

private:
    enum class Answer { Accept, Again, Abort };

    // A sector's data as its last attempt that found any left them; none
    // found at all: not stored.
    struct Slot {
        uint8_t flags = 0;
        std::vector<uint8_t> data;
        bool known = false;
    };

    const media::Track* track(uint8_t t, uint8_t h) const {
        auto it = diskette_.tracks.find({t, h});
        return it == diskette_.tracks.end() ? nullptr : &it->second;
    }

    enum class Analysis { Listed, Failed, NothingToHold };

    // Every side is analysed: its density, and the IDs the virtual disk can
    // hold in the order they pass the head; each kind left out is warned of.
    Analysis analyse(uint8_t t, uint8_t h) {
        console_.analysing(t, h);
        const media::Track* side = track(t, h);
        list_.clear();
        if (!side || side->sectors.empty()) return Analysis::Failed;
        bool otherSize = false, otherPlace = false, overFull = false, repeated = false;
        for (const media::Sector& sector : side->sectors) {
            if (sector.n != SIZE_CODE_256) {
                otherSize = true;
            } else if (sector.c != t || sector.h != h) {
                otherPlace = true;
            } else if (std::find(list_.begin(), list_.end(), sector.r) != list_.end()) {
                repeated = true;
            } else if (list_.size() == LIST_PLACES) {
                overFull = true;
            } else {
                list_.push_back(sector.r);
            }
        }
        doubleDensity_ = side->recording == media::Recording::MFM;
        console_.warnings(otherSize, otherPlace, overFull, repeated);
        return list_.empty() ? Analysis::NothingToHold : Analysis::Listed;
    }

    // One attempt at a sector: false when it fails, with what it leaves.
    bool attempt(uint8_t t, uint8_t h, uint8_t r, Slot& slot, bool& crcFailure) {
        const media::Sector* sector = sectorOf(track(t, h), r);
        Trouble& trouble = troubles_[{t, h, r}];
        const bool found = sector && sector->hasData() &&
                           (doubleDensity_ == (track(t, h)->recording == media::Recording::MFM));
        const bool faulted = trouble.failures > 0;
        if (faulted) --trouble.failures;
        crcFailure = found && ((faulted && trouble.crc) || sector->crcError());
        const bool missing = !found || (faulted && !trouble.crc);
        if (missing) return false;
        slot.flags = 0;
        slot.known = true;
        slot.data.assign(sector->data.begin(), sector->data.end());
        if (sector->deleted()) slot.flags |= FLAG_DELETED;
        if (crcFailure) slot.flags |= FLAG_CRC_ERROR;
        return !crcFailure;
    }

    Answer ask() {
        for (;;) {
            if (key_ >= input_.size()) {
                console_.promptAtEnd();
                return Answer::Abort;
            }
            const char key = input_[key_++];
            console_.prompt(key);
            switch (static_cast<char>(key & ~KEY_CASE_BIT)) {
                case 'A': return Answer::Abort;
                case 'R': return Answer::Again;
                case 'C': continuous_ = true; return Answer::Accept;
                case 'I': return Answer::Accept;
                default: break;
            }
        }
    }

    // Reads one side; false when the run was aborted.
    bool side(uint8_t t, uint8_t h) {
        for (;;) {
            const Analysis analysis = analyse(t, h);
            if (analysis == Analysis::NothingToHold) return true;
            if (analysis == Analysis::Failed) {
                console_.readError();
                const Answer answer = continuous_ ? Answer::Accept : ask();
                if (answer == Answer::Abort) return false;
                if (answer == Answer::Again) continue;
                return true;  // passed over
            }
            const std::vector<uint8_t>& list = list_;
            // The listed numbers are read in ascending order.
            std::vector<uint8_t> order = list;
            std::sort(order.begin(), order.end());
            std::map<uint8_t, Slot> slots;
            Answer answer = Answer::Accept;
            for (size_t i = 0; i < list.size() && answer == Answer::Accept; ++i) {
                const uint8_t r = order[i];
                for (;;) {
                    console_.reading(t, h, r);
                    bool crc = false;
                    if (attempt(t, h, r, slots[r], crc)) break;
                    if (--budget_ > 0) continue;
                    budget_ = RETRY_BUDGET;
                    console_.readError();
                    answer = continuous_ ? Answer::Accept : ask();
                    break;
                }
            }
            if (answer == Answer::Abort) return false;
            if (answer == Answer::Again) continue;
            store(t, h, slots);
            return true;
        }
    }

    void store(uint8_t t, uint8_t h, std::map<uint8_t, Slot>& slots) {
        const uint8_t flags = static_cast<uint8_t>((doubleDensity_ ? FLAG_DOUBLE_DENSITY : 0) |
                                                   (h ? FLAG_SIDE : 0));
        for (uint8_t r : list_) {
            const Slot& slot = slots[r];
            if (!slot.known) continue;
            Entry entry;
            entry.index = static_cast<uint16_t>(disk_.entries.size());
            entry.track = t;
            entry.sector = r;
            entry.flags = flags | slot.flags;
            entry.data = slot.data;
            disk_.entries.push_back(std::move(entry));
        }
    }

    const media::Diskette& diskette_;
    std::map<Place, Trouble> troubles_;
    std::string input_;
    sidecmp::Rules& rules_;
    Console console_;
    VirtualDisk disk_;
    std::vector<uint8_t> list_;
    bool doubleDensity_ = false;
    bool continuous_ = false;
    unsigned budget_ = RETRY_BUDGET;
    size_t key_ = 0;
};

}  // namespace

ScriptedRead scriptRead(const media::Diskette& diskette, uint8_t tracks, uint8_t sides,
                        std::map<Place, Trouble> troubles, const std::string& input,
                        sidecmp::Rules& rules) {
    return ReadScript(diskette, std::move(troubles), input, rules).run(tracks, sides);
}

std::string cleanWriteConsole(const VirtualDisk& disk) {
    Console console;
    const sidecmp::Sides sides = sidecmp::sidesOf(disk);
    for (unsigned t = 0; t < WRITER_TRACKS; ++t) {
        for (uint8_t h = 0; h < 2; ++h) {
            auto side = sides.find({static_cast<uint8_t>(t), h});
            if (side == sides.end()) continue;
            console.formatting(t, h);
            std::vector<uint8_t> numbers;
            for (const Entry& entry : side->second)
                if (numbers.size() < LIST_PLACES) numbers.push_back(entry.sector);
            std::sort(numbers.begin(), numbers.end());
            for (uint8_t r : numbers) console.writing(t, h, r);
        }
    }
    return console.done().str();
}

std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder))
        names.insert(item.path().filename().string());
    return names;
}

void EndToEnd::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vd-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
}

void EndToEnd::TearDown() {
    if (std::getenv("VD_E2E_KEEP") || HasFailure()) {
        std::printf("files of this test kept in %s\n", folder_.c_str());
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void EndToEnd::writeImage(const std::string& name, const media::Diskette& diskette) {
    std::string error;
    ASSERT_TRUE(fixture::writeImd(path(name), diskette, error)) << error;
}

media::Diskette EndToEnd::loadImage(const std::string& name) {
    media::Diskette diskette;
    std::string error;
    EXPECT_TRUE(fixture::readImd(path(name), diskette, error)) << error;
    return diskette;
}

void EndToEnd::writeDisk(const std::string& name, const VirtualDisk& disk) {
    writeBytes(name, fixture::dsk::encode(disk));
}

VirtualDisk EndToEnd::readDisk(const std::string& name) {
    return fixture::dsk::decode(bytesOf(name));
}

std::vector<uint8_t> EndToEnd::bytesOf(const std::string& name) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(fixture::dsk::readFile(path(name), bytes, error)) << error;
    return bytes;
}

void EndToEnd::writeBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string error;
    ASSERT_TRUE(fixture::dsk::writeFile(path(name), bytes, error)) << error;
}

Outcome EndToEnd::read(std::vector<std::string> hostOptions, const std::string& tail,
                       const std::string& input) {
    return run(invocationOf(Program::Reader, std::move(hostOptions), tail, input));
}

Outcome EndToEnd::write(std::vector<std::string> hostOptions, const std::string& tail,
                        const std::string& input) {
    return run(invocationOf(Program::Writer, std::move(hostOptions), tail, input));
}

Outcome EndToEnd::run(Invocation invocation) {
    invocation.folder = folder_;
    lastCommand_ = "(in " + folder_ + ") " + commandLine(invocation);
    Outcome outcome = e2e::run(invocation);
    EXPECT_FALSE(outcome.timedOut) << lastCommand_ << " did not end";
    return outcome;
}

}  // namespace e2e
