#include "tests/programs/support/fake_platform.h"

#include <algorithm>
#include <cstdlib>

#include "platform/platform.h"

namespace fake {

namespace {
constexpr uint16_t TAIL_CAPACITY = 512;
constexpr uint16_t ERROR_NOT_FOUND = 2;
constexpr uint16_t ERROR_ACCESS_DENIED = 5;
constexpr uint16_t ERROR_INVALID_HANDLE = 6;
alignas(16) uint8_t transferArea[platform::TRANSFER_BUFFER_SIZE];
Platform* current = new Platform;
}  // namespace

Platform& state() { return *current; }

void reset(const std::string& tail) {
    delete current;
    current = new Platform;
    current->tailArea.assign(TAIL_CAPACITY, '\0');
    std::copy(tail.begin(), tail.end(), current->tailArea.begin());
    current->tailArea[tail.size()] = '\r';
    std::fill(std::begin(transferArea), std::end(transferArea), 0);
}

const std::vector<uint8_t>& file(const std::string& name) {
    static const std::vector<uint8_t> none;
    auto it = current->files.find(name);
    return it == current->files.end() ? none : it->second;
}

}  // namespace fake

namespace platform {

using fake::state;

TransferBufferPlace transferBuffer() { return {fake::transferArea, 0, 0}; }

CommandTail commandTail() {
    return {state().tailArea.data(), static_cast<uint16_t>(state().tailArea.size())};
}

void dosDisplayString(const char* text) {
    while (*text != '$') state().console += *text++;
}

bool dosInputAtEnd() { return state().keysRead >= state().keys.size(); }

uint8_t dosReadKeyWithEcho() {
    if (dosInputAtEnd()) return 0x1A;
    const char key = state().keys[state().keysRead++];
    state().console += key;
    return static_cast<uint8_t>(key);
}

DosResult dosCreateFile(const char* name) {
    if (state().refuseCreate) return {true, fake::ERROR_ACCESS_DENIED};
    state().files[name].clear();
    const uint16_t handle = state().nextHandle++;
    state().open[handle] = {name, 0, true};
    return {false, handle};
}

DosResult dosOpenFile(const char* name, uint8_t accessMode) {
    if (state().files.count(name) == 0) return {true, fake::ERROR_NOT_FOUND};
    const uint16_t handle = state().nextHandle++;
    state().open[handle] = {name, 0, accessMode != DOS_ACCESS_READ_ONLY};
    return {false, handle};
}

DosResult dosCloseFile(uint16_t handle) {
    if (state().open.erase(handle) == 0) return {true, fake::ERROR_INVALID_HANDLE};
    state().fileLog.push_back("close");
    if (state().failClose) return {true, fake::ERROR_ACCESS_DENIED};
    return {false, 0};
}

DosResult dosReadFile(uint16_t handle, void* buffer, uint16_t count) {
    auto it = state().open.find(handle);
    if (it == state().open.end()) return {true, fake::ERROR_INVALID_HANDLE};
    ++state().readCalls;
    const auto& refused = state().refusedReads;
    if (std::find(refused.begin(), refused.end(), state().readCalls) != refused.end()) {
        return {true, fake::ERROR_ACCESS_DENIED};
    }
    const std::vector<uint8_t>& bytes = state().files[it->second.name];
    uint32_t& at = it->second.position;
    const uint32_t available = at < bytes.size() ? static_cast<uint32_t>(bytes.size()) - at : 0;
    const uint16_t got = static_cast<uint16_t>(std::min<uint32_t>(count, available));
    std::copy_n(bytes.begin() + at, got, static_cast<uint8_t*>(buffer));
    at += got;
    return {false, got};
}

DosResult dosWriteFile(uint16_t handle, const void* buffer, uint16_t count) {
    auto it = state().open.find(handle);
    if (it == state().open.end() || !it->second.writable) return {true, fake::ERROR_ACCESS_DENIED};
    ++state().writeCalls;
    state().fileLog.push_back("write " + std::to_string(count));
    const auto& refused = state().refusedWrites;
    if (std::find(refused.begin(), refused.end(), state().writeCalls) != refused.end()) {
        return {true, fake::ERROR_ACCESS_DENIED};
    }
    std::vector<uint8_t>& bytes = state().files[it->second.name];
    uint32_t& at = it->second.position;
    const uint32_t room = at < state().diskCapacity ? state().diskCapacity - at : 0;
    const uint16_t stored = static_cast<uint16_t>(std::min<uint32_t>(count, room));
    if (bytes.size() < at + stored) bytes.resize(at + stored);
    std::copy_n(static_cast<const uint8_t*>(buffer), stored, bytes.begin() + at);
    at += stored;
    return {false, stored};
}

DosResult dosSeekFile(uint16_t handle, uint32_t offset) {
    auto it = state().open.find(handle);
    if (it == state().open.end()) return {true, fake::ERROR_INVALID_HANDLE};
    ++state().seekCalls;
    const auto& refused = state().refusedSeeks;
    if (std::find(refused.begin(), refused.end(), state().seekCalls) != refused.end()) {
        state().fileLog.push_back("refused seek " + std::to_string(offset));
        return {true, fake::ERROR_ACCESS_DENIED};
    }
    it->second.position = offset;
    state().fileLog.push_back("seek " + std::to_string(offset));
    return {false, static_cast<uint16_t>(offset)};
}

DosResult dosGetDeviceParameters(uint8_t, uint8_t*) { return {true, 0}; }

void dosTerminate(uint8_t) { std::abort(); }

bool consoleBreakRequested() { return state().breakRequested; }

}  // namespace platform
