// Drives the simulated PC the way the floppy controller layer does: through
// ports and the BIOS data area only.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "pc/bios_data_area.h"
#include "pc/dma8237_registers.h"
#include "pc/upd765_registers.h"
#include "media/diskette.h"
#include "sim/pc.h"

namespace simtest {

constexpr uint32_t BUFFER = 0x10000;  // physical address of the test's transfer buffer
constexpr uint8_t DOR_DRIVE0 = 0x1C;  // drive 0 selected, its motor on
constexpr uint8_t DOR_DRIVE1 = 0x2D;
constexpr sim::Nanoseconds MS = 1000000;
constexpr uint8_t FILL = 0xF6;

inline uint8_t bda(sim::Pc& pc, uint16_t offset) { return pc.memory()[pc::BIOS_DATA_SEGMENT * 16 + offset]; }
inline void setBda(sim::Pc& pc, uint16_t offset, uint8_t v) { pc.memory()[pc::BIOS_DATA_SEGMENT * 16 + offset] = v; }
// Every call serves the requests it makes takeable before it returns; the
// port accesses rely on it and look for none.
inline void expectNothingTakeable(const sim::Pc& pc) { EXPECT_FALSE(pc.interruptTakeable()) << pc.dump(); }
inline uint32_t ticks(sim::Pc& pc) {
    pc.tickCountRead();
    expectNothingTakeable(pc);
    const uint8_t* t = pc.memory() + pc::BIOS_DATA_SEGMENT * 16 + pc::BDA_TICK_COUNT;
    return uint32_t{t[0]} | uint32_t{t[1]} << 8 | uint32_t{t[2]} << 16 | uint32_t{t[3]} << 24;
}

// A sector of 128 << n bytes, every byte `fill`.
inline media::Sector sector(uint8_t c, uint8_t h, uint8_t r, uint8_t fill, uint8_t n = 1) {
    media::Sector s;
    s.c = c;
    s.h = h;
    s.r = r;
    s.n = n;
    s.data.assign(size_t{128} << n, fill);
    return s;
}

// A track of `count` sectors numbered from 1, sector r filled with r.
inline media::Track track(uint8_t cylinder, uint8_t head, uint8_t count, media::Recording recording = media::Recording::MFM,
                        media::RecordedRate rate = media::RecordedRate::K250) {
    media::Track t;
    t.cylinder = cylinder;
    t.head = head;
    t.recording = recording;
    t.rate = rate;
    for (uint8_t r = 1; r <= count; ++r) t.sectors.push_back(sector(cylinder, head, r, r));
    return t;
}

inline media::Diskette diskette(uint8_t cylinders, uint8_t heads, uint8_t sectors,
                              media::Recording recording = media::Recording::MFM) {
    media::Diskette d;
    for (uint8_t c = 0; c < cylinders; ++c) {
        for (uint8_t h = 0; h < heads; ++h) d.tracks[{c, h}] = track(c, h, sectors, recording);
    }
    return d;
}

// The steps of the layer: send a byte when RQM is set, read results while
// RQM, DIO and CB are set, wait for bit 7 of 0040:003E.
class Machine {
public:
    Machine() { pc.setInterruptsEnabled(true); }

