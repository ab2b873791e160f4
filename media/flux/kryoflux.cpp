#include "media/flux/kryoflux.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

namespace media::flux::kryoflux {

namespace {

constexpr const char* FORMAT = "stream file";

struct PendingIndex {
    uint32_t streamPosition;
    uint32_t sampleCounter;
    uint64_t offset;  // of the block, for the error
};

// Reads one file's codes in order, counting the stream position as the
// device did, and keeps the flux in samples until the clock is known
// (KFInfo may come after the first flux).
class StreamParser {
public:
    StreamParser(ByteSource& source, FluxError& error) : source_(source), error_(error) {}

    bool run(FluxTrack& track) {
        const uint8_t* bytes = source_.read(0, static_cast<size_t>(source_.size()));
        if (!bytes) return fail(0, "cannot be read");
        bytes_ = bytes;
        size_ = static_cast<size_t>(source_.size());
        while (at_ < size_ && !ended_)
            if (!step()) return false;
        return placeIndexes(track);
    }

private:
    bool fail(uint64_t offset, std::string what) {
        error_ = {source_.name(), offset, std::move(what), FORMAT};
        return false;
    }
    bool need(size_t count, const char* what) {
        return count <= size_ - at_ || fail(at_, std::string("file ends inside ") + what);
    }

    bool step() {
        const uint8_t code = bytes_[at_];
        if (code <= FLUX2_LAST) {
            if (!need(2, "a Flux2 value")) return false;
            return flux(2, uint32_t{code} << 8 | bytes_[at_ + 1]);
        }
        if (code >= FLUX1_FIRST) return flux(1, code);
        switch (code) {
            case NOP1: case NOP2: case NOP3: {
                const size_t n = code - NOP1 + 1u;
                if (!need(n, "a Nop")) return false;
                return advance(n);
            }
            case OVL16:
                overflow_ += OVERFLOW_SAMPLES;
                return advance(1);
            case FLUX3:
                if (!need(3, "a Flux3 value")) return false;
                return flux(3, be16(bytes_ + at_ + 1));
            default:
                return outOfBand();
        }
    }

    bool advance(size_t n) {
        at_ += n;
        position_ += static_cast<uint32_t>(n);
        return true;
    }

    bool flux(size_t n, uint32_t value) {
        fluxStarts_.push_back(valueStart_);
        samples_.push_back(overflow_ + value);
        overflow_ = 0;
        advance(n);
        valueStart_ = position_;
        return true;
    }

    bool outOfBand() {
        const uint64_t blockAt = at_;
        if (!need(2, "an out-of-band block")) return false;
        const uint8_t type = bytes_[at_ + 1];
        if (type == OOB_EOF) {
            ended_ = true;
            return true;
        }
        if (!need(OOB_HEADER_SIZE, "an out-of-band block")) return false;
        const size_t size = le16(bytes_ + at_ + 2);
        at_ += OOB_HEADER_SIZE;
        if (!need(size, "an out-of-band block")) return false;
        const uint8_t* p = bytes_ + at_;
        at_ += size;
        switch (type) {
            case OOB_STREAM_INFO:
            case OOB_STREAM_END:
                if (size < STREAM_INFO_SIZE) return fail(blockAt, "stream block shorter than 8 bytes");
                if (le32(p) != position_)
                    return fail(blockAt, "stream position " + std::to_string(le32(p)) + " where the stream has " +
                                             std::to_string(position_) + " bytes");
                // The device's own word that the capture failed (a lost buffer, no index).
                if (type == OOB_STREAM_END && le32(p + 4) != STREAM_END_OK)
                    return fail(blockAt, "the device ended the stream with error " + std::to_string(le32(p + 4)));
                return true;
            case OOB_INDEX:
                if (size < INDEX_SIZE) return fail(blockAt, "index block shorter than 12 bytes");
                indexes_.push_back({le32(p), le32(p + 4), blockAt});
                return true;
            case OOB_KFINFO:
                return kfInfo(reinterpret_cast<const char*>(p), size, blockAt);
            default:
                return fail(blockAt, "unknown out-of-band block type " + std::to_string(type));
        }
    }

    // "name=value, name=value": only the clocks matter (the index clock only
    // times the index counter, which the flux does not need, but a file
    // that gives a wrong one is damaged all the same).
    bool kfInfo(const char* text, size_t size, uint64_t blockAt) {
        const std::string info(text, strnlen(text, size));
        return clock(info, "sck=", sampleClock_, blockAt) && clock(info, "ick=", indexClock_, blockAt);
    }
    bool clock(const std::string& info, const char* key, double& value, uint64_t blockAt) {
        size_t at = 0;
        while ((at = info.find(key, at)) != std::string::npos) {
            if (at == 0 || info[at - 1] == ' ' || info[at - 1] == ',') break;
            ++at;
        }
        if (at == std::string::npos) return true;
        const std::string number = info.substr(at + std::char_traits<char>::length(key));
        char* end = nullptr;
        const double v = std::strtod(number.c_str(), &end);
        if (end == number.c_str() || !std::isfinite(v) || v < 1e6 || v > 1e9)
            return fail(blockAt, std::string("KFInfo ") + key + " is not a clock");
        value = v;
        return true;
    }

