#include "shared/os.h"

namespace os {

void print(const char* dollarTerminated) { platform::dosDisplayString(dollarTerminated); }

void printLine(const char* dollarTerminated) {
    print(dollarTerminated);
    print(CRLF);
}

bool openFile(const char* name, uint8_t accessMode, uint16_t& handle) {
    const platform::DosResult result = platform::dosOpenFile(name, accessMode);
    if (result.failed) return false;
    handle = result.value;
    return true;
}

bool createFile(const char* name, uint16_t& handle) {
    const platform::DosResult result = platform::dosCreateFile(name);
    if (result.failed) return false;
    handle = result.value;
    return true;
}

bool writeAll(uint16_t handle, const void* data, uint16_t count) {
    // A write of no bytes is DOS's way to cut a file at its position, never a write.
    if (count == 0) return true;
    const platform::DosResult result = platform::dosWriteFile(handle, data, count);
    return !result.failed && result.value == count;
}

bool seekTo(uint16_t handle, uint32_t offset) {
    return !platform::dosSeekFile(handle, offset).failed;
}

bool writeAt(uint16_t handle, uint32_t offset, const void* data, uint16_t count) {
    return seekTo(handle, offset) && writeAll(handle, data, count);
}

bool readUpTo(uint16_t handle, void* buffer, uint16_t count, uint16_t& got) {
    const platform::DosResult result = platform::dosReadFile(handle, buffer, count);
    if (result.failed) return false;
    got = result.value < count ? result.value : count;
    return true;
}

bool closeFile(uint16_t handle) { return !platform::dosCloseFile(handle).failed; }

}  // namespace os

uint8_t abortExitCode() {
    return platform::consoleBreakRequested() ? EXIT_CONSOLE_BREAK : EXIT_ABORTED;
}
