#include "tests/qemu/conversation_compare.h"

#include <stdint.h>

#include <algorithm>
#include <map>
#include <set>

#include "pc/dma8237_registers.h"
#include "pc/upd765_registers.h"

namespace qemucmp {
namespace {

using fdclog::Exchange;

// Places in a seven-byte result.
constexpr size_t RESULT_C = 3;
constexpr size_t RESULT_R = 5;
constexpr size_t RESULT_N = 6;
constexpr size_t RESULT_ST0 = 0;
constexpr size_t RESULT_PCN = 1;  // SENSE INTERRUPT STATUS: the present cylinder
constexpr size_t COMMAND_C = 2;
constexpr size_t COMMAND_R = 4;
constexpr size_t SEEK_CYLINDER = 2;
constexpr uint8_t QEMU_SIZE_CODE = 0x02;
constexpr int NONE = -1;
// A report shows this many differences without a reason, then counts the rest.
constexpr size_t SHOWN_DIFFERENCES = 20;

const char* const N_REASON = "QEMU's result always carries N = 02";
const char* const R_REASON = "QEMU's result names the sector transferred, a uPD765's the next one";
const char* const ID_REASON =
    "READ ID: QEMU counts the sectors off (from 1 again at a recalibration); the simulated drive "
    "gives the one passing the head";
const char* const FORMAT_REASON = "FORMAT A TRACK: the ID bytes of its result mean nothing";
const char* const FAILED_ID_REASON = "READ ID that found no ID field: the ID bytes of its result mean nothing";
// QEMU has no double-stepping model: a 40-track image's cylinders are 0 to 39
// whatever the drive, where a 1.2 MB drive lays a 48-tpi track t under its
// cylinder 2t. The programs' seeks to 2t then put QEMU's head elsewhere.
const char* const IGNORED_SEEK_REASON =
    "SEEK past QEMU's last cylinder is ignored: SENSE INTERRUPT STATUS names the cylinder the head stayed on";
const char* const IMPLIED_SEEK_REASON =
    "QEMU's implied seek moves its head to the command's C and sets SE in ST0; the simulated head "
    "already lies over the track";
const char* const FLOW_REASON =
    "after READ ID answers that hang on the rotation, the commands on that cylinder differ";

uint8_t codeOf(const Exchange& e) { return e.command.empty() ? 0 : e.command.front() & pc::CMD_CODE_MASK; }

bool isTransfer(uint8_t code) {
    return code == pc::CMD_READ_DATA || code == pc::CMD_WRITE_DATA || code == pc::CMD_WRITE_DELETED_DATA;
}

bool hasIdResult(uint8_t code) {
    return isTransfer(code) || code == pc::CMD_READ_ID || code == pc::CMD_FORMAT_TRACK;
}

// What the program sent: everything but the result.
bool sameSent(const Exchange& a, const Exchange& b) {
    return a.command == b.command && a.rate == b.rate && a.rateSet == b.rateSet &&
           a.digitalOutput == b.digitalOutput && a.dma.programmed == b.dma.programmed &&
           (!a.dma.programmed ||
            (a.dma.mode == b.dma.mode && a.dma.count == b.dma.count && a.dma.address == b.dma.address));
}

// The cylinder QEMU's head is on before each of its rows: where a SENSE
// INTERRUPT STATUS says it is, and the C of each data command, which QEMU
// seeks to implicitly.
std::vector<int> qemuHeads(const std::vector<Exchange>& rows) {
    std::vector<int> before;
    int head = 0;
    for (const Exchange& e : rows) {
        before.push_back(head);
        const uint8_t code = codeOf(e);
        if (code == pc::CMD_SENSE_INTERRUPT_STATUS && e.result.size() > RESULT_PCN) head = e.result[RESULT_PCN];
        if (isTransfer(code) && e.command.size() > COMMAND_C) head = e.command[COMMAND_C];
    }
    return before;
}

// QEMU's row in its place: the row itself, the one before it, and where its head was.
struct QemuRow {
    const Exchange& row;
    const Exchange* previous;
    int headBefore;
    int headBeforePrevious;
};

// A SENSE INTERRUPT STATUS behind a SEEK that QEMU ignored: its head stayed
// where it was, while the simulated one reached the SEEK's cylinder.
bool ignoredSeek(const QemuRow& qemu, const Exchange& sim) {
    const Exchange* seek = qemu.previous;
    if (!seek || codeOf(*seek) != pc::CMD_SEEK || seek->command.size() <= SEEK_CYLINDER) return false;
    const int target = seek->command[SEEK_CYLINDER];
    const int stayed = qemu.row.result[RESULT_PCN];
    return stayed == qemu.headBeforePrevious && stayed < target && sim.result[RESULT_PCN] == target;
}

// A data command whose C is not where QEMU's head was: QEMU's ST0 is ours with SE.
bool impliedSeek(const QemuRow& qemu, const Exchange& sim) {
    return qemu.row.command.size() > COMMAND_C && qemu.row.command[COMMAND_C] != qemu.headBefore &&
           qemu.row.result[RESULT_ST0] == (sim.result[RESULT_ST0] | pc::ST0_SE);
}

// A READ ID that ended abnormally on both, with the same status bytes: it
// read no ID field, so its C H R N report none.
bool idReadFailedOnBoth(uint8_t code, const Exchange& qemu, const Exchange& sim) {
    if (code != pc::CMD_READ_ID || qemu.result.size() <= RESULT_C) return false;
    for (size_t i = RESULT_ST0; i < RESULT_C; ++i) {
        if (qemu.result[i] != sim.result[i]) return false;
    }
    return (qemu.result[RESULT_ST0] & pc::ST0_IC_MASK) == pc::ST0_IC_ABNORMAL;
}

// The reason the results may differ, or "" when they may not.
std::string allowedResultDifference(const QemuRow& qemuRow, const Exchange& sim) {
    const Exchange& qemu = qemuRow.row;
    if (qemu.result.size() != sim.result.size()) return "";
    const uint8_t code = codeOf(qemu);
    std::set<std::string> reasons;
    for (size_t i = 0; i < qemu.result.size(); ++i) {
        if (qemu.result[i] == sim.result[i]) continue;
        if (i == RESULT_PCN && code == pc::CMD_SENSE_INTERRUPT_STATUS && ignoredSeek(qemuRow, sim)) {
            reasons.insert(IGNORED_SEEK_REASON);
        } else if (i == RESULT_ST0 && isTransfer(code) && impliedSeek(qemuRow, sim)) {
            reasons.insert(IMPLIED_SEEK_REASON);
        } else if (i == RESULT_N && hasIdResult(code) && qemu.result[i] == QEMU_SIZE_CODE) {
            reasons.insert(N_REASON);
        } else if (i >= RESULT_C && code == pc::CMD_FORMAT_TRACK) {
            reasons.insert(FORMAT_REASON);
        } else if (i >= RESULT_C && idReadFailedOnBoth(code, qemu, sim)) {
            reasons.insert(FAILED_ID_REASON);
        } else if (i == RESULT_R && isTransfer(code) && qemu.result[i] == qemu.command[COMMAND_R]) {
            reasons.insert(R_REASON);
        } else if (i == RESULT_R && code == pc::CMD_READ_ID) {
            reasons.insert(ID_REASON);
        } else {
            return "";
        }
    }
    std::string joined;
    for (const std::string& reason : reasons) joined += (joined.empty() ? "" : "; ") + reason;
    return joined;
}

// The cylinder each row ran on, as the program's RECALIBRATE and SEEK commands left the head.
std::vector<int> cylinders(const std::vector<Exchange>& rows) {
    std::vector<int> out;
    int cylinder = 0;
    for (const Exchange& e : rows) {
        if (codeOf(e) == pc::CMD_RECALIBRATE) cylinder = 0;
        if (codeOf(e) == pc::CMD_SEEK && e.command.size() > SEEK_CYLINDER) cylinder = e.command[SEEK_CYLINDER];
        out.push_back(cylinder);
    }
    return out;
}

// The longest common run of rows by what was sent: pairs of indices, NONE
// where one side has a row the other has not.
std::vector<std::pair<int, int>> align(const std::vector<Exchange>& a, const std::vector<Exchange>& b) {
    size_t head = 0;
    while (head < a.size() && head < b.size() && sameSent(a[head], b[head])) ++head;
    size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head &&
           sameSent(a[a.size() - 1 - tail], b[b.size() - 1 - tail])) {
        ++tail;
    }
    const size_t n = a.size() - head - tail, m = b.size() - head - tail;
    // lengths[i][j]: the longest common run of a[head + i..] and b[head + j..].
    std::vector<std::vector<uint32_t>> lengths(n + 1, std::vector<uint32_t>(m + 1, 0));
    for (size_t i = n; i-- > 0;) {
        for (size_t j = m; j-- > 0;) {
            lengths[i][j] = sameSent(a[head + i], b[head + j]) ? lengths[i + 1][j + 1] + 1
                                                               : std::max(lengths[i + 1][j], lengths[i][j + 1]);
        }
    }
    std::vector<std::pair<int, int>> pairs;
    for (size_t k = 0; k < head; ++k) pairs.emplace_back(static_cast<int>(k), static_cast<int>(k));
    size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && sameSent(a[head + i], b[head + j])) {
            pairs.emplace_back(static_cast<int>(head + i++), static_cast<int>(head + j++));
        } else if (j < m && (i == n || lengths[i][j + 1] >= lengths[i + 1][j])) {
            pairs.emplace_back(NONE, static_cast<int>(head + j++));
        } else {
            pairs.emplace_back(static_cast<int>(head + i++), NONE);
        }
    }
    for (size_t k = 0; k < tail; ++k) {
        pairs.emplace_back(static_cast<int>(a.size() - tail + k), static_cast<int>(b.size() - tail + k));
    }
    return pairs;
}

}  // namespace

