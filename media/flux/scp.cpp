#include "media/flux/scp.h"

#include <algorithm>
#include <cstring>

namespace media::flux::scp {

namespace {

constexpr const char* FORMAT = "SCP capture";

constexpr size_t CHECKSUM_CHUNK = 1 << 16;

class ScpReader : public FileReader {
public:
    explicit ScpReader(std::unique_ptr<ByteSource> source) : FileReader(std::move(source), FORMAT) {}

    bool load(FluxError& error) override {
        const uint8_t* h = source_->read(0, HEADER_SIZE);
        if (!h) return fail(error, 0, "shorter than the 16-byte header");
        if (h[CELL_ENCODING_AT] != CELL_ENCODING_16)
            return fail(error, CELL_ENCODING_AT, "flux values are not 16-bit (cell encoding " +
                                                     std::to_string(h[CELL_ENCODING_AT]) + ")");
        heads_ = h[HEADS_AT];
        if (heads_ > HEADS_SIDE_1) return fail(error, HEADS_AT, "heads " + std::to_string(heads_) + " is not 0, 1 or 2");
        tickNs_ = TICK_NS * (uint32_t{h[RESOLUTION_AT]} + 1);
        revolutions_ = h[REVOLUTIONS_AT];
        if (revolutions_ == 0 || revolutions_ > MAX_REVOLUTIONS)
            return fail(error, REVOLUTIONS_AT, "revolutions " + std::to_string(revolutions_) + " out of range");
        const uint32_t checksum = le32(h + CHECKSUM_AT);
        return readTable(error) && checkSum(checksum, error);
    }

    bool readTrack(size_t i, FluxTrack& track, FluxError& error) override {
        track = FluxTrack{};
        track.cylinder = tracks_[i].cylinder;
        track.head = tracks_[i].head;
        const uint64_t at = offsets_[i];
        const uint8_t* th = source_->read(at, TRACK_HEADER_SIZE + REVOLUTION_ENTRY_SIZE * revolutions_);
        if (!th) return fail(error, at, "track header runs past the end of the file");
        if (std::memcmp(th, TRACK_SIGNATURE, SIGNATURE_SIZE) != 0) return fail(error, at, "no TRK at a track's offset");
        if (th[SIGNATURE_SIZE] != numbers_[i])
            return fail(error, at + SIGNATURE_SIZE, "track header says track " + std::to_string(th[SIGNATURE_SIZE]) +
                                                        ", the table " + std::to_string(numbers_[i]));
        struct Entry {
            uint32_t duration, count, offset;
        };
        std::vector<Entry> entries(revolutions_);
        uint64_t values = 0;
        for (unsigned r = 0; r < revolutions_; ++r) {
            const uint8_t* e = th + TRACK_HEADER_SIZE + REVOLUTION_ENTRY_SIZE * r;
            entries[r] = {le32(e), le32(e + 4), le32(e + 8)};
            values += entries[r].count;
        }
        // Room for every revolution at once: grown a revolution at a time,
        // the flux was copied again at each. No more than the file can
        // hold, whatever its counts claim.
        track.intervals.reserve(static_cast<size_t>(std::min<uint64_t>(values, source_->size() / 2)));
        uint64_t time = 0;  // the stream's time at the start of this revolution
        track.indexTimes.push_back(0);
        for (unsigned r = 0; r < revolutions_; ++r) {
            const Entry& e = entries[r];
            if (e.count == 0) continue;  // listed, never captured
            // A duration left 0 is a writer's omission, not a turn of no
            // length: the flux itself times the revolution (below).
            const uint64_t entryAt = at + TRACK_HEADER_SIZE + REVOLUTION_ENTRY_SIZE * r;
            const uint64_t dataAt = at + e.offset;
            const uint8_t* data = source_->read(dataAt, size_t{e.count} * 2);
            if (!data) return fail(error, entryAt, "revolution " + std::to_string(r + 1) + "'s flux runs past the end of the file");
            uint64_t flux = 0;
            if (!appendFlux(data, e.count, track, flux))
                return fail(error, dataAt + uint64_t{e.count} * 2 - 2, "flux ends in an overflow (0000h)");
            // The next revolution's first value counts from this one's last
            // transition, so the index lies between the two.
            time += std::max(uint64_t{e.duration} * tickNs_, flux);
            track.indexTimes.push_back(time);
        }
        if (track.indexTimes.size() == 1) track.indexTimes.clear();
        return true;
    }

private:
    // The table ends at the first track header, whatever its nominal size.
    bool readTable(FluxError& error) {
        size_t entries = TABLE_ENTRIES;
        const uint64_t room = source_->size() > TABLE_AT ? (source_->size() - TABLE_AT) / 4 : 0;
        entries = static_cast<size_t>(std::min<uint64_t>(entries, room));
        const uint8_t* table = source_->read(TABLE_AT, entries * 4);
        if (!table) return fail(error, TABLE_AT, "no track table");
        std::vector<std::pair<unsigned, uint32_t>> present;
        for (size_t i = 0; i < entries; ++i) {
            if (TABLE_AT + 4 * (i + 1) > firstTrackAt_) break;
            const uint32_t offset = le32(table + 4 * i);
            if (offset == 0) continue;
            if (offset < TABLE_AT + 4 * (i + 1) || offset >= source_->size())
                return fail(error, TABLE_AT + 4 * i, "track offset " + std::to_string(offset) + " outside the file");
            firstTrackAt_ = std::min<uint64_t>(firstTrackAt_, offset);
            present.emplace_back(static_cast<unsigned>(i), offset);
        }
        const bool byTwo = heads_ == HEADS_BOTH || numberedByTwo(present);
        for (const auto& [number, offset] : present) {
            const unsigned cylinder = byTwo ? number / 2 : number;
            const unsigned head = heads_ == HEADS_BOTH ? number % 2 : heads_ - 1u;
            tracks_.push_back({static_cast<uint8_t>(cylinder), static_cast<uint8_t>(head)});
            offsets_.push_back(offset);
            numbers_.push_back(static_cast<uint8_t>(number));
        }
        return true;
    }

