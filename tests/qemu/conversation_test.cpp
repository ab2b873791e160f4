// A port log turned into the controller conversation, QEMU's trace turned
// into a port log, and the two PCs' conversations compared: the rows the
// QEMU tests judge by.

#include <gtest/gtest.h>

#include "tests/qemu/conversation_compare.h"
#include "tools/fdc_log/conversation.h"
#include "tools/fdc_log/qemu_trace.h"

namespace {

using fdclog::PortAccess;

std::vector<PortAccess> out(uint16_t port, std::initializer_list<uint8_t> values) {
    std::vector<PortAccess> accesses;
    for (uint8_t v : values) accesses.push_back({port, v, true});
    return accesses;
}

std::vector<PortAccess> in(uint16_t port, std::initializer_list<uint8_t> values) {
    std::vector<PortAccess> accesses;
    for (uint8_t v : values) accesses.push_back({port, v, false});
    return accesses;
}

std::vector<PortAccess> joined(std::initializer_list<std::vector<PortAccess>> parts) {
    std::vector<PortAccess> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A 256-byte read into 1:58F8, as the layer sets it up, then the command
// with the status register read between the bytes, then its result.
const std::vector<PortAccess> READ_SECTOR = joined({
    out(0x3F7, {0x01}), out(0x3F2, {0x1C}),
    out(0x0B, {0x46}), out(0x0C, {0x00}), out(0x05, {0xFF, 0x00}), out(0x04, {0xF8, 0x58}),
    out(0x81, {0x01}), out(0x0A, {0x02}),
    in(0x3F4, {0x80}), out(0x3F5, {0x06}), in(0x3F4, {0x90}),
    out(0x3F5, {0x00, 0x00, 0x00, 0x01, 0x01, 0x12, 0x0E, 0xFF}),
    in(0x3F4, {0xD0}), in(0x3F5, {0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01}),
});

TEST(Conversation, NamesTheCommandItsDmaSetUpAndItsResult) {
    std::vector<fdclog::Exchange> rows = fdclog::decodeConversation(READ_SECTOR);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(fdclog::describe(rows[0]),
              "READ DATA: 06 00 00 00 01 01 12 0E FF; DOR 1C; rate 01; DMA to memory, 256 bytes at 158F8; "
              "result 00 00 00 00 00 02 01");
}

// A command that never ends gets no result; the next command begins a row
// of its own, without the DMA set-up of the one before.
TEST(Conversation, StartsARowAtEachCommand) {
    std::vector<PortAccess> log = joined({READ_SECTOR, out(0x3F5, {0x0A, 0x00}), out(0x3F5, {0x08}),
                                          in(0x3F5, {0x20, 0x00})});
    std::vector<fdclog::Exchange> rows = fdclog::decodeConversation(log);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(fdclog::describe(rows[1]), "READ ID: 0A 00; DOR 1C; rate 01; result none");
    EXPECT_EQ(fdclog::describe(rows[2]), "SENSE INTERRUPT STATUS: 08; DOR 1C; rate 01; result 20 00");
}

TEST(Conversation, PortLogsReadBackAsWritten) {
    std::vector<PortAccess> back;
    std::string error;
    ASSERT_TRUE(fdclog::parsePortLog(fdclog::formatPortLog(READ_SECTOR), back, error)) << error;
    EXPECT_EQ(fdclog::formatPortLog(back), fdclog::formatPortLog(READ_SECTOR));
    EXPECT_EQ(fdclog::formatPortLog(out(0x81, {0x01})), "out 081 01\n");
    EXPECT_FALSE(fdclog::parsePortLog("out 3F5\n", back, error));
}

// QEMU's trace from the shim's first message on: the controller by its
// register number, the DMA controller's writes by port, nothing else.
TEST(QemuTrace, KeepsTheControllerAndTheDmaChannelFromTheShimOn) {
    const std::string trace =
        "fdc_ioport_write write reg 0x02 val 0x0c\n"
        "memory_region_ops_write cpu 0 mr 0x55 addr 0xe9 value 0x53 size 1 name 'isa-debugcon'\n"
        "memory_region_ops_write cpu 0 mr 0x56 addr 0xb value 0x46 size 1 name 'dma-cont'\n"
        "memory_region_ops_write cpu 0 mr 0x57 addr 0x81 value 0x1 size 1 name 'dma-page'\n"
        "memory_region_ops_write cpu 0 mr 0x58 addr 0x3fa value 0xc7 size 1 name 'serial'\n"
        "memory_region_ops_write cpu 0 mr 0x59 addr 0x3f5 value 0x6 size 1 name 'fdc'\n"
        "fdc_ioport_write write reg 0x05 val 0x06\n"
        "fdc_ioport_read read reg 0x04 val 0xd0\n";
    EXPECT_EQ(fdclog::formatPortLog(fdclog::portAccessesOfTrace(trace)),
              "out 00B 46\nout 081 01\nout 3F5 06\nin 3F4 D0\n");
}

fdclog::Exchange row(std::vector<uint8_t> command, std::vector<uint8_t> result) {
    fdclog::Exchange e;
    e.command = std::move(command);
    e.result = std::move(result);
    return e;
}

TEST(ConversationCompare, AllowsWhatQemuAnswersItsOwnWayOnly) {
    const auto read = [](uint8_t r, std::vector<uint8_t> result) {
        return row({0x06, 0x00, 0x01, 0x00, r, 0x01, 0x12, 0x0E, 0xFF}, std::move(result));
    };
    // QEMU: R as sent and N = 02; a uPD765: the next sector and N as sent.
    qemucmp::Comparison same = qemucmp::compare({read(3, {0, 0, 0, 1, 0, 3, 2})}, {read(3, {0, 0, 0, 1, 0, 4, 1})});
    EXPECT_TRUE(same.agrees()) << same.report();
    EXPECT_EQ(same.differences.size(), 1u);
    // After the last sector of the track a uPD765 names R 1 of the next cylinder.
    qemucmp::Comparison last = qemucmp::compare({read(0x12, {0, 0, 0, 1, 0, 0x12, 2})},
                                                {read(0x12, {0, 0, 0, 2, 0, 1, 1})});
    EXPECT_TRUE(last.agrees()) << last.report();
    // Under neither rule: a status, an R one past the uPD765's, an N other
    // than the command's, a QEMU R that is not the sector sent, and a
    // simulated R equal to QEMU's, which a uPD765 never gives.
    for (const auto& [qemuResult, simResult] : std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>{
             {{0x40, 0, 0, 1, 0, 3, 2}, {0, 0, 0, 1, 0, 4, 1}},
             {{0, 0, 0, 1, 0, 3, 2}, {0, 0, 0, 1, 0, 5, 1}},
             {{0, 0, 0, 1, 0, 3, 2}, {0, 0, 0, 1, 0, 4, 3}},
             {{0, 0, 0, 1, 0, 4, 2}, {0, 0, 0, 1, 0, 4, 1}},
             {{0, 0, 0, 1, 0, 3, 2}, {0, 0, 0, 1, 0, 3, 1}},
         }) {
        qemucmp::Comparison differs = qemucmp::compare({read(3, qemuResult)}, {read(3, simResult)});
        EXPECT_FALSE(differs.agrees()) << differs.report();
    }
    // Nor does a command sent to one PC and not to the other.
    qemucmp::Comparison sent = qemucmp::compare({read(3, {0, 0, 0, 1, 0, 3, 2})}, {read(4, {0, 0, 0, 1, 0, 5, 1})});
    EXPECT_FALSE(sent.agrees()) << sent.report();
}

// Track 0 as the programs read it: the layer recalibrates before every
// command there, so QEMU's READ ID names sector 2 each time and the
// analysis lists that one sector, where the simulated drive's READ IDs name
// the sectors passing the head and the side is read whole. The rows only
// one PC has are allowed when that counting explains them, and no others.
namespace flow {

const fdclog::Exchange RECALIBRATE = row({0x07, 0x00}, {});
const fdclog::Exchange SENSE = row({0x08}, {0x20, 0x00});

std::vector<fdclog::Exchange> onTrack0(const fdclog::Exchange& command) { return {RECALIBRATE, SENSE, command}; }

fdclog::Exchange readId(uint8_t r, uint8_t n) { return row({0x0A, 0x00}, {0, 0, 0, 0, 0, r, n}); }
fdclog::Exchange readData(uint8_t r, std::vector<uint8_t> result) {
    return row({0x06, 0x00, 0x00, 0x00, r, 0x01, 0x12, 0x0E, 0xFF}, std::move(result));
}
fdclog::Exchange qemuRead(uint8_t r) { return readData(r, {0, 0, 0, 0, 0, r, 2}); }
fdclog::Exchange simRead(uint8_t r) { return readData(r, {0, 0, 0, 0, 0, static_cast<uint8_t>(r + 1), 1}); }
const fdclog::Exchange SIM_CRC_ERROR_ON_1 = readData(1, {0x40, 0x20, 0x20, 0, 0, 1, 1});

std::vector<fdclog::Exchange> joinedRows(std::initializer_list<fdclog::Exchange> commands) {
    std::vector<fdclog::Exchange> rows;
    for (const fdclog::Exchange& command : commands) {
        for (const fdclog::Exchange& e : onTrack0(command)) rows.push_back(e);
    }
    return rows;
}

struct Case {
    const char* name;
    std::vector<fdclog::Exchange> qemu, sim;
    bool agrees;
};

}  // namespace flow

TEST(ConversationCompare, AllowsOnlyTheRowsQemusReadIdCountingExplains) {
    using namespace flow;
    const std::vector<fdclog::Exchange> qemu = joinedRows({readId(2, 2), readId(2, 2), qemuRead(2)});
    const qemucmp::Geometry nineSectors{9, 1};
    const std::vector<Case> cases = {
        {"each sector the simulated READ IDs named, read once",
         qemu, joinedRows({readId(2, 1), readId(3, 1), readId(1, 1), readId(2, 1), simRead(1), simRead(2), simRead(3)}),
         true},
        {"a read that failed and its retry",
         qemu,
         joinedRows({readId(2, 1), readId(3, 1), readId(1, 1), readId(2, 1), SIM_CRC_ERROR_ON_1, simRead(1),
                     simRead(2), simRead(3)}),
         false},
        {"a sector read twice",
         qemu, joinedRows({readId(2, 1), readId(3, 1), readId(1, 1), readId(2, 1), simRead(1), simRead(1), simRead(2)}),
         false},
        {"a sector no READ ID named",
         qemu, joinedRows({readId(2, 1), readId(3, 1), readId(1, 1), readId(2, 1), simRead(2), simRead(4)}),
         false},
        {"a lone read whose R is one too high",
         qemu,
         joinedRows({readId(2, 1), readId(3, 1), readId(1, 1), readId(2, 1),
                     readData(1, {0, 0, 0, 0, 0, 3, 1}), simRead(2)}),
         false},
        {"a QEMU READ ID its counter does not give",
         joinedRows({readId(2, 2), readId(3, 2), qemuRead(2)}),
         joinedRows({readId(2, 1), readId(3, 1), readId(1, 1), readId(2, 1), simRead(1), simRead(2), simRead(3)}),
         false},
        {"a lone read where the READ IDs agreed",
         qemu, joinedRows({readId(2, 1), readId(2, 1), simRead(2), simRead(3)}),
         false},
        // QEMU's IDs say 512 bytes: its analysis leaves them out and reads
        // nothing, so no sector counts as named by QEMU.
        {"QEMU's IDs of another size, each simulated sector read once",
         joinedRows({readId(2, 2), readId(2, 2)}),
         joinedRows({readId(2, 1), readId(3, 1), readId(1, 1), readId(2, 1), simRead(1), simRead(2), simRead(3)}),
         true},
        {"QEMU's IDs of another size, a simulated retry",
         joinedRows({readId(2, 2), readId(2, 2)}),
         joinedRows({readId(2, 1), readId(3, 1), readId(1, 1), readId(2, 1), SIM_CRC_ERROR_ON_1, simRead(1),
                     simRead(2), simRead(3)}),
         false},
    };
    for (const Case& c : cases) {
        qemucmp::Comparison comparison = qemucmp::compare(c.qemu, c.sim, nineSectors);
        EXPECT_EQ(comparison.agrees(), c.agrees) << c.name << "\n" << comparison.report();
    }
}

// QEMU's READ ID names the cylinder its head is on: a 40-track diskette's
// track 1 under a double-stepping drive's cylinder 2 reads C 2 there, C 1 on
// the simulated drive. Any other C differs.
TEST(ConversationCompare, AllowsQemusReadIdCylinderWhereItsHeadIs) {
    const fdclog::Exchange seek2 = row({0x0F, 0x00, 0x02}, {});
    const fdclog::Exchange sense2 = row({0x08}, {0x20, 0x02});
    const std::vector<fdclog::Exchange> sim = {seek2, sense2, row({0x0A, 0x00}, {0, 0, 0, 1, 0, 3, 1})};
    const auto qemu = [&](uint8_t c) {
        return std::vector<fdclog::Exchange>{seek2, sense2, row({0x0A, 0x00}, {0, 0, 0, c, 0, 3, 2})};
    };
    qemucmp::Comparison underHead = qemucmp::compare(qemu(2), sim);
    EXPECT_TRUE(underHead.agrees()) << underHead.report();
    qemucmp::Comparison elsewhere = qemucmp::compare(qemu(3), sim);
    EXPECT_FALSE(elsewhere.agrees()) << elsewhere.report();
}

// QEMU has no double-stepping model: it ignores a SEEK past its image's last
// cylinder, and a data command then seeks implicitly to its C with SE in
// ST0. Those two answers, and no look-alike, are allowed.
TEST(ConversationCompare, AllowsQemuSeekingByTheCommandsCylinder) {
    // Sector 1 read: QEMU names it with N = 02, a uPD765 names sector 2.
    const auto qemuRead = [](uint8_t c, uint8_t st0) {
        return row({0x06, 0x00, c, 0x00, 0x01, 0x01, 0x12, 0x0E, 0xFF}, {st0, 0, 0, c, 0, 1, 2});
    };
    const auto simRead = [](uint8_t c) {
        return row({0x06, 0x00, c, 0x00, 0x01, 0x01, 0x12, 0x0E, 0xFF}, {0, 0, 0, c, 0, 2, 1});
    };
    const fdclog::Exchange seek4A = row({0x0F, 0x00, 0x4A}, {});
    const auto sense = [](uint8_t pcn) { return row({0x08}, {0x20, pcn}); };
    // Track 37 read on QEMU's cylinder 36, then the seek to 74 ignored and track 37 read.
    const std::vector<fdclog::Exchange> sim = {simRead(0x24), seek4A, sense(0x4A), simRead(0x25)};
    qemucmp::Comparison ignored =
        qemucmp::compare({qemuRead(0x24, 0x00), seek4A, sense(0x24), qemuRead(0x25, 0x20)}, sim);
    EXPECT_TRUE(ignored.agrees()) << ignored.report();
    EXPECT_EQ(ignored.sameRows, 1u) << ignored.report();
    // A present cylinder that is neither where the head was nor the target.
    qemucmp::Comparison elsewhere =
        qemucmp::compare({qemuRead(0x24, 0x00), seek4A, sense(0x10), qemuRead(0x25, 0x20)}, sim);
    EXPECT_FALSE(elsewhere.agrees()) << elsewhere.report();
    // SE on a command whose cylinder the head was on already.
    qemucmp::Comparison noSeek = qemucmp::compare({qemuRead(0x24, 0x00), qemuRead(0x24, 0x20)},
                                                  {simRead(0x24), simRead(0x24)});
    EXPECT_FALSE(noSeek.agrees()) << noSeek.report();
}

}  // namespace