    bool send(uint8_t byte) {
        for (int i = 0; i < 65536; ++i) {
            if (pc.in(pc::PORT_MSR) & pc::MSR_RQM) {
                pc.out(pc::PORT_DATA, byte);
                expectNothingTakeable(pc);
                return true;
            }
        }
        return false;
    }
    void sendAll(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) ASSERT_TRUE(send(b)) << pc.dump();
    }
    std::vector<uint8_t> results() {
        std::vector<uint8_t> out;
        for (int n = 0; n < 7; ++n) {
            uint8_t msr = 0;
            int i = 0;
            for (; i < 65536; ++i) {
                msr = pc.in(pc::PORT_MSR);
                if (msr & pc::MSR_RQM) break;
            }
            if (i == 65536 || (msr & pc::MSR_RESULT_PHASE) != pc::MSR_RESULT_PHASE) break;
            out.push_back(pc.in(pc::PORT_DATA));
            expectNothingTakeable(pc);
        }
        return out;
    }
    // Waits at most `limit` ticks, as the layer does; true when the interrupt came.
    bool waitForInterrupt(uint32_t limit = 18) {
        const uint32_t start = ticks(pc);
        for (;;) {
            if (bda(pc, pc::BDA_RECALIBRATE_STATUS) & pc::BDA_INTERRUPT_FLAG) {
                setBda(pc, pc::BDA_RECALIBRATE_STATUS, bda(pc, pc::BDA_RECALIBRATE_STATUS) & 0x7F);
                return true;
            }
            if (ticks(pc) - start >= limit) return false;
        }
    }
    void waitTicks(uint32_t n) {
        const uint32_t start = ticks(pc);
        while (ticks(pc) - start < n) {
        }
    }
    void dma(uint8_t mode, uint16_t count, uint32_t address = BUFFER) {
        pc.out(pc::PORT_DMA_MODE, mode);
        pc.out(pc::PORT_DMA_CLEAR_FLIP_FLOP, 0);
        pc.out(pc::PORT_DMA_CH2_COUNT, static_cast<uint8_t>(count - 1));
        pc.out(pc::PORT_DMA_CH2_COUNT, static_cast<uint8_t>((count - 1) >> 8));
        pc.out(pc::PORT_DMA_CH2_ADDRESS, static_cast<uint8_t>(address));
        pc.out(pc::PORT_DMA_CH2_ADDRESS, static_cast<uint8_t>(address >> 8));
        pc.out(pc::PORT_DMA_CH2_PAGE, static_cast<uint8_t>(address >> 16));
        pc.out(pc::PORT_DMA_SINGLE_MASK, pc::DMA_CHANNEL_FLOPPY);
    }
    // Motor on and up to speed, rate set, head at `cylinder`.
    void ready(uint8_t unit, uint8_t rate, uint8_t cylinder = 0) {
        pc.out(pc::PORT_CCR, rate);
        pc.out(pc::PORT_DOR, unit == 0 ? DOR_DRIVE0 : DOR_DRIVE1);
        waitTicks(18);
        seekTo(unit, cylinder);
    }
    // SEEK, interrupt, SENSE INTERRUPT STATUS: ST0 and PCN.
    std::vector<uint8_t> seekTo(uint8_t unit, uint8_t cylinder, uint8_t head = 0) {
        sendAll({pc::CMD_SEEK, static_cast<uint8_t>(head << 2 | unit), cylinder});
        EXPECT_TRUE(waitForInterrupt()) << pc.dump();
        sendAll({pc::CMD_SENSE_INTERRUPT_STATUS});
        return results();
    }
    std::vector<uint8_t> readData(uint8_t mfm, uint8_t unitByte, uint8_t c, uint8_t h, uint8_t r, uint8_t n = 1,
                                  uint8_t eot = 0x12, uint16_t count = 256) {
        dma(0x46, count);
        sendAll({static_cast<uint8_t>(pc::CMD_READ_DATA | mfm), unitByte, c, h, r, n, eot, 0x0E, 0xFF});
        if (!waitForInterrupt()) return {};
        return results();
    }
    std::vector<uint8_t> writeData(uint8_t command, uint8_t unitByte, uint8_t c, uint8_t h, uint8_t r) {
        dma(0x4A, 256);
        sendAll({command, unitByte, c, h, r, 1, 0x12, 0x0E, 0xFF});
        if (!waitForInterrupt()) return {};
        return results();
    }
    std::vector<uint8_t> readId(uint8_t mfm, uint8_t unitByte) {
        sendAll({static_cast<uint8_t>(pc::CMD_READ_ID | mfm), unitByte});
        if (!waitForInterrupt()) return {};
        return results();
    }
    // FORMAT A TRACK with the IDs (C, H, R, N per sector) placed in the buffer.
    std::vector<uint8_t> format(uint8_t mfm, uint8_t unitByte, const std::vector<uint8_t>& ids, uint8_t gpl = 0x14,
                                uint8_t n = 1) {
        std::copy(ids.begin(), ids.end(), pc.memory() + BUFFER);
        dma(0x4A, static_cast<uint16_t>(ids.size()));
        sendAll({static_cast<uint8_t>(pc::CMD_FORMAT_TRACK | mfm), unitByte, n,
                 static_cast<uint8_t>(ids.size() / 4), gpl, FILL});
        if (!waitForInterrupt()) return {};
        return results();
    }
    uint8_t* buffer() { return pc.memory() + BUFFER; }

    sim::Pc pc;
};

}  // namespace simtest
