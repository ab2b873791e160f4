// The hardware side of the seam lands in the simulated PC's memory and ports.
#include <gtest/gtest.h>

#include "host/host.h"
#include "pc/bios_data_area.h"
#include "pc/upd765_registers.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t BIOS_DATA = 0x400;

TEST(HostHardware, BiosDataAreaBytesWordsAndIndivisibleUpdates) {
    uint8_t* memory = host::machine().memory();
    platform::biosWriteByte(pc::BDA_MOTOR_STATUS, 0x35);
    EXPECT_EQ(memory[BIOS_DATA + pc::BDA_MOTOR_STATUS], 0x35);
    memory[BIOS_DATA + pc::BDA_RESULT_AREA] = 0x34;
    memory[BIOS_DATA + pc::BDA_RESULT_AREA + 1] = 0x12;
    EXPECT_EQ(platform::biosReadWord(pc::BDA_RESULT_AREA), 0x1234);
    EXPECT_EQ(platform::biosReadByte(pc::BDA_RESULT_AREA + 1), 0x12);

    memory[BIOS_DATA + pc::BDA_RECALIBRATE_STATUS] = 0x81;
    EXPECT_EQ(platform::biosExchangeByte(pc::BDA_RECALIBRATE_STATUS, 0x01), 0x81);
    EXPECT_EQ(memory[BIOS_DATA + pc::BDA_RECALIBRATE_STATUS], 0x01);
    platform::biosClearBits(pc::BDA_MOTOR_STATUS, 0x0F);
    EXPECT_EQ(memory[BIOS_DATA + pc::BDA_MOTOR_STATUS], 0x30);
}

TEST(HostHardware, FarReadsWrapAt1MiB) {
    uint8_t* memory = host::machine().memory();
    memory[pc::VECTOR_DISKETTE_PARAMETERS + 1] = 0xC7;
    memory[0xF0000 + 0xEFC7] = 0x25;
    EXPECT_EQ(platform::farReadByte(0, pc::VECTOR_DISKETTE_PARAMETERS + 1), 0xC7);
    EXPECT_EQ(platform::farReadByte(0xF000, 0xEFC7), 0x25);
    memory[0x00005] = 0x99;
    EXPECT_EQ(platform::farReadByte(0xFFFF, 0x0015), 0x99);
}

TEST(HostHardware, TransferBufferLivesInTheMachineWithinOneDmaPage) {
    platform::TransferBufferPlace place = platform::transferBuffer();
    uint32_t address = uint32_t{place.segment} * 16 + place.offset;
    EXPECT_EQ(place.bytes, host::machine().memory() + address);
    EXPECT_EQ(address >> 16, (address + platform::TRANSFER_BUFFER_SIZE - 1) >> 16);
}

TEST(HostHardware, PortsAndTheInterruptFlagReachThePc) {
    sim::Pc& pc = host::machine();
    platform::disableInterrupts();
    EXPECT_FALSE(pc.interruptsEnabled());
    platform::enableInterrupts();
    EXPECT_TRUE(pc.interruptsEnabled());

    pc.clearPortLog();
    pc.setPortLogging(true);
    platform::portOut(pc::PORT_DOR, pc::DOR_NOT_RESET | pc::DOR_DMA_IRQ_ENABLE);
    uint8_t msr = platform::portIn(pc::PORT_MSR);
    pc.setPortLogging(false);
    ASSERT_EQ(pc.portLog().size(), 2u);
    EXPECT_TRUE(pc.portLog()[0].write);
    EXPECT_EQ(pc.portLog()[0].port, pc::PORT_DOR);
    EXPECT_FALSE(pc.portLog()[1].write);
    EXPECT_EQ(pc.portLog()[1].value, msr);
}

// Only tick-count reads with nothing but BIOS data area reads between them
// poll: any other access between two ends the polling, and the second read
// lets no time run; the read after it does.
TEST(HostHardware, AnyOtherAccessBetweenTickCountReadsEndsThePolling) {
    const struct {
        const char* name;
        void (*access)();
    } cases[] = {
        {"port read", [] { platform::portIn(pc::PORT_MSR); }},
        {"port write", [] { platform::portOut(pc::PORT_CCR, pc::CCR_RATE_250K); }},
        {"BIOS data area write", [] { platform::biosWriteByte(pc::BDA_MOTOR_OFF_COUNT, 0xFF); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host::resetMachine();
        const sim::Pc& machine = host::machine();
        platform::biosReadWord(pc::BDA_TICK_COUNT);
        c.access();
        const sim::Nanoseconds before = machine.now();
        platform::biosReadWord(pc::BDA_TICK_COUNT);
        EXPECT_EQ(machine.now(), before);
        platform::biosReadWord(pc::BDA_TICK_COUNT);
        EXPECT_GT(machine.now(), before);
    }
}

TEST(HostHardware, PollingTheTickCountLetsVirtualTimeRun) {
    platform::enableInterrupts();
    uint16_t start = platform::biosReadWord(pc::BDA_TICK_COUNT);
    int reads = 0;
    // 18 ticks, about a second of virtual time: a handful of reads, not millions.
    while (static_cast<uint16_t>(platform::biosReadWord(pc::BDA_TICK_COUNT) - start) < 18)
        ASSERT_LT(++reads, 1000);
}

}  // namespace
