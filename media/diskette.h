// The diskette model: the only thing the simulated controller sees of a
// diskette, and what the image codecs (ImageDisk, HFE) turn files into and back.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace media {

enum class Recording : uint8_t { FM, MFM };

// The rate the controller used, as an ImageDisk mode records it.
enum class RecordedRate : uint8_t { K500, K300, K250 };

// A sector's bytes, with the part of std::vector's interface the codecs and
// tools use. Sectors of 128 and 256 bytes are held inside the object, so that
// loading or formatting a diskette of thousands of them makes no heap
// allocation per sector; a larger sector's bytes are kept on the heap. Room
// for 512 bytes inline would double the memory of a diskette of 256-byte
// sectors.
class SectorBytes {
public:
    using value_type = uint8_t;
    using size_type = size_t;
    using iterator = uint8_t*;
    using const_iterator = const uint8_t*;
    static constexpr size_t INLINE_CAPACITY = 256;

    SectorBytes() = default;
    SectorBytes(size_t count, uint8_t value) { assign(count, value); }
    SectorBytes(std::initializer_list<uint8_t> bytes) { assign(bytes.begin(), bytes.end()); }
    SectorBytes(const std::vector<uint8_t>& bytes) { assign(bytes.begin(), bytes.end()); }
    template <std::input_iterator It>
    SectorBytes(It first, It last) {
        assign(first, last);
    }
    SectorBytes(const SectorBytes& other) { assign(other.begin(), other.end()); }
    SectorBytes(SectorBytes&& other) noexcept { take(other); }
    SectorBytes& operator=(const SectorBytes& other) {
        if (this != &other) assign(other.begin(), other.end());
        return *this;
    }
    SectorBytes& operator=(SectorBytes&& other) noexcept {
        if (this != &other) take(other);
        return *this;
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint8_t* data() { return onHeap() ? heap_.get() : inline_; }
    const uint8_t* data() const { return onHeap() ? heap_.get() : inline_; }
    iterator begin() { return data(); }
    iterator end() { return data() + size_; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size_; }
    uint8_t& operator[](size_t i) { return data()[i]; }
    const uint8_t& operator[](size_t i) const { return data()[i]; }
    uint8_t& front() { return data()[0]; }
    const uint8_t& front() const { return data()[0]; }
    uint8_t& back() { return data()[size_ - 1]; }
    const uint8_t& back() const { return data()[size_ - 1]; }

    void assign(size_t count, uint8_t value) {
        reallocate(count, 0);
        std::memset(data(), value, count);
    }
    template <std::input_iterator It>
    void assign(It first, It last) {
        reallocate(static_cast<size_t>(std::distance(first, last)), 0);
        std::copy(first, last, data());
    }
    // As std::vector: the bytes kept, new ones set to `value`.
    void resize(size_t count, uint8_t value = 0) {
        const size_t kept = std::min(count, size_);
        reallocate(count, kept);
        std::memset(data() + kept, value, count - kept);
    }
    void clear() { reallocate(0, 0); }

    friend bool operator==(const SectorBytes& a, const SectorBytes& b) {
        return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator==(const SectorBytes& a, const std::vector<uint8_t>& b) {
        return a.size_ == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    bool onHeap() const { return size_ > INLINE_CAPACITY; }
    // Room for `count` bytes, the first `kept` of them as they were.
    void reallocate(size_t count, size_t kept) {
        const bool wasOnHeap = onHeap();
        if (count > INLINE_CAPACITY) {
            if (!wasOnHeap || count != size_) {
                std::unique_ptr<uint8_t[]> bytes(new uint8_t[count]);
                std::memcpy(bytes.get(), data(), kept);
                heap_ = std::move(bytes);
            }
        } else {
            if (wasOnHeap) std::memcpy(inline_, heap_.get(), kept);
            heap_.reset();
        }
        size_ = count;
    }
    void take(SectorBytes& other) {
        if (other.onHeap()) {
            heap_ = std::move(other.heap_);
        } else {
            heap_.reset();
            std::memcpy(inline_, other.inline_, other.size_);
        }
        size_ = other.size_;
        other.size_ = 0;
    }

    size_t size_ = 0;
    std::unique_ptr<uint8_t[]> heap_;   // exactly size_ bytes when they do not fit inline
    uint8_t inline_[INLINE_CAPACITY];  // only the first size_ bytes are ever read
};

// What a controller finds behind a sector's ID field. One state, so that no
// sector is at once without data and with a CRC error. (An ID field whose
// own CRC fails would be one more state; the mark kind says nothing then.)
enum class SectorState : uint8_t {
    Good,      // a data field that reads back whole
    CrcError,  // a data field that reads back with a CRC error
    NoData,    // an ID field but no data mark ("unavailable")
};

// The data address mark: normal (FBh) or deleted (F8h). Only a sector with
// a data field has one.
enum class DataMark : uint8_t { Normal, Deleted };

// A sector as one revolution of its track holds it; the states map
// one-to-one onto ImageDisk record types.
struct Sector {
    // Not defaulted: a defaulted constructor would have every new sector's
    // inline bytes zeroed before its data are set.
    Sector() {}

    // ID field as recorded: cylinder, head, record, size code.
    uint8_t c = 0, h = 0, r = 0, n = 1;
    SectorState state = SectorState::Good;
    DataMark mark = DataMark::Normal;
    SectorBytes data;  // 128 << n bytes when it has data
    // Layout, not stored in images: bytes from the index to the first byte of
    // the ID field's gap (set by the drive's layout when a diskette is loaded,
    // by FORMAT A TRACK when one is formatted).
    uint16_t position = 0;

    bool hasData() const { return state != SectorState::NoData; }
    bool crcError() const { return state == SectorState::CrcError; }
    bool deleted() const { return hasData() && mark == DataMark::Deleted; }
};

// The controller takes the size code's low three bits: 128 to 16384 bytes.
constexpr uint8_t SIZE_CODE_MASK = 0x07;
constexpr uint32_t sectorDataSize(uint8_t sizeCode) { return uint32_t{128} << (sizeCode & SIZE_CODE_MASK); }
constexpr uint32_t MAX_SECTOR_DATA_SIZE = sectorDataSize(SIZE_CODE_MASK);

// One side of one physical cylinder.
struct Track {
    uint8_t cylinder = 0;  // physical
    uint8_t head = 0;      // physical side
    Recording recording = Recording::MFM;
    RecordedRate rate = RecordedRate::K250;
    // In the order they pass the head from the index, in one revolution
    // (a capture of several would keep each revolution's sectors apart).
    std::vector<Sector> sectors;
    // Laid anew by FORMAT A TRACK since the diskette was loaded: whatever the
    // image file said of the track it had there no longer holds.
    bool formattedSinceLoading = false;
};

enum class TrackDensity : uint8_t { Tpi48, Tpi96 };
// A 48-tpi diskette has no more cylinders than a 48-tpi drive's head reaches:
// an image of more holds a 96-tpi diskette.
inline constexpr unsigned MAX_48TPI_CYLINDERS = 42;

// The kind of image file a diskette came from; saving it keeps the kind.
enum class ImageFormat : uint8_t { None, ImageDisk, Hfe };

// Tracks by (physical cylinder, head), in that order, with the part of
// std::map's interface the codecs and tools use. The controller looks a
// track up for every command, so beside the map it keeps each side's track
// by cylinder: a map's nodes never move while they exist, and every change
// of the map comes through here, so that table never points at a track gone.
class TrackMap {
public:
    using Key = std::pair<uint8_t, uint8_t>;
    using Map = std::map<Key, Track>;
    using iterator = Map::iterator;
    using const_iterator = Map::const_iterator;

    TrackMap() = default;
    TrackMap(const TrackMap& other) : map_(other.map_) { reindex(); }
    // Moved nodes stay where they are: the table moves with them.
    TrackMap(TrackMap&& other) noexcept : map_(std::move(other.map_)), byPlace_(other.byPlace_) { other.emptied(); }
    TrackMap& operator=(const TrackMap& other) {
        if (this != &other) {
            map_ = other.map_;
            reindex();
        }
        return *this;
    }
    TrackMap& operator=(TrackMap&& other) noexcept {
        if (this != &other) {
            map_ = std::move(other.map_);
            byPlace_ = other.byPlace_;
            other.emptied();
        }
        return *this;
    }

    iterator begin() { return map_.begin(); }
    iterator end() { return map_.end(); }
    const_iterator begin() const { return map_.begin(); }
    const_iterator end() const { return map_.end(); }
    Map::reverse_iterator rbegin() { return map_.rbegin(); }
    Map::const_reverse_iterator rbegin() const { return map_.rbegin(); }
    size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    iterator find(const Key& key) { return map_.find(key); }
    const_iterator find(const Key& key) const { return map_.find(key); }

    Track& operator[](const Key& key) {
        Track& track = map_[key];
        note(key, &track);
        return track;
    }
    template <typename... Args>
    std::pair<iterator, bool> emplace(Args&&... args) {
        auto placed = map_.emplace(std::forward<Args>(args)...);
        if (placed.second) note(placed.first->first, &placed.first->second);
        return placed;
    }
    size_t erase(const Key& key) {
        note(key, nullptr);
        return map_.erase(key);
    }
    void clear() { emptied(); }

    // The track at (cylinder, head), or nullptr: a table look-up for heads 0 and 1.
    Track* lookup(uint8_t cylinder, uint8_t head) {
        if (head < SIDES) return byPlace_[slot(cylinder, head)];
        auto it = map_.find({cylinder, head});
        return it == map_.end() ? nullptr : &it->second;
    }

private:
    static constexpr size_t SIDES = 2;
    static constexpr size_t CYLINDERS = 256;
    static size_t slot(uint8_t cylinder, uint8_t head) { return size_t{cylinder} * SIDES + head; }
    void note(const Key& key, Track* track) {
        if (key.second < SIDES) byPlace_[slot(key.first, key.second)] = track;
    }
    void forget() { byPlace_.fill(nullptr); }
    // What a move leaves: nothing, in the map as in the table.
    void emptied() {
        map_.clear();
        forget();
    }
    void reindex() {
        forget();
        for (auto& [key, track] : map_) note(key, &track);
    }

    Map map_;
    std::array<Track*, CYLINDERS * SIDES> byPlace_{};
};

struct Diskette {
    // A track not present was never formatted.
    TrackMap tracks;
    TrackDensity tpi = TrackDensity::Tpi48;
    bool writeProtected = false;
    bool changed = false;  // something was written or formatted since loading
    ImageFormat loadedFrom = ImageFormat::None;  // None: a new diskette

    Track* find(uint8_t cylinder, uint8_t head) { return tracks.lookup(cylinder, head); }
};

}  // namespace media
