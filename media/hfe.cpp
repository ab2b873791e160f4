#include "media/hfe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "media/track_decoder.h"
#include "media/track_encoder.h"

namespace media {
namespace {

// ---- The format, as its own document gives it ------------------------------
// Header, block 0 (all 16-bit fields little-endian; unused bytes FFh):
constexpr size_t H_SIGNATURE = 0;        // 8 bytes
constexpr size_t H_REVISION = 8;         // 0
constexpr size_t H_TRACKS = 9;           // tracks (cylinders) in the file
constexpr size_t H_SIDES = 10;           // 1 or 2
constexpr size_t H_ENCODING = 11;        // the tracks' encoding
constexpr size_t H_BIT_RATE = 12;        // kbit/s: 250 is 250000 bits a second
constexpr size_t H_RPM = 14;             // informative; the emulators play the track lengths
constexpr size_t H_INTERFACE = 16;       // the drive interface the emulator shows
constexpr size_t H_TRACK_LIST = 18;      // block of the track list
constexpr size_t H_WRITE_ALLOWED = 20;   // 00h write-protected, FFh not
constexpr size_t H_SINGLE_STEP = 21;     // FFh single step, 00h double step
constexpr size_t H_TRACK0_ALTERNATE[2] = {22, 24};  // 00h: track 0 of the side has its own encoding,
constexpr size_t H_TRACK0_ENCODING[2] = {23, 25};   // this one
constexpr size_t HEADER_FIELDS_END = 26;

constexpr uint8_t UNUSED = 0xFF;
constexpr uint8_t REVISION = 0;
constexpr uint8_t MAX_SIDES = 2;
constexpr uint8_t ENCODING_ISOIBM_MFM = 0x00;  // 01h, Amiga MFM, is MFM too
constexpr uint8_t ENCODING_ISOIBM_FM = 0x02;
constexpr uint8_t ENCODING_EMU_FM = 0x03;
constexpr uint8_t INTERFACE_GENERIC_SHUGART_DD = 0x07;
constexpr uint8_t WRITE_ALLOWED = 0xFF;
constexpr uint8_t WRITE_PROTECTED = 0x00;
constexpr uint8_t SINGLE_STEP = 0xFF;
constexpr uint8_t DOUBLE_STEP = 0x00;
constexpr uint8_t ALTERNATE_ENCODING = 0x00;

// The track list: per track a 16-bit block number and a 16-bit length in
// bytes of both sides' data. The data interleave the sides in 512-byte
// blocks, 256 bytes of side 0 then 256 of side 1; in each byte the cell that
// passes the head first is bit 0.
constexpr size_t ENTRY_SIZE = 4;
constexpr size_t ENTRY_LENGTH = 2;
constexpr size_t SIDE_CHUNK = HFE_BLOCK_SIZE / 2;
constexpr size_t MAX_SIDE_BYTES = UINT16_MAX / 2;

// Version 3 opcodes: bytes of a track's data that read, most significant bit
// first, as F0h-FFh. We read SKIPBITS as: the next byte counts how many of
// the first cells of the byte after it are not cells of the track; RAND as
// eight cells that read differently on every pass.
constexpr uint8_t OPCODE_MASK = 0xF0;
constexpr uint8_t OPCODE_NOP = 0xF0;
constexpr uint8_t OPCODE_SETINDEX = 0xF1;
constexpr uint8_t OPCODE_SETBITRATE = 0xF2;  // then 18 MHz / the bit rate in bits a second
constexpr uint8_t OPCODE_SKIPBITS = 0xF3;    // then the cells to skip, 0 to 7
constexpr uint8_t OPCODE_RAND = 0xF4;
constexpr uint32_t BIT_RATE_CLOCK_KHZ = 18000;
constexpr uint8_t MAX_SKIPPED_CELLS = 7;
constexpr unsigned CELLS_PER_OPCODE = 8;

// ---- Rates ----------------------------------------------------------------

constexpr unsigned RPM_STANDARD = 300;
constexpr unsigned RPM_FAST = 360;
constexpr unsigned SECONDS_PER_MINUTE = 60;
constexpr unsigned MS_PER_S = 1000;
// A container rate within 1/20 of a whole multiple of a recording's is that multiple.
constexpr unsigned RATE_TOLERANCE = 20;
constexpr unsigned STREAM_CELLS_PER_BIT = 2;  // the file's cells run at twice its bit rate
constexpr unsigned MAX_FACTOR = 4;

// The kbit/s of MFM at each rate the controller sets; FM runs at half.
unsigned kbitOf(RecordedRate rate) {
    return rate == RecordedRate::K500 ? 500 : rate == RecordedRate::K300 ? 300 : 250;
}

// How many of the file's cells one cell of the recording lasts, or 0.
unsigned factorOf(unsigned fileKbit, Recording recording, RecordedRate rate) {
    const unsigned recordingCells = recording == Recording::MFM ? 2 * kbitOf(rate) : kbitOf(rate);
    const unsigned fileCells = STREAM_CELLS_PER_BIT * fileKbit;
    for (unsigned factor = 1; factor <= MAX_FACTOR; factor *= 2) {
        const unsigned exact = factor * recordingCells;
        const unsigned off = fileCells > exact ? fileCells - exact : exact - fileCells;
        if (off * RATE_TOLERANCE <= exact) return factor;
    }
    return 0;
}

struct Candidate {
    Recording recording;
    RecordedRate rate;
    unsigned factor;
};

// What a file of this bit rate may hold, the hinted recording first.
std::vector<Candidate> candidatesOf(unsigned fileKbit, Recording hint) {
    std::vector<Candidate> out;
    const Recording other = hint == Recording::MFM ? Recording::FM : Recording::MFM;
    for (Recording recording : {hint, other})
        for (RecordedRate rate : {RecordedRate::K250, RecordedRate::K300, RecordedRate::K500})
            if (unsigned factor = factorOf(fileKbit, recording, rate)) out.push_back({recording, rate, factor});
    return out;
}

bool doubleDensity(RecordedRate rate) { return rate != RecordedRate::K500; }

// ---- Little helpers ----------------------------------------------------------

uint16_t word(const uint8_t* bytes, size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }

void putWord(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

uint8_t reversed(uint8_t b) {
    uint8_t out = 0;
    for (int i = 0; i < 8; ++i) out = static_cast<uint8_t>(out << 1 | ((b >> i) & 1));
    return out;
}

std::string sideName(unsigned track, unsigned side) {
    return "track " + std::to_string(track) + " side " + std::to_string(side);
}

size_t blocksFor(size_t bytes) { return (bytes + HFE_BLOCK_SIZE - 1) / HFE_BLOCK_SIZE; }

// The file offset of byte `index` of one side's data.
size_t sideByteOffset(size_t trackAt, unsigned side, size_t index) {
    return trackAt + index / SIDE_CHUNK * HFE_BLOCK_SIZE + side * SIDE_CHUNK + index % SIDE_CHUNK;
}

Recording recordingOfEncoding(uint8_t encoding) {
    return encoding == ENCODING_ISOIBM_FM || encoding == ENCODING_EMU_FM ? Recording::FM : Recording::MFM;
}

uint8_t encodingOf(Recording recording) {
    return recording == Recording::FM ? ENCODING_ISOIBM_FM : ENCODING_ISOIBM_MFM;
}

// ---- Reading ----------------------------------------------------------------

struct Header {
    bool version3 = false;
    uint8_t tracks = 0, sides = 0;
    uint16_t bitRate = 0;
    size_t listAt = 0, listEnd = 0;
    bool doubleStep = false, writeProtected = false;
    Recording hint[MAX_SIDES] = {Recording::MFM, Recording::MFM};  // track 0's
    Recording encoding = Recording::MFM;                            // the other tracks'
};

// A whole file in memory.
class MemorySource : public HfeSource {
public:
    MemorySource(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
    size_t size() const override { return size_; }
    const uint8_t* read(size_t offset, size_t) override { return bytes_ + offset; }

private:
    const uint8_t* bytes_;
    size_t size_;
};

class Reader {
public:
    Reader(HfeSource& source, CodecError& error) : source_(source), size_(source.size()), error_(error) {}

    bool run(Diskette& diskette) {
        if (!readHeader()) return false;
        for (unsigned track = 0; track < header_.tracks; ++track)
            if (!readTrack(track, diskette)) return false;
        const bool fewTracks = header_.tracks <= MAX_48TPI_CYLINDERS;
        diskette.tpi = header_.doubleStep || fewTracks ? TrackDensity::Tpi48 : TrackDensity::Tpi96;
        diskette.writeProtected = header_.writeProtected;
        diskette.loadedFrom = ImageFormat::Hfe;
        return true;
    }

private:
    bool fail(size_t at, const std::string& what) {
        error_.offset = at;
        error_.what = what;
        return false;
    }

    // `count` bytes from `at`, which the checks have found within the file.
    const uint8_t* fetch(size_t at, size_t count) {
        const uint8_t* bytes = source_.read(at, count);
        if (!bytes) fail(at, "the file cannot be read there");
        return bytes;
    }

    bool readHeader() {
        if (size_ > HFE_MAX_FILE_SIZE)
            return fail(HFE_MAX_FILE_SIZE, "the file is larger than any HFE image (" +
                                               std::to_string(HFE_MAX_FILE_SIZE) + " bytes)");
        const uint8_t* start = fetch(0, std::min(size_, HFE_BLOCK_SIZE));
        if (!start) return false;
        if (!isHfe(start, std::min(size_, HFE_BLOCK_SIZE)))
            return fail(0, "it does not begin with HXCPICFE or HXCHFEV3");
        if (size_ < HFE_BLOCK_SIZE)
            return fail(size_, "file ends inside the header (" + std::to_string(HFE_BLOCK_SIZE) + " bytes)");
        header_.version3 = std::memcmp(start + H_SIGNATURE, HFE_SIGNATURE_V3, HFE_SIGNATURE_SIZE) == 0;
        if (start[H_REVISION] != REVISION)
            return fail(H_REVISION, "format revision " + std::to_string(start[H_REVISION]) + " (0 is known)");
        header_.tracks = start[H_TRACKS];
        header_.sides = start[H_SIDES];
        if (header_.sides < 1 || header_.sides > MAX_SIDES)
            return fail(H_SIDES, std::to_string(header_.sides) + " sides (1 or 2 are valid)");
        header_.bitRate = word(start, H_BIT_RATE);
        if (header_.bitRate == 0) return fail(H_BIT_RATE, "a bit rate of 0");
        header_.encoding = recordingOfEncoding(start[H_ENCODING]);
        for (unsigned side = 0; side < MAX_SIDES; ++side)
            header_.hint[side] = start[H_TRACK0_ALTERNATE[side]] == ALTERNATE_ENCODING
                                     ? recordingOfEncoding(start[H_TRACK0_ENCODING[side]])
                                     : header_.encoding;
        header_.doubleStep = start[H_SINGLE_STEP] == DOUBLE_STEP;
        header_.writeProtected = start[H_WRITE_ALLOWED] == WRITE_PROTECTED;
        const uint16_t listBlock = word(start, H_TRACK_LIST);
        if (listBlock == 0) return fail(H_TRACK_LIST, "the track list would lie in the header (block 0)");
        header_.listAt = size_t{listBlock} * HFE_BLOCK_SIZE;
        header_.listEnd = header_.listAt + size_t{header_.tracks} * ENTRY_SIZE;
        if (header_.listEnd > size_)
            return fail(std::min(header_.listAt, size_), "file ends inside the track list of " +
                                                             std::to_string(header_.tracks) + " tracks at byte " +
                                                             std::to_string(header_.listAt));
        const uint8_t* list = fetch(header_.listAt, header_.listEnd - header_.listAt);
        if (!list) return false;
        list_.assign(list, list + (header_.listEnd - header_.listAt));
        return true;
    }

    bool readTrack(unsigned track, Diskette& diskette) {
        const size_t entry = header_.listAt + track * ENTRY_SIZE;
        const size_t at = size_t{word(list_.data(), track * ENTRY_SIZE)} * HFE_BLOCK_SIZE;
        const size_t sideBytes = word(list_.data(), track * ENTRY_SIZE + ENTRY_LENGTH) / 2;
        if (sideBytes == 0) return true;
        const std::string name = "track " + std::to_string(track);
        const size_t last = sideByteOffset(at, header_.sides - 1u, sideBytes - 1);
        if (at < HFE_BLOCK_SIZE) return fail(entry, "the data of " + name + " would lie in the header");
        if (at < header_.listEnd && header_.listAt <= last)
            return fail(entry, "the data of " + name + " overlap the track list");
        if (last >= size_)
            return fail(entry, "the data of " + name + " run past the end of the file (to byte " +
                                   std::to_string(last) + ")");
        const uint8_t* blocks = fetch(at, last + 1 - at);
        if (!blocks) return false;
        for (unsigned side = 0; side < header_.sides; ++side) {
            // A version 1 side is its cells; a version 3 side is played first.
            std::vector<uint8_t>& data = header_.version3 ? sideData_ : cells_.bytes;
            data.resize(sideBytes);
            for (size_t done = 0; done < sideBytes; done += SIDE_CHUNK)
                std::memcpy(data.data() + done, blocks + sideByteOffset(0, side, done),
                            std::min(SIDE_CHUNK, sideBytes - done));
            cells_.cells = static_cast<uint32_t>(sideBytes * 8);
            if (!readSide(track, side, at, diskette)) return false;
        }
        return true;
    }

    bool readSide(unsigned track, unsigned side, size_t at, Diskette& diskette) {
        const CellStream& cells = cells_;
        std::vector<CellRange> weak;
        unsigned bitRate = header_.bitRate;
        if (header_.version3 && !playOpcodes(track, side, at, cells_, weak, bitRate)) return false;
        if (std::all_of(cells.bytes.begin(), cells.bytes.end(), [](uint8_t b) { return b == 0; })) return true;
        const Recording hint = track == 0 ? header_.hint[side] : header_.encoding;
        Track found;
        if (findTrack(cells, weak, candidatesOf(bitRate, hint), found)) {
            found.cylinder = static_cast<uint8_t>(track);
            found.head = static_cast<uint8_t>(side);
            diskette.tracks.emplace(std::make_pair(found.cylinder, found.head), std::move(found));
        }
        return true;
    }

    // The recording and rate whose marks the cells hold: the first candidate
    // that finds a good ID field, else the first that finds an ID field with a
    // bad CRC, else the first that finds an index mark (noise read in the
    // wrong recording gives those; a bad ID outranks a mark, so that a track
    // holding only bad IDs reads back as it was written).
    bool findTrack(const CellStream& cells, const std::vector<CellRange>& weak,
                   const std::vector<Candidate>& candidates, Track& found) {
        std::map<unsigned, CellStream> squeezed;
        bool formatted = false;
        int foundRank = 0;
        for (const Candidate& c : candidates) {
            auto it = squeezed.find(c.factor);
            if (c.factor > 1 && it == squeezed.end()) {
                it = squeezed.emplace(c.factor, CellStream{}).first;
                squeezeCells(cells, c.factor, it->second);
            }
            std::vector<CellRange> slow;
            for (const CellRange& r : weak)
                slow.push_back({r.first / c.factor, (r.count + c.factor - 1) / c.factor + 1});
            DecodedTrack decoded;
            decodeTrack(c.factor > 1 ? it->second : cells, c.recording, slow, decoded);
            const bool goodId = std::any_of(decoded.sectors.begin(), decoded.sectors.end(),
                                            [](const Sector& s) { return !s.idCrcError(); });
            if (!goodId && (!decoded.formatted && decoded.sectors.empty())) continue;
            const int rank = evidenceOf(decoded.sectors);
            if (!goodId && formatted && rank <= foundRank) continue;
            found.recording = c.recording;
            found.rate = c.rate;
            found.sectors = std::move(decoded.sectors);
            formatted = true;
            foundRank = rank;
            if (goodId) return true;
        }
        return formatted;
    }

    // Without a good ID in any recording, how much a decoding found: an ID
    // followed by its data field outweighs IDs alone, which the other
    // recording's cells can make of noise, and any ID outweighs none.
    static int evidenceOf(const std::vector<Sector>& sectors) {
        if (std::any_of(sectors.begin(), sectors.end(), [](const Sector& s) { return s.hasData(); })) return 2;
        return sectors.empty() ? 0 : 1;
    }

    // A version 3 side: the opcodes played, the cells rotated so that the
    // index comes first.
    bool playOpcodes(unsigned track, unsigned side, size_t at, CellStream& cells, std::vector<CellRange>& weak,
                     unsigned& bitRate) {
        const std::vector<uint8_t>& in = sideData_;
        CellStream played;
        played.bytes.assign(in.size() + 1, 0);
        uint32_t out = 0;
        int64_t index = -1;
        bool rateSet = false;
        auto needs = [&](size_t i, size_t more, const char* what) {
            if (i + more < in.size()) return true;
            return fail(sideByteOffset(at, side, i), sideName(track, side) + " ends inside " + what);
        };
        for (size_t i = 0; i < in.size(); ++i) {
            const uint8_t opcode = reversed(in[i]);
            if ((opcode & OPCODE_MASK) != OPCODE_MASK) {
                copyCells(&in[i], 0, played.bytes.data(), out, CELLS_PER_OPCODE);
                out += CELLS_PER_OPCODE;
                continue;
            }
            switch (opcode) {
            case OPCODE_NOP: break;
            case OPCODE_SETINDEX:
                if (index < 0) index = out;
                break;
            case OPCODE_SETBITRATE: {
                if (!needs(i, 1, "a bit rate opcode")) return false;
                const uint8_t divisor = reversed(in[++i]);
                if (divisor == 0) return fail(sideByteOffset(at, side, i), "a bit rate opcode of 0");
                if (!rateSet) bitRate = BIT_RATE_CLOCK_KHZ / divisor;
                rateSet = true;
                break;
            }
            case OPCODE_SKIPBITS: {
                if (!needs(i, 2, "a skip opcode")) return false;
                const uint8_t skipped = reversed(in[++i]);
                if (skipped > MAX_SKIPPED_CELLS)
                    return fail(sideByteOffset(at, side, i), "a skip of " + std::to_string(skipped) +
                                                                 " cells (0 to 7 are valid)");
                const uint8_t rest = static_cast<uint8_t>(in[++i] >> skipped);
                copyCells(&rest, 0, played.bytes.data(), out, CELLS_PER_OPCODE - skipped);
                out += CELLS_PER_OPCODE - skipped;
                break;
            }
            case OPCODE_RAND:
                weak.push_back({out, CELLS_PER_OPCODE});
                out += CELLS_PER_OPCODE;
                break;
            default:
                return fail(sideByteOffset(at, side, i), "unknown opcode " + hexByte(opcode) + " in " +
                                                             sideName(track, side));
            }
        }
        played.cells = out;
        rotateToIndex(played, index < 0 ? 0 : static_cast<uint32_t>(index), cells, weak);
        return true;
    }

    static void rotateToIndex(const CellStream& played, uint32_t index, CellStream& cells,
                              std::vector<CellRange>& weak) {
        const uint32_t count = played.cells;
        cells.cells = count;
        cells.bytes.assign((count + 7) / 8, 0);
        if (count == 0) return;
        index %= count;
        copyCells(played.bytes.data(), index, cells.bytes.data(), 0, count - index);
        copyCells(played.bytes.data(), 0, cells.bytes.data(), count - index, index);
        std::vector<CellRange> moved;
        for (const CellRange& r : weak) {
            const uint32_t first = (r.first + count - index) % count;
            const uint32_t fits = std::min(r.count, count - first);
            moved.push_back({first, fits});
            if (fits < r.count) moved.push_back({0, r.count - fits});
        }
        weak = std::move(moved);
    }

    HfeSource& source_;
    size_t size_;
    CodecError& error_;
    Header header_;
    std::vector<uint8_t> list_;      // the track list
    std::vector<uint8_t> sideData_;  // a version 3 side's bytes as stored
    CellStream cells_;               // the cells of the side being read
};

// ---- Writing ----------------------------------------------------------------

// One bit rate for the file: a high-density track makes it 500 kbit/s; a
// diskette whose double-density tracks were all recorded at 300 kbit/s (a
// 5.25-inch drive at 360 rpm) keeps that; else 250 kbit/s at 300 rpm.
unsigned fileBitRate(const Diskette& diskette) {
    bool high = false, all300 = !diskette.tracks.empty();
    for (const auto& [place, track] : diskette.tracks) {
        high = high || track.rate == RecordedRate::K500;
        all300 = all300 && track.rate == RecordedRate::K300;
    }
    return high ? kbitOf(RecordedRate::K500) : all300 ? kbitOf(RecordedRate::K300) : kbitOf(RecordedRate::K250);
}

// A track's factor in the file. Double density at 250 kbit/s and 300 rpm and
// at 300 kbit/s and 360 rpm is the same medium: a file of the other rate
// records the track as its twin.
unsigned writeFactor(unsigned fileKbit, const Track& track) {
    if (unsigned f = factorOf(fileKbit, track.recording, track.rate)) return f;
    if (!doubleDensity(track.rate)) return 0;
    const RecordedRate twin = track.rate == RecordedRate::K250 ? RecordedRate::K300 : RecordedRate::K250;
    return factorOf(fileKbit, track.recording, twin);
}

// The file in memory.
class MemorySink : public HfeSink {
public:
    explicit MemorySink(std::vector<uint8_t>& file) : file_(file) { file_.clear(); }
    bool append(const uint8_t* bytes, size_t count) override {
        file_.insert(file_.end(), bytes, bytes + count);
        return true;
    }
    bool overwrite(size_t offset, const uint8_t* bytes, size_t count) override {
        std::memcpy(file_.data() + offset, bytes, count);
        return true;
    }

private:
    std::vector<uint8_t>& file_;
};

// Where a recorded side may grow: the file's cell there, and how many cells
// before it make one byte of the recording (a gap byte, to be repeated).
struct Seam {
    uint32_t at = 0;
    uint32_t period = 0;  // 0: an encoded side, padded at its end
};

// The header and the track list first (their place kept, their bytes
// written last, once every track's place is known), then the tracks one
// after another as they are laid.
class Writer {
public:
    Writer(const Diskette& diskette, const RecordedTracks& recorded, HfeSink& sink, std::string& error)
        : diskette_(diskette), recorded_(recorded), sink_(sink), error_(error) {}

    bool run() {
        bitRate_ = fileBitRate(diskette_);
        const unsigned rpm = bitRate_ == kbitOf(RecordedRate::K300) ? RPM_FAST : RPM_STANDARD;
        revolutionCells_ = STREAM_CELLS_PER_BIT * bitRate_ * MS_PER_S * SECONDS_PER_MINUTE / rpm;
        if (!shape()) return false;
        const size_t listBlocks = blocksFor(size_t{tracks_} * ENTRY_SIZE);
        head_.assign((1 + listBlocks) * HFE_BLOCK_SIZE, UNUSED);
        written_ = head_.size();
        if (!put(sink_.append(head_.data(), head_.size()))) return false;
        for (unsigned track = 0; track < tracks_; ++track)
            if (!writeTrack(track)) return false;
        writeHeader(rpm);
        return put(sink_.overwrite(0, head_.data(), head_.size()));
    }

private:
    bool shape() {
        unsigned highest = 0, mfm = 0, fm = 0;
        bool any = false;
        for (const auto& [place, track] : diskette_.tracks) {
            any = true;
            highest = std::max<unsigned>(highest, place.first);
            sides_ = std::max<unsigned>(sides_, place.second + 1u);
            (track.recording == Recording::MFM ? mfm : fm)++;
        }
        if (highest == UINT8_MAX) {
            error_ = "cylinder 255 is more than an HFE image holds";
            return false;
        }
        // The emulators show a whole diskette: 40 or 80 tracks at least.
        const bool wide = diskette_.tpi == TrackDensity::Tpi96;
        tracks_ = std::max<unsigned>(any ? highest + 1 : 0, wide ? 2 * FORTY_TRACKS : FORTY_TRACKS);
        doubleStep_ = !wide && tracks_ > MAX_48TPI_CYLINDERS;
        encoding_ = fm > mfm ? Recording::FM : Recording::MFM;
        return true;
    }

    bool put(bool written) {
        if (!written) error_ = "the file cannot be written";
        return written;
    }

    void writeHeader(unsigned rpm) {
        std::memcpy(head_.data() + H_SIGNATURE, HFE_SIGNATURE_V1, HFE_SIGNATURE_SIZE);
        head_[H_REVISION] = REVISION;
        head_[H_TRACKS] = static_cast<uint8_t>(tracks_);
        head_[H_SIDES] = static_cast<uint8_t>(sides_);
        head_[H_ENCODING] = encodingOf(encoding_);
        putWord(head_, H_BIT_RATE, static_cast<uint16_t>(bitRate_));
        putWord(head_, H_RPM, static_cast<uint16_t>(rpm));
        head_[H_INTERFACE] = INTERFACE_GENERIC_SHUGART_DD;
        putWord(head_, H_TRACK_LIST, 1);
        head_[H_WRITE_ALLOWED] = diskette_.writeProtected ? WRITE_PROTECTED : WRITE_ALLOWED;
        head_[H_SINGLE_STEP] = doubleStep_ ? DOUBLE_STEP : SINGLE_STEP;
        for (unsigned side = 0; side < MAX_SIDES; ++side) {
            auto it = diskette_.tracks.find({0, static_cast<uint8_t>(side)});
            if (it == diskette_.tracks.end() || it->second.recording == encoding_) continue;
            head_[H_TRACK0_ALTERNATE[side]] = ALTERNATE_ENCODING;
            head_[H_TRACK0_ENCODING[side]] = encodingOf(it->second.recording);
        }
        static_assert(HEADER_FIELDS_END <= HFE_BLOCK_SIZE);
    }

    bool writeTrack(unsigned cylinder) {
        size_t length = 0;
        for (unsigned side = 0; side < sides_; ++side) {
            if (!sideCells(cylinder, side, streams_[side])) return false;
            length = std::max(length, streams_[side].bytes.size());
        }
        if (length > MAX_SIDE_BYTES) {
            error_ = "the track of cylinder " + std::to_string(cylinder) + " needs " + std::to_string(length) +
                     " bytes a side, more than the " + std::to_string(MAX_SIDE_BYTES) + " an HFE track holds";
            return false;
        }
        const size_t entry = HFE_BLOCK_SIZE + cylinder * ENTRY_SIZE;
        putWord(head_, entry, static_cast<uint16_t>(written_ / HFE_BLOCK_SIZE));
        putWord(head_, entry + ENTRY_LENGTH, static_cast<uint16_t>(2 * length));
        for (unsigned side = 0; side < sides_; ++side) {
            if (seams_[side].period) lengthenAt(streams_[side], seams_[side], static_cast<uint32_t>(8 * length));
            else padTo(streams_[side].bytes, length);
        }
        // Block by block: 256 bytes of side 0, then 256 of side 1; what no
        // side fills, zero. (Each byte is written once: the buffer is kept.)
        blocks_.resize((length + SIDE_CHUNK - 1) / SIDE_CHUNK * HFE_BLOCK_SIZE);
        for (unsigned side = 0; side < MAX_SIDES; ++side) {
            for (size_t done = 0; done < length; done += SIDE_CHUNK) {
                uint8_t* to = blocks_.data() + sideByteOffset(0, side, done);
                const size_t chunk = side < sides_ ? std::min(SIDE_CHUNK, length - done) : 0;
                if (chunk) std::memcpy(to, streams_[side].bytes.data() + done, chunk);
                std::memset(to + chunk, 0, SIDE_CHUNK - chunk);
            }
        }
        written_ += blocks_.size();
        return put(sink_.append(blocks_.data(), blocks_.size()));
    }

    // One side's cells at the file's rate: its recorded cells as they are, or
    // its sectors laid out anew; a track never formatted holds no flux
    // reversal for a revolution.
    bool sideCells(unsigned cylinder, unsigned side, CellStream& out) {
        seams_[side] = Seam{};
        const TrackMap::Key place{static_cast<uint8_t>(cylinder), static_cast<uint8_t>(side)};
        auto it = diskette_.tracks.find(place);
        if (it == diskette_.tracks.end()) {
            out.bytes.assign(revolutionCells_ / 8, 0);
            return true;
        }
        const Track& track = it->second;
        const unsigned factor = writeFactor(bitRate_, track);
        if (factor == 0) {
            error_ = "the track of cylinder " + std::to_string(cylinder) + " head " + std::to_string(side) +
                     " is of a rate that a file of " + std::to_string(bitRate_) + " kbit/s cannot hold";
            return false;
        }
        if (auto own = recorded_.find(place); own != recorded_.end()) {
            stretchCells(own->second.cells, factor, out);
            out.bytes.resize((out.cells + 7) / 8);
            seams_[side] = {own->second.seam * factor, CELLS_PER_BYTE * factor};
            return true;
        }
        const uint32_t bytesPerRevolution = revolutionCells_ / factor / CELLS_PER_BYTE;
        if (factor == 1) return encodeTrack(track, bytesPerRevolution, out, error_);
        if (!encodeTrack(track, bytesPerRevolution, ownRate_, error_)) return false;
        stretchCells(ownRate_, factor, out);
        return true;
    }

    // A side shorter than the other goes on with its last gap byte (or with
    // nothing, unformatted), so both sides last as long.
    static void padTo(std::vector<uint8_t>& side, size_t length) {
        const size_t pattern = std::min<size_t>(side.size(), 2 * MAX_FACTOR);
        const size_t from = side.size() - pattern;
        while (side.size() < length) side.push_back(pattern ? side[from + (side.size() - from) % pattern] : 0);
    }

    // A recorded side made `cells` long at its seam, the gap byte before the
    // seam over and over, so that a filler goes on as it was and no field is
    // cut.
    static void lengthenAt(CellStream& side, Seam seam, uint32_t cells) {
        if (cells <= side.cells) return;
        const uint32_t at = std::min(seam.at, side.cells);
        const uint32_t period = std::min(seam.period, at);
        CellStream longer;
        longer.cells = cells;
        longer.bytes.assign(cells / 8 + 1, 0);
        copyCells(side.bytes.data(), 0, longer.bytes.data(), 0, at);
        uint32_t to = at;
        const uint32_t added = cells - side.cells;
        for (uint32_t done = 0; period && done < added; done += period, to += period)
            copyCells(side.bytes.data(), at - period, longer.bytes.data(), to, std::min(period, added - done));
        copyCells(side.bytes.data(), at, longer.bytes.data(), at + added, side.cells - at);
        longer.bytes.resize(cells / 8);
        side = std::move(longer);
    }

    static constexpr unsigned FORTY_TRACKS = 40;

    const Diskette& diskette_;
    const RecordedTracks& recorded_;
    HfeSink& sink_;
    std::string& error_;
    std::vector<uint8_t> head_, blocks_;  // the header and track list; a track's blocks
    size_t written_ = 0;
    CellStream streams_[MAX_SIDES], ownRate_;  // used again from track to track
    Seam seams_[MAX_SIDES];
    unsigned bitRate_ = 0, revolutionCells_ = 0, tracks_ = 0, sides_ = 1;
    bool doubleStep_ = false;
    Recording encoding_ = Recording::MFM;
};

}  // namespace

bool isHfe(const uint8_t* bytes, size_t size) {
    return size >= HFE_SIGNATURE_SIZE && (std::memcmp(bytes, HFE_SIGNATURE_V1, HFE_SIGNATURE_SIZE) == 0 ||
                                          std::memcmp(bytes, HFE_SIGNATURE_V3, HFE_SIGNATURE_SIZE) == 0);
}

bool decodeHfe(HfeSource& source, Diskette& diskette, CodecError& error) {
    diskette = Diskette{};
    return Reader(source, error).run(diskette);
}

bool decodeHfe(const uint8_t* bytes, size_t size, Diskette& diskette, CodecError& error) {
    MemorySource source(bytes, size);
    return decodeHfe(source, diskette, error);
}

bool encodeHfe(const Diskette& diskette, HfeSink& sink, std::string& error, const RecordedTracks& recorded) {
    return Writer(diskette, recorded, sink, error).run();
}

bool encodeHfe(const Diskette& diskette, std::vector<uint8_t>& file, std::string& error,
               const RecordedTracks& recorded) {
    MemorySink sink(file);
    return encodeHfe(diskette, sink, error, recorded);
}

}  // namespace media
