#include "media/imd.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "media/file_io.h"

namespace media {
namespace {

constexpr uint8_t HEADER_END = 0x1A;
constexpr char SIGNATURE[] = "IMD ";
constexpr size_t SIGNATURE_SIZE = sizeof SIGNATURE - 1;

constexpr uint8_t MODE_COUNT = 6;
constexpr uint8_t MODE_MFM_BASE = 3;  // modes 3-5 are the MFM twins of 0-2

constexpr uint8_t HEAD_SIDE = 0x01;
constexpr uint8_t HEAD_HEAD_MAP = 0x40;
constexpr uint8_t HEAD_CYLINDER_MAP = 0x80;
constexpr uint8_t HEAD_VALID_BITS = HEAD_SIDE | HEAD_HEAD_MAP | HEAD_CYLINDER_MAP;

constexpr uint8_t MAX_SIZE_CODE = 6;
constexpr size_t SIZE_UNIT = 128;

// Record type = 1 + compressed + 2 x deleted + 4 x error; 0 is unavailable.
constexpr uint8_t RECORD_UNAVAILABLE = 0;
constexpr uint8_t RECORD_DATA = 1;
constexpr uint8_t RECORD_COMPRESSED = 1;
constexpr uint8_t RECORD_DELETED = 2;
constexpr uint8_t RECORD_CRC_ERROR = 4;
constexpr uint8_t MAX_RECORD_TYPE = 8;

// The part of a file a load holds at a time.
constexpr size_t READ_WINDOW = 64u << 10;

size_t sectorBytes(uint8_t sizeCode) { return SIZE_UNIT << sizeCode; }

// A cursor over the file that never reads past its end: every field is taken
// through need(), which records where and what was cut short. The bytes are
// the whole file in memory, or a window onto a file that need() moves along,
// so that a load never holds the file and the diskette it becomes at once.
// The name of a field is made only when the file fails there.
class Reader {
public:
    Reader(const uint8_t* bytes, size_t size, CodecError& error)
        : window_(bytes), size_(size), windowEnd_(size), error_(error) {}
    Reader(const InputFile& file, std::vector<uint8_t>& window, CodecError& error)
        : window_(window.data()), size_(file.size()), error_(error), file_(&file), buffer_(&window) {}

    size_t offset() const { return offset_; }
    bool atEnd() const { return offset_ == size_; }
    // Why the file could not be read; empty while it could.
    const std::string& readFailure() const { return readFailure_; }

    // Inline for the common case, the bytes already in the window: it runs
    // for every field of the file.
    template <typename Field>
    [[gnu::always_inline]] bool need(size_t count, Field field) {
        if (offset_ + count <= windowEnd_) [[likely]]
            return true;
        if (size_ - offset_ < count) return cutShort(count, field());
        return slide();
    }
    uint8_t byte() { return window_[offset_++ - windowStart_]; }
    const uint8_t* take(size_t count) {
        const uint8_t* start = window_ + (offset_ - windowStart_);
        offset_ += count;
        return start;
    }
    bool fail(size_t at, const std::string& what) {
        error_.offset = at;
        error_.what = what;
        return false;
    }

private:
    bool cutShort(size_t count, const std::string& field) {
        if (count == 1) return fail(offset_, "file ends before " + field);
        return fail(offset_, "file ends inside " + field + " (" + std::to_string(count) +
                                 " bytes needed, " + std::to_string(size_ - offset_) + " left)");
    }
    // The window from the cursor on, as full as the file allows; a window
    // holds the largest field (a sector of size code 6) many times over.
    bool slide() {
        uint8_t* bytes = buffer_->data();
        const size_t kept = windowEnd_ - offset_;
        std::memmove(bytes, bytes + (offset_ - windowStart_), kept);
        const size_t more = std::min(buffer_->size() - kept, size_ - windowEnd_);
        if (!file_->read(windowEnd_, more, bytes + kept, readFailure_)) return fail(windowEnd_, readFailure_);
        windowStart_ = offset_;
        windowEnd_ += more;
        return true;
    }

