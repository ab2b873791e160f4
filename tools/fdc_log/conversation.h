// The floppy controller conversation in a port log: each command the program
// sent, the result bytes it read back, and the DMA set-up and data rate the
// command ran with. Two PCs that behave alike give the same rows.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/fdc_log/port_log.h"

namespace fdclog {

// DMA channel 2 as the program set it up before a command.
struct DmaSetUp {
    bool programmed = false;  // any channel 2 register written since the previous command
    uint8_t mode = 0;
    uint16_t count = 0;       // bytes: the count register plus one
    uint32_t address = 0;     // page and address registers, 20 bits
};

struct Exchange {
    std::vector<uint8_t> command;  // the bytes written to the data register
    std::vector<uint8_t> result;   // the bytes read from it behind them
    DmaSetUp dma;
    uint8_t rate = 0;              // configuration control register
    bool rateSet = false;
    uint8_t digitalOutput = 0;     // digital output register
};

std::vector<Exchange> decodeConversation(const std::vector<PortAccess>& accesses);

// The command's name by its code ("READ DATA"), "code 1Fh" for any other.
std::string commandName(const Exchange& exchange);
// "to memory", "from memory", or the mode byte.
std::string dmaDirection(const DmaSetUp& dma);

// One line: the name, the command bytes, the digital output register, the
// rate, the DMA set-up, the result.
std::string describe(const Exchange& exchange);
std::string describe(const std::vector<Exchange>& exchanges);

}  // namespace fdclog
