#include "sim/interrupts.h"

namespace sim {

void Interrupts::powerOn() {
    interruptFlag_ = false;
    level_ = 0;
    request_ = 0;
}

void Interrupts::setLine(Irq irq, bool level) {
    if (level && !(level_ & bit(irq))) request_ |= bit(irq);
    if (level) {
        level_ |= bit(irq);
    } else {
        level_ &= static_cast<uint8_t>(~bit(irq));
    }
}

void Interrupts::pulse(Irq irq) { request_ |= bit(irq); }

bool Interrupts::take(Irq& irq) {
    if (!interruptFlag_ || request_ == 0) return false;
    // IR0 has the highest priority.
    irq = (request_ & bit(Irq::Timer)) ? Irq::Timer : Irq::Diskette;
    request_ &= static_cast<uint8_t>(~bit(irq));
    return true;
}

std::string Interrupts::dump() const {
    return std::string("IF=") + (interruptFlag_ ? "1" : "0") + " IRR=" + std::to_string(request_) +
           " lines=" + std::to_string(level_);
}

}  // namespace sim
