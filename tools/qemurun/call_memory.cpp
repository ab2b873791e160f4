#include "tools/qemurun/call_memory.h"

#include <algorithm>
#include <cstring>

namespace qemurun {
namespace {

constexpr uint32_t MEMORY_SIZE = uint32_t{1} << 20;
constexpr uint32_t PARAGRAPH = 16;
// A text is fetched a piece at a time until its terminator comes.
constexpr size_t TEXT_PIECE = 128;
// Unchanged bytes between two changed ones that go back with them, rather
// than cost an order of their own.
constexpr size_t WRITE_BACK_GAP = 8;

uint32_t linearOf(uint16_t segment, uint16_t offset) { return uint32_t{segment} * PARAGRAPH + offset; }

}  // namespace

CallMemory::View& CallMemory::fetch(uint32_t linear, size_t count) {
    auto view = std::make_unique<View>();
    view->linear = linear;
    view->fetched = qemu_.read(linear, count);
    view->bytes = view->fetched;
    // A call of no bytes still gets a place to point at.
    view->bytes.reserve(1);
    views_.push_back(std::move(view));
    return *views_.back();
}

uint8_t* CallMemory::bytes(uint16_t segment, uint16_t offset, size_t count) {
    uint32_t linear = linearOf(segment, offset);
    if (linear + count > MEMORY_SIZE) return nullptr;
    return fetch(linear, count).bytes.data();
}

const char* CallMemory::text(uint16_t segment, uint16_t offset, char terminator) {
    uint32_t linear = linearOf(segment, offset);
    if (linear >= MEMORY_SIZE) return nullptr;
    std::vector<uint8_t> text;
    while (std::find(text.begin(), text.end(), static_cast<uint8_t>(terminator)) == text.end()) {
        uint32_t next = linear + static_cast<uint32_t>(text.size());
        if (next >= MEMORY_SIZE) return nullptr;
        std::vector<uint8_t> piece = qemu_.read(next, std::min<size_t>(TEXT_PIECE, MEMORY_SIZE - next));
        text.insert(text.end(), piece.begin(), piece.end());
    }
    auto view = std::make_unique<View>();
    view->linear = linear;
    view->fetched = text;
    view->bytes = std::move(text);
    views_.push_back(std::move(view));
    return reinterpret_cast<const char*>(views_.back()->bytes.data());
}

void CallMemory::writeBack() {
    for (const std::unique_ptr<View>& view : views_) {
        const std::vector<uint8_t>& was = view->fetched;
        const std::vector<uint8_t>& is = view->bytes;
        // Each run of changed bytes goes back in one order.
        for (size_t i = 0; i < is.size();) {
            if (is[i] == was[i]) {
                ++i;
                continue;
            }
            size_t last = i;
            for (size_t k = i; k < is.size() && k - last <= WRITE_BACK_GAP; ++k) {
                if (is[k] != was[k]) last = k;
            }
            qemu_.write(view->linear + static_cast<uint32_t>(i), is.data() + i, last + 1 - i);
            i = last + 1;
        }
    }
    views_.clear();
}

}  // namespace qemurun