    // A one-sided file numbered by cylinder x 2 has every number of its side's parity.
    bool numberedByTwo(const std::vector<std::pair<unsigned, uint32_t>>& present) const {
        if (present.size() < 2) return present.size() == 1 && present[0].first % 2 == heads_ - 1u && heads_ == HEADS_SIDE_1;
        return std::all_of(present.begin(), present.end(),
                           [&](const auto& p) { return p.first % 2 == heads_ - 1u; });
    }

    bool checkSum(uint32_t expected, FluxError& error) {
        uint32_t sum = 0;
        for (uint64_t at = TABLE_AT; at < source_->size(); at += CHECKSUM_CHUNK) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(CHECKSUM_CHUNK, source_->size() - at));
            const uint8_t* bytes = source_->read(at, n);
            if (!bytes) return fail(error, at, "cannot be read");
            sum += byteSum(bytes, n);
        }
        if (sum != expected)
            warnings_.push_back(source_->name() + ": warning: byte " + std::to_string(CHECKSUM_AT) +
                                ": checksum does not match the file (read all the same)");
        return true;
    }

    // Every byte of the file passes here: eight at a time, each lane of
    // 16 bits summing two bytes, emptied before it can overflow.
    static uint32_t byteSum(const uint8_t* bytes, size_t n) {
        constexpr uint64_t LOW_BYTES = 0x00FF00FF00FF00FF;
        constexpr size_t WORDS_A_ROUND = 128;  // 128 x 2 x 255 < 65,536
        uint32_t sum = 0;
        size_t i = 0;
        while (n - i >= 8 * WORDS_A_ROUND) {
            uint64_t lanes = 0;
            for (size_t w = 0; w < WORDS_A_ROUND; ++w, i += 8) {
                uint64_t word;
                std::memcpy(&word, bytes + i, 8);
                lanes += (word & LOW_BYTES) + (word >> 8 & LOW_BYTES);
            }
            for (; lanes; lanes >>= 16) sum += static_cast<uint32_t>(lanes & 0xFFFF);
        }
        for (; i < n; ++i) sum += bytes[i];
        return sum;
    }