    // Each index lies in the flux value whose bytes hold its stream position,
    // `sampleCounter` samples after the transition before that value.
    bool placeIndexes(FluxTrack& track) {
        const double nsPerSample = NS_PER_S / sampleClock_;
        std::vector<uint64_t> at(samples_.size() + 1, 0);  // transition times in samples
        for (size_t i = 0; i < samples_.size(); ++i) at[i + 1] = at[i] + samples_[i];
        uint64_t previous = 0;
        for (size_t i = 0; i < samples_.size(); ++i) {
            const uint64_t ns = static_cast<uint64_t>(std::llround(static_cast<double>(at[i + 1]) * nsPerSample));
            track.intervals.push_back(static_cast<uint32_t>(std::min<uint64_t>(ns - previous, MAX_INTERVAL_NS)));
            previous = ns;
        }
        for (const PendingIndex& index : indexes_) {
            const auto it = std::upper_bound(fluxStarts_.begin(), fluxStarts_.end(), index.streamPosition);
            const size_t value = static_cast<size_t>(it - fluxStarts_.begin());  // the value after the one it falls in
            if (index.streamPosition > position_)
                return fail(index.offset, "index at stream position " + std::to_string(index.streamPosition) +
                                              " past the stream's " + std::to_string(position_) + " bytes");
            // Past the last value's first byte the pulse follows every transition.
            const size_t before = index.streamPosition >= valueStart_ ? samples_.size() : value == 0 ? 0 : value - 1;
            const uint64_t time = static_cast<uint64_t>(
                std::llround(static_cast<double>(at[before] + index.sampleCounter) * nsPerSample));
            if (!track.indexTimes.empty() && time <= track.indexTimes.back())
                return fail(index.offset, "index does not come after the one before");
            track.indexTimes.push_back(time);
        }
        return true;
    }

    ByteSource& source_;
    FluxError& error_;
    const uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
    size_t at_ = 0;
    uint32_t position_ = 0;
    uint32_t valueStart_ = 0;
    uint32_t overflow_ = 0;
    bool ended_ = false;
    double sampleClock_ = DEFAULT_SAMPLE_CLOCK;
    double indexClock_ = DEFAULT_INDEX_CLOCK;
    std::vector<uint32_t> samples_;
    std::vector<uint32_t> fluxStarts_;
    std::vector<PendingIndex> indexes_;
};

constexpr const char* STREAM_SUFFIX = ".raw";

class StreamSetReader : public FluxReader {
public:
    explicit StreamSetReader(std::vector<std::pair<TrackPlace, std::string>> files) {
        for (auto& [place, path] : files) {
            tracks_.push_back(place);
            paths_.push_back(std::move(path));
        }
    }
    bool readTrack(size_t i, FluxTrack& track, FluxError& error) override {
        track = FluxTrack{};
        auto source = FileSource::open(paths_[i], error);
        if (!source) return false;
        if (source->size() > MAX_STREAM_FILE_SIZE) {
            error = {paths_[i], 0, "larger than a stream file of one track side can be", FORMAT};
            return false;
        }
        if (!decodeStream(*source, track, error)) return false;
        track.cylinder = tracks_[i].cylinder;
        track.head = tracks_[i].head;
        return true;
    }

private:
    std::vector<std::string> paths_;
};

}  // namespace

bool isStream(const uint8_t* bytes, size_t size) {
    if (size < 2 || bytes[0] != OOB) return false;
    const uint8_t type = bytes[1];
    return type == OOB_STREAM_INFO || type == OOB_INDEX || type == OOB_STREAM_END || type == OOB_KFINFO;
}

bool decodeStream(ByteSource& source, FluxTrack& track, FluxError& error) {
    track.intervals.clear();
    track.indexTimes.clear();
    return StreamParser(source, error).run(track);
}

bool parseStreamName(const std::string& file, std::string& name, unsigned& cylinder, unsigned& head) {
    const size_t suffix = std::char_traits<char>::length(STREAM_SUFFIX);
    // NAME (empty as well), two digits, a dot, one digit, .raw
    if (file.size() < 4 + suffix || file.compare(file.size() - suffix, suffix, STREAM_SUFFIX) != 0) return false;
    const size_t d = file.size() - suffix - 4;
    auto digit = [&](size_t i) { return file[i] >= '0' && file[i] <= '9'; };
    if (!digit(d) || !digit(d + 1) || file[d + 2] != '.' || !digit(d + 3)) return false;
    name = file.substr(0, d);
    cylinder = static_cast<unsigned>((file[d] - '0') * 10 + (file[d + 1] - '0'));
    head = static_cast<unsigned>(file[d + 3] - '0');
    return head <= 1;
}

std::unique_ptr<FluxReader> open(const std::string& path, FluxError& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const bool isFolder = fs::is_directory(path, ec);
    const fs::path folder = isFolder ? fs::path(path) : fs::path(path).parent_path();
    std::string wanted;
    unsigned c = 0, h = 0;
    if (!isFolder && !parseStreamName(fs::path(path).filename().string(), wanted, c, h))
        return std::make_unique<StreamSetReader>(std::vector<std::pair<TrackPlace, std::string>>{{{0, 0}, path}});
    std::map<std::string, std::map<std::pair<unsigned, unsigned>, std::string>> sets;
    for (const auto& entry : fs::directory_iterator(folder.empty() ? fs::path(".") : folder, ec)) {
        std::string name;
        if (entry.is_regular_file(ec) && parseStreamName(entry.path().filename().string(), name, c, h))
            sets[name][{c, h}] = entry.path().string();
    }
    if (ec || sets.empty() || (isFolder && sets.size() > 1)) {
        error = {path, 0, ec ? "cannot be listed" : sets.empty() ? "holds no stream files (NAMEcc.h.raw)"
                                                                 : "holds more than one set of stream files"};
        return nullptr;
    }
    const auto& set = isFolder ? sets.begin()->second : sets[wanted];
    std::vector<std::pair<TrackPlace, std::string>> files;
    for (const auto& [place, file] : set)
        files.push_back({{static_cast<uint8_t>(place.first), static_cast<uint8_t>(place.second)}, file});
    return std::make_unique<StreamSetReader>(std::move(files));
}

}  // namespace media::flux::kryoflux
