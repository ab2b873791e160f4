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
constexpr size_t RESULT_ST0 = 0;
constexpr size_t RESULT_PCN = 1;  // SENSE INTERRUPT STATUS: the present cylinder
constexpr size_t RESULT_C = 3;
constexpr size_t RESULT_R = 5;
constexpr size_t RESULT_N = 6;
// Places in a command.
constexpr size_t COMMAND_UNIT = 1;
constexpr size_t COMMAND_C = 2;
constexpr size_t COMMAND_R = 4;
constexpr size_t COMMAND_N = 5;
constexpr size_t COMMAND_EOT = 6;
constexpr size_t FORMAT_N = 2;
constexpr size_t SEEK_CYLINDER = 2;
constexpr uint8_t QEMU_SIZE_CODE = 0x02;
constexpr uint8_t FIRST_SECTOR = 1;
constexpr size_t SMALLEST_SECTOR = 128;  // the size of size code 0
constexpr int NONE = -1;
// A report shows this many differences without a reason, then counts the rest.
constexpr size_t SHOWN_DIFFERENCES = 20;

const char* const N_REASON = "QEMU's result always carries N = 02; a uPD765's the N of the ID it ended at";
const char* const R_REASON = "QEMU's result names the sector transferred, a uPD765's the next one";
const char* const ID_REASON =
    "READ ID: QEMU counts the sectors off (from 1 again at a recalibration); the simulated drive "
    "gives the one passing the head (after a failure, its ID register as it was)";
const char* const FORMAT_REASON = "FORMAT A TRACK: the ID bytes of its result mean nothing";
const char* const FAILED_ID_REASON = "READ ID that found no ID field: the ID bytes of its result mean nothing";
// QEMU has no double-stepping model: a 40-track image's cylinders are 0 to 39
// whatever the drive, where a 1.2 MB drive lays a 48-tpi track t under its
// cylinder 2t. The programs' seeks to 2t then put QEMU's head elsewhere.
const char* const ID_CYLINDER_REASON =
    "READ ID: QEMU gives the cylinder its head is on as C; the simulated drive the C recorded in the ID "
    "(a 40-track diskette's track t lies under cylinder 2t)";
const char* const IGNORED_SEEK_REASON =
    "SEEK past QEMU's last cylinder is ignored: SENSE INTERRUPT STATUS names the cylinder the head stayed on";
const char* const IMPLIED_SEEK_REASON =
    "QEMU's implied seek moves its head to the command's C and sets SE in ST0; the simulated head "
    "already lies over the track";
const char* const FLOW_REASON =
    "READ ID answered otherwise on this side: the analysis there took other IDs, and each sector only "
    "one PC's READ IDs named is read once, well, on that PC alone";

uint8_t codeOf(const Exchange& e) { return e.command.empty() ? 0 : e.command.front() & pc::CMD_CODE_MASK; }

bool isTransfer(uint8_t code) {
    return code == pc::CMD_READ_DATA || code == pc::CMD_WRITE_DATA || code == pc::CMD_WRITE_DELETED_DATA;
}

bool hasIdResult(uint8_t code) {
    return isTransfer(code) || code == pc::CMD_READ_ID || code == pc::CMD_FORMAT_TRACK;
}

// The rows that only move the head or collect the end of a move.
bool positionsHead(uint8_t code) {
    return code == pc::CMD_RECALIBRATE || code == pc::CMD_SEEK || code == pc::CMD_SENSE_INTERRUPT_STATUS;
}

bool endedNormally(const Exchange& e) {
    return !e.result.empty() && (e.result[RESULT_ST0] & pc::ST0_IC_MASK) == pc::ST0_IC_NORMAL;
}

bool wholeTransfer(const Exchange& e) {
    return isTransfer(codeOf(e)) && e.command.size() > COMMAND_EOT && e.result.size() > RESULT_N;
}

bool wholeReadId(const Exchange& e) { return codeOf(e) == pc::CMD_READ_ID && e.result.size() > RESULT_N; }