bool Comparison::agrees() const {
    return std::none_of(differences.begin(), differences.end(),
                        [](const Difference& d) { return d.reason.empty(); });
}

std::string Comparison::report() const {
    std::string text = std::to_string(sameRows) + " rows the same\n";
    std::map<std::string, std::pair<size_t, const Difference*>> allowed;
    size_t different = 0;
    for (const Difference& d : differences) {
        if (d.reason.empty()) {
            if (different++ < SHOWN_DIFFERENCES) {
                text += "DIFFERENT\n  qemu: " + (d.qemu.empty() ? "(no such row)" : d.qemu) +
                        "\n  sim:  " + (d.sim.empty() ? "(no such row)" : d.sim) + "\n";
            }
            continue;
        }
        auto& group = allowed[d.reason];
        if (group.first++ == 0) group.second = &d;
    }
    if (different > SHOWN_DIFFERENCES) {
        text += std::to_string(different - SHOWN_DIFFERENCES) + " more rows DIFFERENT\n";
    }
    for (const auto& [reason, group] : allowed) {
        const Difference& d = *group.second;
        text += std::to_string(group.first) + " allowed: " + reason + "\n  e.g. qemu: " +
                (d.qemu.empty() ? "(no such row)" : d.qemu) + "\n       sim:  " +
                (d.sim.empty() ? "(no such row)" : d.sim) + "\n";
    }
    return text;
}

