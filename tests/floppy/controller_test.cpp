// The handshake, the waits and the DMA set-up.
#include "tests/floppy/layer_fixture.h"

namespace {

class Controller : public ScriptedLayer {};

struct SendCase {
    const char* name;
    // Readings count from 0, so 65535 is the 65536th and last one allowed, and 65536 lies just
    // past the limit.
    uint32_t firstReadingWithRqm;  // 65536 and more: never
    bool written;
    size_t readings;
};

// The reading that shows RQM is counted too: ready at reading 0 costs one reading, ready at
// reading 65535 costs 65536. When the limit runs out the byte is dropped, so the data port must
// stay unwritten.
TEST_F(Controller, SendWaitsAtMost65536ReadingsForRqm) {
    const SendCase cases[] = {
        {"ready at once", 0, true, 1},
        {"ready on the last allowed reading", 65535, true, 65536},
        {"never ready", 65536, false, 65536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        pc().msrOverride = [&c](uint32_t reading) -> uint8_t {
            return reading >= c.firstReadingWithRqm ? pc::MSR_RQM : pc::MSR_CB;
        };
        fdcSend(pc::CMD_SENSE_INTERRUPT_STATUS);
        EXPECT_EQ(pc().readsOf(pc::PORT_MSR), c.readings);
        EXPECT_EQ(pc().writesTo(pc::PORT_DATA),
                  c.written ? Bytes{pc::CMD_SENSE_INTERRUPT_STATUS} : Bytes{});
    }
}

TEST_F(Controller, SendDoesNotLookAtDirection) {
    // DIO set means the controller has a byte to hand over, yet RQM alone decides: the byte goes
    // out all the same.
    pc().msrOverride = [](uint32_t) -> uint8_t { return pc::MSR_RQM | pc::MSR_DIO | pc::MSR_CB; };
    fdcSend(0x42);
    EXPECT_EQ(pc().writesTo(pc::PORT_DATA), Bytes{0x42});
}

struct ShortResultCase {
    const char* name;
    // Each case keeps RQM set, so the loop must end because of the busy and direction bits and not
    // through the time-out. The first case lacks both bits, the other two lack one each.
    uint8_t statusAfterTwoBytes;
};

// Bytes after the last one stored keep their earlier contents.
TEST_F(Controller, ResultsStopWhenTheControllerLeavesItsResultPhase) {
    const ShortResultCase cases[] = {
        {"idle", pc::MSR_RQM},
        {"busy, direction to the controller", pc::MSR_RQM | pc::MSR_CB},
        {"direction to the processor, not busy", pc::MSR_RQM | pc::MSR_DIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        // The filler differs from the scripted results, so a byte stored too many would show.
        for (uint8_t i = 0; i < pc::BDA_RESULT_AREA_SIZE; ++i) pc().setBda(pc::BDA_RESULT_AREA + i, 0xEE);
        // Three bytes wait and seven are asked for, but the status lets only two through: 0x33
        // must be neither fetched nor stored.
        pc().pendingResults = {0x11, 0x22, 0x33};
        pc().msrOverride = [&c](uint32_t reading) -> uint8_t {
            return reading < 2 ? pc::MSR_RQM | pc::MSR_RESULT_PHASE : c.statusAfterTwoBytes;
        };
        fdcReadResults(7);
        Bytes area;
        for (uint8_t i = 0; i < pc::BDA_RESULT_AREA_SIZE; ++i) area.push_back(pc().bda(pc::BDA_RESULT_AREA + i));
        EXPECT_EQ(area, (Bytes{0x11, 0x22, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
        EXPECT_EQ(pc().readsOf(pc::PORT_DATA), 2u);
    }
}

TEST_F(Controller, ResultsGiveUpAfter65536ReadingsWithoutRqm) {
    pc().setBda(pc::BDA_RESULT_AREA, 0xEE);
    pc().msrOverride = [](uint32_t) -> uint8_t { return pc::MSR_DIO | pc::MSR_CB; };
    // The give-up ends the whole call at the first byte that does not come. Waiting afresh for
    // each of the seven would cost 7 x 65536 readings.
    fdcReadResults(7);
    EXPECT_EQ(pc().readsOf(pc::PORT_MSR), 65536u);
    EXPECT_EQ(pc().readsOf(pc::PORT_DATA), 0u);
    EXPECT_EQ(pc().bda(pc::BDA_RESULT_AREA), 0xEE);
}

TEST_F(Controller, ResultsFillTheAreaInOrder) {
    pc().pendingResults = {1, 2, 3, 4, 5, 6, 7};
    fdcReadResults(7);
    for (uint8_t i = 0; i < 7; ++i) EXPECT_EQ(pc().bda(pc::BDA_RESULT_AREA + i), i + 1);
}

TEST_F(Controller, InterruptFlagAlreadySetEndsTheWaitAndOnlyItIsCleared) {
    // 0xD5 is 0x55 with bit 7 set, so the result shows that the other bits of the shared byte
    // survive the clearing.
    pc().setBda(pc::BDA_RECALIBRATE_STATUS, 0xD5);
    pc().setTicks(100);
    EXPECT_TRUE(waitForInterrupt());
    EXPECT_EQ(pc().bda(pc::BDA_RECALIBRATE_STATUS), 0x55);
    // A reading of the scripted clock moves it on by one tick, so this bound allows one reading at
    // most.
    EXPECT_LE(pc().ticks(), 101u);
}

// Elapsed time is the difference of the low 16 bits: their wrap changes nothing.
TEST_F(Controller, InterruptWaitTimesOutAfter18TicksWhereverTheCountStands) {
    // From 0xFFF8 the first reading gives 0xFFF9 and the wait ends at 0x1000B; in 16 bits 0x000B -
    // 0xFFF9 is still 18. The last start crosses a wrap in the same way, with the upper word not
    // zero.
    for (uint32_t start : {0x00001000u, 0x0000FFF8u, 0x0001FFFFu, 0x0017FFF0u}) {
        SCOPED_TRACE(start);
        scripted::reset();
        pc().setBda(pc::BDA_RECALIBRATE_STATUS, 0x01);
        pc().setTicks(start);
        EXPECT_FALSE(waitForInterrupt());
        // The first reading is the start; the wait ends at the reading 18 ticks later.
        EXPECT_EQ(pc().ticks() - (start + 1), 18u);
        EXPECT_EQ(pc().bda(pc::BDA_RECALIBRATE_STATUS), 0x01);
    }
}

// The flag is tested before the clock: a flag raised during the pass whose
// clock reading was the last one short of the time-out still counts.
TEST_F(Controller, InterruptAtTheLastTickStillCounts) {
    pc().setTicks(500);
    pc().onTickRead = [](scripted::Pc& m) {
        m.setTicks(m.ticks() + 1);
        // The wait starts at 501, so with a time-out of 18 ticks the flag goes up at 518, when 17
        // have passed. The next pass must see it before it reads 519.
        if (m.ticks() == 501 + INTERRUPT_TIMEOUT_TICKS - 1) {
            m.setBda(pc::BDA_RECALIBRATE_STATUS, pc::BDA_INTERRUPT_FLAG);
        }
    };
    EXPECT_TRUE(waitForInterrupt());
    EXPECT_EQ(pc().bda(pc::BDA_RECALIBRATE_STATUS), 0);
}

// The BIOS sets the count back to 0 at midnight: the difference becomes large.
TEST_F(Controller, MidnightEndsWaitsAtOnce) {
    // Each call returns a new closure with its own count of readings, so the second wait below
    // meets its midnight afresh.
    auto midnightOnSecondReading = [] {
        return [readings = 0](scripted::Pc& m) mutable {
            m.setTicks(++readings == 2 ? 0 : m.ticks() + 1);
        };
    };
    pc().setTicks(0x1800A0);
    pc().onTickRead = midnightOnSecondReading();
    // The first reading gives 0x1800A1 and the second 0. In 16 bits 0 - 0x00A1 is 0xFF5F, or 65375
    // ticks, far past the time-out.
    EXPECT_FALSE(waitForInterrupt());
    EXPECT_LT(pc().ticks(), 2u);

    pc().setTicks(0x1800A0);
    pc().onTickRead = midnightOnSecondReading();
    waitTicks(MOTOR_SPIN_UP_TICKS);
    EXPECT_LT(pc().ticks(), 2u);
}

TEST_F(Controller, TickWaitLastsItsCountAcrossTheWrap) {
    for (uint16_t n : {1, 18, 300}) {
        SCOPED_TRACE(n);
        // The start is read as 0xFFF9. One tick ends before the wrap, at 0xFFFA; 18 ticks end at
        // 0x1000B and 300 at 0x10125, both beyond it.
        pc().setTicks(0xFFF8);
        waitTicks(n);
        EXPECT_EQ(pc().ticks() - 0xFFF9, n);
    }
}

struct DmaCase {
    const char* name;
    uint8_t mode;
    uint16_t count;
    uint16_t segment, offset;
    // The count goes out less one and the address as segment x 16 + offset, low byte first.
    // 0x1234:0x5678 gives 0x179B8, hence 0xB8, 0x79 and page 0x01; 72 bytes give 0x47, 0x00.
    Bytes expected;  // ports 0B, 05, 05, 04, 04, 81 in this order
};

TEST_F(Controller, DmaSetUpWritesModeCountAddressAndPageThenUnmasks) {
    const DmaCase cases[] = {
        {"a sector read", DMA_MODE_TO_MEMORY, 256, 0x1000, 0x0000, {0x46, 0xFF, 0x00, 0x00, 0x00, 0x01}},
        {"carry into the page", DMA_MODE_FROM_MEMORY, 256, 0x0FFF, 0x0020, {0x4A, 0xFF, 0x00, 0x10, 0x00, 0x01}},
        {"an 18-sector ID list", DMA_MODE_FROM_MEMORY, 72, 0x1234, 0x5678, {0x4A, 0x47, 0x00, 0xB8, 0x79, 0x01}},
        {"the top of memory", DMA_MODE_TO_MEMORY, 6144, 0xF000, 0xE7FF, {0x46, 0xFF, 0x17, 0xFF, 0xE7, 0x0F}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        pc().segment = c.segment;
        pc().offset = c.offset;
        programDmaChannel2(c.mode, c.count);
        const auto& log = pc().log;
        ASSERT_EQ(log.size(), 8u);
        // The flip-flop is cleared before the byte pairs because it decides whether a byte lands
        // in the low or the high half. The channel is unmasked last, when its registers are
        // complete.
        const uint16_t ports[] = {pc::PORT_DMA_MODE,          pc::PORT_DMA_CLEAR_FLIP_FLOP,
                                  pc::PORT_DMA_CH2_COUNT,     pc::PORT_DMA_CH2_COUNT,
                                  pc::PORT_DMA_CH2_ADDRESS,   pc::PORT_DMA_CH2_ADDRESS,
                                  pc::PORT_DMA_CH2_PAGE,      pc::PORT_DMA_SINGLE_MASK};
        Bytes values;
        for (size_t i = 0; i < log.size(); ++i) {
            EXPECT_TRUE(log[i].write);
            EXPECT_EQ(log[i].port, ports[i]) << "access " << i;
            // Interrupts are off from the mode write through the page write only.
            EXPECT_EQ(log[i].interruptsEnabled, i == 7) << "access " << i;
            // Access 1 only triggers the flip-flop reset and access 7 is checked by itself below,
            // so neither belongs to the expected values.
            if (i != 1 && i != 7) values.push_back(log[i].value);
        }
        EXPECT_EQ(values, c.expected);
        // The low two bits name channel 2, and the clear bit 2 means unmask.
        EXPECT_EQ(log[7].value, 0x02);
        EXPECT_TRUE(pc().interruptsEnabled);
    }
}

}  // namespace