// What the program sent: everything but the result.
bool sameSent(const Exchange& a, const Exchange& b) {
    // The DMA details count only when a transfer was programmed. Testing that the two flags are
    // equal first lets a's flag speak for both rows.
    return a.command == b.command && a.rate == b.rate && a.rateSet == b.rateSet &&
           a.digitalOutput == b.digitalOutput && a.dma.programmed == b.dma.programmed &&
           (!a.dma.programmed ||
            (a.dma.mode == b.dma.mode && a.dma.count == b.dma.count && a.dma.address == b.dma.address));
}

// The last sector a transfer moved: the DMA count says how many it took.
uint8_t lastSectorMoved(const Exchange& e) {
    const size_t size = SMALLEST_SECTOR << (e.command[COMMAND_N] & 0x07);
    const size_t sectors = e.dma.programmed ? std::max<size_t>(1, e.dma.count / size) : 1;
    return static_cast<uint8_t>(e.command[COMMAND_R] + sectors - 1);
}

// The C and R a uPD765 reports after a transfer: the ID after the last sector
// moved (R 1 of the next cylinder after EOT) when it ended normally, else
// the one it stopped at.
std::pair<uint8_t, uint8_t> upd765CylinderAndSector(const Exchange& e) {
    const uint8_t c = e.command[COMMAND_C];
    if (!endedNormally(e)) return {c, e.command[COMMAND_R]};
    const uint8_t last = lastSectorMoved(e);
    if (last == e.command[COMMAND_EOT]) return {static_cast<uint8_t>(c + 1), FIRST_SECTOR};
    return {c, static_cast<uint8_t>(last + 1)};
}

// The N a uPD765 reports: its ID register's, as the command set it or as the
// ID field read gave it.
uint8_t upd765SizeCode(const Exchange& e, const Geometry& geometry) {
    switch (codeOf(e)) {
    case pc::CMD_FORMAT_TRACK: return e.command.size() > FORMAT_N ? e.command[FORMAT_N] : 0;
    case pc::CMD_READ_ID: return geometry.sizeCode;
    default: return e.command.size() > COMMAND_N ? e.command[COMMAND_N] : 0;
    }
}

// QEMU's sector counter as its own rows show it, and the R each of its READ
// IDs must then give (NONE where the counter is not known): a RECALIBRATE
// sets it to 1, a transfer to the sector it moved, and each READ ID, failed
// or not, moves it on by one, back to 1 after the last sector of the track.
std::vector<int> qemuReadIdSectors(const std::vector<Exchange>& rows, const Geometry& geometry) {
    std::vector<int> predicted(rows.size(), NONE);
    int counter = NONE;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Exchange& e = rows[i];
        const uint8_t code = codeOf(e);
        if (code == pc::CMD_RECALIBRATE) counter = FIRST_SECTOR;
        if (wholeTransfer(e)) counter = endedNormally(e) ? lastSectorMoved(e) : NONE;
        if (!wholeReadId(e)) continue;
        if (counter != NONE) {
            const bool wraps = geometry.sectorsPerTrack != 0 && counter >= geometry.sectorsPerTrack;
            predicted[i] = wraps ? FIRST_SECTOR : counter + 1;
        }
        counter = e.result[RESULT_R];
    }
    return predicted;
}

