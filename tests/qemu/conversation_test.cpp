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
    // A status that differs is no model's own way.
    qemucmp::Comparison status = qemucmp::compare({read(3, {0x40, 0, 0, 1, 0, 3, 2})}, {read(3, {0, 0, 0, 1, 0, 4, 1})});
    EXPECT_FALSE(status.agrees()) << status.report();
    // Nor does a command sent to one PC and not to the other.
    qemucmp::Comparison sent = qemucmp::compare({read(3, {0, 0, 0, 1, 0, 3, 2})}, {read(4, {0, 0, 0, 1, 0, 4, 1})});
    EXPECT_FALSE(sent.agrees()) << sent.report();
}

// On a cylinder where READ ID answered otherwise, the commands after it may
// differ; on the next cylinder they may not.
TEST(ConversationCompare, AllowsOtherCommandsOnlyWhereReadIdAnsweredOtherwise) {
    const fdclog::Exchange seek1 = row({0x0F, 0x00, 0x01}, {});
    const fdclog::Exchange readId = row({0x0A, 0x00}, {});
    const auto idAnswer = [&readId](uint8_t r) {
        fdclog::Exchange e = readId;
        e.result = {0, 0, 0, 1, 0, r, 1};
        return e;
    };
    const fdclog::Exchange extra = row({0x06, 0x00, 0x01, 0x00, 0x05, 0x01, 0x12, 0x0E, 0xFF}, {0, 0, 0, 1, 0, 6, 1});
    qemucmp::Comparison onSameCylinder =
        qemucmp::compare({seek1, idAnswer(2)}, {seek1, idAnswer(3), extra});
    EXPECT_TRUE(onSameCylinder.agrees()) << onSameCylinder.report();
    qemucmp::Comparison elsewhere = qemucmp::compare({seek1, idAnswer(2)}, {seek1, idAnswer(2), extra});
    EXPECT_FALSE(elsewhere.agrees()) << elsewhere.report();
}

}  // namespace
