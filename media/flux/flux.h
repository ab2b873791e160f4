// A flux capture as the readers give it: for one track side, the times
// between flux transitions as the head met them, and the times of the index
// pulses among them. Containers differ in their tick and in how they cut
// the stream into revolutions; past the reader every capture is this.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace media::flux {

constexpr uint64_t NS_PER_S = 1'000'000'000;

// The loops that run once for every flux value of a capture are built twice
// where the compiler can: for any x86-64, and for processors with
// three-operand vector instructions, AVX2 and FMA (x86-64-v3), which need
// no copies between registers; the choice is made as a track is read. By a
// test, not by the loader (an IFUNC): each function the loader resolves
// touches pages of its own as the program starts, a quarter of a MiB more
// for the programs that never read flux.
// Elsewhere the second build is the first again, and never chosen.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VD_FLUX_V3 1
#define VD_FLUX_V3_BUILD [[gnu::noinline, gnu::target("arch=x86-64-v3")]]
bool processorRunsV3();
#else
#define VD_FLUX_V3_BUILD [[gnu::noinline]]
inline bool processorRunsV3() { return false; }
#endif

// A capture larger than this is refused unread (sector images keep their own limit).
constexpr uint64_t MAX_CAPTURE_SIZE = uint64_t{256} << 20;

// No interval is held longer than this (2.1 s, ten turns at any speed): the
// loop reads intervals as signed 32-bit values, one instruction each.
constexpr uint32_t MAX_INTERVAL_NS = INT32_MAX;

// A vector whose room, made larger, is left as it is rather than zeroed:
// for the flux values a reader writes itself, a few hundred MiB of them in
// a large capture, each written once.
template <typename T>
struct LeftAsItIs : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = LeftAsItIs<U>;
    };
    LeftAsItIs() = default;
    template <typename U>
    LeftAsItIs(const LeftAsItIs<U>&) {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using Intervals = std::vector<uint32_t, LeftAsItIs<uint32_t>>;

// One track side. Transition i comes `intervals[i]` ns after transition
// i - 1 (the first after the start of the stream). Revolution r lasts from
// index pulse r to index pulse r + 1; flux may come before the first and
// after the last index, and the decoder reads it across the index.
struct FluxTrack {
    uint8_t cylinder = 0;
    uint8_t head = 0;
    Intervals intervals;  // ns
    std::vector<uint64_t> indexTimes;  // ns from the start of the stream, rising

    size_t revolutionCount() const { return indexTimes.size() < 2 ? 0 : indexTimes.size() - 1; }
    uint64_t revolutionDuration(size_t r) const { return indexTimes[r + 1] - indexTimes[r]; }
};

// What is wrong with a file, and where: one line for the user.
struct FluxError {
    std::string file;
    uint64_t offset = 0;
    std::string what;
    const char* format = nullptr;  // the container, when the fault is in its bytes
};
// "FILE: invalid FORMAT at byte N: WHAT", or "FILE: WHAT" for a file not read at all.
std::string describe(const FluxError& error);

// The bytes of one file, read a piece at a time so that a capture of a few
// hundred MiB is never held whole.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // `count` bytes from `offset`, valid until the next read; nullptr when
    // they are not all within the file or cannot be read.
    virtual const uint8_t* read(uint64_t offset, size_t count) = 0;
    const std::string& name() const { return name_; }

protected:
    explicit ByteSource(std::string name) : name_(std::move(name)) {}

private:
    std::string name_;
};

class MemorySource : public ByteSource {
public:
    MemorySource(std::string name, const uint8_t* bytes, size_t size)
        : ByteSource(std::move(name)), bytes_(bytes), size_(size) {}
    uint64_t size() const override { return size_; }
    const uint8_t* read(uint64_t offset, size_t count) override {
        return offset <= size_ && count <= size_ - offset ? bytes_ + offset : nullptr;
    }

private:
    const uint8_t* bytes_;
    size_t size_;
};

class FileSource : public ByteSource {
public:
    // False with `error` when the file cannot be opened.
    static std::unique_ptr<FileSource> open(const std::string& path, FluxError& error);
    ~FileSource() override;
    uint64_t size() const override { return size_; }
    const uint8_t* read(uint64_t offset, size_t count) override;

private:
    FileSource(std::string path, std::FILE* file, uint64_t size)
        : ByteSource(std::move(path)), file_(file), size_(size) {}
    std::FILE* file_;
    uint64_t size_;
    std::vector<uint8_t> buffer_;
};

// Little- and big-endian fields of the containers.
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Where a track side lies in a capture.
struct TrackPlace {
    uint8_t cylinder = 0;
    uint8_t head = 0;
};

// A capture opened: the track sides it holds, each read on its own, so
// that only one track's flux is in memory at a time.
class FluxReader {
public:
    virtual ~FluxReader() = default;
    const std::vector<TrackPlace>& tracks() const { return tracks_; }
    // Track `i` of tracks(); false with `error` when its part of the file is malformed.
    virtual bool readTrack(size_t i, FluxTrack& track, FluxError& error) = 0;
    // Faults a liberal reader let pass (a checksum that does not match), one line each.
    const std::vector<std::string>& warnings() const { return warnings_; }

protected:
    std::vector<TrackPlace> tracks_;
    std::vector<std::string> warnings_;
};

// A reader of one file: its bytes, and its refusals, which name it.
class FileReader : public FluxReader {
public:
    FileReader(std::unique_ptr<ByteSource> source, const char* format) : source_(std::move(source)), format_(format) {}
    // Reads what the reader needs before any track; false with `error`.
    virtual bool load(FluxError& error) = 0;

    // A reader of kind `Reader` loaded, or null with `error`.
    template <typename Reader>
    static std::unique_ptr<FluxReader> open(std::unique_ptr<ByteSource> source, FluxError& error) {
        auto reader = std::make_unique<Reader>(std::move(source));
        if (!reader->load(error)) return nullptr;
        return reader;
    }

protected:
    bool fail(FluxError& error, uint64_t offset, std::string what) const {
        error = {source_->name(), offset, std::move(what), format_};
        return false;
    }
    std::unique_ptr<ByteSource> source_;

private:
    const char* format_;
};

// Any capture we read, recognised by its content: an SCP or MFI file, or a
// stream file of a set (the set found from the file's name; a folder gives
// the set in it). Null with `error` when it is none of them or malformed.
std::unique_ptr<FluxReader> openCapture(const std::string& path, FluxError& error);
// True when `path` is a capture openCapture takes: a folder holding stream
// files, or a regular file that begins as one of ours does. Nothing else is
// opened (a FIFO would hold the caller).
bool isCapture(const std::string& path);

}  // namespace media::flux