// The R QEMU's READ ID gave is its counter's; with no sectors per track
// known, the count may also have come round to 1.
bool qemuCounted(int predicted, uint8_t given, const Geometry& geometry) {
    if (predicted == NONE) return true;
    return given == predicted || (geometry.sectorsPerTrack == 0 && given == FIRST_SECTOR);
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

// QEMU's ID bytes by its own rule: N 02; after a transfer C as sent and R
// the last sector moved (the one sent, after a failure); after a READ ID,
// failed or not, R as its counter gives it.
bool qemuIdBytesByItsRule(const Exchange& e, int countedSector, const Geometry& geometry) {
    const uint8_t code = codeOf(e);
    if (!hasIdResult(code) || e.result.size() <= RESULT_N) return true;
    if (e.result[RESULT_N] != QEMU_SIZE_CODE) return false;
    if (code == pc::CMD_READ_ID) return qemuCounted(countedSector, e.result[RESULT_R], geometry);
    if (!wholeTransfer(e)) return true;
    const uint8_t sector = endedNormally(e) ? lastSectorMoved(e) : e.command[COMMAND_R];
    return e.result[RESULT_C] == e.command[COMMAND_C] && e.result[RESULT_R] == sector;
}

// A uPD765's: N its ID register's; after a transfer C and R the ID after the
// last sector moved (the one it stopped at, after a failure). A failed READ
// ID leaves the ID register as the command before it did, which is not
// judged here.
bool upd765IdBytesByItsRule(const Exchange& e, const Geometry& geometry) {
    const uint8_t code = codeOf(e);
    if (!hasIdResult(code) || e.result.size() <= RESULT_N) return true;
    if (code == pc::CMD_READ_ID && !endedNormally(e)) return true;
    if (e.result[RESULT_N] != upd765SizeCode(e, geometry)) return false;
    if (!wholeTransfer(e)) return true;
    return std::make_pair(e.result[RESULT_C], e.result[RESULT_R]) == upd765CylinderAndSector(e);
}

// The reason the results may differ, or "" when they may not. The ID bytes
// are each controller's by its rule (qemuIdBytesByItsRule, upd765IdBytesByItsRule).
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
        } else if (i == RESULT_N && hasIdResult(code)) {
            reasons.insert(N_REASON);
        } else if (i >= RESULT_C && i < RESULT_N && code == pc::CMD_FORMAT_TRACK) {
            reasons.insert(FORMAT_REASON);
        } else if (i == RESULT_C && code == pc::CMD_READ_ID && endedNormally(sim) &&
                   qemu.result[i] == qemuRow.headBefore) {
            reasons.insert(ID_CYLINDER_REASON);
        } else if (i >= RESULT_C && i < RESULT_N && idReadFailedOnBoth(code, qemu, sim)) {
            reasons.insert(FAILED_ID_REASON);
        } else if ((i == RESULT_C || i == RESULT_R) && wholeTransfer(qemu)) {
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
    // Counting starts at cylinder 0, whatever the log holds before its first seek.
    int cylinder = 0;
    for (const Exchange& e : rows) {
        if (codeOf(e) == pc::CMD_RECALIBRATE) cylinder = 0;
        // The cylinder changes before it is stored, so a SEEK row counts as running on its target.
        // A SEEK too short to hold a cylinder leaves the old one in force.
        if (codeOf(e) == pc::CMD_SEEK && e.command.size() > SEEK_CYLINDER) cylinder = e.command[SEEK_CYLINDER];
        out.push_back(cylinder);
    }
    return out;
}

