#include <gtest/gtest.h>

#include "tests/sim/sim_harness.h"

namespace {

using namespace simtest;
using V = std::vector<uint8_t>;

TEST(Controller, ReadsASectorAfterSeek) {
    Machine m;
    m.pc.insertDiskette(0, diskette(40, 2, 18));
    m.ready(0, pc::CCR_RATE_300K);
    EXPECT_EQ(m.seekTo(0, 5), (V{0x20, 5}));
    EXPECT_EQ(m.readData(pc::CMD_MF, 0x04, 5, 1, 7), (V{0x04, 0, 0, 5, 1, 8, 1})) << m.pc.dump();
    EXPECT_EQ(m.buffer()[0], 7);
    EXPECT_EQ(m.buffer()[255], 7);
    EXPECT_EQ(m.pc.in(pc::PORT_MSR), pc::MSR_RQM);
}

}  // namespace