Comparison compare(const std::vector<Exchange>& qemu, const std::vector<Exchange>& sim) {
    Comparison result;
    const std::vector<std::pair<int, int>> pairs = align(qemu, sim);
    const std::vector<int> qemuCylinders = cylinders(qemu), simCylinders = cylinders(sim);
    const std::vector<int> heads = qemuHeads(qemu);
    // Cylinders where READ ID answered otherwise: what follows there hangs on the rotation.
    std::set<int> rotationDependent;
    for (auto [q, s] : pairs) {
        if (q == NONE || s == NONE || codeOf(qemu[q]) != pc::CMD_READ_ID) continue;
        if (qemu[q].result != sim[s].result) rotationDependent.insert(qemuCylinders[q]);
    }
    for (auto [q, s] : pairs) {
        if (q != NONE && s != NONE) {
            if (qemu[q].result == sim[s].result) {
                ++result.sameRows;
                continue;
            }
            const QemuRow qemuRow{qemu[q], q > 0 ? &qemu[q - 1] : nullptr, heads[q], q > 0 ? heads[q - 1] : 0};
            result.differences.push_back(
                {fdclog::describe(qemu[q]), fdclog::describe(sim[s]), allowedResultDifference(qemuRow, sim[s])});
            continue;
        }
        int cylinder = q != NONE ? qemuCylinders[q] : simCylinders[s];
        result.differences.push_back({q != NONE ? fdclog::describe(qemu[q]) : "",
                                      s != NONE ? fdclog::describe(sim[s]) : "",
                                      rotationDependent.count(cylinder) ? FLOW_REASON : ""});
    }
    return result;
}

}  // namespace qemucmp