// The longest common run of rows by what was sent: pairs of indices, NONE
// where one side has a row the other has not.
std::vector<std::pair<int, int>> align(const std::vector<Exchange>& a, const std::vector<Exchange>& b) {
    // Matching rows at both ends are paired directly, because the table below grows with the
    // product of the two lengths. Near-identical logs then need a small table.
    size_t head = 0;
    while (head < a.size() && head < b.size() && sameSent(a[head], b[head])) ++head;
    size_t tail = 0;
    // Taking head off both sizes keeps the tail from claiming a row that the head has already
    // paired.
    while (tail < a.size() - head && tail < b.size() - head &&
           sameSent(a[a.size() - 1 - tail], b[b.size() - 1 - tail])) {
        ++tail;
    }
    const size_t n = a.size() - head - tail, m = b.size() - head - tail;
    // lengths[i][j]: the longest common run of a[head + i..] and b[head + j..].
    std::vector<std::vector<uint32_t>> lengths(n + 1, std::vector<uint32_t>(m + 1, 0));
    // Filled from the end backwards, since each cell needs its neighbours at i + 1 and j + 1. The
    // extra row and column of zeros stand for an exhausted side.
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
            // On a tie the row of b goes first. For a = X, Y and b = Z, Y the tail takes Y, and
            // the pairs are (NONE, 0), (0, NONE), (1, 1): a changed command shows as two one-sided
            // rows. Testing i == n first avoids reading past the table's last row.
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

// A side of the diskette as the program addressed it: the cylinder its
// positioning left the head on, and the head of the command's unit byte.
using Place = std::pair<int, int>;

Place placeOf(const Exchange& e, int cylinder) {
    const int head = e.command.size() > COMMAND_UNIT ? (e.command[COMMAND_UNIT] & pc::UNIT_HEAD) >> pc::UNIT_HEAD_SHIFT
                                                     : 0;
    return {cylinder, head};
}

// One PC's rows with what the flow check needs of them.
struct Side {
    const std::vector<Exchange>& rows;
    std::vector<int> cylinders;
    // The sectors its READ IDs named, side by side: only IDs of the size the
    // programs read, as the analysis leaves the others out.
    std::map<Place, std::set<uint8_t>> named;
    std::map<std::pair<Place, uint8_t>, int> loneReads;  // transfers of a sector only this PC made
};

Side sideOf(const std::vector<Exchange>& rows, const Geometry& geometry) {
    Side side{rows, cylinders(rows), {}, {}};
    for (size_t i = 0; i < rows.size(); ++i) {
        if (wholeReadId(rows[i]) && endedNormally(rows[i]) && rows[i].result[RESULT_N] == geometry.sizeCode) {
            side.named[placeOf(rows[i], side.cylinders[i])].insert(rows[i].result[RESULT_R]);
        }
    }
    return side;
}

// QEMU's rows and the simulated PC's, aligned, with the READ ID answers that differed.
struct Flow {
    Side qemu, sim;
    std::vector<int> counted;        // per QEMU row: the R its READ ID must give, or NONE
    std::set<Place> answeredOtherwise;  // sides where a READ ID both PCs made answered otherwise
    const Geometry& geometry;
};

// A row only one PC has, other than a head movement, that QEMU's READ ID
// counting explains: a READ ID on a side where the READ IDs answered
// otherwise (the analysis runs on until it has its IDs), or the one good
// transfer of a sector only this PC's READ IDs named there, with its R and
// N as this PC gives them. A second transfer of that sector is a retry,
// and a failed one a failure: neither comes of the counting.
bool explainedLoneRow(Flow& flow, bool onQemu, int index) {
    Side& own = onQemu ? flow.qemu : flow.sim;
    const Side& other = onQemu ? flow.sim : flow.qemu;
    const Exchange& e = own.rows[index];
    const Place place = placeOf(e, own.cylinders[index]);
    if (!flow.answeredOtherwise.count(place) || !endedNormally(e)) return false;
    if (wholeReadId(e)) {
        return !onQemu || qemuCounted(flow.counted[index], e.result[RESULT_R], flow.geometry);
    }
    if (!wholeTransfer(e)) return false;
    const uint8_t sector = e.command[COMMAND_R];
    const auto namedHere = [&place, sector](const Side& side) {
        auto it = side.named.find(place);
        return it != side.named.end() && it->second.count(sector) != 0;
    };
    if (!namedHere(own) || namedHere(other)) return false;
    if (own.loneReads[{place, sector}]++ > 0) return false;
    return onQemu ? qemuIdBytesByItsRule(e, flow.counted[index], flow.geometry)
                  : upd765IdBytesByItsRule(e, flow.geometry);
}

// A run of rows only one PC or the other has, between two rows both have.
// The head movements in it go with the commands they lead to: they are
// explained when the run holds commands and the counting explains every one.
void judgeLoneRun(Flow& flow, const std::vector<std::pair<int, int>>& run, Comparison& result) {
    std::vector<bool> explained;
    bool allCommandsExplained = true, anyCommand = false;
    for (auto [q, s] : run) {
        const bool onQemu = q != NONE;
        const Exchange& e = onQemu ? flow.qemu.rows[q] : flow.sim.rows[s];
        if (positionsHead(codeOf(e))) {
            explained.push_back(false);
            continue;
        }
        anyCommand = true;
        explained.push_back(explainedLoneRow(flow, onQemu, onQemu ? q : s));
        allCommandsExplained = allCommandsExplained && explained.back();
    }
    for (size_t k = 0; k < run.size(); ++k) {
        auto [q, s] = run[k];
        const Exchange& e = q != NONE ? flow.qemu.rows[q] : flow.sim.rows[s];
        const bool ok = positionsHead(codeOf(e)) ? anyCommand && allCommandsExplained : explained[k];
        result.differences.push_back({q != NONE ? fdclog::describe(flow.qemu.rows[q]) : "",
                                      s != NONE ? fdclog::describe(flow.sim.rows[s]) : "",
                                      ok ? FLOW_REASON : ""});
    }
}

}  // namespace

