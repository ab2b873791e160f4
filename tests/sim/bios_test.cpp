/*
 * Runs the simulated PC's BIOS services and its DMA controller and checks what they leave behind.
 * A test puts bytes into the BIOS data area or writes ports, lets simulated time pass, then looks
 * at memory, the port log or the controller's result bytes. The tick helpers here go to memory
 * directly and cost no simulated time, whereas a tick count read through the machine moves the
 * clock on. The tests that count ticks on a bare sim::Pc enable processor interrupts first. The
 * DMA test needs no PC, just a memory array.
 */
#include <gtest/gtest.h>

#include "sim/bios.h"
#include "sim/dma8237.h"
#include "tests/sim/sim_harness.h"

namespace {

using namespace simtest;
using V = std::vector<uint8_t>;

// Stores the count low byte first, as rawTicks() reads it back: 0x00012345 becomes 45 23 01 00.
void setTicks(sim::Pc& pc, uint32_t value) {
    uint8_t* t = pc.memory() + pc::BIOS_DATA_SEGMENT * 16 + pc::BDA_TICK_COUNT;
    for (int i = 0; i < 4; ++i) t[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t rawTicks(sim::Pc& pc) {
    const uint8_t* t = pc.memory() + pc::BIOS_DATA_SEGMENT * 16 + pc::BDA_TICK_COUNT;
    return uint32_t{t[0]} | uint32_t{t[1]} << 8 | uint32_t{t[2]} << 16 | uint32_t{t[3]} << 24;
}

// Lets exactly `n` timer interrupts happen.
void runTicks(sim::Pc& pc, uint32_t n) {
    // The unsigned difference holds as long as the run does not cross midnight: there the count
    // drops to 0, the difference becomes huge and the loop ends at once.
    const uint32_t start = rawTicks(pc);
    while (rawTicks(pc) - start < n) pc.tickCountRead();
}

TEST(Bios, ParameterTableBehindVector1E) {
    sim::Pc pc;
    const uint8_t* m = pc.memory();
    // The vector is a far pointer, offset word first and segment word second, each low byte first.
    // F000:EFC7 is linear address 0xFEFC7, where the 11 table bytes are read.
    const uint16_t offset = static_cast<uint16_t>(m[pc::VECTOR_DISKETTE_PARAMETERS] | m[pc::VECTOR_DISKETTE_PARAMETERS + 1] << 8);
    const uint16_t segment = static_cast<uint16_t>(m[pc::VECTOR_DISKETTE_PARAMETERS + 2] | m[pc::VECTOR_DISKETTE_PARAMETERS + 3] << 8);
    EXPECT_EQ(segment, 0xF000);
    EXPECT_EQ(offset, 0xEFC7);
    const V table(m + segment * 16 + offset, m + segment * 16 + offset + 11);
    EXPECT_EQ(table, (V{0xDF, 0x02, 0x25, 0x02, 0x12, 0x1B, 0xFF, 0x6C, 0xF6, 0x0F, 0x08}));
    for (uint16_t o : {pc::BDA_RECALIBRATE_STATUS, pc::BDA_MOTOR_STATUS, pc::BDA_MOTOR_OFF_COUNT, pc::BDA_TICK_COUNT,
                       pc::BDA_LAST_RATE, pc::BDA_MEDIA_STATE}) {
        EXPECT_EQ(bda(pc, o), 0) << o;
    }
}

TEST(Bios, TimerTicksWithoutDrift) {
    sim::Pc pc;
    pc.setInterruptsEnabled(true);
    // 1193182 ticks in 65536 s are about 18.2 a second, so one second holds 18 whole ticks.
    pc.advance(sim::Nanoseconds{1000000000});
    EXPECT_EQ(rawTicks(pc), 18u);
    // 65536 s hold exactly 1193182 ticks.
    sim::Pc exact;
    exact.setInterruptsEnabled(true);
    // Stopping one nanosecond short must leave the count one short. A tick period rounded to whole
    // nanoseconds would add up its error over a million ticks and miss this edge.
    exact.advance(sim::Nanoseconds{65536} * 1000000000 - 1);
    EXPECT_EQ(rawTicks(exact), 1193181u);
    exact.advance(1);
    EXPECT_EQ(rawTicks(exact), 1193182u);
}

TEST(Bios, ReadingTheTickCountRunsToTheNextEvent) {
    sim::Pc pc;
    pc.setInterruptsEnabled(true);
    const uint32_t start = ticks(pc);
    int readings = 0;
    while (ticks(pc) - start < 18) ++readings;
    // Each reading jumps ahead to the next event, so 18 ticks take about 18 turns of the loop. If
    // a reading cost just a moment, the loop would turn far more often.
    EXPECT_LE(readings, 19);
    EXPECT_GT(pc.now(), 18 * 54 * MS);
}

TEST(Bios, MidnightRollOver) {
    sim::Pc pc;
    pc.setInterruptsEnabled(true);
    setTicks(pc, pc::TICKS_PER_DAY - 1);
    EXPECT_EQ(bda(pc, pc::BDA_MIDNIGHT_FLAG), 0);
    EXPECT_EQ(ticks(pc), 0u) << "the next tick is midnight";
    EXPECT_EQ(bda(pc, pc::BDA_MIDNIGHT_FLAG), 1);
    EXPECT_EQ(ticks(pc), 1u);
}

TEST(Bios, MotorOffCountStopsTheMotors) {
    Machine m;
    m.pc.setPortLogging(true);
    setBda(m.pc, pc::BDA_MOTOR_STATUS, 0x81);
    setBda(m.pc, pc::BDA_MOTOR_OFF_COUNT, 3);
    m.pc.out(pc::PORT_DOR, DOR_DRIVE0);
    runTicks(m.pc, 2);
    EXPECT_EQ(bda(m.pc, pc::BDA_MOTOR_OFF_COUNT), 1);
    EXPECT_EQ(bda(m.pc, pc::BDA_MOTOR_STATUS), 0x81);
    runTicks(m.pc, 1);
    EXPECT_EQ(bda(m.pc, pc::BDA_MOTOR_OFF_COUNT), 0);
    // The third tick clears the motor bits (0x81 to 0x80); bit 7 is no motor bit and has to
    // survive.
    EXPECT_EQ(bda(m.pc, pc::BDA_MOTOR_STATUS), 0x80);
    // The test's own DOR write came three ticks earlier, so the latest entry has to be the one
    // from the timer interrupt.
    const sim::PortAccess last = m.pc.portLog().back();
    EXPECT_EQ(last.port, pc::PORT_DOR);
    EXPECT_EQ(last.value, sim::Bios::DOR_ALL_MOTORS_OFF);
    EXPECT_TRUE(last.write);
    // From 0 the count wraps to 255 and nothing is switched off.
    m.pc.clearPortLog();
    runTicks(m.pc, 1);
    EXPECT_EQ(bda(m.pc, pc::BDA_MOTOR_OFF_COUNT), 255);
    EXPECT_TRUE(m.pc.portLog().empty() || m.pc.portLog().back().port != pc::PORT_DOR);
}

TEST(Bios, DisketteInterruptNeedsTheFlagAndDorBit3) {
    Machine m;
    m.pc.out(pc::PORT_CCR, pc::CCR_RATE_300K);
    m.pc.setInterruptsEnabled(false);
    m.sendAll({pc::CMD_SEEK, 0, 4});
    m.pc.advance(200 * MS);
    EXPECT_EQ(bda(m.pc, pc::BDA_RECALIBRATE_STATUS), 0) << "processor interrupts off";
    const uint32_t ticksBefore = bda(m.pc, pc::BDA_TICK_COUNT);
    // 200 ms span three timer periods, but a request that is already pending does not queue up, so
    // enabling interrupts delivers one tick.
    m.pc.setInterruptsEnabled(true);
    EXPECT_EQ(bda(m.pc, pc::BDA_RECALIBRATE_STATUS), 0x80) << "taken once enabled";
    EXPECT_EQ(bda(m.pc, pc::BDA_TICK_COUNT), ticksBefore + 1) << "one pending timer request";
    m.sendAll({pc::CMD_SENSE_INTERRUPT_STATUS});
    EXPECT_EQ(m.results(), (V{0x20, 4}));

    setBda(m.pc, pc::BDA_RECALIBRATE_STATUS, 0);
    // Processor interrupts stay enabled here, so the cleared DOR bit alone keeps the seek's end
    // from reaching the BIOS.
    m.pc.out(pc::PORT_DOR, DOR_DRIVE0 & ~pc::DOR_DMA_IRQ_ENABLE);
    m.sendAll({pc::CMD_SEEK, 0, 8});
    m.pc.advance(200 * MS);
    EXPECT_EQ(bda(m.pc, pc::BDA_RECALIBRATE_STATUS), 0) << "DOR bit 3 clear";
    m.sendAll({pc::CMD_SENSE_INTERRUPT_STATUS});
    EXPECT_EQ(m.results(), (V{0x20, 8})) << "the controller still holds the status";
}

TEST(Dma, RegistersThroughTheFlipFlopAndTerminalCount) {
    uint8_t memory[0x20000] = {};
    sim::Dma8237 dma(memory);
    dma.write(pc::PORT_DMA_MODE, 0x46);
    dma.write(pc::PORT_DMA_CLEAR_FLIP_FLOP, 0);
    // Count and address go in low byte first, and the two writes to each return the flip-flop to
    // the low byte, so one clear serves both. A count of 3 means 4 bytes, and page 1 with address
    // 0x1234 gives 0x11234.
    dma.write(pc::PORT_DMA_CH2_COUNT, 0x03);
    dma.write(pc::PORT_DMA_CH2_COUNT, 0x00);
    dma.write(pc::PORT_DMA_CH2_ADDRESS, 0x34);
    dma.write(pc::PORT_DMA_CH2_ADDRESS, 0x12);
    dma.write(pc::PORT_DMA_CH2_PAGE, 0x01);
    EXPECT_TRUE(dma.masked());
    dma.write(pc::PORT_DMA_SINGLE_MASK, 0x06);  // another channel's mask bit
    EXPECT_TRUE(dma.masked());
    dma.write(pc::PORT_DMA_SINGLE_MASK, 0x02);
    EXPECT_FALSE(dma.masked());
    EXPECT_EQ(dma.bytesToTerminalCount(), 4u);
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(dma.toMemory(bytes, 6));
    EXPECT_EQ(memory[0x11234], 1);
    EXPECT_EQ(memory[0x11237], 4);
    EXPECT_EQ(memory[0x11238], 0) << "nothing after terminal count";
    EXPECT_TRUE(dma.masked()) << "terminal count sets the mask";
    uint8_t value = 0;
    dma.write(pc::PORT_DMA_CLEAR_FLIP_FLOP, 0);
    // After the fourth byte the count has run from 3 past 0 to 0xFFFF, hence 0xFF in its low byte.
    dma.read(pc::PORT_DMA_CH2_COUNT, value);
    EXPECT_EQ(value, 0xFF);
    dma.read(pc::PORT_DMA_CH2_ADDRESS, value);
    EXPECT_EQ(value, 0x12) << "the flip-flop moved to the high byte";
}

}  // namespace
