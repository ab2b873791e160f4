/*
 * Builds the boot image as three runs of whole sectors: the boot sector, the shim, then the
 * program behind its segment prefix. The sector counts of the last two are written into the boot
 * sector at the end, once both are known.
 */
#include "tools/qemurun/boot_image.h"

#include "tools/dos_service/dos_service.h"
#include "tools/qemurun/protocol.h"

// The guest's code, built from boot.S and shim.S and embedded here.
extern "C" {
extern const uint8_t qemurunBootSector[];
extern const uint8_t qemurunBootSectorEnd[];
extern const uint8_t qemurunShim[];
extern const uint8_t qemurunShimEnd[];
}

// Places a file's bytes in read-only data between two global labels, name and nameEnd. The labels
// must match the extern "C" declarations above, whose linkage keeps the names unmangled.
#define QEMURUN_EMBED(name, file) \
    ".section .rodata\n.globl " #name "\n" #name ":\n.incbin \"" file "\"\n.globl " #name "End\n" #name "End:\n.previous\n"
asm(QEMURUN_EMBED(qemurunBootSector, QEMURUN_BOOT_SECTOR_FILE) QEMURUN_EMBED(qemurunShim, QEMURUN_SHIM_FILE));

namespace qemurun {
namespace {

// Above the vector table, the BIOS's data and the shim: what DOS would
// report as the first segment beyond the program's memory.
constexpr uint16_t TOP_OF_MEMORY_SEGMENT = 0xA000;

void appendWholeSectors(std::vector<uint8_t>& image, const uint8_t* begin, const uint8_t* end) {
    image.insert(image.end(), begin, end);
    // Rounds up the whole image, not just the new piece, and fills with zeros: with 512-byte
    // sectors, 1300 bytes become 1536.
    image.resize((image.size() + QEMURUN_SECTOR_SIZE - 1) / QEMURUN_SECTOR_SIZE * QEMURUN_SECTOR_SIZE);
}

void setWord(std::vector<uint8_t>& image, size_t offset, size_t value) {
    image[offset] = static_cast<uint8_t>(value);
    image[offset + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

std::vector<uint8_t> bootImage(const std::vector<uint8_t>& program, const std::string& tail) {
    std::vector<uint8_t> image(qemurunBootSector, qemurunBootSectorEnd);
    appendWholeSectors(image, qemurunShim, qemurunShimEnd);
    // The one subtracted is the boot sector, which must fill exactly one sector for both counts to
    // hold.
    size_t shimSectors = image.size() / QEMURUN_SECTOR_SIZE - 1;

    std::vector<uint8_t> loaded(dosservice::PSP_SIZE);
    dosservice::buildProgramSegmentPrefix(loaded.data(), TOP_OF_MEMORY_SEGMENT, tail);
    loaded.insert(loaded.end(), program.begin(), program.end());
    appendWholeSectors(image, loaded.data(), loaded.data() + loaded.size());
    size_t programSectors = image.size() / QEMURUN_SECTOR_SIZE - 1 - shimSectors;

    setWord(image, QEMURUN_BOOT_SHIM_SECTORS, shimSectors);
    setWord(image, QEMURUN_BOOT_PROGRAM_SECTORS, programSectors);
    return image;
}

}  // namespace qemurun
