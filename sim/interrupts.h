// The processor's interrupt flag and the two interrupt request lines the
// diskette tools depend on, as the 8259A sees them: a rising edge sets the
// request, which is served (and cleared) once the processor's flag allows.
#pragma once

#include <stdint.h>

#include <string>

#include "pc/interrupt_registers.h"

namespace sim {

enum class Irq : uint8_t { Timer = pc::IRQ_TIMER, Diskette = pc::IRQ_DISKETTE };

class Interrupts {
public:
    Interrupts() { powerOn(); }
    void powerOn();

    void setInterruptFlag(bool enabled) { interruptFlag_ = enabled; }
    bool interruptFlag() const { return interruptFlag_; }

    // A line's level; the request is latched on the rising edge.
    void setLine(Irq irq, bool level) {
        const uint8_t line = bit(irq);
        if (level && !(level_ & line)) request_ |= line;
        level_ = level ? static_cast<uint8_t>(level_ | line) : static_cast<uint8_t>(level_ & ~line);
    }
    // A one-shot pulse (the timer's output).
    void pulse(Irq irq);

    // The highest-priority request the processor takes now; false when the
    // flag is clear or nothing is requested. Taking it clears the request.
    bool take(Irq& irq) {
        if (!takeable()) return false;
        // IR0 has the highest priority.
        irq = (request_ & bit(Irq::Timer)) ? Irq::Timer : Irq::Diskette;
        request_ &= static_cast<uint8_t>(~bit(irq));
        return true;
    }
    // Whether take() would give a request now.
    bool takeable() const { return interruptFlag_ && request_ != 0; }
    bool requested(Irq irq) const { return request_ & bit(irq); }

    std::string dump() const;

private:
    static uint8_t bit(Irq irq) { return static_cast<uint8_t>(1u << static_cast<uint8_t>(irq)); }
    bool interruptFlag_ = false;
    uint8_t level_ = 0;    // IR lines as driven
    uint8_t request_ = 0;  // interrupt request register
};

}  // namespace sim
