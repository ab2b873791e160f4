// The bytes of one sector of the diskette model.
//
// Why not a std::vector: a diskette holds thousands of sectors, and each one
// loaded, formatted or decoded would cost a heap allocation (and a vector's
// three words). Sectors of 128 and 256 bytes, nearly all there are, are held
// inside the object; a larger sector's bytes go on the heap. Room for 512
// bytes inline would double the memory of a diskette of 256-byte sectors.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

namespace media {

// With the part of std::vector's interface the codecs and tools use.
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

}  // namespace media
