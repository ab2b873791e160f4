#include "tools/fdc_log/conversation.h"

#include <cstdio>

#include "pc/dma8237_registers.h"
#include "pc/upd765_registers.h"

namespace fdclog {
namespace {

struct CommandShape {
    uint8_t code;
    const char* name;
    size_t length;  // command bytes, the first included
};

constexpr CommandShape COMMANDS[] = {
    {pc::CMD_READ_DATA, "READ DATA", 9},
    {pc::CMD_WRITE_DATA, "WRITE DATA", 9},
    {pc::CMD_WRITE_DELETED_DATA, "WRITE DELETED DATA", 9},
    {pc::CMD_READ_ID, "READ ID", 2},
    {pc::CMD_FORMAT_TRACK, "FORMAT A TRACK", 6},
    {pc::CMD_RECALIBRATE, "RECALIBRATE", 2},
    {pc::CMD_SEEK, "SEEK", 3},
    {pc::CMD_SENSE_INTERRUPT_STATUS, "SENSE INTERRUPT STATUS", 1},
    {pc::CMD_SENSE_DRIVE_STATUS, "SENSE DRIVE STATUS", 2},
    {pc::CMD_SPECIFY, "SPECIFY", 3},
};
constexpr size_t UNKNOWN_COMMAND_LENGTH = 1;

const CommandShape* shapeOf(uint8_t commandByte) {
    for (const CommandShape& shape : COMMANDS) {
        if ((commandByte & pc::CMD_CODE_MASK) == shape.code) return &shape;
    }
    return nullptr;
}

size_t lengthOf(uint8_t commandByte) {
    const CommandShape* shape = shapeOf(commandByte);
    return shape ? shape->length : UNKNOWN_COMMAND_LENGTH;
}

constexpr unsigned BYTE_BITS = 8;
constexpr unsigned PAGE_SHIFT = 16;
constexpr uint16_t LOW_BYTE = 0x00FF;
constexpr uint16_t HIGH_BYTE = 0xFF00;

// The channel's registers as the program writes them; the byte-pointer
// flip-flop chooses the low or the high byte of the next 16-bit write.
class DmaChannel {
public:
    void write(uint16_t port, uint8_t value) {
        switch (port) {
            case pc::PORT_DMA_MODE:
                if ((value & pc::DMA_MODE_CHANNEL_MASK) != pc::DMA_CHANNEL_FLOPPY) return;
                setUp_.mode = value;
                break;
            case pc::PORT_DMA_CLEAR_FLIP_FLOP:
                highByte_ = false;
                return;
            case pc::PORT_DMA_CH2_COUNT:
                count_ = half(count_, value);
                setUp_.count = static_cast<uint16_t>(count_ + 1);
                break;
            case pc::PORT_DMA_CH2_ADDRESS:
                address_ = half(address_, value);
                break;
            case pc::PORT_DMA_CH2_PAGE:
                page_ = value;
                break;
            case pc::PORT_DMA_SINGLE_MASK:
                break;
            default:
                return;
        }
        setUp_.address = uint32_t{page_} << PAGE_SHIFT | address_;
        setUp_.programmed = true;
    }

    // The set-up for the command that starts now; the next one starts unprogrammed.
    DmaSetUp take() {
        DmaSetUp taken = setUp_;
        setUp_.programmed = false;
        return taken;
    }

private:
    uint16_t half(uint16_t reg, uint8_t value) {
        uint16_t merged = highByte_ ? static_cast<uint16_t>((reg & LOW_BYTE) | value << BYTE_BITS)
                                    : static_cast<uint16_t>((reg & HIGH_BYTE) | value);
        highByte_ = !highByte_;
        return merged;
    }

    DmaSetUp setUp_;
    bool highByte_ = false;
    uint16_t count_ = 0, address_ = 0;
    uint8_t page_ = 0;
};

void appendHex(std::string& text, uint8_t byte) {
    char digits[4];
    std::snprintf(digits, sizeof digits, " %02X", byte);
    text += digits;
}

}  // namespace

std::vector<Exchange> decodeConversation(const std::vector<PortAccess>& accesses) {
    std::vector<Exchange> exchanges;
    DmaChannel dma;
    uint8_t rate = 0, digitalOutput = 0;
    bool rateSet = false;
    for (const PortAccess& access : accesses) {
        if (!access.write) {
            // A result byte belongs to the command before it; the status
            // register's readings are the handshake, not the conversation.
            if (access.port == pc::PORT_DATA && !exchanges.empty()) {
                exchanges.back().result.push_back(access.value);
            }
            continue;
        }
        switch (access.port) {
            case pc::PORT_DOR:
                digitalOutput = access.value;
                break;
            case pc::PORT_CCR:
                rate = access.value;
                rateSet = true;
                break;
            case pc::PORT_DATA: {
                Exchange* current = exchanges.empty() ? nullptr : &exchanges.back();
                bool continues = current && current->result.empty() &&
                                 current->command.size() < lengthOf(current->command.front());
                if (!continues) {
                    exchanges.push_back(Exchange{});
                    current = &exchanges.back();
                    current->dma = dma.take();
                    current->rate = rate;
                    current->rateSet = rateSet;
                    current->digitalOutput = digitalOutput;
                }
                current->command.push_back(access.value);
                break;
            }
            default:
                dma.write(access.port, access.value);
        }
    }
    return exchanges;
}

std::string commandName(const Exchange& exchange) {
    if (exchange.command.empty()) return "nothing";
    if (const CommandShape* shape = shapeOf(exchange.command.front())) return shape->name;
    char name[16];
    std::snprintf(name, sizeof name, "code %02Xh", exchange.command.front() & pc::CMD_CODE_MASK);
    return name;
}

std::string dmaDirection(const DmaSetUp& dma) {
    switch (dma.mode & pc::DMA_MODE_TRANSFER_MASK) {
        case pc::DMA_MODE_WRITE: return "to memory";
        case pc::DMA_MODE_READ: return "from memory";
        default: {
            char mode[16];
            std::snprintf(mode, sizeof mode, "mode %02X", dma.mode);
            return mode;
        }
    }
}

std::string describe(const Exchange& exchange) {
    std::string text = commandName(exchange) + ":";
    for (uint8_t byte : exchange.command) appendHex(text, byte);
    char part[64];
    std::snprintf(part, sizeof part, "; DOR %02X", exchange.digitalOutput);
    text += part;
    if (exchange.rateSet) {
        std::snprintf(part, sizeof part, "; rate %02X", exchange.rate);
        text += part;
    }
    if (exchange.dma.programmed) {
        std::snprintf(part, sizeof part, "; DMA %s, %u bytes at %05X", dmaDirection(exchange.dma).c_str(),
                      exchange.dma.count, exchange.dma.address);
        text += part;
    }
    text += "; result";
    if (exchange.result.empty()) text += " none";
    for (uint8_t byte : exchange.result) appendHex(text, byte);
    return text;
}

std::string describe(const std::vector<Exchange>& exchanges) {
    std::string text;
    for (const Exchange& exchange : exchanges) text += describe(exchange) + "\n";
    return text;
}

}  // namespace fdclog
