#include "media/flux/mfi.h"

#include <zlib.h>

#include <cstring>

namespace media::flux::mfi {

namespace {

constexpr const char* FORMAT = "MFI capture";

class MfiReader : public FileReader {
public:
    explicit MfiReader(std::unique_ptr<ByteSource> source) : FileReader(std::move(source), FORMAT) {}

    bool load(FluxError& error) override {
        const uint8_t* h = source_->read(0, HEADER_SIZE);
        if (!h) return fail(error, 0, "shorter than the 32-byte header");
        if (std::memcmp(h, OLD_SIGNATURE, SIGNATURE_SIZE) == 0)
            return fail(error, 0, "the older MESSFLOPPYIMAGE layout is not read");
        const uint32_t cylinders = le32(h + CYLINDERS_AT) & CYLINDER_MASK;
        resolution_ = le32(h + CYLINDERS_AT) >> RESOLUTION_SHIFT;
        heads_ = le32(h + HEADS_AT);
        if (resolution_ > MAX_RESOLUTION) return fail(error, CYLINDERS_AT, "track resolution 3 is not whole, half or quarter");
        if (cylinders > MAX_CYLINDERS) return fail(error, CYLINDERS_AT, std::to_string(cylinders) + " cylinders");
        if (heads_ > MAX_HEADS) return fail(error, HEADS_AT, std::to_string(heads_) + " heads");
        const uint32_t positions = cylinders << resolution_;
        if (!source_->read(HEADER_SIZE, size_t{positions} * heads_ * ENTRY_SIZE))
            return fail(error, HEADER_SIZE, "track table runs past the end of the file");
        for (uint32_t p = 0; p < positions; p += 1u << resolution_)
            for (uint32_t head = 0; head < heads_; ++head) {
                const uint64_t at = HEADER_SIZE + (uint64_t{p} * heads_ + head) * ENTRY_SIZE;
                const uint8_t* e = source_->read(at, ENTRY_SIZE);
                if (le32(e + 8) == 0) continue;  // unformatted
                tracks_.push_back({static_cast<uint8_t>(p >> resolution_), static_cast<uint8_t>(head)});
                entries_.push_back(at);
            }
        return true;
    }

    bool readTrack(size_t i, FluxTrack& track, FluxError& error) override {
        track = FluxTrack{};
        track.cylinder = tracks_[i].cylinder;
        track.head = tracks_[i].head;
        const uint64_t at = entries_[i];
        const uint8_t* e = source_->read(at, ENTRY_SIZE);
        const uint32_t offset = le32(e), compressed = le32(e + 4), size = le32(e + 8);
        if (size % 4 != 0 || size / 4 > MAX_TRACK_WORDS)
            return fail(error, at + 8, "uncompressed size " + std::to_string(size) + " is not a track's words");
        const uint8_t* data = source_->read(offset, compressed);
        if (!data) return fail(error, at, "track data runs past the end of the file");
        std::vector<uint32_t> words(size / 4);
        uLongf got = size;
        if (uncompress(reinterpret_cast<Bytef*>(words.data()), &got, data, compressed) != Z_OK || got != size)
            return fail(error, offset, "track data do not decompress to " + std::to_string(size) + " bytes");
        return toFlux(words, offset, track, error);
    }

private:
    // Transitions at their positions; zones give none (a drive reads noise
    // there, which is no field). The turn is given twice, so that a field
    // across the index is read whole.
    bool toFlux(const std::vector<uint32_t>& words, uint32_t dataAt, FluxTrack& track, FluxError& error) {
        uint64_t position = 0, last = 0;
        std::vector<uint32_t> turn;
        for (size_t w = 0; w < words.size(); ++w) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(&words[w]);
            const uint32_t word = le32(p);
            position += word & TIME_MASK;
            if (position >= TURN)
                return fail(error, dataAt, "word " + std::to_string(w) + " lies past the end of the turn");
            if (word >> KIND_SHIFT > MG_E)
                return fail(error, dataAt, "word " + std::to_string(w) + " has kind " + std::to_string(word >> KIND_SHIFT));
            if (word >> KIND_SHIFT != MG_F) continue;
            if (!turn.empty() && position == last) continue;  // one transition, told twice
            turn.push_back(static_cast<uint32_t>(position - last));
            last = position;
        }
        if (turn.empty()) return true;
        const uint32_t wrap = static_cast<uint32_t>(TURN - last + turn.front());
        track.intervals.assign(turn.begin(), turn.end());
        track.intervals.push_back(wrap);
        track.intervals.insert(track.intervals.end(), turn.begin() + 1, turn.end());
        track.indexTimes = {0, TURN_NS};
        return true;
    }

    uint32_t resolution_ = 0;
    uint32_t heads_ = 0;
    std::vector<uint64_t> entries_;
};

}  // namespace

bool isMfi(const uint8_t* bytes, size_t size) {
    return size >= SIGNATURE_SIZE &&
           (std::memcmp(bytes, SIGNATURE, SIGNATURE_SIZE) == 0 || std::memcmp(bytes, OLD_SIGNATURE, SIGNATURE_SIZE) == 0);
}

std::unique_ptr<FluxReader> open(std::unique_ptr<ByteSource> source, FluxError& error) {
    return FileReader::open<MfiReader>(std::move(source), error);
}

}  // namespace media::flux::mfi