    const uint8_t* window_;
    size_t size_;
    size_t offset_ = 0;
    size_t windowStart_ = 0, windowEnd_ = 0;  // the file's bytes the window holds
    CodecError& error_;
    const InputFile* file_ = nullptr;
    std::vector<uint8_t>* buffer_ = nullptr;
    std::string readFailure_;
};

std::string trackName(uint8_t cylinder, uint8_t head) {
    return "track of cylinder " + std::to_string(cylinder) + " head " + std::to_string(head);
}

bool readHeader(Reader& in, ImdExtras& extras) {
    const uint8_t* start =
        in.need(SIGNATURE_SIZE, [] { return std::string("the signature"); }) ? in.take(SIGNATURE_SIZE) : nullptr;
    if (!start || std::memcmp(start, SIGNATURE, SIGNATURE_SIZE) != 0)
        return in.fail(0, "it does not begin with \"IMD \"");
    // The header text, without its 1Ah, is kept for the save.
    extras.headerText.assign(start, start + SIGNATURE_SIZE);
    while (!in.atEnd()) {
        if (!in.need(1, [] { return std::string("the comment's end"); })) return false;
        const uint8_t byte = in.byte();
        if (byte == HEADER_END) return true;
        extras.headerText.push_back(byte);
    }
    return in.fail(in.offset(), "file ends inside the header: no 1Ah byte ends the comment");
}

struct TrackHead {
    uint8_t mode, cylinder, headByte, count, sizeCode;
};

bool readHeadField(Reader& in, const char* field, size_t trackStart, uint8_t& value) {
    if (!in.need(1, [&] {
            return "the " + std::string(field) + " byte of the track record at byte " + std::to_string(trackStart);
        }))
        return false;
    value = in.byte();
    return true;
}

// Each field is checked as it is read, so a file cut short after a bad byte
// is refused for the bad byte.
bool readTrackHead(Reader& in, TrackHead& head) {
    size_t start = in.offset();
    if (!readHeadField(in, "mode", start, head.mode)) return false;
    if (head.mode >= MODE_COUNT)
        return in.fail(start, "mode " + std::to_string(head.mode) + " (0 to 5 are valid)");
    if (!readHeadField(in, "cylinder", start, head.cylinder)) return false;
    if (!readHeadField(in, "head", start, head.headByte)) return false;
    if (head.headByte & ~HEAD_VALID_BITS)
        return in.fail(start + 2, "head byte " + hexByte(head.headByte) +
                                      " has bits other than 01h, 40h and 80h");
    if (!readHeadField(in, "sector count", start, head.count)) return false;
    // Every track record has its size code, also one with no sectors; for
    // such a track nothing follows it.
    size_t sizeAt = in.offset();
    if (!readHeadField(in, "size code", start, head.sizeCode)) return false;
    if (head.sizeCode > MAX_SIZE_CODE)
        return in.fail(sizeAt, "sector size code " + std::to_string(head.sizeCode) +
                                   " (0 to 6 are valid)");
    return true;
}

// A map of one byte per sector; a track has at most 255 sectors.
using SectorMap = std::array<uint8_t, 256>;

bool readMap(Reader& in, size_t count, const char* field, const Track& track, SectorMap& map) {
    if (!in.need(count, [&] { return "the " + std::string(field) + " of the " + trackName(track.cylinder, track.head); }))
        return false;
    const uint8_t* bytes = in.take(count);
    std::copy(bytes, bytes + count, map.begin());
    return true;
}

bool readRecord(Reader& in, const Track& track, size_t index, Sector& sector) {
    const auto field = [&] {
        return "data record " + std::to_string(index + 1) + " of the " + trackName(track.cylinder, track.head);
    };
    size_t start = in.offset();
    if (!in.need(1, field)) return false;
    uint8_t type = in.byte();
    if (type > MAX_RECORD_TYPE)
        return in.fail(start, "record type " + std::to_string(type) + " (0 to 8 are valid)");
    if (type == RECORD_UNAVAILABLE) {
        sector.state = SectorState::NoData;
        return true;
    }
    uint8_t bits = type - RECORD_DATA;
    sector.mark = bits & RECORD_DELETED ? DataMark::Deleted : DataMark::Normal;
    sector.state = bits & RECORD_CRC_ERROR ? SectorState::CrcError : SectorState::Good;
    size_t size = sectorBytes(sector.n);
    if (bits & RECORD_COMPRESSED) {
        if (!in.need(1, field)) return false;
        sector.data.assign(size, in.byte());
    } else {
        if (!in.need(size, field)) return false;
        const uint8_t* bytes = in.take(size);
        sector.data.assign(bytes, bytes + size);
    }
    return true;
}

bool readTrack(Reader& in, Diskette& diskette, ImdExtras& extras) {
    size_t start = in.offset();
    TrackHead head;
    if (!readTrackHead(in, head)) return false;
    Track track;
    track.cylinder = head.cylinder;
    track.head = head.headByte & HEAD_SIDE;
    track.recording = head.mode >= MODE_MFM_BASE ? Recording::MFM : Recording::FM;
    track.rate = static_cast<RecordedRate>(head.mode % MODE_MFM_BASE);
    const ImdTrackRecord record{(head.headByte & HEAD_CYLINDER_MAP) != 0, (head.headByte & HEAD_HEAD_MAP) != 0,
                                head.sizeCode};
    if (diskette.find(track.cylinder, track.head))
        return in.fail(start, "a second " + trackName(track.cylinder, track.head));

    SectorMap records, cylinders, heads;
    cylinders.fill(track.cylinder);
    heads.fill(track.head);
    if (!readMap(in, head.count, "sector numbering map", track, records)) return false;
    if (record.cylinderMap && !readMap(in, head.count, "cylinder map", track, cylinders)) return false;
    if (record.headMap && !readMap(in, head.count, "head map", track, heads)) return false;

    track.sectors.resize(head.count);
    for (size_t i = 0; i < head.count; ++i) {
        Sector& sector = track.sectors[i];
        sector.c = cylinders[i];
        sector.h = heads[i];
        sector.r = records[i];
        sector.n = head.sizeCode;
        if (!readRecord(in, track, i, sector)) return false;
    }
    extras.record(track.cylinder, track.head) = record;
    diskette.tracks.emplace(std::make_pair(track.cylinder, track.head), std::move(track));
    return true;
}

uint8_t modeOf(const Track& track) {
    uint8_t rate = static_cast<uint8_t>(track.rate);
    return track.recording == Recording::MFM ? rate + MODE_MFM_BASE : rate;
}

bool allEqual(const SectorBytes& data) {
    for (uint8_t b : data)
        if (b != data.front()) return false;
    return true;
}

// ImageDisk has no record for an ID whose CRC fails: its sector is one no
// controller reads, whatever its data field holds.
uint8_t recordType(const Sector& sector) {
    if (!sector.hasData() || sector.idCrcError()) return RECORD_UNAVAILABLE;
    uint8_t type = RECORD_DATA;
    if (!sector.data.empty() && allEqual(sector.data)) type += RECORD_COMPRESSED;
    if (sector.deleted()) type += RECORD_DELETED;
    if (sector.crcError()) type += RECORD_CRC_ERROR;
    return type;
}

// What the track can record in one size code, or why not.
bool checkTrack(const Track& track, std::string& error) {
    if (track.sectors.empty()) return true;
    uint8_t n = track.sectors.front().n;
    const auto name = [&track] { return trackName(track.cylinder, track.head); };
    if (n > MAX_SIZE_CODE) {
        error = "the " + name() + " holds sectors of size code " + std::to_string(n) +
                ", which an ImageDisk image cannot record";
        return false;
    }
    for (const Sector& sector : track.sectors) {
        if (sector.n != n) {
            error = "the " + name() + " holds sectors of different sizes, " +
                    "which an ImageDisk image cannot record";
            return false;
        }
        if (sector.hasData() && sector.data.size() != sectorBytes(n)) {
            error = "sector " + std::to_string(sector.r) + " of the " + name() + " holds " +
                    std::to_string(sector.data.size()) + " bytes instead of " +
                    std::to_string(sectorBytes(n));
            return false;
        }
    }
    return true;
}

// The record the track was read with, while it has not been formatted anew.
ImdTrackRecord recordOf(const Track& track, const ImdExtras& extras) {
    if (track.formattedSinceLoading) return ImdTrackRecord{};
    return extras.record(track.cylinder, track.head);
}

void writeTrack(const Track& track, const ImdTrackRecord& record, std::vector<uint8_t>& out) {
    bool cylinderMap = record.cylinderMap, headMap = record.headMap;
    for (const Sector& sector : track.sectors) {
        cylinderMap = cylinderMap || sector.c != track.cylinder;
        headMap = headMap || sector.h != track.head;
    }
    uint8_t headByte = track.head & HEAD_SIDE;
    if (cylinderMap) headByte |= HEAD_CYLINDER_MAP;
    if (headMap) headByte |= HEAD_HEAD_MAP;
    out.push_back(modeOf(track));
    out.push_back(track.cylinder);
    out.push_back(headByte);
    out.push_back(static_cast<uint8_t>(track.sectors.size()));
    out.push_back(track.sectors.empty() ? record.sizeCode : track.sectors.front().n);
    if (track.sectors.empty()) return;
    for (const Sector& sector : track.sectors) out.push_back(sector.r);
    if (cylinderMap)
        for (const Sector& sector : track.sectors) out.push_back(sector.c);
    if (headMap)
        for (const Sector& sector : track.sectors) out.push_back(sector.h);
    for (const Sector& sector : track.sectors) {
        uint8_t type = recordType(sector);
        out.push_back(type);
        if (type == RECORD_UNAVAILABLE) continue;
        if ((type - RECORD_DATA) & RECORD_COMPRESSED)
            out.push_back(sector.data.front());
        else
            out.insert(out.end(), sector.data.begin(), sector.data.end());
    }
}

bool decode(Reader& in, Diskette& diskette, ImdExtras& extras) {
    diskette = Diskette{};
    extras = ImdExtras{};
    if (!readHeader(in, extras)) return false;
    while (!in.atEnd())
        if (!readTrack(in, diskette, extras)) return false;
    diskette.tpi = densityOf(diskette);
    diskette.changed = false;
    diskette.loadedFrom = ImageFormat::ImageDisk;
    return true;
}

// Pieces of a saved file go out this large.
constexpr size_t SAVE_PIECE = 64u << 10;

// The file a piece at a time: `emit` takes each piece (and empties it).
template <typename Emit>
bool encode(const Diskette& diskette, const ImdSave& save, std::string& error, Emit emit) {
    for (const auto& entry : diskette.tracks)
        if (!checkTrack(entry.second, error)) return false;
    const std::vector<uint8_t>& text = save.extras.headerText;
    std::vector<uint8_t> piece = text.empty() ? imdHeaderLine(save.when, save.writer) : text;
    piece.push_back(HEADER_END);
    // The map's order is cylinder, then head: the order the file wants.
    for (const auto& entry : diskette.tracks) {
        writeTrack(entry.second, recordOf(entry.second, save.extras), piece);
        if (piece.size() >= SAVE_PIECE && !emit(piece)) return false;
    }
    return piece.empty() || emit(piece);
}

}  // namespace

bool decodeImd(const uint8_t* bytes, size_t size, Diskette& diskette, ImdExtras& extras, CodecError& error) {
    Reader in(bytes, size, error);
    return decode(in, diskette, extras);
}

bool decodeImdFile(const InputFile& file, Diskette& diskette, ImdExtras& extras, CodecError& error,
                   std::string& readFailure) {
    std::vector<uint8_t> window(READ_WINDOW);
    Reader in(file, window, error);
    const bool decoded = decode(in, diskette, extras);
    readFailure = in.readFailure();
    return decoded;
}

std::vector<uint8_t> imdHeaderLine(std::time_t when, std::string_view writer) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[80];
    int length = std::snprintf(text, sizeof text, "IMD %s: %02d/%02d/%04d %02d:%02d:%02d\r\n",
                               IMD_FORMAT_VERSION, local.tm_mday, local.tm_mon + 1,
                               local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    std::vector<uint8_t> line(text, text + length);
    line.insert(line.end(), writer.begin(), writer.end());
    line.push_back('\r');
    line.push_back('\n');
    return line;
}

bool encodeImd(const Diskette& diskette, const ImdSave& save, std::vector<uint8_t>& file, std::string& error) {
    file.clear();
    return encode(diskette, save, error, [&file](std::vector<uint8_t>& piece) {
        file.insert(file.end(), piece.begin(), piece.end());
        piece.clear();
        return true;
    });
}

bool encodeImdFile(const Diskette& diskette, const ImdSave& save, Replacement& file, std::string& error) {
    return encode(diskette, save, error, [&file, &error](std::vector<uint8_t>& piece) {
        const bool written = file.append(piece.data(), piece.size(), error);
        piece.clear();
        return written;
    });
}

bool loadImdFile(const std::string& path, Diskette& diskette, ImdExtras& extras, std::string& errorLine) {
    InputFile file;
    std::string reason;
    if (!file.open(path, SIZE_MAX, reason)) {
        errorLine = path + ": " + reason;
        return false;
    }
    CodecError error;
    if (!decodeImdFile(file, diskette, extras, error, reason)) {
        errorLine = path + ": " + (reason.empty() ? "invalid ImageDisk image at byte " + std::to_string(error.offset) +
                                                        ": " + error.what
                                                  : reason);
        return false;
    }
    return true;
}

bool saveImdFile(const std::string& path, const Diskette& diskette, const ImdExtras& extras,
                 std::string_view writer, std::string& errorLine) {
    Replacement file;
    std::string error;
    const ImdSave save{extras, std::time(nullptr), writer};
    if (!file.begin(path, error) || !encodeImdFile(diskette, save, file, error) ||
        !file.commit(error)) {
        errorLine = path + ": cannot save the image: " + error;
        return false;
    }
    return true;
}

}  // namespace media
