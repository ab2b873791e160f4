/*
 * Scans the trace line by line and turns two kinds of event into port accesses: generic port
 * writes, kept only for the DMA regions, and the floppy controller's own reads and writes. Nothing
 * is collected until a write to the shim's region has been seen. Lines of any other form are
 * dropped silently.
 */
#include "tools/fdc_log/qemu_trace.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace fdclog {
namespace {

// The controller's registers are traced by their place behind 3F0h.
constexpr uint16_t CONTROLLER_BASE = 0x3F0;
constexpr char CONTROLLER_READ[] = "fdc_ioport_read ";
constexpr char CONTROLLER_WRITE[] = "fdc_ioport_write ";
constexpr char PORT_WRITE[] = "memory_region_ops_write ";
// The DMA controllers' regions; the controller's own writes come as
// fdc_ioport_write already.
constexpr const char* DMA_REGIONS[] = {"'dma-chan'", "'dma-cont'", "'dma-page'"};
// The shim's first message: before it, the BIOS used the controller.
constexpr char SHIM_REGION[] = "'isa-debugcon'";
constexpr unsigned BYTE_SIZE = 1;
// cpu, mr, addr, value and size of a port write.
constexpr int PORT_WRITE_FIELDS = 5;
constexpr int CONTROLLER_FIELDS = 2;

// A line shorter than the prefix simply compares unequal.
bool startsWith(const std::string& line, const char* prefix) {
    return line.compare(0, std::strlen(prefix), prefix) == 0;
}

// The size test must come first: the unsigned subtraction would wrap for a short line and compare
// would throw.
bool endsWith(const std::string& line, const char* suffix) {
    size_t length = std::strlen(suffix);
    return line.size() >= length && line.compare(line.size() - length, length, suffix) == 0;
}

bool isDmaWrite(const std::string& line) {
    for (const char* region : DMA_REGIONS) {
        if (endsWith(line, region)) return true;
    }
    return false;
}

}  // namespace

std::vector<PortAccess> portAccessesOfTrace(const std::string& trace) {
    std::vector<PortAccess> accesses;
    std::istringstream lines(trace);
    std::string line;
    bool shimStarted = false;
    while (std::getline(lines, line)) {
        unsigned reg = 0, value = 0, size = 0;
        unsigned long long address = 0, mr = 0;
        int cpu = 0;
        // Handled ahead of the shimStarted test below, because the message that sets the flag is
        // itself a port write.
        if (startsWith(line, PORT_WRITE)) {
            if (endsWith(line, SHIM_REGION)) {
                shimStarted = true;
                continue;
            }
            int matched = std::sscanf(line.c_str() + std::strlen(PORT_WRITE),
                                      "cpu %d mr %llx addr %llx value %x size %u", &cpu, &mr, &address,
                                      &value, &size);
            // The region name follows the five fields that sscanf reads, so it is checked
            // separately as the line's ending. The address is used as the port number directly,
            // with no base added.
            if (shimStarted && matched == PORT_WRITE_FIELDS && size == BYTE_SIZE && isDmaWrite(line)) {
                accesses.push_back({static_cast<uint16_t>(address), static_cast<uint8_t>(value), true});
            }
            continue;
        }
        if (!shimStarted) continue;
        bool write = startsWith(line, CONTROLLER_WRITE);
        if (!write && !startsWith(line, CONTROLLER_READ)) continue;
        const char* rest = line.c_str() + std::strlen(write ? CONTROLLER_WRITE : CONTROLLER_READ);
        // "write reg 0x05 val 0x46" becomes a write of 46h to port 3F5h; %x accepts the 0x prefix.
        // A line with fewer than two fields matched is skipped.
        if (std::sscanf(rest, write ? "write reg %x val %x" : "read reg %x val %x", &reg, &value) == CONTROLLER_FIELDS) {
            accesses.push_back({static_cast<uint16_t>(CONTROLLER_BASE + reg), static_cast<uint8_t>(value), write});
        }
    }
    return accesses;
}

}  // namespace fdclog
