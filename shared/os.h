// The operating-system services as the programs use them: one place that
// decides what counts as a failed file call.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"
#include "shared/exit_codes.h"

namespace os {

constexpr char CRLF[] = "\r\n$";

// A '$'-terminated text on standard output.
void print(const char* dollarTerminated);
// The same, ended with a carriage return and a line feed.
void printLine(const char* dollarTerminated);

// False when the operating system refuses; `handle` is set on success.
bool openFile(const char* name, uint8_t accessMode, uint16_t& handle);
bool createFile(const char* name, uint16_t& handle);

// A failed write also when fewer bytes were stored than asked (a full disk).
bool writeAll(uint16_t handle, const void* data, uint16_t count);
// Seeks from the start of the file, then writes all of `data`.
bool writeAt(uint16_t handle, uint32_t offset, const void* data, uint16_t count);
bool seekTo(uint16_t handle, uint32_t offset);
// False when the read failed; else `got` is the number of bytes the file
// gave, fewer than asked (0 too) only at its end.
bool readUpTo(uint16_t handle, void* buffer, uint16_t count, uint16_t& got);
bool closeFile(uint16_t handle);

}  // namespace os

// The exit code of a run that ends as Abort does: EXIT_ABORTED, or
// EXIT_CONSOLE_BREAK when a console break was recorded.
uint8_t abortExitCode();
