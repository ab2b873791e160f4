// INT 21h as the programs use it: the function numbers in AH, the IOCTL
// subfunctions in AL and the bits of the answers. The DOS platform makes
// these calls and dosrun serves them, so both read the numbers from here.
// Constants only: the freestanding .COM pays nothing for what it does not use.
#pragma once

#include <stdint.h>

namespace dos {

constexpr uint8_t TERMINATE_INTERRUPT = 0x20;
constexpr uint8_t DOS_INTERRUPT = 0x21;
constexpr uint8_t CONSOLE_BREAK_VECTOR = 0x23;

// Functions, in AH.
constexpr uint8_t DOS_READ_KEY_WITH_ECHO = 0x01;
constexpr uint8_t DOS_DISPLAY_STRING = 0x09;
constexpr uint8_t DOS_SET_VECTOR = 0x25;
constexpr uint8_t DOS_GET_VECTOR = 0x35;
constexpr uint8_t DOS_CREATE_FILE = 0x3C;
constexpr uint8_t DOS_OPEN_FILE = 0x3D;
constexpr uint8_t DOS_CLOSE_FILE = 0x3E;
constexpr uint8_t DOS_READ_FILE = 0x3F;
constexpr uint8_t DOS_WRITE_FILE = 0x40;
constexpr uint8_t DOS_SEEK_FILE = 0x42;
constexpr uint8_t DOS_IOCTL = 0x44;
constexpr uint8_t DOS_TERMINATE = 0x4C;

// Seek (42h): the origin in AL.
constexpr uint8_t SEEK_FROM_START = 0x00;

// IOCTL (44h): the subfunction in AL.
constexpr uint8_t IOCTL_GET_DEVICE_INFORMATION = 0x00;
constexpr uint8_t IOCTL_INPUT_STATUS = 0x06;
constexpr uint8_t IOCTL_GENERIC_BLOCK_REQUEST = 0x0D;
// Generic block request (440Dh): category in CH, minor code in CL.
constexpr uint8_t IOCTL_CATEGORY_DISK = 0x08;
constexpr uint8_t IOCTL_GET_DEVICE_PARAMETERS = 0x60;

// Device information (4400h), in DX.
constexpr uint16_t DEVICE_INFO_CONSOLE_INPUT = 0x0001;
constexpr uint16_t DEVICE_INFO_CONSOLE_OUTPUT = 0x0002;
constexpr uint16_t DEVICE_INFO_IS_DEVICE = 0x0080;

// Input status (4406h), in AL: a redirected input with nothing left is not ready.
constexpr uint8_t INPUT_STATUS_NOT_READY = 0x00;
constexpr uint8_t INPUT_STATUS_READY = 0xFF;

constexpr uint16_t makeWord(uint8_t high, uint8_t low) {
    return static_cast<uint16_t>(high << 8 | low);
}

}  // namespace dos