    // False when the values end in an overflow that adds to nothing. The
    // room for them is made before (readTrack). A revolution without an
    // overflow, the common case, takes the short way: its ns fit 32 bits at
    // any resolution (65,535 x 256 x 25 ns).
    bool appendFlux(const uint8_t* data, uint32_t count, FluxTrack& track, uint64_t& total) const {
        Intervals& out = track.intervals;
        const size_t base = out.size();
        out.resize(base + count);
        if (convert(data, count, tickNs_, out.data() + base, total)) return true;
        out.resize(base);
        return appendWithOverflows(data, count, out, total);
    }

    // Each value times the tick, unless one is an overflow (false): a loop
    // without a branch, so that several values are done at once, built
    // twice (VD_FLUX_V3).
    [[gnu::always_inline]] static bool convertPlain(const uint8_t* data, uint32_t count, uint32_t tick, uint32_t* to,
                                                    uint64_t& total) {
        static_assert(uint64_t{UINT16_MAX} * TICK_NS * 256 <= MAX_INTERVAL_NS);
        uint32_t lowest = UINT16_MAX;
        uint64_t ticks = 0;
        for (size_t i = 0; i < count; ++i) {
            const uint32_t v = be16(data + 2 * i);
            to[i] = v * tick;
            ticks += v;
            lowest = std::min(lowest, v);
        }
        if (lowest == 0) return false;
        total += ticks * tick;
        return true;
    }
    [[gnu::noinline]] static bool convertOnAny(const uint8_t* data, uint32_t count, uint32_t tick, uint32_t* to,
                                               uint64_t& total) {
        return convertPlain(data, count, tick, to, total);
    }
    VD_FLUX_V3_BUILD static bool convertOnV3(const uint8_t* data, uint32_t count, uint32_t tick, uint32_t* to,
                                             uint64_t& total) {
        return convertPlain(data, count, tick, to, total);
    }
    static bool convert(const uint8_t* data, uint32_t count, uint32_t tick, uint32_t* to, uint64_t& total) {
        if (processorRunsV3()) return convertOnV3(data, count, tick, to, total);
        return convertOnAny(data, count, tick, to, total);
    }

    // Value by value: 0000h adds 65,536 ticks to the next value.
    bool appendWithOverflows(const uint8_t* data, uint32_t count, Intervals& out, uint64_t& total) const {
        const uint32_t tick = tickNs_;
        uint64_t sum = 0;
        for (const uint8_t *p = data, *end = data + size_t{count} * 2; p != end; p += 2) {
            uint64_t carry = 0;
            for (; p != end && be16(p) == 0; p += 2) carry += OVERFLOW_TICKS;
            if (p == end) return false;
            const uint64_t ns = (carry + be16(p)) * tick;
            out.push_back(static_cast<uint32_t>(std::min<uint64_t>(ns, MAX_INTERVAL_NS)));
            sum += ns;
        }
        total += sum;
        return true;
    }

    uint8_t heads_ = 0;
    unsigned revolutions_ = 0;
    uint32_t tickNs_ = TICK_NS;
    uint64_t firstTrackAt_ = UINT64_MAX;
    std::vector<uint64_t> offsets_;
    std::vector<uint8_t> numbers_;
};

}  // namespace

bool isScp(const uint8_t* bytes, size_t size) {
    return size >= SIGNATURE_SIZE && std::memcmp(bytes, SIGNATURE, SIGNATURE_SIZE) == 0;
}

std::unique_ptr<FluxReader> open(std::unique_ptr<ByteSource> source, FluxError& error) {
    return FileReader::open<ScpReader>(std::move(source), error);
}

}  // namespace media::flux::scp
