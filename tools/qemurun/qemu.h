// QEMU as a PC for one DOS program: the process, started headless with the
// boot image and the diskettes, and the two channels to the shim in it
// (protocol.h): the debug console port out of the guest, COM1 into it.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <array>
#include <string>
#include <vector>

#include "tools/qemurun/protocol.h"

namespace qemurun {

constexpr uint8_t FLOPPY_UNITS = 2;

struct DriveSetting {
    std::string image;  // a raw image; empty: the drive holds no diskette
    bool readOnly = false;
};

struct Configuration {
    std::string program = "qemu-system-i386";
    std::string bootImage;       // the hard disk QEMU boots from
    DriveSetting drives[FLOPPY_UNITS];
    std::string traceLog;        // where QEMU logs its port trace; empty: no trace
    std::string debugSocket;     // the channels' Unix sockets, made here
    std::string serialSocket;
    std::string messages;        // QEMU's standard output and error
};

// The register frame of a call, as protocol.h lays it out.
class Frame {
public:
    uint16_t word(size_t offset) const { return static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8); }
    void setWord(size_t offset, uint16_t value) {
        bytes_[offset] = static_cast<uint8_t>(value);
        bytes_[offset + 1] = static_cast<uint8_t>(value >> 8);
    }
    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    static constexpr size_t size() { return QEMURUN_FRAME_SIZE; }

private:
    std::array<uint8_t, QEMURUN_FRAME_SIZE> bytes_{};
};

// Every failure of QEMU or of a channel after the start throws
// std::runtime_error with the reason.
class Qemu {
public:
    Qemu() = default;
    ~Qemu();
    Qemu(const Qemu&) = delete;
    Qemu& operator=(const Qemu&) = delete;

    // Starts QEMU and waits until the shim reports, the program about to
    // run. False with the reason, QEMU's own messages included.
    bool start(const Configuration& configuration, std::string& error);
    pid_t pid() const { return pid_; }

    // The next INT 20h or INT 21h of the program.
    void nextCall(uint8_t& number, Frame& frame);
    std::vector<uint8_t> read(uint32_t linear, size_t count);
    void write(uint32_t linear, const uint8_t* bytes, size_t count);
    // Ends the call with this frame; through the program's INT 23h handler first.
    void resume(const Frame& frame, bool throughBreakHandler);
    // Ends QEMU through its exit device and waits for it.
    void quit(uint8_t code);
    // Whatever QEMU wrote on its standard output and error.
    std::string messages() const;

private:
    void receive(uint8_t* bytes, size_t count);
    void send(const std::vector<uint8_t>& bytes);
    void order(uint8_t kind, uint32_t linear, size_t count);
    bool accept(int listener, int& channel, std::string& error);
    [[noreturn]] void ended(const char* while_);
    void stop();

    Configuration configuration_;
    pid_t pid_ = -1;
    int debugListener_ = -1, serialListener_ = -1;
    int debug_ = -1, serial_ = -1;
    // Bytes received on the debug channel and not yet taken.
    std::vector<uint8_t> pending_;
    size_t pendingStart_ = 0;
};

}  // namespace qemurun