bool Comparison::agrees() const {
    // With no differences at all this is true, even when both conversations are empty.
    return std::none_of(differences.begin(), differences.end(),
                        [](const Difference& d) { return d.reason.empty(); });
}

std::string Comparison::report() const {
    std::string text = std::to_string(sameRows) + " rows the same\n";
    std::map<std::string, std::pair<size_t, const Difference*>> allowed;
    size_t different = 0;
    for (const Difference& d : differences) {
        if (d.reason.empty()) {
            // The count goes on past the limit, so that 23 unexplained rows print 20 and then "3
            // more rows DIFFERENT".
            if (different++ < SHOWN_DIFFERENCES) {
                text += "DIFFERENT\n  qemu: " + (d.qemu.empty() ? "(no such row)" : d.qemu) +
                        "\n  sim:  " + (d.sim.empty() ? "(no such row)" : d.sim) + "\n";
            }
            continue;
        }
        auto& group = allowed[d.reason];
        // A new group starts at zero, so its first difference becomes the example. The pointer
        // stays good because differences does not change during this call.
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

Comparison compare(const std::vector<Exchange>& qemu, const std::vector<Exchange>& sim, const Geometry& geometry) {
    Comparison result;
    const std::vector<std::pair<int, int>> pairs = align(qemu, sim);
    const std::vector<int> heads = qemuHeads(qemu);
    Flow flow{sideOf(qemu, geometry), sideOf(sim, geometry), qemuReadIdSectors(qemu, geometry), {}, geometry};
    for (auto [q, s] : pairs) {
        if (q == NONE || s == NONE || !wholeReadId(qemu[q]) || !wholeReadId(sim[s])) continue;
        // Another sector or another size: the analysis there takes other IDs.
        if (qemu[q].result[RESULT_R] != sim[s].result[RESULT_R] ||
            qemu[q].result[RESULT_N] != sim[s].result[RESULT_N]) {
            flow.answeredOtherwise.insert(placeOf(qemu[q], flow.qemu.cylinders[q]));
        }
    }
    std::vector<std::pair<int, int>> run;
    for (auto [q, s] : pairs) {
        if (q == NONE || s == NONE) {
            run.emplace_back(q, s);
            continue;
        }
        judgeLoneRun(flow, run, result);
        run.clear();
        // Where QEMU's ID bytes differ from a uPD765's by a known rule, the
        // same bytes on both PCs are a fault too.
        const bool idBytesRight = qemuIdBytesByItsRule(qemu[q], flow.counted[q], geometry) &&
                                  upd765IdBytesByItsRule(sim[s], geometry);
        if (qemu[q].result == sim[s].result && idBytesRight) {
            ++result.sameRows;
            continue;
        }
        const QemuRow qemuRow{qemu[q], q > 0 ? &qemu[q - 1] : nullptr, heads[q], q > 0 ? heads[q - 1] : 0};
        result.differences.push_back({fdclog::describe(qemu[q]), fdclog::describe(sim[s]),
                                      idBytesRight ? allowedResultDifference(qemuRow, sim[s]) : ""});
    }
    judgeLoneRun(flow, run, result);
    return result;
}

}  // namespace qemucmp
