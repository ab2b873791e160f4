// A port access with the log off takes a shorter path than one with it on:
// the same run must give the same bytes, the same time and the same chip
// state either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/sim/sim_harness.h"

namespace {

using namespace simtest;
using V = std::vector<uint8_t>;
constexpr uint8_t MFM = pc::CMD_MF;
constexpr uint8_t READY_CHANGED_UNITS = 4;

struct Trace {
    V bytes;                           // result bytes and data read, in order
    std::vector<sim::Nanoseconds> at;  // the time after each step
    std::string state;
    size_t logged = 0;
};

// Every path a port access can take: events falling due during an access
// and during a tick-count wait, interrupts raised by a command's end, a
// seek's end, a reset and the BIOS's motor-off write, one held back by the
// processor's flag, and a command that never ends.
Trace scenario(bool logging) {
    Machine m;
    m.pc.setPortLogging(logging);
    m.pc.insertDiskette(0, diskette(40, 2, 9));
    Trace run;
    const auto note = [&](const V& bytes) {
        run.bytes.insert(run.bytes.end(), bytes.begin(), bytes.end());
        run.at.push_back(m.pc.now());
    };
    m.ready(0, pc::CCR_RATE_250K, 3);
    note(m.readData(MFM, 0, 3, 0, 1));
    note(V(m.buffer(), m.buffer() + 256));
    std::fill(m.buffer(), m.buffer() + 256, 0x5A);
    note(m.writeData(pc::CMD_WRITE_DATA | MFM, 0, 3, 0, 2));
    note(m.readId(MFM, 0));
    note(m.readData(MFM, 0, 3, 0, 2));
    note(V(m.buffer(), m.buffer() + 256));

    m.pc.setInterruptsEnabled(false);
    m.sendAll({pc::CMD_SEEK, 0, 7});
    m.pc.advance(200 * MS);
    expectNothingTakeable(m.pc);
    m.pc.setInterruptsEnabled(true);
    m.sendAll({pc::CMD_SENSE_INTERRUPT_STATUS});
    note(m.results());

    m.pc.out(pc::PORT_DOR, 0);
    m.pc.out(pc::PORT_DOR, DOR_DRIVE0);
    expectNothingTakeable(m.pc);
    note({m.waitForInterrupt() ? uint8_t{1} : uint8_t{0}});
    for (uint8_t u = 0; u < READY_CHANGED_UNITS; ++u) {
        m.sendAll({pc::CMD_SENSE_INTERRUPT_STATUS});
        note(m.results());
    }

    setBda(m.pc, pc::BDA_MOTOR_OFF_COUNT, 2);
    m.waitTicks(3);
    note({bda(m.pc, pc::BDA_MOTOR_STATUS)});

    note(m.readData(MFM, 1, 0, 0, 1));  // drive 1 is empty: no end
    note({m.pc.in(pc::PORT_MSR)});
    run.state = m.pc.dump();
    run.logged = m.pc.portLog().size();
    return run;
}

TEST(PortPath, TheLogChangesNoByteNoTimeNoState) {
    const Trace quiet = scenario(false);
    const Trace logged = scenario(true);
    EXPECT_EQ(quiet.logged, 0u);
    EXPECT_GT(logged.logged, 0u);
    EXPECT_EQ(quiet.bytes, logged.bytes);
    EXPECT_EQ(quiet.at, logged.at);
    EXPECT_EQ(quiet.state, logged.state);
    // The run did what it meant to: the written sector read back, four
    // ready-changed reports after the reset, the motors off by the BIOS.
    EXPECT_NE(std::find(quiet.bytes.begin(), quiet.bytes.end(), 0x5A), quiet.bytes.end());
    EXPECT_NE(quiet.state.find("3F=00"), std::string::npos) << quiet.state;
}

// Time passes in whole microseconds of port accesses from power-on, so a
// seek's end falls exactly where an access ends: that access serves it.
TEST(PortPath, AnEventDueAsAnAccessEndsIsServedByThatAccess) {
    for (const bool logging : {false, true}) {
        SCOPED_TRACE(logging ? "logged" : "quiet");
        Machine m;
        m.pc.setPortLogging(logging);
        m.pc.out(pc::PORT_CCR, pc::CCR_RATE_300K);
        m.sendAll({pc::CMD_SEEK, 0, 10});
        const sim::Nanoseconds end = m.pc.now() + 10 * 5 * MS + 15 * MS;
        ASSERT_EQ(end % sim::NS_PER_US, 0u);
        while (m.pc.now() < end) {
            ASSERT_EQ(bda(m.pc, pc::BDA_RECALIBRATE_STATUS) & pc::BDA_INTERRUPT_FLAG, 0) << m.pc.now();
            m.pc.in(pc::PORT_MSR);
        }
        EXPECT_EQ(m.pc.now(), end);
        EXPECT_EQ(bda(m.pc, pc::BDA_RECALIBRATE_STATUS) & pc::BDA_INTERRUPT_FLAG, pc::BDA_INTERRUPT_FLAG);
    }
}

}  // namespace
